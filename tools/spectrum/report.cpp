/*
 * Formats peaks as an aligned table and bins as CSV, building each line in a stack buffer before
 * it goes to the caller's stream. Both send decibel values through one helper, so silence is
 * spelled alike in either.
 */
#include "report.h"

#include <cmath>
#include <cstdio>

namespace Spectrum {

namespace {

std::string FormatDbfs(double dbfs) {
    // The sign is not looked at: either infinity prints as -inf, the level of zero amplitude.
    if (std::isinf(dbfs)) {
        return "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", dbfs);
    return text;
}

}  // namespace

void PrintPeakTable(std::ostream& out, const std::vector<Peak>& peaks) {
    if (peaks.empty()) {
        // Quorvane::StrongestPeaks finds none only in a spectrum that is silent, flat, or rounding noise.
        out << "no peaks: the spectrum is silent or flat (no bin stands above the rounding noise of the largest)\n";
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%8s  %14s  %12s  %9s  %14s  %9s\n", "bin", "frequency_hz", "magnitude", "dbfs",
                  "peak_hz", "peak_dbfs");
    out << line;
    for (const Peak& peak : peaks) {
        // Levels are passed as strings, so that "-inf" is padded to the same nine columns as a
        // number.
        std::snprintf(line, sizeof line, "%8zu  %14.3f  %12.6f  %9s  %14.3f  %9s\n", peak.bin.index,
                      peak.bin.frequencyHz, peak.bin.magnitude, FormatDbfs(peak.bin.dbfs).c_str(), peak.frequencyHz,
                      FormatDbfs(peak.dbfs).c_str());
        out << line;
    }
}

void WriteCsv(std::ostream& out, const Levels& spectrum, std::size_t n, double sampleRate,
              const FrequencyRange& range) {
    out << "bin,frequency_hz,magnitude,dbfs\n";
    char line[128];
    // The size test ends the loop when lastBin lies past the spectrum; with firstBin above lastBin
    // only the header is written.
    for (std::size_t k = range.firstBin; k <= range.lastBin && k < spectrum.magnitude.size(); ++k) {
        const Bin bin = DescribeBin(spectrum, k, n, sampleRate);
        // 17 significant digits let the magnitude read back as the same double.
        std::snprintf(line, sizeof line, "%zu,%.6f,%.17g,%s\n", k, bin.frequencyHz, bin.magnitude,
                      FormatDbfs(bin.dbfs).c_str());
        out << line;
    }
}

}  // namespace Spectrum
