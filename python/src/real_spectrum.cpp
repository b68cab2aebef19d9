// quorvane.RealSpectrum: Quorvane::RealSpectrum over numpy arrays, one block or a batch of them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "arrays.h"
#include "errors.h"
#include "locks.h"
#include "module.h"
#include "names.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/runtime/errors.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

// A shape as Python writes the tuple: "(5,)", "(2, 5)".
std::string ShapeText(const std::vector<py::ssize_t>& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// Whether the bytes of `blocks` rows of `input`, `rowStride` apart, may overlap those of `out`.
bool Overlap(const py::array& input, py::ssize_t blocks, py::ssize_t rowStride, const py::array& out) {
    const auto* first = static_cast<const char*>(input.data());
    const py::ssize_t rowBytes = input.shape(input.ndim() - 1) * input.itemsize();
    const char* begin = rowStride >= 0 ? first : first + (blocks - 1) * rowStride;
    const char* end = (rowStride >= 0 ? first + (blocks - 1) * rowStride : first) + rowBytes;
    const auto* outBegin = static_cast<const char*>(out.data());
    return begin < outBegin + out.nbytes() && outBegin < end;
}

class Engine {
public:
    Engine(IntArgument argument, const std::string& window, const std::string& planning)
        : window_(WindowFromName(window, "RealSpectrum")), mode_(PlanningFromName(planning, "RealSpectrum")) {
        const std::int64_t n = IntValue(argument, "RealSpectrum", "n");
        if (n < 1 || n > std::numeric_limits<std::int32_t>::max()) {
            throw std::invalid_argument("RealSpectrum: n must be from 1 to 2147483647, got " + std::to_string(n));
        }
        n_ = static_cast<std::int32_t>(n);
        // "measure" measures on the background planner, which Ctrl-C can interrupt, and then plans
        // from the wisdom in milliseconds: the plan and the bits of a measured construction.
        if (mode_ == Quorvane::PlanningMode::Measure) {
            MeasureIntoWisdom(n_);
        }
        py::gil_scoped_release unlocked;
        try {
            engine_ = std::make_unique<Quorvane::RealSpectrum>(n_, window_, mode_);
        } catch (const std::bad_alloc&) {
            throw OutOfMemory("RealSpectrum: FFTW could not allocate two arrays of 16 * N = " +
                              std::to_string(16 * static_cast<std::int64_t>(n_)) +
                              " bytes each for N = " + std::to_string(n_));
        }
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    py::array Compute(const py::object& x, const py::object& out) {
        py::array input = Input(x);
        std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
        shape.back() = Bins();
        py::array spectrum = Output(out, shape);
        const py::ssize_t blocks = input.size() / n_;
        // C-contiguous, or (Input() lets it through) 2-D with rows apart.
        py::ssize_t rowStride = (input.flags() & py::array::c_style) != 0 ? n_ * input.itemsize() : input.strides(0);
        if (!out.is_none() && blocks > 1 && Overlap(input, blocks, rowStride, spectrum)) {
            // A copy, so that no block's output overwrites a later block's input (one block alone
            // reads its input in full before writing).
            input = py::array(py::module_::import("numpy").attr("array")(input, py::arg("order") = "C"));
            rowStride = n_ * input.itemsize();
        }
        const SampleType type = SampleTypeOf(input);
        const char* inputBytes = static_cast<const char*>(input.data());
        auto* spectrumData = static_cast<double*>(spectrum.mutable_data());
        const std::int32_t bins = Bins();
        bool disposed = false;
        {
            ObjectLock hold(mutex_);
            disposed = disposed_.load();
            for (py::ssize_t b = 0; b < blocks && !disposed; ++b) {
                double* block = spectrumData + b * bins;
                switch (type) {
                    case SampleType::Int16:
                        engine_->Compute(reinterpret_cast<const std::int16_t*>(inputBytes + b * rowStride), n_, block,
                                         bins);
                        break;
                    case SampleType::Float32:
                        engine_->Compute(reinterpret_cast<const float*>(inputBytes + b * rowStride), n_, block, bins);
                        break;
                    case SampleType::Float64:
                    case SampleType::Other:  // Input() converted every other type
                        engine_->Compute(reinterpret_cast<const double*>(inputBytes + b * rowStride), n_, block, bins);
                        break;
                }
            }
        }
        if (disposed) {
            throw Quorvane::Runtime::ObjectDisposedException("RealSpectrum");
        }
        return spectrum;
    }

    // compute(x, out) when it is one block: x a 1-D, C-contiguous array of N native int16,
    // float32 or float64 samples, out None or a 1-D, C-contiguous, writeable array of N/2 + 1
    // native float64 (any subclass of numpy.ndarray, as in Compute()). Returns the spectrum, or a
    // null object for every other call, which Compute() then takes with its conversions and
    // errors; so does a released engine.
    py::object ComputeOneBlock(PyObject* x, PyObject* out) {
        if (!py::isinstance<py::array>(x)) {
            return {};
        }
        const auto input = py::reinterpret_borrow<py::array>(x);
        const SampleType type = SampleTypeOf(input);
        if (type == SampleType::Other || input.ndim() != 1 || input.shape(0) != n_ ||
            (input.flags() & py::array::c_style) == 0 || !Aligned(input)) {
            return {};
        }
        const bool newOut = out == nullptr || out == Py_None;
        if (!newOut && !IsOneBlockOut(out)) {
            return {};
        }
        // Not a default-constructed py::array, which would make an empty numpy array first.
        py::array spectrum = newOut ? py::array_t<double>(Bins()) : py::reinterpret_borrow<py::array>(out);
        const void* samples = input.data();
        auto* bins = static_cast<double*>(spectrum.mutable_data());
        bool computed = false;
        {
            // As Compute(): without the GIL, whatever N. Nothing here touches a Python object.
            ObjectLock hold(mutex_);
            computed = ComputeLocked(type, samples, bins);
        }
        if (!computed) {
            return {};
        }
        return spectrum;
    }

    void Release() {
        ObjectLock hold(mutex_);
        engine_->Release();
        disposed_ = true;
    }

    std::int32_t N() const noexcept { return n_; }
    std::int32_t Bins() const noexcept { return n_ / 2 + 1; }
    const char* Window() const noexcept { return NameOf(window_); }
    bool UsesComplexTransform() const noexcept { return engine_->UsesComplexTransform(); }
    bool Released() const noexcept { return disposed_.load(); }
    const char* Planning() const noexcept { return NameOf(mode_); }
    bool IsMeasured() {
        ObjectLock hold(mutex_);
        return engine_->IsMeasured();
    }
    // Seconds; None waits without a limit. Negative or NaN timeouts raise ValueError. The lock is
    // taken for one slice of the wait at a time, so that other threads' calls go on meanwhile.
    bool WaitUntilMeasured(std::optional<double> timeout) {
        if (timeout && !(*timeout >= 0.0)) {
            throw std::invalid_argument(
                "RealSpectrum.wait_until_measured: the timeout must be None or at least 0 "
                "seconds, got " +
                std::to_string(*timeout));
        }
        WaitForSharedMeasurement(
            mutex_, [this](std::chrono::milliseconds wait) { return disposed_ || MeasurementSlice(*engine_, wait); },
            timeout);
        return IsMeasured();
    }

private:
    // Whether out is an array that one block's spectrum is written to as it is.
    bool IsOneBlockOut(PyObject* out) const {
        if (!py::isinstance<py::array>(out)) {
            return false;
        }
        const auto spectrum = py::reinterpret_borrow<py::array>(out);
        return SampleTypeOf(spectrum) == SampleType::Float64 && spectrum.ndim() == 1 && spectrum.shape(0) == Bins() &&
               (spectrum.flags() & py::array::c_style) != 0 && spectrum.writeable() && Aligned(spectrum);
    }

    // One block, under the engine's lock; false (and nothing written) once released.
    bool ComputeLocked(SampleType type, const void* samples, double* spectrum) {
        if (disposed_.load()) {
            return false;
        }
        // Throws nothing here (the engine is not released, the pointers are not null and the
        // lengths are N and N/2 + 1); if it did, ComputeMethod() would leave the call to Compute().
        switch (type) {
            case SampleType::Int16:
                engine_->Compute(static_cast<const std::int16_t*>(samples), n_, spectrum, Bins());
                break;
            case SampleType::Float32:
                engine_->Compute(static_cast<const float*>(samples), n_, spectrum, Bins());
                break;
            case SampleType::Float64:
            case SampleType::Other:
                engine_->Compute(static_cast<const double*>(samples), n_, spectrum, Bins());
                break;
        }
        return true;
    }

    // x as SampleInput() gives it, with a last axis of N.
    py::array Input(const py::object& x) const {
        py::array input = SampleInput(x, "RealSpectrum.compute", true);
        if (input.ndim() == 0 || input.shape(input.ndim() - 1) != n_) {
            const std::string last = input.ndim() == 0 ? "a 0-dimensional input"
                                                       : "an input whose last axis has " +
                                                             std::to_string(input.shape(input.ndim() - 1)) + " samples";
            throw std::invalid_argument("RealSpectrum.compute: the engine computes blocks of N = " +
                                        std::to_string(n_) + " samples, got " + last);
        }
        return input;
    }

    // out, checked, or a new float64 array of `shape`.
    static py::array Output(const py::object& out, const std::vector<py::ssize_t>& shape) {
        if (out.is_none()) {
            return py::array_t<double>(shape);
        }
        if (!py::isinstance<py::array>(out)) {
            throw WrongType("RealSpectrum.compute: out must be a numpy.ndarray of float64, got " + DescribeDtype(out));
        }
        py::array spectrum = py::reinterpret_borrow<py::array>(out);
        if (SampleTypeOf(spectrum) != SampleType::Float64) {
            throw WrongType("RealSpectrum.compute: out must have dtype float64, got " + DescribeDtype(spectrum));
        }
        const std::vector<py::ssize_t> got(spectrum.shape(), spectrum.shape() + spectrum.ndim());
        if (got != shape) {
            throw std::invalid_argument("RealSpectrum.compute: out has shape " + ShapeText(got) + ", the input needs " +
                                        ShapeText(shape));
        }
        if ((spectrum.flags() & py::array::c_style) == 0) {
            throw std::invalid_argument("RealSpectrum.compute: out must be C-contiguous");
        }
        if (!spectrum.writeable()) {
            throw std::invalid_argument("RealSpectrum.compute: out must be writeable");
        }
        if (!Aligned(spectrum)) {
            throw std::invalid_argument("RealSpectrum.compute: out must be aligned for float64");
        }
        return spectrum;
    }

    Quorvane::Window window_;
    Quorvane::PlanningMode mode_;
    std::int32_t n_ = 0;
    std::unique_ptr<Quorvane::RealSpectrum> engine_;
    ObjectMutex mutex_;  // compute() runs without the GIL; release() waits for it
    std::atomic<bool> disposed_{false};
};

// Engine::Compute() bound by pybind11 as a function of (self, x, out=None), for every call that
// ComputeOneBlock() leaves; set once by BindRealSpectrum() and kept for the process's life.
PyObject* computeAnyCall = nullptr;

// RealSpectrum.compute: pybind11's matching of the arguments (keywords most of all) costs more
// than the whole computation of a short block, so the common call, one block as it is, is taken
// here, with the arguments read as CPython passes them; every other call, an unexpected argument
// included, goes to computeAnyCall with the same arguments, which converts or raises.
PyObject* ComputeMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* x = nargs >= 1 ? args[0] : nullptr;
    PyObject* out = nargs >= 2 ? args[1] : nullptr;
    bool plain = nargs <= 2;
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keywords && plain; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        if (x == nullptr && PyUnicode_CompareWithASCIIString(name, "x") == 0) {
            x = args[nargs + i];
        } else if (out == nullptr && PyUnicode_CompareWithASCIIString(name, "out") == 0) {
            out = args[nargs + i];
        } else {
            plain = false;
        }
    }
    if (plain && x != nullptr) {
        try {
            py::object spectrum = py::handle(self).cast<Engine&>().ComputeOneBlock(x, out);
            if (spectrum) {
                return spectrum.release().ptr();
            }
        } catch (...) {
            // Nothing was computed: the general call below raises what this was.
        }
    }
    // The pybind11 function takes self as its first argument; no C++ exception may leave here.
    try {
        std::vector<PyObject*> withSelf(static_cast<std::size_t>(nargs + keywords + 1));
        withSelf[0] = self;
        std::copy(args, args + nargs + keywords, withSelf.begin() + 1);
        return PyObject_Vectorcall(computeAnyCall, withSelf.data(), static_cast<std::size_t>(nargs) + 1, kwnames);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

constexpr char kComputeDoc[] = R"doc(compute($self, /, x, out=None)
--

The spectrum of each block of n samples along x's last axis: shape x.shape[:-1] + (n//2 + 1,).

x: int16, float32 or float64 (any layout: a non-contiguous or byte-swapped x is copied first).
Other floating types are converted, as a ufunc with casting="same_kind" would (float16 to
float32, longdouble to float64); other dtypes (bool, other integers, complex, object) raise
TypeError, since integer PCM of another width has another full scale. x.shape[-1] != n raises
ValueError.

out: None for a new array, or a C-contiguous writeable float64 array of the result's shape, which
is written and returned (TypeError for another dtype, ValueError for another shape or layout). It
may overlap x. Raises DisposedError after release().)doc";

PyMethodDef computeMethod{"compute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ComputeMethod)),
                          METH_FASTCALL | METH_KEYWORDS, kComputeDoc};

}  // namespace

void BindRealSpectrum(py::module_& module) {
    py::class_<Engine> engine(module, "RealSpectrum", R"doc(
The windowed, normalised magnitude spectrum of blocks of real samples.

RealSpectrum(n, window="rect", planning="estimate-then-measure") computes the window and plans the
transform (with the process's wisdom and time limit). planning:

- "estimate-then-measure" (the default): ready in milliseconds at any n. compute() runs FFTW's
  estimate plan at first while the library's background thread measures n (at the lowest
  priority), then the measured plan from the first call after it is made (never within one
  call). The two plans' outputs agree within rounding, not bit for bit: the first spectra of a
  large n may differ in their last bits from later ones of the same samples. Call
  wait_until_measured() first, or use "measure", when every spectrum must have the same bits.
- "measure": measures the plan now (seconds for a large n unless the wisdom has it; Ctrl-C
  raises KeyboardInterrupt within a fraction of a second and makes no engine), then every
  compute() runs the measured plan: the same bits from the first call on.
- "estimate": FFTW's estimate (or the wisdom's plan) at once, for good; never measures.

is_measured and wait_until_measured(timeout=None) tell when the measured plan runs (see
docs/planning-modes.md). compute(x) then gives, for each block of n samples along x's last axis,

    spectrum[k] = |X_w[k]| / sum(w),  k = 0 .. n//2,
    X_w = numpy.fft.rfft(w * x),  x = samples / 32768 for int16, samples for float32 and float64

so a sine of amplitude A on bin k (0 < k < n/2) reads A/2 for every window and a constant c reads
|c| at bin 0. Windows, periodic (scipy.signal.get_window's default, fftbins=True): "rect", "hann",
"hamming", "blackman-harris" (4-term), "flattop" (5-term); scipy's names "boxcar" and
"blackmanharris" are accepted too.

Raises ValueError for n < 1 or above 2**31 - 1, an unknown window or planning, TypeError for an n
that is no int (a bool included), MemoryError when FFTW cannot allocate and RuntimeError when FFTW
makes no plan.

Threads: compute() releases the GIL. Use one engine per thread; calls on one engine from several
threads take turns.)doc");
    engine
        .def(py::init<IntArgument, const std::string&, const std::string&>(), py::arg("n"), py::arg("window") = "rect",
             py::arg("planning") = "estimate-then-measure")
        .def("release", &Engine::Release, R"doc(
Gives the plan, its arrays and the window table back; again does nothing. compute() then raises
DisposedError; n, bins and window still answer.)doc")
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](Engine& self, const py::args&) {
                self.Release();
                return false;
            },
            "Releases the engine; exceptions propagate.")
        .def_property_readonly("n", &Engine::N, "The block length N.")
        .def_property_readonly("bins", &Engine::Bins, "The number of bins per block, N//2 + 1.")
        .def_property_readonly("window", &Engine::Window, "The window's name.")
        .def_property_readonly("released", &Engine::Released, "Whether release() has been called.")
        .def_property_readonly("planning", &Engine::Planning, "The planning mode's name.")
        .def_property_readonly("is_measured", &Engine::IsMeasured,
                               "Whether compute() runs a measured plan, or will from its next call on; False after "
                               "release().")
        .def("wait_until_measured", &Engine::WaitUntilMeasured, py::arg("timeout") = py::none(), R"doc(
Waits (without the GIL) until no background measurement is pending, at most `timeout` seconds
(None: without a limit), and returns is_measured: at once for "measure" and "estimate" and after
release(). Ctrl-C raises KeyboardInterrupt within a fraction of a second, the engine as it was.
ValueError for a negative or NaN timeout.)doc")
        .def_property_readonly("uses_complex_transform", &Engine::UsesComplexTransform,
                               "Whether FFTW's complex transform was chosen over its real-input one for this N.")
        .def("__repr__", [](const Engine& self) {
            return "RealSpectrum(n=" + std::to_string(self.N()) + ", window='" + self.Window() +
                   (self.Released() ? "', released)" : "')");
        });
    computeAnyCall = py::cpp_function(&Engine::Compute, py::name("compute"), py::is_method(engine), py::arg("x"),
                                      py::arg("out") = py::none())
                         .release()
                         .ptr();
    PyObject* const compute = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(engine.ptr()), &computeMethod);
    if (compute == nullptr) {
        throw py::error_already_set();
    }
    engine.attr("compute") = py::reinterpret_steal<py::object>(compute);
}

}  // namespace QuorvanePython
