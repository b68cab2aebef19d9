// Plots drawn with cairo: one drawing code for PNG, SVG and PDF, chosen by the file's extension.
#ifndef QUORVANE_SPECTRUM_PLOT_H
#define QUORVANE_SPECTRUM_PLOT_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Spectrum {

// A plot that could not be written; the message names the file and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// dBFS of an amplitude spectrum (the library's Amplitude scaling: a full-scale sine at 0 dBFS,
// spectrum[k] for blocks of n samples) against frequency, with 1-2-5 ticks,
// labels and a grid. When there are more bins than pixel columns, each column draws the minimum
// and maximum of its bins, so that the file stays small and no peak is lost.
void PlotSpectrum(const std::string& path, const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                  const PlotTitle& title);

// Collects the blocks' amplitude spectra (of blocks of n samples, in the library's Amplitude
// scaling) for a spectrogram in bounded memory: each of at most 2 * kColumns columns holds the
// mean power of 2^m consecutive blocks (pairs of columns merge when they run out), each of kRows
// rows the strongest amplitude of its frequency band.
class SpectrogramBuilder {
public:
    static constexpr int kColumns = 800;  // the plot's width in pixels
    static constexpr int kRows = 440;     // its height

    explicit SpectrogramBuilder(std::size_t n);
    void Add(const double* spectrum);  // RowPowers, then AddRows
    // The power of each row's strongest bin, kRows values; may run on several threads at once.
    void RowPowers(const double* spectrum, double* rows) const noexcept;
    void AddRows(const double* rows);
    std::int64_t Blocks() const noexcept { return blocks_; }

    // Levels in dBFS, kRows per column (row 0 the lowest frequencies), for at most kColumns columns.
    std::vector<std::vector<float>> Levels() const;
    // The index of the first block in each of Levels()' columns; each holds the blocks up to the next one's.
    std::vector<std::int64_t> ColumnFirstBlocks() const;

private:
    std::vector<std::size_t> rowFirstBin_, rowEndBin_;
    std::size_t rowWidth_ = 0;  // the most bins of a row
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
    double nyquistHz;
    double floorDb;
};

// Time across (from the first block's start to the last block's end), frequency up, dBFS as colour
// (viridis, from floorDb to 0 dBFS), with ticks on both axes, a colour bar and the title. Each
// block stands at its centre: every pixel column shows the block whose centre is nearest to its
// time. The image is drawn at one pixel per pixel, so that no format interpolates it.
void PlotSpectrogram(const std::string& path, const SpectrogramBuilder& builder, const SpectrogramAxes& axes,
                     const PlotTitle& title);

}  // namespace Spectrum

#endif
