/*
 * Turns a block of N real samples into N/2 + 1 normalised magnitudes: a fill pass writes the
 * scaled or windowed samples into FFTW's input array, the plan runs, and a magnitude pass reads
 * FFTW's output. The public constructors end in the private one, which plans and then takes the
 * window table from a task started beforehand. The Compute() overloads share one template that
 * checks its arguments before it touches a sample. Two null pointers carry state: a null plan
 * marks a released engine, and a null weight table selects the rectangular fill.
 */
#include "quorvane/RealSpectrum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "quorvane/runtime/errors.h"
#include "real_passes.h"
#include "window_terms.h"

namespace Quorvane {

namespace {

// N, once it is known to be a length FFTW can plan.
std::int32_t CheckedLength(std::int32_t n) {
    if (n < 1) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum: the block length N must be at least 1, got " + std::to_string(n), n);
    }
    return n;
}

// The switch has no default, so a value cast from an integer, such as 7, matches no case and
// reaches the throw.
PlanningMode CheckedMode(PlanningMode mode) {
    switch (mode) {
        case PlanningMode::Measure:
        case PlanningMode::Estimate:
        case PlanningMode::EstimateThenMeasure:
            return mode;
    }
    throw std::invalid_argument("RealSpectrum: planning mode value " + std::to_string(static_cast<int>(mode)) +
                                " is not one of the PlanningMode enumeration");
}

// The arguments checked in the order of their errors (the length, the mode, then the window), and
// the window table started.
Detail::WindowTask CheckedWindowTask(std::int32_t n, Window window, PlanningMode mode) {
    CheckedLength(n);
    CheckedMode(mode);
    return Detail::WindowTask(n, window, "RealSpectrum");
}

Detail::FftwWorkspace::Planning WorkspacePlanning(PlanningMode mode) noexcept {
    switch (mode) {
        case PlanningMode::Estimate:
            return Detail::FftwWorkspace::Planning::Estimate;
        case PlanningMode::EstimateThenMeasure:
            return Detail::FftwWorkspace::Planning::EstimateThenMeasure;
        case PlanningMode::Measure:
            break;
    }
    // Measure shares this return with values outside the enumeration, so CheckedMode must have run
    // first, or a bad mode would silently measure.
    return Detail::FftwWorkspace::Planning::Measure;
}

}  // namespace

RealSpectrum::RealSpectrum(std::int32_t n, Window window) : RealSpectrum(n, window, PlanningMode::Measure) {}

// The window table of a large N costs about as much as FFTW's estimate plan (tens of milliseconds
// each at N = 2^20); the task computes it on a thread of its own while this thread plans.
RealSpectrum::RealSpectrum(std::int32_t n, Window window, PlanningMode mode)
    : RealSpectrum(n, window, mode, CheckedWindowTask(n, window, mode)) {}

// Members are initialised in the order the class declares them: scale_ must stay declared before
// sampleScale_, which is computed from it. For N = 4 they are 2^-2 and 2^-17.
RealSpectrum::RealSpectrum(std::int32_t n, Window window, PlanningMode mode, Detail::WindowTask&& windowTask)
    : n_(n),
      window_(window),
      mode_(mode),
      complexTransform_(Detail::FftwWorkspace::RealInputTransform(n) == Detail::FftwWorkspace::Transform::Complex),
      scale_(1.0 / static_cast<double>(n)),
      sampleScale_(std::ldexp(scale_, -15)),  // exact: a power of two times a double
      weights_(nullptr),
      fft(n, Detail::FftwWorkspace::RealInputTransform(n), WorkspacePlanning(mode)) {
    // Taken in the body, once the initialisers have planned, so that a table started on another
    // thread overlaps the planning.
    weights_ = windowTask.Take();
    fft.StartMeasuring();  // after the window table is written
}

std::unique_ptr<RealSpectrum> Detail::EngineLike(const RealSpectrum& like, PlanningMode mode, bool copyTable) {
    // This path does not go through CheckedWindowTask, so the mode is checked here; the length and
    // window come from an engine that already passed.
    CheckedMode(mode);
    // Without a copy the task is the rectangular window's, which has no table.
    Detail::WindowTask table = copyTable
                                   ? Detail::WindowTask(like.n_, like.window_, "RealSpectrum", like.weights_.get())
                                   : Detail::WindowTask(like.n_, Window::Rectangular, "RealSpectrum");
    // A plain new, because std::make_unique cannot reach the private constructor. The engine
    // records like's window even when it has no table yet.
    return std::unique_ptr<RealSpectrum>(new RealSpectrum(like.n_, like.window_, mode, std::move(table)));
}

void Detail::MoveWindowTable(RealSpectrum& from, RealSpectrum& to) noexcept {
    // Leaves from with a null table, which ComputeFrom would take for the rectangular window
    // without any error.
    to.weights_ = std::move(from.weights_);
}

RealSpectrum::~RealSpectrum() {
    Release();
}

void RealSpectrum::Release() noexcept {
    // Only the call that released the plan drops the window table: two threads may release at once.
    if (fft.Release()) {
        // Resetting a unique_ptr is not synchronised, so a second thread doing it too could free
        // the table twice.
        weights_.reset();
    }
}

bool RealSpectrum::IsMeasured() const noexcept {
    return fft.Measured();
}

bool RealSpectrum::WaitUntilMeasured(std::chrono::milliseconds timeout) const {
    return fft.WaitUntilMeasured(timeout);
}

void RealSpectrum::WaitUntilMeasured() const {
    fft.WaitUntilMeasured();
}

void RealSpectrum::Check(const void* input, std::int32_t inputLength, const double* spectrum,
                         std::int32_t spectrumLength) const {
    // Tested first, so a released engine reports that whatever the arguments are.
    if (fft.Plan() == nullptr) {
        throw Runtime::ObjectDisposedException("RealSpectrum");
    }
    if (input == nullptr) {
        throw Runtime::NullReferenceException("RealSpectrum::Compute: the input pointer is null");
    }
    if (spectrum == nullptr) {
        throw Runtime::NullReferenceException("RealSpectrum::Compute: the spectrum pointer is null");
    }
    // Negative lengths are tested before short ones, since -1 is also below N and would otherwise
    // be reported as an index.
    if (inputLength < 0) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum::Compute: the input length must not be negative, got " + std::to_string(inputLength),
            inputLength);
    }
    if (spectrumLength < 0) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum::Compute: the spectrum length must not be negative, got " + std::to_string(spectrumLength),
            spectrumLength);
    }
    // The index reported is the first missing element: with N = 1000, an input of 999 fails at
    // index 999, and a spectrum of 500 at index 500, as 501 bins are needed.
    if (inputLength < n_) {
        throw Runtime::IndexOutOfRangeException(inputLength, inputLength);
    }
    if (spectrumLength < Bins()) {
        throw Runtime::IndexOutOfRangeException(spectrumLength, spectrumLength);
    }
}

template <typename Sample>
void RealSpectrum::ComputeFrom(const Sample* input, std::int32_t inputLength, double* spectrum,
                               std::int32_t spectrumLength) {
    Check(input, inputLength, spectrum, spectrumLength);
    const Detail::RealSpectrumPasses& passes = Detail::SelectedRealPasses();
    // The input pointer only selects the overload by its type; FillsFor does not read through it.
    const Detail::RealFillPasses<Sample>& fills = Detail::FillsFor(passes, input);
    const auto count = static_cast<std::size_t>(n_);
    double* const in = fft.In();
    if (weights_ == nullptr) {
        // Only this branch needs the int16_t factor, as the weighted fills apply 2^-15 themselves.
        // With N = 4 and every sample -32768, each becomes -32768 * 2^-17 = -0.25; they sum to -1,
        // so bin 0 reads 1.
        const double scale = std::is_same_v<Sample, std::int16_t> ? sampleScale_ : scale_;
        (complexTransform_ ? fills.scaledInterleaved : fills.scaled)(in, input, scale, count);
    } else {
        (complexTransform_ ? fills.weightedInterleaved : fills.weighted)(in, input, weights_.get(), count);
    }
    fft.Execute();
    // The first write to spectrum, after the input has been consumed, which is what lets the two
    // overlap. For odd N the complex transform yields N bins, but real input makes the upper ones
    // mirror the lower: N = 5 reads 3.
    passes.magnitude(spectrum, fft.Out(), static_cast<std::size_t>(Bins()));
}

// These overloads instantiate ComputeFrom, whose definition is local to this source file; another
// sample type needs an overload here, a RealFillPasses member and a FillsFor.
void RealSpectrum::Compute(const std::int16_t* input, std::int32_t inputLength, double* spectrum,
                           std::int32_t spectrumLength) {
    ComputeFrom(input, inputLength, spectrum, spectrumLength);
}

void RealSpectrum::Compute(const float* input, std::int32_t inputLength, double* spectrum,
                           std::int32_t spectrumLength) {
    ComputeFrom(input, inputLength, spectrum, spectrumLength);
}

void RealSpectrum::Compute(const double* input, std::int32_t inputLength, double* spectrum,
                           std::int32_t spectrumLength) {
    ComputeFrom(input, inputLength, spectrum, spectrumLength);
}

}  // namespace Quorvane
