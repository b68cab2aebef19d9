// quorvane-spectrum: computes the magnitude spectrum of a block of 16-bit samples with
// Quorvane::FFTCalculator and prints its strongest peaks.
//
// With no arguments it analyses a built-in signal of two tones.
#include <cstdint>
#include <exception>
#include <iostream>
#include <vector>

#include "analysis.h"
#include "block.h"
#include "quorvane/FFTCalculator.h"
#include "report.h"

namespace {

constexpr std::int32_t kBlockLength = 4096;
constexpr std::size_t kPeakCount = 5;

std::vector<double> ComputeSpectrum(const Spectrum::Block& block) {
    using Quorvane::Runtime::DoubleArray;
    using Quorvane::Runtime::Int16Array;
    const auto n = static_cast<std::int32_t>(block.samples.size());
    Int16Array samples = Int16Array::New(n);
    std::copy(block.samples.begin(), block.samples.end(), samples.Data());
    DoubleArray spectrum = DoubleArray::New(n / 2 + 1);

    Quorvane::FFTCalculator calculator(n, samples, spectrum);
    calculator.Calculate();
    calculator.Dispose();
    return std::vector<double>(spectrum.Data(), spectrum.Data() + spectrum.Length());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::cerr << "quorvane-spectrum: unexpected argument '" << argv[1] << "'\n"
                  << "usage: quorvane-spectrum   (analyses a built-in two-tone signal)\n";
        return 2;
    }
    try {
        const Spectrum::Block block = Spectrum::BuiltInSignal(kBlockLength);
        const std::vector<double> spectrum = ComputeSpectrum(block);
        std::cout << "built-in signal: 3000 Hz at amplitude 0.5 and 1000 Hz at amplitude 0.25, "
                  << block.samples.size() << " samples at " << block.sampleRate << " Hz\n"
                  << "strongest peaks (magnitude |X[k]|/N; an on-bin tone of amplitude A reads A/2):\n";
        Spectrum::PrintPeakTable(std::cout, Spectrum::StrongestPeaks(spectrum, block.samples.size(),
                                                                     block.sampleRate, kPeakCount));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quorvane-spectrum: " << e.what() << '\n';
        return 1;
    }
}
