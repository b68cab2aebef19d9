// Plots drawn with cairo: one drawing code for PNG, SVG and PDF, chosen by the file's extension.
#ifndef QUORVANE_SPECTRUM_PLOT_H
#define QUORVANE_SPECTRUM_PLOT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"
#include "output_file.h"  // OutputError

namespace Spectrum {

// Gives back the fonts and caches that cairo and fontconfig keep for the life of the process, so
// that a leak checker sees only real leaks. No plot may be drawn afterwards.
void ReleasePlotResources() noexcept;

// Valid UTF-8 without control characters (each invalid byte or control character becomes U+FFFD),
// so that any file name can go into a title.
std::string PrintableText(const std::string& text);

// A plot's title: `before`, the input's `name` and `after`. When it is too wide, only the name is
// shortened (its middle replaced by an ellipsis), so that what was analysed stays readable.
struct PlotTitle {
    std::string before, name, after;
};

// A tick on an axis: where it stands (in the axis' unit) and its label; a minor tick has none.
struct AxisTick {
    double value;
    std::string label;
};

// The ticks of a frequency axis over range.minHz .. range.maxHz, in Hz. Linear: about `target`
// labelled ticks in 1-2-5 steps (labels in kHz when maxHz is 2000 Hz or more). Logarithmic: a
// labelled tick at each decade (10, 100, 1k, 10k ...) and minor ticks at 2 .. 9 times it; when
// fewer than two decades fall in the range, 2 and 5 times each decade are labelled too.
std::vector<AxisTick> FrequencyTicks(const FrequencyRange& range, double target);
// "frequency (kHz)" or "frequency (Hz)", matching FrequencyTicks' labels.
std::string FrequencyAxisLabel(const FrequencyRange& range);

// The ticks of a time axis from startSeconds to endSeconds, about ten of them. An axis that ends
// at 60 s or later and spans 2 s or more has steps of whole seconds or minutes (1, 2, 5, 10, 15,
// 20, 30 s, 1, 2, 5, 10, 15, 20, 30 min, then 1-2-5 hours) labelled m:ss, or h:mm:ss when it ends
// at 3600 s or later; any other has 1-2-5 steps labelled in seconds ("%g").
std::vector<AxisTick> TimeTicks(double startSeconds, double endSeconds);
// "time (s)", "time (m:ss)" or "time (h:mm:ss)", matching TimeTicks' labels.
std::string TimeAxisLabel(double startSeconds, double endSeconds);

// dBFS of an amplitude spectrum (the library's Amplitude scaling: a full-scale sine at 0 dBFS,
// spectrum[k] for blocks of n samples) against frequency over `range` (its bins only, on a linear
// or log axis), with ticks, labels and a grid. When there are more bins than pixel columns, each
// column draws the minimum and maximum of its bins, so that the file stays small and no peak is
// lost.
void PlotSpectrum(const std::string& path, const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                  const FrequencyRange& range, const PlotTitle& title);

// Collects the blocks' amplitude spectra (of blocks of n samples, in the library's Amplitude
// scaling) for a spectrogram in bounded memory: each of at most 2 * kColumns columns holds the
// mean power of 2^m consecutive blocks (pairs of columns merge when they run out), each of kRows
// rows the mean power of the bins of its frequency band, so that stationary noise reads the level
// of each of its bins. The rows' bands divide `range` (at
// sampleRate) evenly on its scale, linear or log, so that each row stands where the axis puts its
// frequencies; a row holds the bins whose frequencies lie in its band, and a band too narrow to
// hold one shows the bin nearest to its middle (so on a log axis the lowest bins stretch over
// several rows).
class SpectrogramBuilder {
public:
    static constexpr int kColumns = 800;  // the plot's width in pixels
    static constexpr int kRows = 440;     // its height

    SpectrogramBuilder(std::size_t n, double sampleRate, const FrequencyRange& range);
    void Add(const double* spectrum);  // RowPowers, then AddRows
    // The mean power of each row's bins, kRows values; may run on several threads at once.
    void RowPowers(const double* spectrum, double* rows) const noexcept;
    void AddRows(const double* rows);
    std::int64_t Blocks() const noexcept { return blocks_; }

    // Levels in dBFS, kRows per column (row 0 the lowest frequencies), for at most kColumns columns.
    std::vector<std::vector<float>> Levels() const;
    // The index of the first block in each of Levels()' columns; each holds the blocks up to the next one's.
    std::vector<std::int64_t> ColumnFirstBlocks() const;
    // The bins of row r: from RowFirstBin(r) up to, not including, RowEndBin(r).
    std::size_t RowFirstBin(int r) const { return rowFirstBin_.at(static_cast<std::size_t>(r)); }
    std::size_t RowEndBin(int r) const { return rowEndBin_.at(static_cast<std::size_t>(r)); }
    const FrequencyRange& Range() const noexcept { return range_; }

private:
    FrequencyRange range_;
    std::vector<std::size_t> rowFirstBin_, rowEndBin_;
    std::vector<double> rowScale_;              // 1 / the bins of each row
    std::size_t rowWidth_ = 0;                  // the most bins of a row
    bool evenRows_ = true;                      // every row within one bin of the same width
    std::vector<std::vector<double>> columns_;  // summed power per row
    std::vector<std::int64_t> counts_;          // blocks in each column
    std::int64_t blocksPerColumn_ = 1;
    std::int64_t blocks_ = 0;
};

struct SpectrogramAxes {
    double startSeconds;        // the first block's start
    double endSeconds;          // the last block's end
    double firstCentreSeconds;  // the first block's centre, its start + N/2
    double hopSeconds;          // from one block's start to the next one's
    double floorDb;             // the level drawn in the lowest colour, and all below it
    double ceilingDb = 0.0;     // the level drawn in the highest colour, and all above it
};

// Time across (from the first block's start to the last block's end), frequency up (the builder's
// range, on its scale), dBFS as colour (viridis, from floorDb to ceilingDb), with ticks on both
// axes (TimeTicks, FrequencyTicks), a colour bar and the title. Throws std::invalid_argument
// unless floorDb < ceilingDb, and OutputError when the file cannot be written. Each
// block stands at its centre: every pixel column shows the block whose centre is nearest to its
// time. The image is drawn at one pixel per pixel, so that no format interpolates it.
void PlotSpectrogram(const std::string& path, const SpectrogramBuilder& builder, const SpectrogramAxes& axes,
                     const PlotTitle& title);

}  // namespace Spectrum

#endif
