// The command line of quorvane-spectrum.
#ifndef QUORVANE_SPECTRUM_OPTIONS_H
#define QUORVANE_SPECTRUM_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "wisdom_cache.h"

namespace Spectrum {

struct Options {
    std::string file;  // empty: the built-in signal
    std::int32_t n = 4096;
    double offsetSeconds = 0.0;
    int channel = 0;
    bool csv = false;
    std::string svgPath;  // empty: no plot
    std::size_t peaks = 5;
    bool help = false;
    PlanningOptions planning;  // wisdom file and planning time limit
};

// A command line that cannot be used; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Options ParseOptions(int argc, const char* const* argv);

extern const char* const kUsageLine;  // the first line of kUsage
extern const char* const kUsage;

}  // namespace Spectrum

#endif
