/*
 * Folds the magnitudes of successive blocks into one row of bins and turns that row into a scaled
 * spectrum. Accumulator::Add stores squared magnitudes whenever there is averaging, and leaves
 * division, roots and factors to Output, which reads the state without changing it and so can run
 * after any block. The factors come from SpectrumScale, which can also be used alone through Of
 * and Apply. SpectrumAverage wraps an Accumulator with pointer and length checks. Options must
 * pass CheckAveraging before an Accumulator is built from them, and at least one Add must precede
 * Output.
 */
#include "accumulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "quorvane/runtime/errors.h"
#include "window_terms.h"

namespace Quorvane {

namespace Detail {

namespace {

std::string Quoted(double value) {
    std::string text = std::to_string(value);
    // NaN is tested before the sign, because NaN > 0 is false and would otherwise print as "-inf".
    return std::isfinite(value) ? text : (std::isnan(value) ? "NaN" : (value > 0 ? "+inf" : "-inf"));
}

// A sample rate or time constant: finite and not negative; positive when `neededBy` says why.
void CheckNonNegative(const char* who, const char* name, double value, const char* neededBy) {
    // NaN < 0.0 is false, so without isfinite a NaN would pass.
    if (!std::isfinite(value) || value < 0.0) {
        throw std::invalid_argument(std::string(who) + ": " + name + " must be finite and >= 0, got " + Quoted(value));
    }
    if (neededBy != nullptr && value == 0.0) {
        throw std::invalid_argument(std::string(who) + ": " + neededBy + " needs a " + name + " above 0, got 0");
    }
}

// (sum_j w[j])^2 / sum_j w[j]^2 of the periodic window of length n, in long double; 1 for n = 1,
// where the engine takes w[0] as 1 for every window.
long double SquaredSumOverSumOfSquares(Window window, std::int32_t n) {
    // A cosine window can be 0 at j = 0 (Hann: 0.5 - 0.5), which would make the quotient below 0 /
    // 0 for a single sample.
    if (n == 1) {
        return 1.0L;
    }
    const std::unique_ptr<long double[]> w = PeriodicWindow(n, CosineCoefficients(window, "SpectrumScale"));
    long double sum = 0.0L, squares = 0.0L;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        sum += w[j];
        squares += w[j] * w[j];
    }
    // Hann with n = 4 has w = 0, 0.5, 1, 0.5: the sum is 2, the squares add up to 1.5, and the
    // result is 4 / 1.5 = 2.667.
    return sum * sum / squares;
}

}  // namespace

void CheckCount(const char* who, const char* name, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high) {
        // A high of INT32_MAX counts as no upper limit, so the message then gives only the lower
        // one.
        std::string range = high == INT32_MAX ? "at least " + std::to_string(low)
                                              : "from " + std::to_string(low) + " to " + std::to_string(high);
        throw Runtime::InvalidLengthException(
            std::string(who) + ": " + name + " must be " + range + ", got " + std::to_string(value), value);
    }
}

void CheckEnum(const char* who, const char* name, int value, int last) {
    if (value < 0 || value > last) {
        throw std::invalid_argument(std::string(who) + ": " + name + " value " + std::to_string(value) +
                                    " is not one of its enumeration (0 .. " + std::to_string(last) + ")");
    }
}

void CheckAveraging(const char* who, const AnalyserOptions& options) {
    const bool exponential = options.averaging == Averaging::Exponential;
    CheckCount(who, "the block length n", options.n, 1, INT32_MAX);
    if (exponential) {
        CheckCount(who, "the hop", options.hop, 1, INT32_MAX);
    }
    // These three checks name the last enumerator of each type; an enumerator added after it is
    // rejected until the check here names the new one.
    CheckEnum(who, "window", static_cast<int>(options.window), static_cast<int>(Window::FlatTop));
    CheckEnum(who, "scaling", static_cast<int>(options.scaling), static_cast<int>(Scaling::Density));
    CheckEnum(who, "averaging", static_cast<int>(options.averaging), static_cast<int>(Averaging::PeakHold));
    // The rate is a divisor both in the Density factor and in the exponential weight. When both
    // apply, the message names Density.
    CheckNonNegative(who, "sampleRate", options.sampleRate,
                     options.scaling == Scaling::Density ? "the Density scaling"
                                                         : (exponential ? "Exponential averaging" : nullptr));
    CheckNonNegative(who, "timeConstant", options.timeConstant, exponential ? "Exponential averaging" : nullptr);
}

// Members are initialised in the order the header declares them, so bins_ and averaging_ must stay
// declared before the two rows sized from them. A block of n = 1024 gives 513 bins, n = 5 gives 3.
Accumulator::Accumulator(const AnalyserOptions& options)
    : averaging_(options.averaging),
      bins_(static_cast<std::size_t>(options.n / 2 + 1)),
      scaling_(options.scaling),
      accumulated_(bins_),
      scratch_(averaging_ == Averaging::None ? 0 : bins_) {
    if (!OutputIsTheBlock()) {
        scale_ = std::make_unique<SpectrumScale>(options.n, options.window, options.scaling, options.sampleRate);
    }
    if (averaging_ == Averaging::Exponential) {
        // This is 1 - exp(-hop / (timeConstant * sampleRate)); expm1 keeps the digits that the
        // subtraction would lose for a small quotient. Hop 480, time constant 1 and rate 48000
        // give 1 - exp(-0.01) = 0.00995.
        alpha_ = -std::expm1(-static_cast<double>(options.hop) / (options.timeConstant * options.sampleRate));
    }
}

void Accumulator::Add(const double* m, bool kept) noexcept {
    // Counted before the switch, so the first block after construction or Reset() sees blocks_ ==
    // 1.
    ++blocks_;
    double* q = accumulated_.data();
    switch (averaging_) {
        case Averaging::None:
            // A block computed in Row() is already in place, and std::copy must not be given its
            // own source as destination.
            if (kept && m != q) {
                std::copy(m, m + bins_, q);
            }
            break;
        case Averaging::Mean:
            for (std::size_t k = 0; k < bins_; ++k) {
                q[k] += m[k] * m[k];
            }
            break;
        case Averaging::Exponential:
            // The first block seeds the average. Blending it into the zeros would start far too
            // low: with alpha_ 0.01, a steady power of 4 would read 0.04.
            if (blocks_ == 1) {
                for (std::size_t k = 0; k < bins_; ++k) {
                    q[k] = m[k] * m[k];
                }
            } else {
                for (std::size_t k = 0; k < bins_; ++k) {
                    // Equals (1 - alpha_) * q + alpha_ * m^2: with q = 4, m = 4 and alpha_ = 0.25
                    // the new average is 7.
                    q[k] += alpha_ * (m[k] * m[k] - q[k]);
                }
            }
            break;
        case Averaging::PeakHold:
            for (std::size_t k = 0; k < bins_; ++k) {
                const double p = m[k] * m[k];
                q[k] = blocks_ == 1 ? p : std::max(q[k], p);
            }
            break;
    }
}

void Accumulator::Output(const double* latest, double* out) const noexcept {
    // With averaging, `latest` is ignored. In every loop below out[k] depends on bin k alone, so
    // out may be the row that is read.
    const double* q = averaging_ == Averaging::None ? latest : accumulated_.data();
    const std::size_t bins = bins_;
    if (scale_ == nullptr) {  // the output is m
        if (q != out) {
            std::copy(q, q + bins, out);
        }
        return;
    }
    const double* g = scale_->Factors();
    const bool squares = scale_->Squares();
    switch (averaging_) {
        case Averaging::None:  // q is m
            if (scale_->Kind() == Scaling::Magnitude) {
                if (q != out) {
                    std::copy(q, q + bins, out);  // g is 1
                }
            } else if (squares) {
                for (std::size_t k = 0; k < bins; ++k) {
                    out[k] = q[k] * q[k] * g[k];
                }
            } else {
                for (std::size_t k = 0; k < bins; ++k) {
                    out[k] = q[k] * g[k];
                }
            }
            break;
        case Averaging::Mean: {
            // Needs at least one block, or every bin would be divided by 0.
            const auto count = static_cast<double>(blocks_);
            if (squares) {
                for (std::size_t k = 0; k < bins; ++k) {
                    out[k] = q[k] / count * g[k];
                }
            } else {
                for (std::size_t k = 0; k < bins; ++k) {
                    // A root mean square, not a mean of magnitudes: blocks of 3 and 1 leave q =
                    // 10, so the result before scaling is sqrt(5) = 2.236 rather than 2.
                    out[k] = std::sqrt(q[k] / count) * g[k];
                }
            }
            break;
        }
        case Averaging::Exponential:
        case Averaging::PeakHold:
            // q already holds an average or a maximum of squares, so the block count plays no part
            // here.
            if (squares) {
                for (std::size_t k = 0; k < bins; ++k) {
                    out[k] = q[k] * g[k];
                }
            } else {
                for (std::size_t k = 0; k < bins; ++k) {
                    out[k] = std::sqrt(q[k]) * g[k];
                }
            }
            break;
    }
}

void Accumulator::Reset() noexcept {
    // Mean adds onto the row from its first block on, so the old sums have to go; the weight and
    // the factors depend only on the options and stay.
    std::fill(accumulated_.data(), accumulated_.data() + accumulated_.size(), 0.0);
    blocks_ = 0;
}

}  // namespace Detail

namespace {

constexpr const char* kScale = "SpectrumScale";
constexpr const char* kAverage = "SpectrumAverage";

// NullReferenceException, InvalidLengthException or IndexOutOfRangeException for an array that
// cannot hold `needed` values.
void CheckArray(const char* function, const char* what, const void* data, std::int32_t length, std::int32_t needed) {
    if (data == nullptr) {
        throw Runtime::NullReferenceException(std::string(function) + ": the " + what + " pointer is null");
    }
    if (length < 0) {
        throw Runtime::InvalidLengthException(
            std::string(function) + ": the " + what + " length must not be negative, got " + std::to_string(length),
            length);
    }
    if (length < needed) {
        // Reports the first index the array lacks: 3 values where 5 are needed give index 3 of
        // length 3.
        throw Runtime::IndexOutOfRangeException(length, length);
    }
}

// Hands the options back so that the check can run inside a member initialiser, before the
// Accumulator sizes its rows from n.
AnalyserOptions CheckedAveraging(const AnalyserOptions& options) {
    Detail::CheckAveraging(kAverage, options);
    return options;
}

}  // namespace

SpectrumScale::SpectrumScale(std::int32_t n, Window window, Scaling scaling, double sampleRate)
    : n_(n), scaling_(scaling) {
    // Borrows the options type to reuse its checks; the fields not set here keep their defaults.
    // The checks come before n sizes the table.
    AnalyserOptions options;
    options.n = n;
    options.window = window;
    options.scaling = scaling;
    options.sampleRate = sampleRate;
    Detail::CheckAveraging(kScale, options);

    // d[k] = 2 for k = 1 .. ceil(N/2) - 1.
    const auto bins = static_cast<std::size_t>(n / 2 + 1);
    factors_.assign(bins, 1.0);
    if (scaling != Scaling::Magnitude) {
        // A doubled bin k also stands for its mirror image n - k; DC and, for even n, the Nyquist
        // bin have none. n = 8 doubles bins 1 to 3 of 0 to 4, n = 7 doubles 1 to 3 of 0 to 3.
        // Widening n before adding 1 avoids overflow at INT32_MAX.
        for (std::size_t k = 1; k < (static_cast<std::size_t>(n) + 1) / 2; ++k) {
            factors_[k] = 2.0;
        }
    }
    if (scaling == Scaling::Density) {
        const long double ratio = Detail::SquaredSumOverSumOfSquares(window, n);  // S1^2 / S2
        // For Hann with n = 4 and a rate of 8 this is 2.667 / 8 = 0.333, so the factors become
        // 0.333, 0.667, 0.333.
        const double factor = static_cast<double>(ratio / static_cast<long double>(sampleRate));
        for (double& g : factors_) {
            g *= factor;
        }
    }
}

double SpectrumScale::Of(std::int32_t k, double magnitude) const {
    if (k < 0 || k >= Bins()) {
        throw Runtime::IndexOutOfRangeException(k, Bins());
    }
    const double g = factors_[static_cast<std::size_t>(k)];
    return Squares() ? magnitude * magnitude * g : magnitude * g;
}

void SpectrumScale::Apply(const double* magnitude, std::int32_t magnitudeLength, double* out,
                          std::int32_t outLength) const {
    // Both arrays are checked before anything is written. Longer arrays are accepted, and their
    // values past the last bin are left alone.
    CheckArray("SpectrumScale::Apply", "magnitude", magnitude, magnitudeLength, Bins());
    CheckArray("SpectrumScale::Apply", "out", out, outLength, Bins());
    const bool squares = Squares();
    for (std::size_t k = 0; k < factors_.size(); ++k) {
        const double m = magnitude[k];
        out[k] = squares ? m * m * factors_[k] : m * factors_[k];
    }
}

SpectrumAverage::SpectrumAverage(const AnalyserOptions& options)
    : accumulator_(std::make_unique<Detail::Accumulator>(CheckedAveraging(options))) {}

// Defined here because deleting through the unique_ptr needs the complete Accumulator type.
SpectrumAverage::~SpectrumAverage() = default;

std::int32_t SpectrumAverage::Bins() const noexcept {
    return static_cast<std::int32_t>(accumulator_->Bins());
}

std::int64_t SpectrumAverage::Blocks() const noexcept {
    return accumulator_->Blocks();
}

void SpectrumAverage::Add(const double* magnitude, std::int32_t length) {
    CheckArray("SpectrumAverage::Add", "spectrum", magnitude, length, Bins());
    // Passing true copies the block even without averaging, so Result() does not depend on the
    // caller's array afterwards.
    accumulator_->Add(magnitude, true);
}

std::int64_t SpectrumAverage::Result(double* out, std::int32_t length) const {
    CheckArray("SpectrumAverage::Result", "spectrum", out, length, Bins());
    // Before the first block `out` is left untouched, and the returned 0 tells the caller so.
    if (accumulator_->Blocks() > 0) {
        accumulator_->Output(out);
    }
    return accumulator_->Blocks();
}

void SpectrumAverage::Reset() noexcept {
    accumulator_->Reset();
}

}  // namespace Quorvane
