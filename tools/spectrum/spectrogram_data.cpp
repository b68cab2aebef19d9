/*
 * Converts each block's amplitudes to decibels and appends them, as text or raw float64 bytes, to
 * a buffer that is handed to the output file each time it reaches 1 MiB. The constructor queues
 * the header, each Add() one row, and Commit() writes out the rest. For .npy, Commit() also
 * rewrites the header at offset 0, which works because its size is the same for every shape.
 */
#include "spectrogram_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Spectrum {

namespace {

constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
// The .npy header, magic to newline: a multiple of 64 bytes, long enough for any shape.
constexpr std::size_t kNpyHeaderBytes = 128;

void AppendNumber(std::string& out, double value) {
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest form that reads back as the same double (and much faster than printf's).
    char text[32];
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the error code needs no check.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    out.append(text, end.ptr);
}

// numpy's format 1.0: magic, version, the header's length (little-endian) and a Python dict
// padded with spaces to kNpyHeaderBytes, ending in a newline.
std::string NpyHeader(std::int64_t rows, std::size_t columns) {
    char dict[kNpyHeaderBytes];
    // The fixed text is 57 characters and each number at most 20, so the dict's 97 at most fit
    // before the padding.
    const int length =
        std::snprintf(dict, sizeof dict, "{'descr': '<f8', 'fortran_order': False, 'shape': (%lld, %zu), }",
                      static_cast<long long>(rows), columns);
    // The length is given because the literal contains a zero byte, where a plain C string would
    // end.
    std::string header("\x93NUMPY\x01\x00", 8);
    const std::size_t dictBytes = kNpyHeaderBytes - 10;
    header += static_cast<char>(dictBytes & 0xFF);
    header += static_cast<char>(dictBytes >> 8);
    header.append(dict, static_cast<std::size_t>(length));
    header.append(dictBytes - 1 - static_cast<std::size_t>(length), ' ');
    header += '\n';
    return header;
}

void AppendLittleEndian(std::string& out, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
}

}  // namespace

double DataLayout::RowSeconds(std::int64_t row) const noexcept {
    // With start 0, hop 512, n 1024 and 48000 Hz, row 2 is at (1024 + 512) / 48000 = 0.032 s.
    return (static_cast<double>(startFrame + row * hopFrames) + n / 2.0) / sampleRate;
}

double DataLayout::ColumnHz(std::size_t column) const noexcept {
    return static_cast<double>(firstBin + column) * sampleRate / static_cast<double>(n);
}

SpectrogramDataWriter::SpectrogramDataWriter(const std::string& path, const DataLayout& layout)
    : file_(path), layout_(layout), format_(DataFormatOf(path)) {
    if (format_ == DataFormat::Unknown) {
        throw OutputError("cannot write '" + path + "': spectrogram data ends in .csv or .npy");
    }
    buffer_.reserve(kFlushBytes + 64);
    if (format_ == DataFormat::Npy) {
        // The row count is not known yet, so 0 holds its place until Commit().
        buffer_ = NpyHeader(0, layout_.Columns());
    } else {
        buffer_ = "time_s";
        for (std::size_t j = 0; j < layout_.Columns(); ++j) {
            buffer_ += ',';
            AppendNumber(buffer_, layout_.ColumnHz(j));
            FlushWhenFull();
        }
        buffer_ += '\n';
    }
}

void SpectrogramDataWriter::Add(const double* amplitude) {
    const double* levels = amplitude + layout_.firstBin;
    if (format_ == DataFormat::Npy) {
        for (std::size_t j = 0; j < layout_.Columns(); ++j) {
            AppendLittleEndian(buffer_, ToDbfs(levels[j]));
            FlushWhenFull();
        }
    } else {
        AppendNumber(buffer_, layout_.RowSeconds(rows_));
        for (std::size_t j = 0; j < layout_.Columns(); ++j) {
            buffer_ += ',';
            AppendNumber(buffer_, ToDbfs(levels[j]));
            FlushWhenFull();
        }
        buffer_ += '\n';
    }
    // Counted only after the row is written, since RowSeconds() above needs its index from 0.
    ++rows_;
}

void SpectrogramDataWriter::FlushWhenFull() {
    if (buffer_.size() >= kFlushBytes) {
        Flush();
    }
}

void SpectrogramDataWriter::Flush() {
    file_.Write(buffer_.data(), buffer_.size());  // an error is kept, and Commit() reports it
    buffer_.clear();
}

void SpectrogramDataWriter::Commit() {
    // Must come before the header is rewritten: after a short run the buffer still holds the
    // header with 0 rows.
    Flush();
    if (format_ == DataFormat::Npy) {
        const std::string header = NpyHeader(rows_, layout_.Columns());
        file_.WriteAt(0, header.data(), header.size());
    }
    file_.Commit();
}

}  // namespace Spectrum
