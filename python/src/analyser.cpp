// quorvane.SpectrumAnalyser: Quorvane::SpectrumAnalyser over numpy arrays of interleaved values.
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
#include <optional>
#include <string>

#include "arguments.h"
#include "arrays.h"
#include "errors.h"
#include "locks.h"
#include "module.h"
#include "names.h"
#include "quorvane/SpectrumAnalyser.h"
#include "quorvane/runtime/errors.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

// Held as 64 bits so that a product of rows and bins can be compared with the limit before it is
// narrowed to 32 bits.
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Stands in for the data pointer of an empty array, should numpy give null.
const double noValues = 0.0;

// An integer option of the class `who`: TypeError for a bool, ValueError outside the 32-bit range.
std::int32_t Int32Option(const IntArgument& argument, const char* who, const char* name) {
    const std::int64_t value = IntValue(argument, who, name);
    // The check comes before the cast because the cast would wrap without a word: 3000000000 would
    // turn into -1294967296. The bounds test only that the value fits; whether an n or a channel
    // makes sense is left to the library's constructor.
    if (value < std::numeric_limits<std::int32_t>::min() || value > int32Max) {
        throw std::invalid_argument(std::string(who) + ": " + name + " = " + std::to_string(value) +
                                    " is outside the 32-bit range");
    }
    return static_cast<std::int32_t>(value);
}

constexpr char kAnalyser[] = "SpectrumAnalyser";

// The Python object's state: one library analyser, a lock, and a copy of its options. A call that
// uses analyser_ takes mutex_, checks that the object is not closed, and only then touches the
// pointer, since Close() leaves it null. Calls that answer from options_ or closed_ alone skip the
// lock, so they return even while another thread is inside a long push and after close().
class Analyser {
public:
    // Runs in three steps: convert every argument, measure first if asked to, then make the
    // analyser that is kept. The conversions come first, so a wrong name or an oversized integer
    // is reported before any engine is planned.
    Analyser(IntArgument n, std::optional<IntArgument> hop, const std::string& window, IntArgument channels,
             const std::string& mix, IntArgument channel, const std::string& scaling, double sampleRate,
             const std::string& averaging, double timeConstant, IntArgument threads, const std::string& planning) {
        Quorvane::AnalyserOptions options;
        options.n = Int32Option(n, kAnalyser, "n");
        // The default hop is half a block, n = 1024 giving 512. The floor of 1 matters for n = 1,
        // where 1 / 2 is 0, and for a negative n, so that the hop derived here is never itself
        // below 1.
        options.hop = hop ? Int32Option(*hop, kAnalyser, "hop") : std::max<std::int32_t>(1, options.n / 2);
        options.window = WindowFromName(window, kAnalyser);
        options.channels = Int32Option(channels, kAnalyser, "channels");
        options.mix = MixFromName(mix);
        options.channel = Int32Option(channel, kAnalyser, "channel");
        options.scaling = ScalingFromName(scaling);
        options.sampleRate = sampleRate;
        options.averaging = AveragingFromName(averaging);
        options.timeConstant = timeConstant;
        options.threads = Int32Option(threads, kAnalyser, "threads");
        options.planning = PlanningFromName(planning, kAnalyser);
        // As RealSpectrum: "measure" measures on the background planner, which Ctrl-C can
        // interrupt, with an analyser of one engine that also checks every option at once; the
        // engines then plan from the wisdom. (Threads beyond the documented 1 .. 256 are left to
        // the final construction to refuse.)
        if (options.planning == Quorvane::PlanningMode::Measure) {
            // A copy, so that options keeps the planning mode and thread count the caller asked
            // for; the final construction and the properties depend on them.
            Quorvane::AnalyserOptions measuring = options;
            measuring.planning = Quorvane::PlanningMode::EstimateThenMeasure;
            // A thread count of 8 becomes 1 here, since one engine is enough to get n measured. A
            // count such as 0 or 300 is passed on as it is: replacing it by 1 would hide the bad
            // value until after a measurement that may take seconds.
            measuring.threads = options.threads >= 1 && options.threads <= 256 ? 1 : options.threads;
            std::unique_ptr<Quorvane::SpectrumAnalyser> first = Make(measuring);
            try {
                // Called with the GIL held, and outside the lock, since no other thread can reach
                // an object still under construction. KeyboardInterrupt leaves from here as a C++
                // exception, which the handler below passes on after cleaning up.
                WaitForMeasurement(*first);
            } catch (...) {
                // The GIL is released while the engine is destroyed, so other Python threads keep
                // running. The guard takes it back as the rethrown exception leaves this block,
                // before pybind11 has to turn it into a Python error.
                py::gil_scoped_release unlocked;
                first.reset();  // never waits: the pending measurement is abandoned
                throw;
            }
            py::gil_scoped_release unlocked;
            // The measuring analyser is gone before the final one is made, so the two never hold
            // their engines and buffers at the same time. The guard ends with this block, and
            // Make() therefore starts with the GIL held, as its own release needs.
            first.reset();
        }
        analyser_ = Make(options);
        // Read back from the finished analyser and not changed afterwards, which is why Options()
        // and Bins() can be read without the lock.
        options_ = analyser_->Options();
    }

    // An analyser of `options`, made without the GIL (planning T engines can take long).
    static std::unique_ptr<Quorvane::SpectrumAnalyser> Make(const Quorvane::AnalyserOptions& options) {
        // Declared outside the try block so that it covers the handler too. The caller must hold
        // the GIL; it is taken again when the function returns or throws.
        py::gil_scoped_release unlocked;
        try {
            // The catch below takes only std::bad_alloc, to name the block length and thread count
            // that did not fit. Other exceptions, such as one for an option the library refuses,
            // pass through unchanged.
            return std::make_unique<Quorvane::SpectrumAnalyser>(options);
        } catch (const std::bad_alloc&) {
            throw OutOfMemory("SpectrumAnalyser: could not allocate the engines or buffers for N = " +
                              std::to_string(options.n) + " with " + std::to_string(options.threads) + " thread(s)");
        }
    }

    // Not copyable: a copy could share neither the lock nor the engines, and Python refers to one
    // object by reference anyway.
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // Pushes every value of x (in C order: a (frames, channels) array is interleaved frames) and
    // gives the spectra of the blocks completed, one row each, in out[:rows] or a new array.
    py::array Push(const py::object& x, const py::object& out) {
        // Converted while the GIL is still held and before the lock is taken: this step works on
        // Python objects and needs nothing from the analyser. A dtype that is refused raises here,
        // with no sample consumed.
        py::array input = SampleInput(x, "SpectrumAnalyser.push");
        // Declared outside the locked block so that it is destroyed, on an exception too, only
        // after the lock's scope has ended and the GIL is back; dropping a numpy reference without
        // the GIL is not allowed.
        py::array rows;
        {
            ObjectLock hold(mutex_);
            ThrowIfClosed();
            const std::int64_t count = input.size();
            // The lock is held from this count to the end of PushAll. If another thread could push
            // in between, the number of completed blocks would change and the rows would no longer
            // fit the array sized from total.
            const std::int64_t total = analyser_->SpectraFor(count);
            {
                // Making or checking arrays needs the GIL, which the lock gave up. Taking it back
                // while holding mutex_ cannot deadlock, because threads wait for mutex_ without
                // holding the GIL.
                py::gil_scoped_acquire locked;
                rows = Rows(out, total);
                // PushAll may write the rows of one piece before it has read the next, so shared
                // memory would overwrite samples not yet analysed. A new array cannot overlap x,
                // hence the test for None. The copy is made after Rows() has accepted out, so a
                // refused out costs no copy.
                if (!out.is_none() && Overlap(input, rows)) {
                    input = py::array(py::module_::import("numpy").attr("copy")(input));
                }
            }
            // When no block completes there is nothing to write, and a null pointer makes PushAll
            // pass a row length of 0. The samples are still pushed and count towards later blocks.
            PushAll(input, count, total == 0 ? nullptr : static_cast<double*>(rows.mutable_data()));
        }
        return rows;
    }

    // Pushes every value of x without writing rows (the average still sees every block); returns
    // the number of blocks x completed.
    std::int64_t Feed(const py::object& x) {
        py::array input = SampleInput(x, "SpectrumAnalyser.feed");
        ObjectLock hold(mutex_);
        ThrowIfClosed();
        // Blocks() is read before and after under one lock, so the difference counts the blocks of
        // this call alone and none from another thread. With 100 blocks before and 103 after, the
        // result is 3.
        const std::int64_t before = analyser_->Blocks();
        PushAll(input, input.size(), nullptr);
        return analyser_->Blocks() - before;
    }

    // Allocates the result first, while the GIL is held, then fills it under the lock. The
    // analyser's count of blocks tells whether there was a spectrum to copy; if not, the unfilled
    // array is dropped and None returned.
    py::object Latest() {
        py::array_t<double> spectrum(Bins());
        std::int64_t blocks = 0;
        {
            ObjectLock hold(mutex_);
            ThrowIfClosed();
            blocks = analyser_->Latest(spectrum.mutable_data(), Bins());
        }
        if (blocks == 0) {
            return py::none();
        }
        // The move hands the array's one reference to the returned object, so nothing is copied.
        return std::move(spectrum);
    }

    // The answer depends on the samples already buffered, so it holds only until the next push or
    // reset. A caller that sizes out from it while other threads push can find the array too
    // small.
    std::int64_t SpectraFor(std::int64_t count) {
        ObjectLock hold(mutex_);
        ThrowIfClosed();
        return analyser_->SpectraFor(count);
    }

    // Takes the lock like the computing calls, so it waits for a push in progress and reports the
    // count after it, not one from the middle.
    std::int64_t Blocks() {
        ObjectLock hold(mutex_);
        ThrowIfClosed();
        return analyser_->Blocks();
    }

    // Under the lock, so a reset falls between two pushes and never between the pieces of one.
    void Reset() {
        ObjectLock hold(mutex_);
        ThrowIfClosed();
        analyser_->Reset();
    }

    // Waits for a push in progress, as that push may be the one that switches plans. Raises once
    // closed, unlike the option properties.
    bool IsMeasured() {
        ObjectLock hold(mutex_);
        ThrowIfClosed();
        return analyser_->IsMeasured();
    }

    // Waits in slices, then asks IsMeasured(), because the end of the wait alone does not say
    // which plan is in use: a timeout ends it as well. If the object was closed meanwhile,
    // IsMeasured() raises rather than returning a value.
    bool WaitUntilMeasured(std::optional<double> timeout) {
        // Written as a negated comparison so that NaN is refused too: NaN >= 0.0 is false, whereas
        // a test for timeout < 0.0 would let it through. A timeout of 0 is allowed.
        if (timeout && !(*timeout >= 0.0)) {
            throw std::invalid_argument(
                "SpectrumAnalyser.wait_until_measured: the timeout must be None or at least 0 seconds, got " +
                std::to_string(*timeout));
        }
        {
            // An object that is already closed raises at once. The scope ends here to give the
            // lock back, since the wait takes the same mutex itself for each slice. In the wait's
            // callback closed_ is tested first, because analyser_ is null after close().
            ObjectLock hold(mutex_);
            ThrowIfClosed();
        }
        // The lock is taken for one slice at a time, so that other threads' calls go on meanwhile;
        // a close() between two slices ends the wait.
        WaitForSharedMeasurement(
            mutex_, [this](std::chrono::milliseconds wait) { return closed_ || MeasurementSlice(*analyser_, wait); },
            timeout);
        return IsMeasured();
    }

    // Stops the threads and gives the engines back; again does nothing.
    void Close() {
        // Waiting for the lock lets a push in progress finish before its engines go. Resetting a
        // null pointer does nothing, which makes a second call harmless, and the engines are
        // destroyed without the GIL.
        ObjectLock hold(mutex_);
        analyser_.reset();
        closed_ = true;
    }

    const Quorvane::AnalyserOptions& Options() const noexcept { return options_; }
    // The integer division covers both parities: n = 1024 gives 513 bins and n = 5 gives 3.
    std::int32_t Bins() const noexcept { return options_.n / 2 + 1; }
    bool Closed() const noexcept { return closed_.load(); }

private:
    // Call it with mutex_ held and before using analyser_. Without the lock a close() could come
    // between this test and the use of the pointer.
    void ThrowIfClosed() const {
        if (closed_) {
            throw Quorvane::Runtime::ObjectDisposedException("SpectrumAnalyser");
        }
    }

    // Whether the bytes of two arrays may overlap (their extents do).
    static bool Overlap(const py::array& a, const py::array& b) {
        const auto* aBegin = static_cast<const char*>(a.data());
        const auto* bBegin = static_cast<const char*>(b.data());
        // Half-open ranges, so arrays that only touch do not count: bytes 0 to 800 and 800 to 1600
        // give 800 < 800, false. nbytes() equals the extent only for contiguous memory, which
        // Rows() has checked for out and which PushAll relies on for the input.
        return aBegin < bBegin + b.nbytes() && bBegin < aBegin + a.nbytes();
    }

    // out[:rows], checked, or a new (rows, B) array.
    py::array Rows(const py::object& out, std::int64_t rows) const {
        // Everything about out is checked here, before PushAll runs, so an array that is refused
        // leaves the stream as it was. Needs the GIL.
        const py::ssize_t bins = Bins();
        if (out.is_none()) {
            return py::array_t<double>({static_cast<py::ssize_t>(rows), bins});
        }
        if (!py::isinstance<py::array>(out)) {
            throw WrongType("SpectrumAnalyser.push: out must be a numpy.ndarray of float64, got " + DescribeDtype(out));
        }
        py::array spectra = py::reinterpret_borrow<py::array>(out);
        if (SampleTypeOf(spectra) != SampleType::Float64) {
            throw WrongType("SpectrumAnalyser.push: out must have dtype float64, got " + DescribeDtype(spectra));
        }
        // The number of dimensions is tested first, since shape(1) does not exist for a
        // one-dimensional array. The bins must match exactly because rows are written back to
        // back, but spare rows are accepted: for 3 spectra of 513 bins, (10, 513) passes and (2,
        // 513) does not.
        if (spectra.ndim() != 2 || spectra.shape(1) != bins || spectra.shape(0) < rows) {
            std::string shape = "(";
            for (py::ssize_t i = 0; i < spectra.ndim(); ++i) {
                shape += (i == 0 ? "" : ", ") + std::to_string(spectra.shape(i));
            }
            // Follows Python's way of writing a tuple, where one dimension keeps its comma: (513,)
            // but (4, 513).
            shape += spectra.ndim() == 1 ? ",)" : ")";
            throw std::invalid_argument("SpectrumAnalyser.push: out has shape " + shape + ", the push gives " +
                                        std::to_string(rows) + " rows of " + std::to_string(bins) +
                                        " bins: it needs (rows, bins) with rows >= " + std::to_string(rows));
        }
        // PushAll treats the rows as one unbroken run of doubles and moves through it by pointer,
        // so gaps between rows or a transposed layout would put values in the wrong places.
        if ((spectra.flags() & py::array::c_style) == 0) {
            throw std::invalid_argument("SpectrumAnalyser.push: out must be C-contiguous");
        }
        if (!spectra.writeable()) {
            throw std::invalid_argument("SpectrumAnalyser.push: out must be writeable");
        }
        // The memory is written through a double pointer, which C++ permits only at addresses
        // aligned for double. A view into a packed record or a byte buffer can break that.
        if (!Aligned(spectra)) {
            throw std::invalid_argument("SpectrumAnalyser.push: out must be aligned for float64");
        }
        // A slice is a view, not a copy: what PushAll writes through it lands in the caller's own
        // array, and rows beyond the returned ones are left alone.
        return py::reinterpret_borrow<py::array>(py::object(spectra[py::slice(0, static_cast<py::ssize_t>(rows), 1)]));
    }

    // Pushes count values in pieces whose values and rows fit the library's 32-bit lengths (any
    // split gives the same spectra). Called with the lock held and without the GIL.
    void PushAll(const py::array& input, std::int64_t count, double* rows) {
        const SampleType type = SampleTypeOf(input);
        const char* bytes =
            count == 0 ? reinterpret_cast<const char*>(&noValues) : static_cast<const char*>(input.data());
        const std::int64_t bins = Bins();
        std::int64_t done = 0;
        // Tested at the end so that a push of no values still reaches the library once with length
        // 0. Such a push can make the switch to the measured plan, which a plain while loop would
        // skip.
        do {
            std::int64_t piece = std::min<std::int64_t>(count - done, std::int64_t{1} << 30);
            // With n = 1024 and hop = 1 on a fresh mono stream, 2^22 values complete 4193281
            // blocks of 513 bins, 2151153153 doubles and too many, so the piece is halved to 2^21.
            // The loop can stop at 1: one value completes at most one block, and the largest n has
            // 2^30 bins, which fits. The 64-bit product cannot overflow, being at most 2^60.
            while (piece > 1 && analyser_->SpectraFor(piece) * bins > int32Max) {
                piece /= 2;
            }
            const auto length = static_cast<std::int32_t>(piece);
            // Asked again for each piece, because the samples left over from earlier pieces decide
            // how many blocks this one completes. The length counts doubles, not rows.
            const std::int32_t rowsLength = rows ? static_cast<std::int32_t>(analyser_->SpectraFor(piece) * bins) : 0;
            std::int32_t written = 0;
            switch (type) {
                case SampleType::Int16:
                    // The cast comes before the addition, so done advances in values and not in
                    // bytes. The same holds for the other sample types.
                    written =
                        analyser_->Push(reinterpret_cast<const std::int16_t*>(bytes) + done, length, rows, rowsLength);
                    break;
                case SampleType::Float32:
                    written = analyser_->Push(reinterpret_cast<const float*>(bytes) + done, length, rows, rowsLength);
                    break;
                case SampleType::Float64:
                case SampleType::Other:  // SampleInput() converted every other type
                    written = analyser_->Push(reinterpret_cast<const double*>(bytes) + done, length, rows, rowsLength);
                    break;
            }
            if (rows) {
                // Moves past the rows just written, so the next piece continues where this one
                // stopped. The product is formed in 64 bits.
                rows += static_cast<std::int64_t>(written) * bins;
            }
            done += piece;
        } while (done < count);
    }

    // Null once closed, and read or changed only with mutex_ held after construction.
    std::unique_ptr<Quorvane::SpectrumAnalyser> analyser_;
    Quorvane::AnalyserOptions options_;  // kept for the properties, also once closed
    // Every call runs under the lock, taken without the GIL; push() and feed() compute without it.
    ObjectMutex mutex_;
    // Written under the lock but atomic because Closed() reads it without, so asking whether the
    // object is closed does not wait for a push.
    std::atomic<bool> closed_{false};
};

// SpectrumScale with its factors as a read-only array.
class Scale {
public:
    // No lock or close() here, unlike the analyser: the members are set once and the methods are
    // const. The window and sample rate are also kept separately, to answer the properties of
    // those names.
    Scale(IntArgument n, const std::string& window, const std::string& scaling, double sampleRate)
        : scale_(Int32Option(n, "SpectrumScale", "n"), WindowFromName(window, "SpectrumScale"),
                 ScalingFromName(scaling), sampleRate),
          window_(WindowFromName(window, "SpectrumScale")),
          sampleRate_(sampleRate) {}

    py::array_t<double> Factors() const {
        // Given no owner object, pybind11 copies the values, so the array stays valid after the
        // Scale is gone. It is marked read-only because writing to the copy would not change what
        // Apply() uses.
        py::array_t<double> factors(scale_.Bins(), scale_.Factors());
        factors.attr("flags").attr("writeable") = false;
        return factors;
    }

    // scale_.Apply along the last axis of magnitude, into a new array or out.
    py::array Apply(const py::object& magnitude, const py::object& out) const {
        // Converts lists, integers and strided views to contiguous, aligned doubles, but returns
        // magnitude itself when it already is that. Passing the same array as out therefore works
        // in place.
        py::array m = py::array(py::module_::import("numpy").attr("require")(magnitude, "float64", "CA"));
        // A scalar has no last axis, so ndim is tested before shape() is asked for one.
        if (m.ndim() == 0 || m.shape(m.ndim() - 1) != scale_.Bins()) {
            throw std::invalid_argument("SpectrumScale.apply: the spectra must have " + std::to_string(scale_.Bins()) +
                                        " bins along their last axis (N = " + std::to_string(scale_.Length()) + ")");
        }
        py::array result = out.is_none() ? py::array(py::module_::import("numpy").attr("empty_like")(m))
                                         : py::reinterpret_borrow<py::array>(out);
        if (!out.is_none()) {
            // The borrow above checks nothing, so the isinstance test must come first; only then
            // may result be used as an array.
            if (!py::isinstance<py::array>(out) || SampleTypeOf(result) != SampleType::Float64) {
                throw WrongType("SpectrumScale.apply: out must be a numpy.ndarray of float64, got " +
                                DescribeDtype(out));
            }
            // The dimension counts are compared first, as std::equal would otherwise read past the
            // end of the shorter shape.
            const bool sameShape =
                result.ndim() == m.ndim() && std::equal(m.shape(), m.shape() + m.ndim(), result.shape());
            if (!sameShape || (result.flags() & py::array::c_style) == 0 || !result.writeable() || !Aligned(result)) {
                throw std::invalid_argument(
                    "SpectrumScale.apply: out must be a writeable, aligned, C-contiguous array of the "
                    "spectra's shape");
            }
        }
        // Leading axes are flattened into rows: shape (3, 4, 513) has 6156 values, so 12 rows. An
        // empty array gives 0 rows and the loop does not run.
        const py::ssize_t rows = m.size() / scale_.Bins();
        const auto* in = static_cast<const double*>(m.data());
        auto* target = static_cast<double*>(result.mutable_data());
        for (py::ssize_t r = 0; r < rows; ++r) {  // each row read in full before it is written
            scale_.Apply(in + r * scale_.Bins(), scale_.Bins(), target + r * scale_.Bins(), scale_.Bins());
        }
        return result;
    }

    const Quorvane::SpectrumScale& Get() const noexcept { return scale_; }
    Quorvane::Window WindowKind() const noexcept { return window_; }
    double SampleRate() const noexcept { return sampleRate_; }

private:
    Quorvane::SpectrumScale scale_;
    Quorvane::Window window_;
    double sampleRate_;
};

}  // namespace

// Adds both classes to the module. The default names given here, such as "hann", go through the
// same name lookups as a caller's strings, so renaming one there means changing it here as well.
void BindAnalyser(py::module_& module) {
    py::class_<Scale>(module, "SpectrumScale", R"doc(
The analyser's scalings as factors, for spectra computed elsewhere (RealSpectrum, an average).

SpectrumScale(n, window="hann", scaling="magnitude", sample_rate=0.0): for blocks of n samples
with `window`, a scaled spectrum is factors[k] * m[k] ("magnitude", "amplitude") or
factors[k] * m[k]**2 ("power", "density"; squares is True), m being RealSpectrum's magnitude:
factors are 1, d[k], d[k] and d[k] * sum(w)**2 / (sample_rate * sum(w**2)), d[k] = 2 for
k = 1 .. ceil(n/2) - 1, else 1. The analyser scales with the same factors. ValueError for n < 1,
an unknown name, or a sample_rate that is negative, not finite, or 0 with "density".)doc")
        .def(py::init<IntArgument, const std::string&, const std::string&, double>(), py::arg("n"),
             py::arg("window") = "hann", py::arg("scaling") = "magnitude", py::arg("sample_rate") = 0.0)
        .def_property_readonly("factors", &Scale::Factors, "factors[0 .. n//2] (a read-only array).")
        .def_property_readonly(
            "squares", [](const Scale& s) { return s.Get().Squares(); },
            "Whether the scaling takes the square of the magnitude (power, density).")
        .def_property_readonly("n", [](const Scale& s) { return s.Get().Length(); })
        .def_property_readonly("bins", [](const Scale& s) { return s.Get().Bins(); })
        .def_property_readonly("window", [](const Scale& s) { return NameOf(s.WindowKind()); })
        .def_property_readonly("scaling", [](const Scale& s) { return NameOf(s.Get().Kind()); })
        .def_property_readonly("sample_rate", &Scale::SampleRate)
        .def("apply", &Scale::Apply, py::arg("magnitude"), py::arg("out") = py::none(), R"doc(
The scaled spectra of Magnitude spectra along the last axis (n//2 + 1 bins), into a new array or
out (float64, C-contiguous, writeable, the same shape; it may be magnitude itself).)doc");

    // From window on, the arguments are keyword-only, so new options can be added between them
    // without breaking callers. A hop of None is replaced in the constructor, so the hop property
    // shows the number in use.
    py::class_<Analyser>(module, "SpectrumAnalyser", R"doc(
Spectra of a stream of samples, one per hop, scaled and averaged (see docs/analyser.md).

SpectrumAnalyser(n, hop=None, *, window="hann", channels=1, mix="one", channel=0,
                 scaling="magnitude", sample_rate=0.0, averaging="none", time_constant=0.0,
                 threads=1, planning="estimate-then-measure")

push(x) takes any number of int16, float32 or float64 values (interleaved frames of `channels`
values; a (frames, channels) array is read in C order) and gives one spectrum per completed block:
block b covers samples b*hop .. b*hop + n - 1 of the stream since construction or reset(). hop
defaults to n // 2. With m[k] = |X_w[k]| / sum(w) (RealSpectrum's spectrum) and d[k] = 2 for
k = 1 .. ceil(n/2) - 1, else 1:

    "magnitude"  m[k]                                   an on-bin sine of amplitude A reads A/2
    "amplitude"  d[k] * m[k]                            reads A (full scale is 0 dBFS)
    "power"      d[k] * m[k]**2                         scipy.signal.welch(scaling="spectrum")
    "density"    d[k] * m[k]**2 * sum(w)**2 / (fs * sum(w**2))   welch(scaling="density")

Averages of m[k]**2 over the blocks so far: "none" (each block alone), "mean" (Welch's method),
"exponential" (time constant time_constant seconds at sample_rate), "peak-hold" (the maximum);
each block's row is the average after it. mix "one" analyses value `channel` of each frame,
"mean" the mean of the frame's values. threads: engines computing the blocks of one push (the
output is the same bits for any number). planning: "estimate-then-measure" (the default: ready
in milliseconds at any n; starts on FFTW's estimate while the library's background thread
measures n, and once the measured plan is made all engines switch together at the start of the
next push, so one push never mixes plans; the two plans agree within rounding, not bit for bit,
so the first rows of a large n may differ in their last bits from what "measure" gives: call
wait_until_measured() before the first push when that matters), "measure" (measures n now,
seconds for a large n unless the wisdom has it, Ctrl-C raising KeyboardInterrupt within a
fraction of a second and making no analyser; every push then runs the measured plan) or
"estimate" (FFTW's estimate or the wisdom's plan, for good). See is_measured and
wait_until_measured.

Raises ValueError for an option outside its range (n, hop, channels < 1; threads outside
1 .. 256; a channel outside 0 .. channels-1; an unknown name; a negative or non-finite sample_rate
or time_constant, or 0 where the scaling or averaging needs it), TypeError for an integer option
given as a bool, MemoryError when the engines cannot be allocated.

Threads: push() and feed() release the GIL. One analyser per thread; calls on one analyser from
several threads take turns.)doc")
        .def(py::init<IntArgument, std::optional<IntArgument>, const std::string&, IntArgument, const std::string&,
                      IntArgument, const std::string&, double, const std::string&, double, IntArgument,
                      const std::string&>(),
             py::arg("n"), py::arg("hop") = py::none(), py::kw_only(), py::arg("window") = "hann",
             py::arg("channels") = 1, py::arg("mix") = "one", py::arg("channel") = 0, py::arg("scaling") = "magnitude",
             py::arg("sample_rate") = 0.0, py::arg("averaging") = "none", py::arg("time_constant") = 0.0,
             py::arg("threads") = 1, py::arg("planning") = "estimate-then-measure")
        .def("push", &Analyser::Push, py::arg("x"), py::arg("out") = py::none(), R"doc(
Pushes every value of x and returns the spectra of the blocks it completed: an array of shape
(rows, bins), rows = spectra_for(x.size), in block order.

x: as RealSpectrum.compute takes it (int16, float32, float64; other floating types converted;
other dtypes raise TypeError), of any length and shape, split anywhere: pushing the same values
in other pieces gives the same spectra, to the bit. out: None for a new array, or a C-contiguous
writeable float64 array of shape (r, bins) with r >= rows, whose first rows are written and
returned as out[:rows] (TypeError for another dtype, ValueError for another shape or layout; the
analyser then has consumed nothing). out may share memory with x, in place or partly: x is then
copied first, so that every value is read before a row is written. Raises DisposedError after
close().

With planning="estimate-then-measure", the one push that switches to the measured plan also gives
the estimate engines back and, with threads > 1, makes threads - 1 engines as construction does:
it allocates, and waits for the library's FFTW lock while another plan is being made. It raises
MemoryError when they cannot be allocated (RuntimeError if FFTW makes no plan), having consumed
nothing and kept the estimate plans; a later push tries again. A push of no values makes that
switch, once is_measured is True, outside a time-critical loop.)doc")
        .def("feed", &Analyser::Feed, py::arg("x"), R"doc(
Pushes every value of x without returning rows (the averages still take in every block); returns
the number of blocks x completed. For an average over a whole signal: feed() it, then latest().)doc")
        .def("latest", &Analyser::Latest, R"doc(
A copy of the latest spectrum (the average after the latest block), or None before the first
block.)doc")
        .def("spectra_for", &Analyser::SpectraFor, py::arg("count"),
             "How many spectra a push of count values would give now (0 for count <= 0).")
        .def("reset", &Analyser::Reset,
             "Forgets the samples, the partial frame, the blocks and the average; the options stay.")
        .def("close", &Analyser::Close, R"doc(
Stops the analyser's threads and gives its engines back; again does nothing. Every other call
then raises DisposedError; the option properties still answer.)doc")
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](Analyser& self, const py::args&) {
                // Works after an explicit close() inside the with block too, since a second
                // Close() does nothing. Returning false tells Python not to swallow an exception
                // raised in the block.
                self.Close();
                return false;
            },
            "Closes the analyser; exceptions propagate.")
        .def_property_readonly("blocks", &Analyser::Blocks, "Blocks completed since construction or reset().")
        .def_property_readonly("bins", &Analyser::Bins, "Bins per spectrum, n//2 + 1.")
        .def_property_readonly("closed", &Analyser::Closed, "Whether close() has been called.")
        .def_property_readonly("n", [](const Analyser& a) { return a.Options().n; })
        .def_property_readonly("planning", [](const Analyser& a) { return NameOf(a.Options().planning); })
        .def_property_readonly("is_measured", &Analyser::IsMeasured,
                               "Whether the next push computes with the measured plan.")
        .def("wait_until_measured", &Analyser::WaitUntilMeasured, py::arg("timeout") = py::none(), R"doc(
Waits (without the GIL) until no background measurement is pending, at most `timeout` seconds
(None: without a limit), and returns is_measured; the switch itself comes at the next push.
Ctrl-C raises KeyboardInterrupt within a fraction of a second, the analyser as it was. ValueError
for a negative or NaN timeout.)doc")
        .def_property_readonly("hop", [](const Analyser& a) { return a.Options().hop; })
        .def_property_readonly("window", [](const Analyser& a) { return NameOf(a.Options().window); })
        .def_property_readonly("channels", [](const Analyser& a) { return a.Options().channels; })
        .def_property_readonly("mix", [](const Analyser& a) { return NameOf(a.Options().mix); })
        .def_property_readonly("channel", [](const Analyser& a) { return a.Options().channel; })
        .def_property_readonly("scaling", [](const Analyser& a) { return NameOf(a.Options().scaling); })
        .def_property_readonly("sample_rate", [](const Analyser& a) { return a.Options().sampleRate; })
        .def_property_readonly("averaging", [](const Analyser& a) { return NameOf(a.Options().averaging); })
        .def_property_readonly("time_constant", [](const Analyser& a) { return a.Options().timeConstant; })
        .def_property_readonly("threads", [](const Analyser& a) { return a.Options().threads; })
        .def("__repr__", [](const Analyser& a) {
            // Uses only the kept options and the atomic flag, so printing an analyser neither
            // waits for a push in another thread nor raises once it is closed.
            const Quorvane::AnalyserOptions& o = a.Options();
            return "SpectrumAnalyser(n=" + std::to_string(o.n) + ", hop=" + std::to_string(o.hop) + ", window='" +
                   NameOf(o.window) + "', scaling='" + NameOf(o.scaling) + "', averaging='" + NameOf(o.averaging) +
                   "'" + (a.Closed() ? ", closed)" : ")");
        });
}

}  // namespace QuorvanePython
