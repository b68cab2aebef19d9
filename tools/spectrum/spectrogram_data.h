// The spectrogram as numbers: one row per block, one column per bin of the frequency range, in
// dBFS, as CSV or as a numpy .npy file.
#ifndef QUORVANE_SPECTRUM_SPECTROGRAM_DATA_H
#define QUORVANE_SPECTRUM_SPECTROGRAM_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis.h"
#include "options.h"  // DataFormat
#include "output_file.h"

namespace Spectrum {

// Where the blocks and bins of the data lie. Row i (from 0) is the block starting at frame
// startFrame + i * hopFrames, at its centre, time (startFrame + i * hopFrames + n / 2) / sampleRate
// seconds; column j is bin firstBin + j, at (firstBin + j) * sampleRate / n Hz.
struct DataLayout {
    std::int64_t startFrame;
    std::int64_t hopFrames;
    std::int32_t n;
    double sampleRate;
    std::size_t firstBin;
    std::size_t lastBin;

    double RowSeconds(std::int64_t row) const noexcept;
    double ColumnHz(std::size_t column) const noexcept;
    std::size_t Columns() const noexcept { return lastBin - firstBin + 1; }
};

// Writes the blocks' levels, 20 log10 of their amplitude (the library's Amplitude scaling, so a
// full-scale sine reads 0 dBFS; a silent bin is -inf), as they come, so memory stays one buffer
// whatever the length:
// - CSV: a header `time_s,F0,F1,...` (F the columns' frequencies in Hz), then per block its
//   centre's time and its levels; every number in the shortest form that reads back as the same
//   double.
// - .npy (numpy's format 1.0): little-endian float64 in C order, shape (blocks, columns); the
//   header's shape is written once the last block is in.
// The file is made beside `path` and renamed over it by Commit(); without Commit() (an error on the
// way) nothing is left. Throws OutputError for a file it cannot write or a format it does not know.
class SpectrogramDataWriter {
public:
    SpectrogramDataWriter(const std::string& path, const DataLayout& layout);
    SpectrogramDataWriter(const SpectrogramDataWriter&) = delete;
    SpectrogramDataWriter& operator=(const SpectrogramDataWriter&) = delete;

    // One block's amplitude spectrum, bins 0 .. n/2 (only the layout's bins are read).
    void Add(const double* amplitude);
    void Commit();
    std::int64_t Rows() const noexcept { return rows_; }

private:
    void Flush();
    void FlushWhenFull();  // memory stays one buffer even for a row of millions of bins

    OutputFile file_;
    DataLayout layout_;
    DataFormat format_;
    std::string buffer_;
    std::int64_t rows_ = 0;
};

}  // namespace Spectrum

#endif
