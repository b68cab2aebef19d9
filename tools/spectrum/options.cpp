/*
 * Turns the command line into a checked Options value, or throws UsageError with a message that
 * names the option at fault. ParseOptions registers the entries of one table with CLI11, whose
 * callbacks parse each value, store it in the shared Options and record the option's name. Rules
 * that involve several options run only after the whole line is parsed, because options may come
 * in any order. The recorded names then let a second table refuse options that have no effect in
 * the chosen mode. The extension helpers decide which output names are accepted, and the window
 * table serves both parsing and printing.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Spectrum {

// A macro and not a constant, because only adjacent string literals are joined at compile time.
// Both texts below thus start with the same synopsis, and a new option is added to it once.
#define QUORVANE_SPECTRUM_USAGE_LINE                                                                            \
    "usage: quorvane-spectrum [--n N] [--offset SECONDS] [--channel C] [--window W] [--engine E] [--peaks K]\n" \
    "                         [--csv] [--plot OUT] [--average] [--spectrogram OUT] [--spectrogram-data OUT]\n"  \
    "                         [--hop H] [--threads T] [--duration SECONDS] [--floor DB] [--ceiling DB]\n"       \
    "                         [--fmin HZ] [--fmax HZ] [--log-freq] [--wisdom FILE | --no-wisdom]\n"             \
    "                         [--plan-time-limit SECONDS] [--planning P] [--quiet]\n"                           \
    "                         [--raw FORMAT --rate HZ --channels C] [--] [FILE | -]\n"

const char* const kUsageLine = QUORVANE_SPECTRUM_USAGE_LINE;

// Defaults and limits are written out by hand here, so a changed range in an option's handler (1
// to 256 for --threads, for example) needs the same change in this text. As a worked case of the
// level rule, a sine of amplitude 0.5 exactly on an inner bin has magnitude 0.25 and reads 20
// log10(0.5), about -6.02 dBFS.
const char* const kUsage = QUORVANE_SPECTRUM_USAGE_LINE
    "\n"
    "Computes the magnitude spectrum of blocks of N samples of one channel of FILE (any format\n"
    "libsndfile reads: WAV, FLAC, AIFF, OGG, MP3, ...; '-' reads standard input) and prints the K\n"
    "strongest peaks (bin, frequency and level refined between bins, magnitude, dBFS). Without FILE\n"
    "it analyses a built-in signal: 3000 Hz at amplitude 0.5 and 1000 Hz at amplitude 0.25 at 48 kHz.\n"
    "Magnitudes are |X_w[k]| / sum(w): a sine of amplitude A exactly on a bin reads A/2 in every\n"
    "window. Every dBFS figure (columns, plots, colour bar) is 20 log10 of the amplitude, 2 |X_w[k]| /\n"
    "sum(w) for bins 1 .. ceil(N/2)-1 and |X_w[k]| / sum(w) at DC and, for even N, at N/2: a\n"
    "full-scale sine reads 0 dBFS, as in AES17 and sox.\n"
    "\n"
    "One block (the default):\n"
    "  --n N               block length, 1 or more (default 4096)\n"
    "  --offset SECONDS    where the first block starts (default 0; --start is the same option)\n"
    "  --channel C         channel to analyse, from 0, or 'mix': the mean of all channels (default 0)\n"
    "  --window W          rect, hann, hamming, blackman-harris or flattop\n"
    "                      (default rect for one block, hann with --average or --spectrogram)\n"
    "  --engine E          real: the real-input engine on the samples as doubles (default);\n"
    "                      calculator: FFTCalculator on the samples rounded to 16 bits (rect only)\n"
    "  --peaks K           how many peaks to list, 1 or more (default 5); not with --csv\n"
    "  --csv               print every bin 0 .. N/2 as CSV: bin,frequency_hz,magnitude,dbfs\n"
    "  --plot OUT          also plot the spectrum; OUT ends in .png, .svg or .pdf\n"
    "  --svg OUT.svg       the same as --plot OUT.svg\n"
    "  --fmin HZ, --fmax HZ\n"
    "                      the frequencies shown (default 0 Hz to the Nyquist frequency): the bins of\n"
    "                      --csv, of the peak table, of --plot, --spectrogram and --spectrogram-data\n"
    "  --log-freq          a log-frequency axis for --plot and --spectrogram, with decade ticks;\n"
    "                      from --fmin, else 20 Hz (or bin 1, when that is higher)\n"
    "Whole files (blocks every H frames from --offset for --duration seconds, or to the end):\n"
    "  --average           the RMS of the blocks' magnitudes, sqrt(mean |X|^2), in place of one block\n"
    "  --spectrogram OUT   a spectrogram image; OUT ends in .png, .svg or .pdf; a time axis that\n"
    "                      ends at 60 s or later reads m:ss (h:mm:ss from an hour)\n"
    "  --spectrogram-data OUT\n"
    "                      the spectrogram's numbers, one row per block and one column per bin, in\n"
    "                      dBFS: OUT.csv (header time_s and the bins' Hz) or OUT.npy (numpy, float64,\n"
    "                      shape (blocks, bins); the summary line gives the times and bins)\n"
    "  --hop H             frames from one block to the next, 1 or more (default N/2)\n"
    "  --duration SECONDS  how much to analyse (default: to the end)\n"
    "  --floor DB          the spectrogram's lowest level in dBFS (default -120; --spectrogram only)\n"
    "  --ceiling DB        its highest level in dBFS, above --floor (default 0; --spectrogram only)\n"
    "  --threads T         threads computing blocks, 1 to 256 (default: the cores this process may\n"
    "                      use, at most 8); the output is the same for any T (the calculator\n"
    "                      engine uses 1)\n"
    "  --quiet             show no progress (shown on standard error only when it is a terminal)\n"
    "Raw input (samples without a header, in FILE or on standard input):\n"
    "  --raw FORMAT        s8, u8, s16le, s16be, s24le, s24be, s32le, s32be, f32le, f32be, f64le or\n"
    "                      f64be: signed (s) or unsigned (u) integers or floats (f), bits, byte order\n"
    "  --rate HZ           the sample rate of raw input (needed with --raw)\n"
    "  --channels C        how many channels raw input interleaves (needed with --raw)\n"
    "Planning:\n"
    "  --wisdom FILE       keep FFTW's plans (its wisdom) in FILE instead of the per-user cache,\n"
    "                      $XDG_CACHE_HOME/quorvane/wisdom or ~/.cache/quorvane/wisdom\n"
    "  --no-wisdom         read and write no wisdom file\n"
    "  --plan-time-limit SECONDS\n"
    "                      stop measuring candidate plans after about SECONDS and keep the best so\n"
    "                      far (default 1; 0 takes FFTW's estimate at once; 'none' measures fully)\n"
    "  --planning P        estimate-then-measure (default): a plan the wisdom lacks starts as\n"
    "                      FFTW's estimate and is measured for the next run, in a detached process\n"
    "                      after the output (a whole file keeps the estimate from its first block\n"
    "                      to its last); measure: measure first; estimate: never measure. Runs may\n"
    "                      differ by rounding (docs/tool.md)\n"
    "  --help              print this text\n"
    "\n"
    "An option that would do nothing in the mode asked for (--hop, --duration, --threads or --floor\n"
    "for one block, --floor or --ceiling without --spectrogram, --log-freq without --plot or\n"
    "--spectrogram, --peaks with --csv or with --spectrogram alone, --plan-time-limit where\n"
    "nothing is measured)\n"
    "is refused, as is a pipe or file on standard input when no FILE is given ('-' reads it).\n"
    "'--' ends the options, so '-- --csv' analyses a file named --csv. Seconds become frames as\n"
    "round(seconds * rate), halves away from zero. The calculator engine takes each sample x (full\n"
    "scale 1.0) as x * 2^15 rounded to the nearest integer and clipped to -32768 .. 32767.\n";

namespace {

// Reads a whole decimal number within lowest to highest, both included. Callers pass limits that
// fit the type they store into, which is what makes their narrowing casts lossless.
long long ParseInteger(const std::string& option, const std::string& text, long long lowest, long long highest) {
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // look like a range error.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator: "12x" stops at 'x' and "4.5" at the point,
    // and both are refused. Empty text needs its own test, since there the end pointer already
    // rests on the terminator.
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        throw UsageError(option + " needs a whole number, got '" + text + "'");
    }
    if (value < lowest || value > highest) {
        throw UsageError(option + " must be from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                         ", got " + text);
    }
    return value;
}

// Reads a finite double with the same whole-text test as ParseInteger. The sign is left to the
// callers, because levels in dBFS may be negative while seconds and frequencies may not. The
// parameter what completes the message, as in "needs a level in dBFS".
double ParseNumber(const std::string& option, const std::string& text, const char* what) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod accepts the words "inf" and "nan" without an error, so isfinite is needed to keep
    // them out of later comparisons. A value such as 1e999 overflows and is caught by ERANGE.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        throw UsageError(option + " needs " + what + ", got '" + text + "'");
    }
    return value;
}

// Zero passes, so an option that needs a positive time must test for it itself, as --duration
// does. Because no negative value is ever returned, --plan-time-limit can use -1 as a marker.
double ParseSeconds(const std::string& option, const std::string& text) {
    const double value = ParseNumber(option, text, "a number of seconds");
    if (value < 0.0) {
        throw UsageError(option + " must not be negative, got " + text);
    }
    return value;
}

// Returns the text unchanged so that a handler can check and assign in one expression.
std::string NeedNonEmpty(const std::string& option, const std::string& text) {
    if (text.empty()) {
        throw UsageError(option + " needs a file name");
    }
    return text;
}

// A plot is only ever written to a name that says what it is, so that a misplaced argument
// (`--plot song.wav`) cannot replace an audio file.
std::string NeedPlotName(const std::string& option, const std::string& text, bool svgOnly) {
    // Tested first so that an empty name gets the message about a missing name and not the one
    // about its ending.
    NeedNonEmpty(option, text);
    // With svgOnly, a name that is a valid plot in another format is refused too: "--svg a.png"
    // fails where "--plot a.png" passes.
    if (PlotFormatOf(text) == PlotFormat::Unknown || (svgOnly && PlotFormatOf(text) != PlotFormat::Svg)) {
        throw UsageError(option + " needs a file name ending in " + (svgOnly ? ".svg" : ".png, .svg or .pdf") +
                         ", got '" + text + "'");
    }
    return text;
}

// Spectrogram data goes only to a name that says what it is, as plots do.
std::string NeedDataName(const std::string& option, const std::string& text) {
    NeedNonEmpty(option, text);
    if (DataFormatOf(text) == DataFormat::Unknown) {
        throw UsageError(option + " needs a file name ending in .csv or .npy, got '" + text + "'");
    }
    return text;
}

// Only the sign is checked. The Nyquist frequency is not known at this point, since the sample
// rate comes from the input or from a --rate that may follow later on the line.
double ParseHz(const std::string& option, const std::string& text) {
    const double value = ParseNumber(option, text, "a frequency in Hz");
    if (value < 0.0) {
        throw UsageError(option + " must not be negative, got " + text + " Hz");
    }
    return value;
}

// Pairs the spelling used on the command line with its window. The table is searched by name for
// --window and by kind in WindowName, so a new window needs an entry here to be selectable and to
// print properly.
struct WindowEntry {
    const char* name;
    WindowKind kind;
};
constexpr WindowEntry kWindows[] = {{"rect", WindowKind::Rectangular},
                                    {"hann", WindowKind::Hann},
                                    {"hamming", WindowKind::Hamming},
                                    {"blackman-harris", WindowKind::BlackmanHarris},
                                    {"flattop", WindowKind::FlatTop}};

// Headerless sample formats, named as sox and ffmpeg name them: signedness or float, bits, byte order.
struct RawEntry {
    const char* name;
    // A libsndfile sample encoding combined with a byte order, without a container type. The 8-bit
    // entries carry no byte order because a single byte has none.
    int encoding;
};
constexpr RawEntry kRawFormats[] = {
    {"s8", SF_FORMAT_PCM_S8},
    {"u8", SF_FORMAT_PCM_U8},
    {"s16le", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {"s16be", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {"s24le", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
    {"s24be", SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
    {"s32le", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE},
    {"s32be", SF_FORMAT_PCM_32 | SF_ENDIAN_BIG},
    {"f32le", SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE},
    {"f32be", SF_FORMAT_FLOAT | SF_ENDIAN_BIG},
    {"f64le", SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE},
    {"f64be", SF_FORMAT_DOUBLE | SF_ENDIAN_BIG},
};
// The same names as kRawFormats, kept by hand for the message of --raw. A format added to the
// table has to be added here as well.
constexpr const char* kRawFormatList = "s8, u8, s16le, s16be, s24le, s24be, s32le, s32be, f32le, f32be, f64le or f64be";

// libsndfile's limit on channels.
constexpr int kMaxChannels = 1024;

using Apply = void (*)(Options&, const std::string& option, const std::string& value);

// One command line option: its long name, whether a value follows, and the handler that parses and
// stores that value. A handler judges its own value and reports a bad one by throwing; conflicts
// that depend on other options are mostly left to ParseOptions.
struct OptionEntry {
    const char* name;
    bool takesValue;
    Apply apply;
};

// Every option, by its long name. Options without a value get an empty string.
const OptionEntry kOptions[] = {
    {"--n", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // The upper limit is 2147483647, so the cast to 32 bits cannot change the value.
         o.n = static_cast<std::int32_t>(ParseInteger(opt, v, 1, std::numeric_limits<std::int32_t>::max()));
     }},
    {"--offset", true,
     [](Options& o, const std::string& opt, const std::string& v) { o.startSeconds = ParseSeconds(opt, v); }},
    {"--start", true,
     [](Options& o, const std::string& opt, const std::string& v) { o.startSeconds = ParseSeconds(opt, v); }},
    {"--duration", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // --offset and --start above share one field, so the later of the two wins. Here
         // ParseSeconds has already refused negative values, which leaves zero as the only value
         // the next test can catch: a range of no length has nothing to analyse.
         o.durationSeconds = ParseSeconds(opt, v);
         if (o.durationSeconds <= 0.0) {
             throw UsageError(opt + " must be more than 0, got " + v);
         }
     }},
    {"--hop", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         o.hop = ParseInteger(opt, v, 1, std::numeric_limits<std::int32_t>::max());
     }},
    {"--threads", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         o.threads = static_cast<int>(ParseInteger(opt, v, 1, 256));
     }},
    {"--channel", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // The word "mix" is compared before any number parsing, which would refuse it. The limit
         // of 1048576 only bounds the number; whether the channel exists in raw input is tested in
         // CheckRaw, once --channels is known too.
         o.channel = v == "mix" ? kAllChannels : static_cast<int>(ParseInteger(opt, v, 0, 1 << 20));
     }},
    {"--raw", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // The match is exact and case-sensitive, so "S16LE" is refused. The name is kept beside
         // the encoding because CheckRaw quotes it in its messages.
         for (const RawEntry& format : kRawFormats) {
             if (v == format.name) {
                 o.raw.encoding = format.encoding;
                 o.rawName = v;
                 return;
             }
         }
         throw UsageError(opt + " must be " + kRawFormatList + ", got '" + v + "'");
     }},
    {"--rate", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // The lowest accepted rate is 1, which lets CheckRaw read a zero as "--rate was not
         // given". The same holds for --channels below.
         o.raw.sampleRate = static_cast<int>(ParseInteger(opt, v, 1, std::numeric_limits<std::int32_t>::max()));
     }},
    {"--channels", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         o.raw.channels = static_cast<int>(ParseInteger(opt, v, 1, kMaxChannels));
     }},
    {"--peaks", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // The limit is 1073741824, which is positive and fits in size_t, so the cast from a
         // signed type is harmless.
         o.peaks = static_cast<std::size_t>(ParseInteger(opt, v, 1, 1 << 30));
     }},
    {"--window", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         for (const WindowEntry& w : kWindows) {
             if (v == w.name) {
                 // Whether this window suits the engine is not tested here, because --engine may
                 // still follow; ParseOptions compares the two at the end.
                 o.window = w.kind;
                 return;
             }
         }
         throw UsageError(opt + " must be rect, hann, hamming, blackman-harris or flattop, got '" + v + "'");
     }},
    {"--engine", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         if (v == "real") {
             o.engine = EngineKind::Real;
         } else if (v == "calculator") {
             o.engine = EngineKind::Calculator;
         } else {
             throw UsageError(opt + " must be real or calculator, got '" + v + "'");
         }
     }},
    {"--floor", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         o.floorDb = ParseNumber(opt, v, "a level in dBFS");
         // A level of -400 dBFS is an amplitude of 10^-20. Only the lower side is bounded here;
         // that the floor lies below the ceiling is tested after parsing, when both are final.
         if (o.floorDb < -400.0) {
             throw UsageError(opt + " must be at least -400 dBFS, got " + v);
         }
     }},
    {"--ceiling", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         o.ceilingDb = ParseNumber(opt, v, "a level in dBFS");
         if (o.ceilingDb > 400.0) {
             throw UsageError(opt + " must be at most 400 dBFS, got " + v);
         }
     }},
    {"--fmin", true, [](Options& o, const std::string& opt, const std::string& v) { o.fminHz = ParseHz(opt, v); }},
    {"--fmax", true, [](Options& o, const std::string& opt, const std::string& v) { o.fmaxHz = ParseHz(opt, v); }},
    {"--spectrogram-data", true,
     [](Options& o, const std::string& opt, const std::string& v) { o.spectrogramDataPath = NeedDataName(opt, v); }},
    {"--plot", true,
     [](Options& o, const std::string& opt, const std::string& v) { o.plotPath = NeedPlotName(opt, v, false); }},
    {"--svg", true,
     [](Options& o, const std::string& opt, const std::string& v) { o.plotPath = NeedPlotName(opt, v, true); }},
    {"--spectrogram", true,
     [](Options& o, const std::string& opt, const std::string& v) { o.spectrogramPath = NeedPlotName(opt, v, false); }},
    {"--wisdom", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // This handler and that of --no-wisdom each look for the state the other one sets, so the
         // pair is refused in either order. Repeating --wisdom alone is allowed, and the last file
         // is kept.
         if (o.planning.wisdom == PlanningOptions::Wisdom::None) {
             throw UsageError("--wisdom and --no-wisdom cannot be given together");
         }
         o.planning.wisdom = PlanningOptions::Wisdom::File;
         o.planning.wisdomFile = NeedNonEmpty(opt, v);
     }},
    {"--planning", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         if (v == "measure") {
             o.planning.mode = PlanningOptions::Mode::Measure;
         } else if (v == "estimate") {
             o.planning.mode = PlanningOptions::Mode::Estimate;
         } else if (v == "estimate-then-measure") {
             o.planning.mode = PlanningOptions::Mode::EstimateThenMeasure;
         } else {
             throw UsageError(opt + " must be measure, estimate or estimate-then-measure, got '" + v + "'");
         }
     }},
    {"--plan-time-limit", true,
     [](Options& o, const std::string& opt, const std::string& v) {
         // -1 stands for no limit. It cannot be confused with a given time, since ParseSeconds
         // refuses negative numbers, and 0 keeps its own meaning of taking the estimate at once.
         o.planning.timeLimitSeconds = v == "none" ? -1.0 : ParseSeconds(opt, v);
     }},
    {"--no-wisdom", false,
     [](Options& o, const std::string&, const std::string&) {
         if (o.planning.wisdom == PlanningOptions::Wisdom::File) {
             throw UsageError("--wisdom and --no-wisdom cannot be given together");
         }
         // Set only after the conflict test above, so a File setting from an earlier --wisdom is
         // still visible to it.
         o.planning.wisdom = PlanningOptions::Wisdom::None;
     }},
    {"--average", false, [](Options& o, const std::string&, const std::string&) { o.average = true; }},
    {"--csv", false, [](Options& o, const std::string&, const std::string&) { o.csv = true; }},
    {"--quiet", false, [](Options& o, const std::string&, const std::string&) { o.quiet = true; }},
    {"--log-freq", false, [](Options& o, const std::string&, const std::string&) { o.logFrequency = true; }},
    {"--help", false, [](Options& o, const std::string&, const std::string&) { o.help = true; }},
};

// Options that only some modes use: given where they would do nothing, they are refused, so that
// nobody believes a setting took effect.
struct ModeRule {
    // Must be spelled exactly as in kOptions, since it is compared with the names recorded while
    // parsing. A misspelled entry would never match and its rule would be silently skipped.
    const char* option;
    // True when the option has an effect with these settings. It is asked after parsing, so it
    // sees the final value of every field.
    bool (*applies)(const Options&);
    // Completes the message "--hop does nothing here: ...", so it starts in lower case and has no
    // full stop.
    const char* reason;
};
// The rules are tried from top to bottom and the first broken one is reported. An option missing
// from this table is accepted in every mode as far as this check goes.
const ModeRule kModeRules[] = {
    {"--hop", [](const Options& o) { return o.RangeMode(); },
     "blocks follow each other only with --average or --spectrogram (or --spectrogram-data)"},
    {"--duration", [](const Options& o) { return o.RangeMode(); },
     "a range is analysed only with --average or --spectrogram"},
    {"--threads", [](const Options& o) { return o.RangeMode(); },
     "one block is computed on one thread; threads share the blocks of --average and --spectrogram"},
    {"--floor", [](const Options& o) { return !o.spectrogramPath.empty(); },
     "it sets the lowest level of --spectrogram, and --plot scales itself"},
    {"--ceiling", [](const Options& o) { return !o.spectrogramPath.empty(); },
     "it sets the highest level of --spectrogram, and --plot scales itself"},
    {"--log-freq", [](const Options& o) { return !o.spectrogramPath.empty() || !o.plotPath.empty(); },
     "it scales the frequency axis of --plot and --spectrogram, and the numbers of --csv, the peak table and "
     "--spectrogram-data have none"},
    {"--peaks", [](const Options& o) { return o.PrintsPeakTable(); },
     "no peak table is printed with --csv, nor with --spectrogram or --spectrogram-data unless --average is given"},
    {"--rate", [](const Options& o) { return o.Raw(); },
     "a file's header gives its rate; --rate describes --raw input"},
    {"--channels", [](const Options& o) { return o.Raw(); },
     "a file's header gives its channels; --channels describes --raw input (--channel chooses one)"},
    {"--plan-time-limit",
     [](const Options& o) {
         // With estimate-then-measure the limit governs the later measuring, whose result is kept
         // in the wisdom, so --no-wisdom leaves it without a use. For example, "--planning
         // estimate-then-measure --no-wisdom --plan-time-limit 5" with the real engine is refused,
         // while "--planning measure --no-wisdom --plan-time-limit 5" passes. The calculator
         // engine accepts the option in every planning mode.
         return o.engine == EngineKind::Calculator || o.planning.mode == PlanningOptions::Mode::Measure ||
                (o.planning.mode == PlanningOptions::Mode::EstimateThenMeasure &&
                 o.planning.wisdom != PlanningOptions::Wisdom::None);
     },
     "it limits FFTW's measuring, and nothing is measured with --planning estimate, nor with --no-wisdom unless "
     "--planning measure is given (the measuring for the next run keeps its plan in the wisdom)"},
    {"--quiet", [](const Options& o) { return o.RangeMode(); },
     "progress is shown only for the whole-file work of --average and --spectrogram"},
};

// A raw input needs all of its layout, and FILE: only the command line can describe it.
void CheckRaw(const Options& o) {
    // Without --raw there is nothing to complete. A stray --rate or --channels in that case is
    // refused by kModeRules instead.
    if (!o.Raw()) {
        return;
    }
    // Collects both gaps before throwing, so the user learns of them together: with neither given,
    // the text becomes "--rate HZ and --channels C".
    std::string missing;
    if (o.raw.sampleRate == 0) {
        missing = "--rate HZ";
    }
    if (o.raw.channels == 0) {
        missing += std::string(missing.empty() ? "" : " and ") + "--channels C";
    }
    if (!missing.empty()) {
        throw UsageError("--raw " + o.rawName + " needs " + missing + ": raw samples have no header to give them");
    }
    if (!o.hasFile) {
        throw UsageError("--raw " + o.rawName + " needs a FILE ('-' for standard input)");
    }
    // Channels count from 0, so with --channels 2 the numbers 0 and 1 exist and --channel 2 is
    // refused. This has to follow the test for missing options, which ensures at least one channel
    // and so a sensible upper end in the message.
    if (o.channel >= o.raw.channels) {
        throw UsageError("--channel " + std::to_string(o.channel) + " does not exist in --channels " +
                         std::to_string(o.raw.channels) + " (channels 0 to " + std::to_string(o.raw.channels - 1) +
                         ")");
    }
}

// Accepts the first FILE and refuses a second. hasFile, and not an empty name, tells whether one
// was given, and "-" is stored like any other name.
void AddFile(Options& options, const std::string& arg) {
    if (options.hasFile) {
        throw UsageError("only one FILE can be given, got '" + options.file + "' and '" + arg + "'");
    }
    if (arg.empty()) {
        throw UsageError("FILE is empty; leave it out for the built-in signal, or give '-' for standard input");
    }
    options.file = arg;
    options.hasFile = true;
}

// The name of an option as written in `arg` ("--n=5" -> "--n").
std::string OptionName(const std::string& arg) {
    // The rfind with position 0 can match only at the start, so it is a prefix test. Text that
    // does not start with "--" is returned whole, as is an option without '=', because find then
    // gives npos and substr runs to the end.
    return arg.substr(0, arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos);
}

// Registers every option of kOptions with CLI11. Each one's value is parsed by its own entry, in
// the order of the command line (trigger_on_parse), so the last of repeated options wins and the
// first bad value is the one reported, with our message.
void AddOptions(CLI::App& app, Options& options) {
    for (const OptionEntry& entry : kOptions) {
        const std::string name = entry.name;
        const Apply apply = entry.apply;
        // Only --help has a short form. Its callback still uses the long name, so -h is recorded
        // as --help.
        const std::string names = name == "--help" ? "-h,--help" : name;
        CLI::Option* option = nullptr;
        if (entry.takesValue) {
            option = app.add_option(names, [&options, name, apply](const CLI::results_t& values) {
                // The test for an empty list is needed because back() on an empty vector is
                // undefined.
                apply(options, name, values.empty() ? std::string() : values.back());
                // Recorded only after the handler has returned, so a refused value leaves no
                // trace. A repeated option is listed twice, which does not matter to Given.
                options.given.push_back(name);
                // Tells CLI11 that the value was accepted. Bad values leave by exception before
                // this point, so CLI11's own conversion message is not used for them.
                return true;
            });
        } else {
            // CLI11 gives a flag without a value the value "true"; "--csv=yes" must not be taken
            // as --csv (nor "--csv=no" as its opposite).
            option = app.add_flag_callback(names,
                                           [&options, name, apply] {
                                               apply(options, name, std::string());
                                               options.given.push_back(name);
                                           })
                         ->check([name](const std::string& value) -> std::string {
                             if (value != "true") {
                                 throw UsageError(name + " takes no value, got '" + name + "=" + value + "'");
                             }
                             // An empty string is how a CLI11 check reports success.
                             return {};
                         });
        }
        // Each occurrence is applied on its own, so CLI11 never sees two values for one option.
        option->trigger_on_parse()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
}

}  // namespace

namespace {

// The extension of a file name in lower case ("" without one).
std::string LowerExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A dot that comes before a slash belongs to a directory, so "out.d/plot" has no extension. A
    // name such as ".png" does count as having the extension "png".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return {};
    }
    // Only the part after the last dot is taken: "take.1.PNG" gives "png", and a name that ends in
    // a dot gives an empty string.
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        // Only ASCII letters are mapped, by arithmetic, so the result does not depend on the
        // locale as tolower's would.
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return extension;
}

}  // namespace

// Judges by the name alone and never opens the file. The try block is required by noexcept: an
// exception that escaped would end the program, whereas Unknown makes NeedDataName refuse the
// name.
DataFormat DataFormatOf(const std::string& path) noexcept {
    try {
        const std::string extension = LowerExtension(path);
        return extension == "csv" ? DataFormat::Csv : extension == "npy" ? DataFormat::Npy : DataFormat::Unknown;
    } catch (...) {  // out of memory copying the name
        return DataFormat::Unknown;
    }
}

PlotFormat PlotFormatOf(const std::string& path) noexcept {
    // Declared outside the try block so that the comparisons below can use it. Those do not
    // allocate, so only the call that builds the string needs guarding.
    std::string extension;
    try {
        extension = LowerExtension(path);
    } catch (...) {
        return PlotFormat::Unknown;
    }
    if (extension == "png") {
        return PlotFormat::Png;
    }
    if (extension == "svg") {
        return PlotFormat::Svg;
    }
    if (extension == "pdf") {
        return PlotFormat::Pdf;
    }
    return PlotFormat::Unknown;
}

// The reverse lookup of --window. It returns a string literal from the table, valid for the whole
// run and not to be freed, or "?" for a kind the table lacks.
const char* WindowName(WindowKind window) noexcept {
    for (const WindowEntry& w : kWindows) {
        if (w.kind == window) {
            return w.name;
        }
    }
    return "?";
}

// Parses first, then looks for unknown options, then for FILE, then for conflicts between options,
// and reports the first problem found. Each later stage relies on the earlier ones: the conflict
// tests need final values, and the mode rules need the complete list of given names.
Options ParseOptions(int argc, const char* const* argv) {
    // Declared before app because app's callbacks refer to it, so it is destroyed after them.
    Options options;
    CLI::App app("quorvane-spectrum");
    app.set_help_flag();  // --help is an option of ours: main() prints kUsage
    app.allow_extras();   // unknown options are collected, and refused below with our message
    AddOptions(app, options);
    // Every FILE given, "-" and those after "--" included; more than one is refused below, naming
    // the first two.
    std::vector<std::string> files;
    // A minimum of 0 makes FILE optional, which is how the built-in signal is chosen. The high
    // maximum lets surplus names reach AddFile, which refuses them with its own message.
    app.add_option("FILE", files)->expected(0, CLI::detail::expected_max_vector_size);
    try {
        // The handlers of kOptions run inside this call, so most of options is filled in when it
        // returns; the file name follows below.
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
        // The arguments ran out before an option's value: that option is the last argument.
        throw UsageError((argc > 1 ? OptionName(argv[argc - 1]) : std::string("an option")) + " needs a value");
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    // What CLI11 did not recognise, less the "--" that it keeps there for programs passing the
    // rest on: an unknown option.
    for (const std::string& arg : app.remaining()) {
        if (arg != "--") {
            throw UsageError("unknown option '" + arg + "' (a FILE whose name starts with '-' goes after '--')");
        }
    }
    // Done after the search for unknown options so that a typing error is named first. In
    // "--chanel 1 a.wav" the "1" is taken as a FILE, and the message is about --chanel and not
    // about two files.
    for (const std::string& file : files) {
        AddFile(options, file);
    }

    // An unset window passes, because the default is not the user's choice to refuse; an explicit
    // "--window rect" passes as well.
    if (options.engine == EngineKind::Calculator && options.window && *options.window != WindowKind::Rectangular) {
        throw UsageError(std::string("--engine calculator computes unwindowed spectra; --window ") +
                         WindowName(*options.window) + " needs --engine real");
    }
    // Without --average a spectrogram run has no single spectrum for --csv or --plot to show. With
    // --average added, both kinds of output may be asked for together.
    if (options.Spectrogram() && !options.average && (options.csv || !options.plotPath.empty())) {
        throw UsageError(
            "--csv and --plot show the averaged spectrum of a range: with --spectrogram or --spectrogram-data, add "
            "--average");
    }
    if (!options.hasFile && options.RangeMode()) {
        throw UsageError("--average, --spectrogram and --spectrogram-data need a FILE ('-' for standard input)");
    }
    // Equal limits are refused too, as they leave no range to show. The test needs both values: a
    // single --fmin or --fmax is accepted here whatever its size.
    if (options.fminHz && options.fmaxHz && !(*options.fminHz < *options.fmaxHz)) {
        throw UsageError("--fmin " + FormatExact(*options.fminHz) + " Hz is not below --fmax " +
                         FormatExact(*options.fmaxHz) + " Hz");
    }
    // Applies only when an image is asked for, as nothing else uses the two levels. With the
    // ceiling at its default of 0, "--floor 5" fails, and the message adds that the ceiling is the
    // default, since the user never typed that number.
    if (!options.spectrogramPath.empty() && !(options.floorDb < options.ceilingDb)) {
        throw UsageError("--floor " + FormatExact(options.floorDb) + " dBFS must lie below the ceiling, " +
                         FormatExact(options.ceilingDb) + " dBFS" +
                         (options.Given("--ceiling") ? "" : " (the default; --ceiling sets it)"));
    }
    CheckRaw(options);
    for (const ModeRule& rule : kModeRules) {
        // What counts is that the option was written, not that its value differs from the default:
        // "--threads 1" for a single block is refused as well.
        if (options.Given(rule.option) && !rule.applies(options)) {
            throw UsageError(std::string(rule.option) + " does nothing here: " + rule.reason);
        }
    }
    return options;
}

// Compares whole long names as registered, so --start and --offset are distinct here although they
// set the same field. The search is linear over the options actually typed.
bool Options::Given(const char* option) const {
    return std::find(given.begin(), given.end(), option) != given.end();
}

}  // namespace Spectrum
