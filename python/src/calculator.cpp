// quorvane.FFTCalculator: Quorvane::FFTCalculator bound to two numpy arrays of the caller's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "arguments.h"
#include "arrays.h"
#include "errors.h"
#include "locks.h"
#include "module.h"
#include "quorvane/FFTCalculator.h"
#include "quorvane/runtime/errors.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

// What an empty numpy array's data pointer is replaced with, should numpy give null: a null
// handle would fail as a null array instead of as an array of length 0.
std::int16_t noSamples;
double noSpectrum;

class Calculator {
public:
    Calculator(IntArgument argument, const py::object& samples, const py::object& spectrum)
        : samples_(RequireBindable(samples, py::dtype::of<std::int16_t>(), false, "samples")),
          spectrum_(RequireBindable(spectrum, py::dtype::of<double>(), true, "spectrum")),
          samplesGuard_(py::weakref(samples_)),
          spectrumGuard_(py::weakref(spectrum_)),
          samplesLength_(Length32(py::reinterpret_borrow<py::array>(samples_), "samples")),
          spectrumLength_(Length32(py::reinterpret_borrow<py::array>(spectrum_), "spectrum")) {
        const std::int64_t n = IntValue(argument, "FFTCalculator", "n");
        if (n < 1 || n > std::numeric_limits<std::int32_t>::max()) {
            throw std::invalid_argument("FFTCalculator: n must be from 1 to 2147483647, got " + std::to_string(n));
        }
        n_ = static_cast<std::int32_t>(n);
        // The calculator only reads the samples: a read-only array is fine.
        auto* sampleData = const_cast<std::int16_t*>(
            static_cast<const std::int16_t*>(py::reinterpret_borrow<py::array>(samples_).data()));
        auto* spectrumData = static_cast<double*>(py::reinterpret_borrow<py::array>(spectrum_).mutable_data());
        auto sampleView = Quorvane::Runtime::Int16Array::View(sampleData ? sampleData : &noSamples, samplesLength_);
        auto spectrumView =
            Quorvane::Runtime::DoubleArray::View(spectrumData ? spectrumData : &noSpectrum, spectrumLength_);
        // Planning can take long: other Python threads run meanwhile.
        py::gil_scoped_release unlocked;
        try {
            calculator_ = std::make_unique<Quorvane::FFTCalculator>(n_, sampleView, spectrumView);
        } catch (const std::bad_alloc&) {
            throw OutOfMemory("FFTCalculator: FFTW could not allocate two arrays of 16 * N = " +
                              std::to_string(16 * static_cast<std::int64_t>(n_)) +
                              " bytes each for N = " + std::to_string(n_));
        }
    }

    Calculator(const Calculator&) = delete;
    Calculator& operator=(const Calculator&) = delete;

    void Calculate() {
        bool disposed = false;
        {
            ObjectLock hold(mutex_);
            disposed = disposed_.load();
            if (!disposed) {
                try {
                    calculator_->Calculate();
                    return;
                } catch (const Quorvane::Runtime::IndexOutOfRangeException&) {
                    // Reworded below, with the names and lengths of the arrays.
                }
            }
        }
        if (disposed) {
            throw Quorvane::Runtime::ObjectDisposedException("FFTCalculator");
        }
        if (samplesLength_ < n_) {
            throw py::index_error("FFTCalculator.calculate: samples has " + std::to_string(samplesLength_) +
                                  " elements, n = " + std::to_string(n_) + " needs " + std::to_string(n_) +
                                  "; nothing was written");
        }
        throw py::index_error("FFTCalculator.calculate: spectrum has " + std::to_string(spectrumLength_) +
                              " elements, n = " + std::to_string(n_) + " needs " + std::to_string(Bins()) + "; its " +
                              std::to_string(spectrumLength_) + " elements hold the new values");
    }

    void Dispose() {
        {
            ObjectLock hold(mutex_);
            if (disposed_) {
                return;
            }
            calculator_->Dispose();
            disposed_ = true;
        }
        // Like a closed file, a disposed calculator holds on to nothing of the caller's.
        samplesGuard_ = py::none();
        spectrumGuard_ = py::none();
        samples_ = py::none();
        spectrum_ = py::none();
    }

    std::int32_t N() const noexcept { return n_; }
    // Integer division covers odd lengths too: n = 8 gives 5, n = 7 gives 4 and n = 1 gives 1.
    std::int32_t Bins() const noexcept { return n_ / 2 + 1; }
    bool Disposed() const noexcept { return disposed_.load(); }
    // Hands out the bound array object itself, not a copy, so filling it in place changes what the
    // next Calculate reads.
    py::object Samples() const { return samples_; }
    py::object Spectrum() const { return spectrum_; }

private:
    // The arrays stay referenced, so alive, for as long as the calculator uses them; and weakly
    // referenced too, since numpy refuses to resize an array that has a weak reference even with
    // resize(refcheck=False), which would otherwise move the data under the calculator.
    py::object samples_;
    py::object spectrum_;
    py::object samplesGuard_;
    py::object spectrumGuard_;
    std::int32_t samplesLength_;
    std::int32_t spectrumLength_;
    std::int32_t n_ = 0;
    std::unique_ptr<Quorvane::FFTCalculator> calculator_;
    // calculate() runs without the GIL: the lock keeps dispose() (or a calculate() on another
    // thread) from freeing or sharing the FFTW arrays while it runs.
    ObjectMutex mutex_;
    std::atomic<bool> disposed_{false};  // set under the lock, read anywhere
};

}  // namespace

// The methods release the GIL themselves instead of through a call guard on the binding, because
// the constructor and Dispose also handle Python objects outside their unlocked parts. A Python
// int beyond 64 bits does not reach the constructor's range check: pybind11 rejects the argument
// with TypeError.
void BindCalculator(py::module_& module) {
    py::class_<Calculator>(module, "FFTCalculator", R"doc(
The normalised magnitude spectrum of blocks of 16-bit samples, bound to two arrays of the caller's.

FFTCalculator(n, samples, spectrum) plans a forward transform of length n (FFTW_MEASURE, with the
process's wisdom and time limit: see quorvane.set_planning_time_limit) and keeps references to
samples (a 1-D C-contiguous int16 array) and spectrum (a 1-D C-contiguous writeable float64
array); neither is copied, read or written here. Each calculate() reads samples[0:n] and writes

    spectrum[k] = |X[k]| / n,  k = 0 .. n//2,  X = numpy.fft.fft(samples[:n] / 32768)

so a cosine of amplitude A on bin k (0 < k < n/2) reads A/2 and a constant c reads |c| at bin 0.
Fill samples in place (samples[:] = ...) between calls; rebinding the name to a new array does
not change what the calculator reads.

Raises ValueError for n < 1 or an array of the wrong dtype, dimension, layout or (spectrum) a
read-only one; TypeError when samples or spectrum is no numpy.ndarray; MemoryError when FFTW
cannot allocate its arrays; RuntimeError when FFTW makes no plan.

Threads: calculate() releases the GIL. Use one calculator per thread; calls on one calculator from
several threads take turns, and dispose() waits for a calculate() in progress.)doc")
        .def(py::init<IntArgument, const py::object&, const py::object&>(), py::arg("n"), py::arg("samples"),
             py::arg("spectrum"))
        .def("calculate", &Calculator::Calculate, R"doc(
Computes the spectrum of samples[0:n] into spectrum[0:n//2+1].

Raises IndexError when samples has fewer than n elements (nothing is written) or spectrum fewer
than n//2 + 1 (the elements it has are written first), and DisposedError after dispose(). The
calculator stays usable after an IndexError.)doc")
        .def("dispose", &Calculator::Dispose, R"doc(
Gives the FFTW plan and arrays back and drops the references to samples and spectrum. Calling it
again does nothing; calculate() then raises DisposedError.)doc")
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](Calculator& self, const py::args&) {
                self.Dispose();
                // False tells Python not to suppress an exception raised in the with block.
                return false;
            },
            "Disposes the calculator; exceptions propagate.")
        .def_property_readonly("n", &Calculator::N, "The block length N.")
        .def_property_readonly("bins", &Calculator::Bins, "The number of spectrum elements written, N//2 + 1.")
        .def_property_readonly("disposed", &Calculator::Disposed, "Whether dispose() has been called.")
        .def_property_readonly("samples", &Calculator::Samples, "The bound sample array; None once disposed.")
        .def_property_readonly("spectrum", &Calculator::Spectrum, "The bound spectrum array; None once disposed.")
        .def("__repr__", [](const Calculator& self) {
            // Uses only n_ and the atomic flag, so it neither waits for a running Calculate nor
            // fails on a disposed object.
            return "FFTCalculator(n=" + std::to_string(self.N()) + (self.Disposed() ? ", disposed)" : ")");
        });
}

}  // namespace QuorvanePython
