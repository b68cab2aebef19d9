#include "report.h"

#include <cstdio>

namespace Spectrum {

void PrintPeakTable(std::ostream& out, const std::vector<Bin>& peaks) {
    char line[128];
    std::snprintf(line, sizeof line, "%8s  %14s  %12s  %9s\n", "bin", "frequency_hz", "magnitude", "dbfs");
    out << line;
    for (const Bin& bin : peaks) {
        std::snprintf(line, sizeof line, "%8zu  %14.3f  %12.6f  %9.2f\n", bin.index, bin.frequencyHz, bin.magnitude,
                      bin.dbfs);
        out << line;
    }
}

}  // namespace Spectrum
