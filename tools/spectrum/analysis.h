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
    double dbfs;       // 20 log10 of the bin's amplitude (AmplitudeOfBin): a full-scale sine reads 0 dBFS
};

// A local maximum, and the tone it stands for refined between bins.
struct Peak {
    Bin bin;
    double offsetBins;   // where the tone lies, relative to bin.index, in -0.5 .. 0.5
    double frequencyHz;  // (index + offsetBins) * sampleRate / n
    double magnitude;    // the tone's level at its own frequency: A/2 for a sine of amplitude A
    double dbfs;         // 20 log10 of the tone's amplitude: 0 dBFS for a full-scale sine
};

// The frequency of bin k for a block of n samples at sampleRate.
double BinFrequency(std::size_t k, std::size_t n, double sampleRate);

// 20 log10(magnitude), with -inf for 0.
double ToDbfs(double magnitude);

// The amplitude of the sine that bin k of a block of n samples stands for, from its magnitude
// |X_w[k]| / sum(w): twice the magnitude for bins 1 .. ceil(n/2) - 1, whose tones share their
// energy with an image at negative frequencies; the magnitude itself at DC and, for even n, at
// n/2, which have no image. A full-scale sine on a bin reads 1.0.
double AmplitudeOfBin(double magnitude, std::size_t k, std::size_t n) noexcept;

// ToDbfs(AmplitudeOfBin(...)): every dBFS figure the tool prints or draws, so that a full-scale
// sine is 0 dBFS as AES17 and sox have it.
double BinDbfs(double magnitude, std::size_t k, std::size_t n);

Bin DescribeBin(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate);

// The response of a window, normalised to 1 at its centre, to a tone d bins away (for large N):
// the sum over its cosine terms of sinc(d - m) + sinc(d + m), weighted by a_m / 2 (a_0 / 2 for m = 0).
// rect: sinc(d); hann: sinc(d) / (1 - d^2).
double WindowResponse(WindowKind window, double d);

// Refines the local maximum at bin k from its larger neighbour, for a spectrum computed with
// `window`, by the two-bin ratio method on that window's own response: the tone's offset d in
// 0 .. 0.5 bins is where |R(1 - d)| / |R(d)| equals |X[k±1]| / |X[k]|, and its level is
// |X[k]| / |R(d)|. For a lone tone this is exact up to terms in 1/N and the tone's image at
// negative frequencies. The first and last bins, and maxima whose neighbours are equal to
// within rounding, stay as they are.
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
