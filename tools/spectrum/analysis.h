// Turning magnitude spectra into what a person reads.
#ifndef QUORVANE_SPECTRUM_ANALYSIS_H
#define QUORVANE_SPECTRUM_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "options.h"

namespace Spectrum {

struct Bin {
    std::size_t index;
    double frequencyHz;
    double magnitude;  // |X_w[k]| / sum(w) in units of full scale
    double dbfs;       // 20 log10(magnitude): 0 dBFS is a magnitude of 1.0
};

// A local maximum, and the tone it stands for refined between bins.
struct Peak {
    Bin bin;
    double offsetBins;   // where the tone lies, relative to bin.index, in -0.5 .. 0.5
    double frequencyHz;  // (index + offsetBins) * sampleRate / n
    double magnitude;    // the tone's level at its own frequency: A/2 for a sine of amplitude A
    double dbfs;
};

// The frequency of bin k for a block of n samples at sampleRate.
double BinFrequency(std::size_t k, std::size_t n, double sampleRate);

// 20 log10(magnitude), with -inf for 0.
double ToDbfs(double magnitude);

Bin DescribeBin(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate);

// Refines the local maximum at bin k from its neighbours, for a spectrum computed with `window`:
//   rect and hann: the two-bin ratio r = |X[k±1]| / |X[k]| towards the larger neighbour, which for
//   a lone tone gives its offset exactly: d = r / (1 + r) (rect), d = (2r - 1) / (1 + r) (hann);
//   the level is |X[k]| divided by the window's response at d, sinc(d) or sinc(d) / (1 - d^2);
//   other windows: a parabola through the three levels in dB (offset and level at its vertex).
// The first and last bins, and maxima next to a silent bin where a parabola needs its log, stay
// as they are.
Peak RefinePeak(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate,
                WindowKind window);

// The `count` strongest local maxima (bins higher than both neighbours; the ends compare with
// their one neighbour), strongest bin first, each refined. Silent bins are never peaks.
std::vector<Peak> StrongestPeaks(const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                                 std::size_t count, WindowKind window);

// The average of many blocks' spectra: sqrt(mean |X[k]|^2) for each bin, the power average that
// Welch's method takes, expressed as a magnitude again.
class SpectrumAverage {
public:
    explicit SpectrumAverage(std::size_t bins) : sumOfSquares_(bins, 0.0) {}
    void Add(const double* spectrum) noexcept;
    std::int64_t Count() const noexcept { return count_; }
    std::vector<double> Result() const;

private:
    std::vector<double> sumOfSquares_;
    std::int64_t count_ = 0;
};

}  // namespace Spectrum

#endif
