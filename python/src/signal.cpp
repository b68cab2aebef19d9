// quorvane._quorvane._segment_spectra: Quorvane::SegmentSpectra over the rows of a numpy array,
// for quorvane.signal (which checks and converts the arguments as scipy.signal does).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "module.h"
#include "names.h"
#include "quorvane/SegmentSpectra.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

Quorvane::Detrend DetrendFromName(const std::string& name) {
    if (name == "none") {
        return Quorvane::Detrend::None;
    }
    if (name == "constant") {
        return Quorvane::Detrend::Constant;
    }
    if (name == "linear") {
        return Quorvane::Detrend::Linear;
    }
    throw std::invalid_argument("_segment_spectra: detrend must be 'none', 'constant' or 'linear', got '" + name + "'");
}

// The engines of recent calls, kept for the next call with the same options: making one plans
// FFTW's transform and computes its twiddle factors, which for long transforms costs more than
// the transform itself. A call takes its engine out while it computes, so that two threads never
// share one. At most kKept engines are kept (the memory of their FFTW arrays, 24 * nfft bytes per
// worker, stays held); guarded by the GIL; never destroyed at exit (the heap object is left to the
// process's end, after which FFTW's state may be gone).
constexpr std::size_t kKept = 4;
std::vector<std::unique_ptr<Quorvane::SegmentSpectra>>& Kept() {
    static auto* kept = new std::vector<std::unique_ptr<Quorvane::SegmentSpectra>>();
    return *kept;
}

// Whether `a` are the options `b` with the weights w[0 .. length-1] (b's own weights are left
// empty until an engine is made: a long window is compared where it is, not copied first).
bool Same(const Quorvane::SegmentOptions& a, const Quorvane::SegmentOptions& b, const double* w) {
    return a.length == b.length && a.step == b.step && a.nfft == b.nfft && a.detrend == b.detrend &&
           a.onesided == b.onesided && a.output == b.output && a.scale == b.scale && a.planning == b.planning &&
           a.reproducible == b.reproducible && a.threads == b.threads && std::equal(w, w + b.length, a.weights.begin());
}

std::unique_ptr<Quorvane::SegmentSpectra> TakeKept(const Quorvane::SegmentOptions& options, const double* w) {
    auto& kept = Kept();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (Same((*it)->Options(), options, w)) {
            std::unique_ptr<Quorvane::SegmentSpectra> engine = std::move(*it);
            kept.erase(it);
            return engine;
        }
    }
    return nullptr;
}

void Keep(std::unique_ptr<Quorvane::SegmentSpectra> engine) {
    auto& kept = Kept();
    kept.insert(kept.begin(), std::move(engine));
    if (kept.size() > kKept) {
        kept.pop_back();
    }
}

// Gives a call's engine back to Kept() when the call ends, however it ends (with the GIL held).
class Borrowed {
public:
    explicit Borrowed(std::unique_ptr<Quorvane::SegmentSpectra> engine) : engine_(std::move(engine)) {}
    ~Borrowed() { Keep(std::move(engine_)); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    Quorvane::SegmentSpectra& operator*() const noexcept { return *engine_; }

private:
    std::unique_ptr<Quorvane::SegmentSpectra> engine_;
};

std::int32_t Int32(std::int64_t value, const char* what) {
    if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument(std::string("_segment_spectra: ") + what + " must be from 0 to 2147483647, got " +
                                    std::to_string(value));
    }
    return static_cast<std::int32_t>(value);
}

// x: a 2-D array of native float32 or float64, any strides that are whole elements. Returns
// (rows, bins, segments) float64 for average "none", else (rows, bins).
py::array SegmentSpectraOf(const py::array& x,
                           const py::array_t<double, py::array::c_style | py::array::forcecast>& window,
                           std::int64_t step, std::int64_t nfft, const std::string& detrend, bool onesided,
                           const std::string& output, double scale, const std::string& average,
                           const std::string& planning, std::int64_t workers) {
    const SampleType type = SampleTypeOf(x);
    if (x.ndim() != 2 || (type != SampleType::Float32 && type != SampleType::Float64)) {
        throw std::invalid_argument("_segment_spectra: x must be a 2-D array of native float32 or float64");
    }
    const py::ssize_t item = x.itemsize();
    if (x.strides(0) % item != 0 || x.strides(1) % item != 0) {
        throw std::invalid_argument("_segment_spectra: x's strides must be whole elements");
    }
    Quorvane::SegmentOptions options;
    options.length = Int32(window.size(), "the window's length");
    options.step = Int32(step, "step");
    options.nfft = Int32(nfft, "nfft");
    options.detrend = DetrendFromName(detrend);
    options.onesided = onesided;
    if (output != "power" && output != "magnitude") {
        throw std::invalid_argument("_segment_spectra: output must be 'power' or 'magnitude', got '" + output + "'");
    }
    options.output = output == "power" ? Quorvane::SegmentOutput::Power : Quorvane::SegmentOutput::Magnitude;
    options.scale = scale;
    options.reproducible = planning == "reproducible";
    options.planning =
        options.reproducible ? Quorvane::PlanningMode::Estimate : PlanningFromName(planning, "quorvane.signal");
    options.threads = Int32(workers, "workers");
    const bool each = average == "none";
    if (!each && average != "mean" && average != "median") {
        throw std::invalid_argument("_segment_spectra: average must be 'none', 'mean' or 'median', got '" + average +
                                    "'");
    }
    const auto mode = average == "median" ? Quorvane::SegmentAverage::Median : Quorvane::SegmentAverage::Mean;

    const py::ssize_t rows = x.shape(0);
    const std::int64_t count = x.shape(1);
    const std::ptrdiff_t rowStride = x.strides(0) / item;
    const std::ptrdiff_t stride = x.strides(1) / item;
    const char* data = static_cast<const char*>(x.data());

    std::unique_ptr<Quorvane::SegmentSpectra> made = TakeKept(options, window.data());
    if (!made) {
        options.weights.assign(window.data(), window.data() + window.size());
        py::gil_scoped_release unlocked;  // planning may take a while
        made = std::make_unique<Quorvane::SegmentSpectra>(options);
    }
    const Borrowed borrowed(std::move(made));
    Quorvane::SegmentSpectra& spectra = *borrowed;
    const std::int64_t segments = spectra.Segments(count);
    const py::ssize_t bins = spectra.Bins();
    py::array_t<double> result = each ? py::array_t<double>({rows, bins, static_cast<py::ssize_t>(segments)})
                                      : py::array_t<double>({rows, bins});
    double* out = result.mutable_data();
    py::gil_scoped_release unlocked;
    const std::int64_t perRow = each ? bins * segments : bins;
    // One row of x (float or double samples) to its row of the result.
    const auto computeRow = [&](const auto* first, double* row) {
        if (each) {
            spectra.Compute(first, count, stride, row, perRow, 1, segments);
        } else {
            spectra.Average(first, count, stride, mode, row, static_cast<std::int32_t>(bins));
        }
    };
    for (py::ssize_t r = 0; r < rows; ++r) {
        double* row = out + r * perRow;
        if (type == SampleType::Float32) {
            computeRow(reinterpret_cast<const float*>(data) + r * rowStride, row);
        } else {
            computeRow(reinterpret_cast<const double*>(data) + r * rowStride, row);
        }
    }
    return result;
}

}  // namespace

void BindSignal(py::module_& module) {
    module.def("_segment_spectra", &SegmentSpectraOf, py::arg("x"), py::arg("window"), py::arg("step"), py::arg("nfft"),
               py::arg("detrend"), py::arg("onesided"), py::arg("output"), py::arg("scale"), py::arg("average"),
               py::arg("planning"), py::arg("workers"),
               "The segment spectra behind quorvane.signal; call quorvane.signal's functions instead.");
}

}  // namespace QuorvanePython
