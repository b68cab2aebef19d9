// quorvane-spectrum: the magnitude spectrum of one block of 16-bit samples, computed with
// Quorvane::FFTCalculator, from an audio file or a built-in signal. Run with --help for usage.
//
// Exit status: 0 on success, 1 for input that cannot be analysed, 2 for a bad command line.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

#include "analysis.h"
#include "block.h"
#include "options.h"
#include "quorvane/FFTCalculator.h"
#include "report.h"
#include "wisdom_cache.h"

namespace {

std::vector<double> ComputeSpectrum(Spectrum::Block& block) {
    using Quorvane::Runtime::DoubleArray;
    using Quorvane::Runtime::Int16Array;
    const auto n = static_cast<std::int32_t>(block.samples.size());
    std::vector<double> spectrum(static_cast<std::size_t>(n / 2 + 1));
    // Views: the calculator reads and writes these vectors in place, with no copies.
    Quorvane::FFTCalculator calculator(n, Int16Array::View(block.samples.data(), n),
                                       DoubleArray::View(spectrum.data(), n / 2 + 1));
    calculator.Calculate();
    calculator.Dispose();
    return spectrum;
}

Spectrum::Block ReadBlock(const Spectrum::Options& options) {
    return options.file.empty()
               ? Spectrum::BuiltInSignal(options.n, options.offsetSeconds, options.channel)
               : Spectrum::ReadAudioFile(options.file, options.n, options.offsetSeconds, options.channel);
}

}  // namespace

int main(int argc, char** argv) {
    Spectrum::Options options;
    try {
        options = Spectrum::ParseOptions(argc, argv);
    } catch (const Spectrum::UsageError& e) {
        std::cerr << "quorvane-spectrum: " << e.what() << "\n"
                  << Spectrum::kUsageLine << "Run 'quorvane-spectrum --help' for details.\n";
        return 2;
    }
    if (options.help) {
        std::cout << Spectrum::kUsage;
        return 0;
    }

    try {
        Spectrum::Block block = ReadBlock(options);
        Spectrum::WisdomSession wisdom(options.planning, std::cerr);
        const std::vector<double> spectrum = ComputeSpectrum(block);
        wisdom.Save();
        const std::size_t n = block.samples.size();

        if (!options.svgPath.empty()) {
            std::ofstream svg(options.svgPath);
            Spectrum::WriteSvg(svg, spectrum, n, block.sampleRate,
                               "Spectrum of " + block.description + " (N = " + std::to_string(n) + ")");
            svg.close();
            if (!svg) {
                std::cerr << "quorvane-spectrum: cannot write '" << options.svgPath << "'\n";
                return 1;
            }
        }
        if (options.csv) {
            Spectrum::WriteCsv(std::cout, spectrum, n, block.sampleRate);
        } else {
            std::cout << block.description << ", " << n << " samples at " << block.sampleRate << " Hz\n"
                      << "strongest peaks (magnitude |X[k]|/N; an on-bin tone of amplitude A reads A/2):\n";
            Spectrum::PrintPeakTable(std::cout, Spectrum::StrongestPeaks(spectrum, n, block.sampleRate, options.peaks));
        }
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "quorvane-spectrum: cannot write the output\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {  // Spectrum::InputError, WisdomError, or the calculator's own errors
        std::cerr << "quorvane-spectrum: " << e.what() << '\n';
        return 1;
    }
}
