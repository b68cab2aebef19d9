// The library's spectra as the tool reports them: bins and peaks in Hz and dBFS.
#ifndef QUORVANE_SPECTRUM_ANALYSIS_H
#define QUORVANE_SPECTRUM_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "options.h"

namespace Spectrum {

// One spectrum in the two scalings the tool shows, both from the library (quorvane/
// SpectrumAnalyser.h): `magnitude`, |X_w[k]| / sum(w) (an on-bin sine of amplitude A reads A/2),
// and `amplitude`, its Amplitude scaling (the same sine reads A, so a full-scale sine is 0 dBFS).
struct Levels {
    std::vector<double> magnitude, amplitude;
};

// The amplitude spectrum of `magnitude`, for blocks of n samples.
Levels LevelsOf(std::vector<double> magnitude, std::int32_t n);

struct Bin {
    std::size_t index;
    double frequencyHz;
    double magnitude;  // |X_w[k]| / sum(w) in units of full scale
    double dbfs;       // 20 log10 of the bin's amplitude: a full-scale sine reads 0 dBFS
};

// A local maximum, and the tone it stands for refined between bins.
struct Peak {
    Bin bin;
    double frequencyHz;  // where the tone lies
    double magnitude;    // the tone's level at its own frequency: A/2 for a sine of amplitude A
    double dbfs;         // 20 log10 of the tone's amplitude: 0 dBFS for a full-scale sine
};

// The frequency of bin k for a block of n samples at sampleRate.
double BinFrequency(std::size_t k, std::size_t n, double sampleRate);

// 20 log10(amplitude), with -inf for 0.
double ToDbfs(double amplitude);

Bin DescribeBin(const Levels& levels, std::size_t k, std::size_t n, double sampleRate);

// The frequencies the outputs show (--fmin, --fmax), and whether plots draw them on a log scale.
struct FrequencyRange {
    double minHz;
    double maxHz;
    bool logarithmic;
    std::size_t firstBin;  // the lowest bin at or above minHz
    std::size_t lastBin;   // the highest bin at or below maxHz (at least firstBin)
};

// The lowest frequency of a log axis when --fmin is not given: 20 Hz, or bin 1 when that is higher.
constexpr double kLogAxisLowestHz = 20.0;

// The range for blocks of n samples at sampleRate. Unset bounds default to 0 Hz (on a log axis
// kLogAxisLowestHz or bin 1, whichever is higher, or a decade below maxHz when that is lower) and
// the Nyquist frequency. Throws UsageError, naming the numbers, for a negative bound, a bound above
// the Nyquist frequency, minHz not below maxHz, minHz 0 on a log axis, or a range without a bin.
FrequencyRange ResolveFrequencyRange(std::optional<double> minHz, std::optional<double> maxHz, bool logarithmic,
                                     std::size_t n, double sampleRate);

// The range's bins in Hz (minHz 0 and maxHz the Nyquist frequency): every bin, linear.
FrequencyRange WholeRange(std::size_t n, double sampleRate);

// The `count` strongest local maxima of the magnitude spectrum whose bins lie in `bins`, strongest
// first, each refined between bins for `window` (Quorvane::StrongestPeaks, over the whole
// spectrum, so that a peak at the edge of the range is refined from its true neighbours).
std::vector<Peak> StrongestPeaks(const Levels& levels, std::size_t n, double sampleRate, std::size_t count,
                                 WindowKind window, const FrequencyRange& bins);

}  // namespace Spectrum

#endif
