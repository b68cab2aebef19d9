// The command line of quorvane-spectrum.
#ifndef QUORVANE_SPECTRUM_OPTIONS_H
#define QUORVANE_SPECTRUM_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_input.h"
#include "wisdom_cache.h"

namespace Spectrum {

enum class WindowKind { Rectangular, Hann, Hamming, BlackmanHarris, FlatTop };

// Which code computes each block's spectrum: the real-input engine on the file's samples as
// doubles, or FFTCalculator on the samples quantised to 16 bits.
enum class EngineKind { Real, Calculator };

struct Options {
    std::string file;                  // empty: the built-in signal; "-": standard input
    bool hasFile = false;              // a FILE argument was given (it may then not be empty)
    std::int32_t n = 4096;             // block length
    double startSeconds = 0.0;         // --offset / --start
    double durationSeconds = -1.0;     // --duration; negative: to the end of the input
    std::int64_t hop = 0;              // frames between block starts; 0: N/2
    int channel = 0;                   // from 0, or kAllChannels (--channel mix): the mean of all
    RawLayout raw;                     // --raw, --rate, --channels; raw.encoding 0: FILE has a header
    std::string rawName;               // the --raw format as given ("s16le"), for messages
    std::optional<WindowKind> window;  // unset: the default for the mode
    EngineKind engine = EngineKind::Real;
    bool average = false;
    std::string spectrogramPath;           // empty: no spectrogram
    std::string spectrogramDataPath;       // empty: no spectrogram data (.csv or .npy)
    double floorDb = -120.0;               // the spectrogram's lowest level
    double ceilingDb = 0.0;                // and its highest
    std::optional<double> fminHz, fmaxHz;  // the outputs' frequency range; unset: 0 Hz, Nyquist
    bool logFrequency = false;             // plots and spectrogram on a log-frequency axis
    int threads = 0;                       // engines computing blocks at once; 0: the machine's cores, at most 8
    bool csv = false;
    bool quiet = false;    // --quiet: no progress on standard error
    std::string plotPath;  // empty: no plot of the spectrum
    std::size_t peaks = 5;
    PlanningOptions planning;  // wisdom file and planning time limit
    bool help = false;
    std::vector<std::string> given;  // the options on the command line, by their long names

    // A spectrogram is made: an image, its data, or both.
    bool Spectrogram() const noexcept { return !spectrogramPath.empty() || !spectrogramDataPath.empty(); }
    bool RangeMode() const noexcept { return average || Spectrogram(); }
    bool Raw() const noexcept { return raw.encoding != 0; }
    // The peak table is printed for one block and for --average, unless --csv replaces it.
    bool PrintsPeakTable() const noexcept { return !csv && (average || !Spectrogram()); }
    bool Given(const char* option) const;
};

enum class PlotFormat { Unknown, Png, Svg, Pdf };

// The format a plot file name asks for, by its extension (any case).
PlotFormat PlotFormatOf(const std::string& path) noexcept;

enum class DataFormat { Unknown, Csv, Npy };

// The format a spectrogram data file name asks for, by its extension (any case): .csv or .npy.
DataFormat DataFormatOf(const std::string& path) noexcept;

// A command line that cannot be used; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv[1 .. argc-1] with CLI11. "--" ends the options: every later argument is a FILE.
// "--name=value" is accepted for options that take a value; a flag takes no value; an unknown
// option is an error in either form. Options apply in the order given, the last of a repeated one
// winning. Throws UsageError for any command line that cannot be used.
Options ParseOptions(int argc, const char* const* argv);

// The window's name on the command line ("hann", ...).
const char* WindowName(WindowKind window) noexcept;

extern const char* const kUsageLine;  // the first line of kUsage
extern const char* const kUsage;

}  // namespace Spectrum

#endif
