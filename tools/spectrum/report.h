// Printing spectra.
#ifndef QUORVANE_SPECTRUM_REPORT_H
#define QUORVANE_SPECTRUM_REPORT_H

#include <ostream>
#include <vector>

#include "analysis.h"

namespace Spectrum {

void PrintPeakTable(std::ostream& out, const std::vector<Bin>& peaks);

}  // namespace Spectrum

#endif
