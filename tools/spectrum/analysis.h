// Turning a magnitude spectrum into what a person reads.
#ifndef QUORVANE_SPECTRUM_ANALYSIS_H
#define QUORVANE_SPECTRUM_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Spectrum {

struct Bin {
    std::size_t index;
    double frequencyHz;
    double magnitude;  // |X[k]| / N in units of full scale
    double dbfs;       // 20 log10(magnitude): 0 dBFS is a magnitude of 1.0
};

// The frequency of bin k for a block of n samples at sampleRate.
double BinFrequency(std::size_t k, std::size_t n, double sampleRate);

// 20 log10(magnitude), with -inf for 0.
double ToDbfs(double magnitude);

Bin DescribeBin(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate);

// The `count` strongest local maxima (bins higher than both neighbours; the ends compare with
// their one neighbour), strongest first. Silent bins are never peaks.
std::vector<Bin> StrongestPeaks(const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                                std::size_t count);

}  // namespace Spectrum

#endif
