// Printing spectra as text.
#ifndef QUORVANE_SPECTRUM_REPORT_H
#define QUORVANE_SPECTRUM_REPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "analysis.h"

namespace Spectrum {

// An aligned table: bin, frequency_hz, magnitude, dbfs of the bin itself, then peak_hz and
// peak_dbfs of the tone refined between bins; with no peaks, a line that says so.
void PrintPeakTable(std::ostream& out, const std::vector<Peak>& peaks);

// The bins of `range` (range.firstBin .. range.lastBin) as CSV with the header
// bin,frequency_hz,magnitude,dbfs; a silent bin's dbfs is -inf.
void WriteCsv(std::ostream& out, const Levels& spectrum, std::size_t n, double sampleRate, const FrequencyRange& range);

}  // namespace Spectrum

#endif
