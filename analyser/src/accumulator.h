// The averaging and scaling of block spectra, shared by SpectrumAnalyser and SpectrumAverage, and
// the checks of the options they read.
#ifndef QUORVANE_ANALYSER_ACCUMULATOR_H
#define QUORVANE_ANALYSER_ACCUMULATOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "quorvane/SpectrumAnalyser.h"

namespace Quorvane::Detail {

// InvalidLengthException unless low <= value <= high ("<who>: <name> must be ..., got V").
void CheckCount(const char* who, const char* name, std::int64_t value, std::int64_t low, std::int64_t high);
// std::invalid_argument unless 0 <= value <= last.
void CheckEnum(const char* who, const char* name, int value, int last);
// Checks n, window, scaling, averaging, sampleRate and timeConstant (and hop with Exponential).
void CheckAveraging(const char* who, const AnalyserOptions& options);

// count doubles that read as zero, from calloc: a large block comes from fresh pages, which the
// kernel zeroes when they are first touched, so that a construction writes none of them (at
// N = 2^22 the analyser's 64 MB of samples took a page fault per 4 kB when filled with zeros).
// std::bad_alloc when there is no memory.
class ZeroedDoubles {
public:
    ZeroedDoubles() noexcept = default;
    explicit ZeroedDoubles(std::size_t count)
        : values_(static_cast<double*>(std::calloc(count, sizeof(double)))), size_(count) {
        if (values_ == nullptr && count > 0) {
            throw std::bad_alloc();
        }
    }

    double* data() const noexcept { return values_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(double* values) const noexcept { std::free(values); }
    };
    std::unique_ptr<double, Free> values_;
    std::size_t size_ = 0;
};

class Accumulator {
public:
    // From options that CheckAveraging() accepted.
    explicit Accumulator(const AnalyserOptions& options);

    std::size_t Bins() const noexcept { return bins_; }
    std::int64_t Blocks() const noexcept { return blocks_; }
    // Where a block's m[k] is best computed: without averaging, the kept spectrum itself, so
    // that Add() has nothing to copy; else a scratch row.
    double* Row() noexcept { return averaging_ == Averaging::None ? accumulated_.data() : scratch_.data(); }
    // Takes m[0 .. B-1] (which may be Row()) into the average. Without averaging, only a block
    // added with `kept` is copied for Latest(): the last one of a batch is enough.
    void Add(const double* m, bool kept) noexcept;
    // The scaled average after Blocks() blocks (at least 1) into out[0 .. B-1]; `latest` is the
    // block added last (without averaging the output is its scaling alone).
    void Output(const double* latest, double* out) const noexcept;
    // The output of the latest kept block, for Latest().
    void Output(double* out) const noexcept { Output(accumulated_.data(), out); }
    // Whether the output is the block's m itself (no averaging, Magnitude), so needs no pass.
    bool OutputIsTheBlock() const noexcept { return averaging_ == Averaging::None && scaling_ == Scaling::Magnitude; }
    void Reset() noexcept;

private:
    Averaging averaging_;
    std::size_t bins_;
    Scaling scaling_;
    // Null where the output is the block (OutputIsTheBlock), which reads no factor: at N = 2^22
    // its table of 2^21 ones cost about a tenth of a default analyser's construction.
    std::unique_ptr<SpectrumScale> scale_;
    double alpha_ = 0.0;  // Exponential's weight of a new block
    // None: the latest block's m[k]; Mean: the sum of m[k]^2; Exponential: the average of m[k]^2;
    // PeakHold: the largest m[k]^2.
    ZeroedDoubles accumulated_;
    ZeroedDoubles scratch_;
    std::int64_t blocks_ = 0;
};

}  // namespace Quorvane::Detail

#endif
