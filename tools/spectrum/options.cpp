#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Spectrum {

#define QUORVANE_SPECTRUM_USAGE_LINE                                                                                 \
    "usage: quorvane-spectrum [FILE] [--n N] [--offset SECONDS] [--channel C] [--csv] [--svg OUT.svg] [--peaks K]\n" \
    "                         [--wisdom FILE | --no-wisdom] [--plan-time-limit SECONDS]\n"

const char* const kUsageLine = QUORVANE_SPECTRUM_USAGE_LINE;

const char* const kUsage = QUORVANE_SPECTRUM_USAGE_LINE
    "\n"
    "Computes the magnitude spectrum |X[k]|/N of one block of N samples and prints its K strongest\n"
    "peaks (bin, frequency, magnitude, dBFS). FILE is any format libsndfile reads (WAV, FLAC, AIFF,\n"
    "OGG, ...); its samples are taken as 16-bit integers. Without FILE, a built-in signal is used:\n"
    "3000 Hz at amplitude 0.5 and 1000 Hz at amplitude 0.25, sampled at 48 kHz.\n"
    "\n"
    "  --n N             block length, 1 or more (default 4096; at most 16777216 for the built-in signal)\n"
    "  --offset SECONDS  where the block starts (default 0)\n"
    "  --channel C       channel to analyse, from 0 (default 0)\n"
    "  --csv             print every bin 0 .. N/2 as CSV: bin,frequency_hz,magnitude,dbfs\n"
    "  --svg OUT.svg     also write a plot of the spectrum (dBFS against frequency)\n"
    "  --peaks K         how many peaks to list, 1 or more (default 5)\n"
    "  --wisdom FILE     keep FFTW's plans (its wisdom) in FILE instead of the per-user cache,\n"
    "                    $XDG_CACHE_HOME/quorvane/wisdom or ~/.cache/quorvane/wisdom\n"
    "  --no-wisdom       read and write no wisdom file\n"
    "  --plan-time-limit SECONDS\n"
    "                    stop measuring candidate plans after about SECONDS and keep the best so\n"
    "                    far (default 1; 0 takes FFTW's estimate at once; 'none' measures fully)\n"
    "  --help            print this text\n"
    "\n"
    "0 dBFS is a magnitude of 1.0: a full-scale constant at bin 0. A full-scale sine exactly on a bin\n"
    "reads 0.5, that is -6.02 dBFS.\n";

namespace {

long long ParseInteger(const std::string& option, const std::string& text, long long lowest, long long highest) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        throw UsageError(option + " needs a whole number, got '" + text + "'");
    }
    if (value < lowest || value > highest) {
        throw UsageError(option + " must be from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                         ", got " + text);
    }
    return value;
}

double ParseSeconds(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        throw UsageError(option + " needs a number of seconds, got '" + text + "'");
    }
    if (value < 0.0) {
        throw UsageError(option + " must not be negative, got " + text);
    }
    return value;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
                hasInlineValue = true;
            }
        }
        const auto takeValue = [&]() -> std::string {
            if (hasInlineValue) {
                return value;
            }
            if (i + 1 >= args.size()) {
                throw UsageError(arg + " needs a value");
            }
            return args[++i];
        };
        const auto noValue = [&] {
            if (hasInlineValue) {
                throw UsageError(arg + " takes no value");
            }
        };

        if (arg == "--n") {
            options.n =
                static_cast<std::int32_t>(ParseInteger(arg, takeValue(), 1, std::numeric_limits<std::int32_t>::max()));
        } else if (arg == "--offset") {
            options.offsetSeconds = ParseSeconds(arg, takeValue());
        } else if (arg == "--channel") {
            options.channel = static_cast<int>(ParseInteger(arg, takeValue(), 0, 1 << 20));
        } else if (arg == "--peaks") {
            options.peaks = static_cast<std::size_t>(ParseInteger(arg, takeValue(), 1, 1 << 30));
        } else if (arg == "--svg") {
            options.svgPath = takeValue();
            if (options.svgPath.empty()) {
                throw UsageError("--svg needs a file name");
            }
        } else if (arg == "--wisdom") {
            if (options.planning.wisdom == PlanningOptions::Wisdom::None) {
                throw UsageError("--wisdom and --no-wisdom cannot be given together");
            }
            options.planning.wisdom = PlanningOptions::Wisdom::File;
            options.planning.wisdomFile = takeValue();
            if (options.planning.wisdomFile.empty()) {
                throw UsageError("--wisdom needs a file name");
            }
        } else if (arg == "--no-wisdom") {
            noValue();
            if (options.planning.wisdom == PlanningOptions::Wisdom::File) {
                throw UsageError("--wisdom and --no-wisdom cannot be given together");
            }
            options.planning.wisdom = PlanningOptions::Wisdom::None;
        } else if (arg == "--plan-time-limit") {
            const std::string text = takeValue();
            options.planning.timeLimitSeconds = text == "none" ? -1.0 : ParseSeconds(arg, text);
        } else if (arg == "--csv") {
            noValue();
            options.csv = true;
        } else if (arg == "--help" || arg == "-h") {
            noValue();
            options.help = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + args[i] + "'");
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            throw UsageError("only one FILE can be given, got '" + options.file + "' and '" + arg + "'");
        }
    }
    return options;
}

}  // namespace Spectrum
