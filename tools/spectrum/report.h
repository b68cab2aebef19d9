// Printing and plotting spectra.
#ifndef QUORVANE_SPECTRUM_REPORT_H
#define QUORVANE_SPECTRUM_REPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "analysis.h"

namespace Spectrum {

// bin, frequency_hz, magnitude, dbfs as an aligned table.
void PrintPeakTable(std::ostream& out, const std::vector<Bin>& peaks);

// Every bin as CSV with the header bin,frequency_hz,magnitude,dbfs; a silent bin's dbfs is -inf.
void WriteCsv(std::ostream& out, const std::vector<double>& spectrum, std::size_t n, double sampleRate);

// An SVG plot of dBFS against frequency, with labelled axes and ticks.
void WriteSvg(std::ostream& out, const std::vector<double>& spectrum, std::size_t n, double sampleRate,
              const std::string& title);

}  // namespace Spectrum

#endif
