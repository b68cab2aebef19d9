/*
 * Converts magnitude spectra into bins and peaks in Hz and dBFS, and frequency bounds into an
 * inclusive span of bin indices. LevelsOf builds the pair of equally long vectors that DescribeBin
 * and StrongestPeaks then index with the same bin number. Throughout, n is the block length in
 * samples, not the number of bins, and must be the same in each call about one spectrum. No state
 * is kept between calls.
 */
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "audio_input.h"
#include "engine.h"
#include "quorvane/SpectrumAnalyser.h"

namespace Spectrum {

Levels LevelsOf(std::vector<double> magnitude, std::int32_t n) {
    // The Amplitude scaling does not depend on the window (only Density does).
    const Quorvane::SpectrumScale scale(n, Quorvane::Window::Rectangular, Quorvane::Scaling::Amplitude);
    // The move empties the parameter, so the sizes below come from levels.magnitude.
    Levels levels{std::move(magnitude), {}};
    levels.amplitude.resize(levels.magnitude.size());
    const auto length = static_cast<std::int32_t>(levels.magnitude.size());
    scale.Apply(levels.magnitude.data(), length, levels.amplitude.data(), length);
    return levels;
}

double BinFrequency(std::size_t k, std::size_t n, double sampleRate) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
}

// Negative and NaN amplitudes also fail the comparison and give -inf. An amplitude of 0.5 gives
// about -6.02.
double ToDbfs(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

// k is not checked here: it must be below the size of both vectors.
Bin DescribeBin(const Levels& levels, std::size_t k, std::size_t n, double sampleRate) {
    return Bin{k, BinFrequency(k, n, sampleRate), levels.magnitude[k], ToDbfs(levels.amplitude[k])};
}

namespace {

std::string Hz(double value) {
    return FormatExact(value) + " Hz";
}

}  // namespace

FrequencyRange ResolveFrequencyRange(std::optional<double> minHz, std::optional<double> maxHz, bool logarithmic,
                                     std::size_t n, double sampleRate) {
    const double nyquist = sampleRate / 2.0;
    const double binHz = sampleRate / static_cast<double>(n);
    const std::string rate = " (half the rate of " + Hz(sampleRate) + ")";
    for (const auto& [name, value] : {std::pair{"--fmin", minHz}, std::pair{"--fmax", maxHz}}) {
        // The negated comparison rejects NaN as well, which `*value < 0.0` would let through.
        if (value && !(*value >= 0.0)) {
            throw UsageError(std::string(name) + " " + Hz(*value) + " is negative: frequencies start at 0 Hz");
        }
        if (value && *value > nyquist) {
            throw UsageError(std::string(name) + " " + Hz(*value) + " is above the Nyquist frequency, " + Hz(nyquist) +
                             rate);
        }
    }
    if (minHz && maxHz && !(*minHz < *maxHz)) {
        throw UsageError("--fmin " + Hz(*minHz) + " is not below --fmax " + Hz(*maxHz));
    }
    if (logarithmic && minHz && *minHz == 0.0) {
        throw UsageError("--fmin 0 Hz cannot start a log-frequency axis (--log-freq): give a frequency above 0 Hz");
    }
    FrequencyRange range{minHz.value_or(0.0), maxHz.value_or(nyquist), logarithmic, 0, 0};
    if (logarithmic && !minHz) {
        // Not DC, which a log axis cannot show; 20 Hz, the usual bottom of an audio axis, keeps a
        // long block from spending decades on bins below anything audible.
        range.minHz = std::max(binHz, kLogAxisLowestHz);
        // A low --fmax can fall at or below the default start. With 1 Hz bins and --fmax 15, the
        // start drops from 20 to 1.5 Hz, which selects bins 2 to 15.
        if (range.minHz >= range.maxHz) {
            range.minHz = std::max(binHz, range.maxHz / 10.0);
        }
        if (range.minHz >= range.maxHz) {
            throw UsageError("--fmax " + Hz(range.maxHz) +
                             " leaves no bin above DC for a log-frequency axis: bin 1 is " + Hz(binHz) +
                             " (N = " + std::to_string(n) + " at " + Hz(sampleRate) + ")");
        }
    }
    // A bound within a rounding error of a bin includes that bin.
    const double tolerance = 1e-9;
    // The tolerance is in bins, not Hz: a quotient of 3.0000000001 still gives bin 3 instead of 4.
    const double first = std::ceil(range.minHz / binHz - tolerance);
    const double last = std::min(static_cast<double>(n / 2), std::floor(range.maxHz / binHz + tolerance));
    // Both bounds can fall between neighbouring bins: with bins 46.875 Hz apart, 50 to 90 Hz gives
    // first 2 and last 1.
    if (first > last) {
        throw UsageError("no bin lies from " + Hz(range.minHz) + " to " + Hz(range.maxHz) + ": bins are " + Hz(binHz) +
                         " apart (N = " + std::to_string(n) + " at " + Hz(sampleRate) + ")");
    }
    range.firstBin = static_cast<std::size_t>(first);
    range.lastBin = static_cast<std::size_t>(last);
    return range;
}

FrequencyRange WholeRange(std::size_t n, double sampleRate) {
    return FrequencyRange{0.0, sampleRate / 2.0, false, 0, n / 2};
}

std::vector<Peak> StrongestPeaks(const Levels& levels, std::size_t n, double sampleRate, std::size_t count,
                                 WindowKind window, const FrequencyRange& range) {
    const auto bins = static_cast<std::int32_t>(levels.magnitude.size());
    // Capping at the number of bins comes before the narrowing cast, so a huge count cannot
    // overflow it.
    const auto wanted = static_cast<std::int32_t>(std::min(count, levels.magnitude.size()));
    std::vector<Quorvane::Peak> found(static_cast<std::size_t>(wanted));
    // The call returns how many peaks it wrote, and the resize drops the unused entries.
    found.resize(static_cast<std::size_t>(
        Quorvane::StrongestPeaks(levels.magnitude.data(), bins, LibraryWindow(window), wanted, found.data(),
                                 static_cast<std::int32_t>(range.firstBin), static_cast<std::int32_t>(range.lastBin))));
    const Quorvane::SpectrumScale amplitude(static_cast<std::int32_t>(n), Quorvane::Window::Rectangular,
                                            Quorvane::Scaling::Amplitude);
    std::vector<Peak> peaks;
    for (const Quorvane::Peak& p : found) {
        const Bin bin = DescribeBin(levels, static_cast<std::size_t>(p.bin), n, sampleRate);
        // The nested bin keeps the values at the whole bin, while the other fields use the
        // refined, fractional position: 10.25 with n = 1024 at 48000 Hz is 480.46875 Hz, against
        // 468.75 Hz for bin 10.
        peaks.push_back(
            Peak{bin, p.position * sampleRate / static_cast<double>(n), p.level, ToDbfs(amplitude.Of(p.bin, p.level))});
    }
    return peaks;
}

}  // namespace Spectrum
