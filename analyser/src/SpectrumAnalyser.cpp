#include "quorvane/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvane/runtime/errors.h"
#include "window_sums.h"
#include "worker_pool.h"

namespace Quorvane {

namespace {

using Runtime::IndexOutOfRangeException;
using Runtime::InvalidLengthException;
using Runtime::NullReferenceException;

constexpr std::int32_t kMaxThreads = 256;
// A batch of blocks (their samples and spectra) takes at most about this much memory, but holds
// at least one block per engine.
constexpr std::size_t kBatchBytes = std::size_t{64} << 20;

std::string Quoted(double value) {
    std::string text = std::to_string(value);
    return std::isfinite(value) ? text : (std::isnan(value) ? "NaN" : (value > 0 ? "+inf" : "-inf"));
}

void CheckCount(const char* name, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high) {
        std::string range = high == INT32_MAX ? "at least " + std::to_string(low)
                                              : "from " + std::to_string(low) + " to " + std::to_string(high);
        throw InvalidLengthException(
            std::string("SpectrumAnalyser: ") + name + " must be " + range + ", got " + std::to_string(value), value);
    }
}

template <typename Enum>
void CheckEnum(const char* name, Enum value, Enum last) {
    const auto raw = static_cast<int>(value);
    if (raw < 0 || raw > static_cast<int>(last)) {
        throw std::invalid_argument(std::string("SpectrumAnalyser: ") + name + " value " + std::to_string(raw) +
                                    " is not one of its enumeration (0 .. " + std::to_string(static_cast<int>(last)) +
                                    ")");
    }
}

// A sample rate or time constant: finite and not negative; positive when `needed` says why.
void CheckNonNegative(const char* name, double value, const char* neededBy) {
    if (!std::isfinite(value) || value < 0.0) {
        throw std::invalid_argument(std::string("SpectrumAnalyser: ") + name + " must be finite and >= 0, got " +
                                    Quoted(value));
    }
    if (neededBy != nullptr && value == 0.0) {
        throw std::invalid_argument(std::string("SpectrumAnalyser: ") + neededBy + " needs a " + name +
                                    " above 0, got 0");
    }
}

AnalyserOptions Checked(AnalyserOptions options) {
    CheckCount("the block length n", options.n, 1, INT32_MAX);
    CheckCount("the hop", options.hop, 1, INT32_MAX);
    CheckCount("channels", options.channels, 1, INT32_MAX);
    CheckCount("threads", options.threads, 1, kMaxThreads);
    CheckEnum("window", options.window, Window::FlatTop);
    CheckEnum("mix", options.mix, ChannelMix::Mean);
    CheckEnum("scaling", options.scaling, Scaling::Density);
    CheckEnum("averaging", options.averaging, Averaging::PeakHold);
    if (options.channel < 0 || options.channel >= options.channels) {
        throw std::invalid_argument("SpectrumAnalyser: channel " + std::to_string(options.channel) +
                                    " does not exist in frames of " + std::to_string(options.channels) +
                                    " channels (0 .. " + std::to_string(options.channels - 1) + ")");
    }
    const bool density = options.scaling == Scaling::Density;
    const bool exponential = options.averaging == Averaging::Exponential;
    CheckNonNegative("sampleRate", options.sampleRate,
                     density ? "the Density scaling" : (exponential ? "Exponential averaging" : nullptr));
    CheckNonNegative("timeConstant", options.timeConstant, exponential ? "Exponential averaging" : nullptr);
    return options;
}

template <typename Value>
double ToSample(Value v) noexcept {
    if constexpr (std::is_same_v<Value, std::int16_t>) {
        return static_cast<double>(v) * (1.0 / 32768.0);  // exact
    } else {
        return static_cast<double>(v);
    }
}

}  // namespace

struct SpectrumAnalyser::State {
    explicit State(AnalyserOptions checked);

    AnalyserOptions options;
    std::size_t n, hop, bins, stride, channels, channel;
    bool mean;
    std::vector<std::unique_ptr<RealSpectrum>> engines;
    std::unique_ptr<Detail::WorkerPool> pool;  // with threads > 1
    std::vector<double> gain;                  // per bin: d[k] (Magnitude: 1), times S1^2/(fs S2) for Density
    double alpha = 0.0;                        // Exponential's weight of a new block

    // Samples of the blocks not yet computed: the block being filled is [blockStart, end) and
    // those before it waiting in a batch start at pending[0 ..].
    std::vector<double> samples;
    std::size_t blockStart = 0, end = 0;
    std::size_t skip = 0;           // samples to leave out before the next block (hop > N)
    std::size_t framePosition = 0;  // values of the current frame already consumed
    double frameSum = 0.0;          // their sum, for ChannelMix::Mean

    std::size_t batchCapacity;
    std::vector<std::size_t> pending;  // reserved to batchCapacity
    std::vector<double> batchSpectra;  // batchCapacity rows of m[k]
    bool batching = false;             // this push computes its blocks in batches

    std::vector<double> accumulated;  // sum, running mean or maximum of m[k]^2
    std::vector<double> latest;       // the latest output row
    std::int64_t blocks = 0;
    double* row = nullptr;  // where the next output row goes in this push, or null

    std::int64_t SamplesIn(std::int64_t count) const noexcept;
    std::int64_t BlocksFor(std::int64_t count) const noexcept;
    template <typename Value>
    std::size_t Produce(const Value* input, std::size_t values, double* out, std::size_t wanted,
                        std::size_t& consumed) noexcept;
    template <typename Value>
    void Feed(const Value* input, std::size_t count) noexcept;
    void MakeRoom(std::size_t wanted) noexcept;
    void BlockReady() noexcept;
    void Flush() noexcept;
    void Consume(const double* magnitude) noexcept;
    static void ComputeShare(void* context, std::size_t worker) noexcept;
};

SpectrumAnalyser::State::State(AnalyserOptions checked)
    : options(std::move(checked)),
      n(static_cast<std::size_t>(options.n)),
      hop(static_cast<std::size_t>(options.hop)),
      bins(n / 2 + 1),
      stride(std::min(n, hop)),
      channels(static_cast<std::size_t>(options.channels)),
      channel(static_cast<std::size_t>(options.channel)),
      mean(options.mix == ChannelMix::Mean) {
    const auto threads = static_cast<std::size_t>(options.threads);
    if (threads == 1) {
        batchCapacity = 1;
    } else {
        const std::size_t perBlock = (stride + bins) * sizeof(double);
        batchCapacity = std::max(threads, std::min(16 * threads, kBatchBytes / perBlock));
    }
    // The block being filled (up to N) beside the pending ones, and room to fill without moving
    // samples at every block.
    samples.assign(n + std::max(n, batchCapacity * stride), 0.0);
    pending.reserve(batchCapacity);
    if (threads > 1) {
        batchSpectra.assign(batchCapacity * bins, 0.0);
    }
    accumulated.assign(bins, 0.0);
    latest.assign(bins, 0.0);

    // d[k] = 2 for k = 1 .. ceil(N/2) - 1.
    gain.assign(bins, 1.0);
    if (options.scaling != Scaling::Magnitude) {
        for (std::size_t k = 1; k < (n + 1) / 2; ++k) {
            gain[k] = 2.0;
        }
    }
    if (options.scaling == Scaling::Density) {
        const long double ratio = Detail::SquaredSumOverSumOfSquares(options.window, options.n);  // S1^2 / S2
        const double factor = static_cast<double>(ratio / static_cast<long double>(options.sampleRate));
        for (double& g : gain) {
            g *= factor;
        }
    }
    if (options.averaging == Averaging::Exponential) {
        alpha = -std::expm1(-static_cast<double>(options.hop) / (options.timeConstant * options.sampleRate));
    }

    for (std::size_t e = 0; e < threads; ++e) {
        engines.push_back(std::make_unique<RealSpectrum>(options.n, options.window));
    }
    if (threads > 1) {
        pool = std::make_unique<Detail::WorkerPool>(threads - 1);
    }
}

// The analysed samples that `count` more values complete.
std::int64_t SpectrumAnalyser::State::SamplesIn(std::int64_t count) const noexcept {
    const auto c = static_cast<std::int64_t>(channels);
    const auto position = static_cast<std::int64_t>(framePosition);
    if (mean) {
        return (position + count) / c;
    }
    // Positions p (counted from the current frame's start) with p mod C = channel, in [0, x).
    const auto ch = static_cast<std::int64_t>(channel);
    const auto upTo = [&](std::int64_t x) { return x > ch ? (x - ch - 1) / c + 1 : 0; };
    return upTo(position + count) - upTo(position);
}

std::int64_t SpectrumAnalyser::State::BlocksFor(std::int64_t count) const noexcept {
    if (count <= 0) {
        return 0;
    }
    std::int64_t fresh = SamplesIn(count) - static_cast<std::int64_t>(skip);
    const auto needed = static_cast<std::int64_t>(blockStart + n - end);  // with skip > 0 that is N
    if (fresh < needed) {
        return 0;
    }
    return 1 + (fresh - needed) / static_cast<std::int64_t>(hop);
}

// Turns up to `values` values into at most `wanted` samples at out (null: dropped); sets `consumed`.
template <typename Value>
std::size_t SpectrumAnalyser::State::Produce(const Value* input, std::size_t values, double* out, std::size_t wanted,
                                             std::size_t& consumed) noexcept {
    if (channels == 1) {
        const std::size_t count = std::min(values, wanted);
        if (out != nullptr) {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = ToSample(input[i]);
            }
        }
        consumed = count;
        return count;
    }
    std::size_t produced = 0;
    std::size_t i = 0;
    while (i < values && produced < wanted) {
        const double x = ToSample(input[i++]);
        if (mean) {
            frameSum += x;
            if (++framePosition == channels) {
                if (out != nullptr) {
                    out[produced] = frameSum / static_cast<double>(channels);
                }
                ++produced;
                frameSum = 0.0;
                framePosition = 0;
            }
        } else {
            if (framePosition == channel) {
                if (out != nullptr) {
                    out[produced] = x;
                }
                ++produced;
            }
            if (++framePosition == channels) {
                framePosition = 0;
            }
        }
    }
    consumed = i;
    return produced;
}

template <typename Value>
void SpectrumAnalyser::State::Feed(const Value* input, std::size_t count) noexcept {
    std::size_t i = 0;
    while (i < count) {
        std::size_t consumed = 0;
        if (skip > 0) {
            skip -= Produce(input + i, count - i, nullptr, skip, consumed);
            i += consumed;
            continue;
        }
        const std::size_t wanted = blockStart + n - end;
        if (end + wanted > samples.size()) {
            MakeRoom(wanted);
        }
        end += Produce(input + i, count - i, samples.data() + end, wanted, consumed);
        i += consumed;
        if (end == blockStart + n) {
            BlockReady();
        }
    }
    Flush();
}

// Moves the samples still needed to the front, computing the pending blocks first if they are in
// the way.
void SpectrumAnalyser::State::MakeRoom(std::size_t wanted) noexcept {
    std::size_t first = pending.empty() ? blockStart : pending.front();
    if (end - first + wanted > samples.size()) {
        Flush();
        first = blockStart;
    }
    if (first > 0) {
        std::memmove(samples.data(), samples.data() + first, (end - first) * sizeof(double));
        for (std::size_t& start : pending) {
            start -= first;
        }
        blockStart -= first;
        end -= first;
    }
}

void SpectrumAnalyser::State::BlockReady() noexcept {
    if (batching) {
        pending.push_back(blockStart);
        if (pending.size() == batchCapacity) {
            Flush();
        }
    } else {
        // latest is overwritten by Consume from the magnitudes computed into it.
        engines.front()->Compute(samples.data() + blockStart, static_cast<std::int32_t>(n), latest.data(),
                                 static_cast<std::int32_t>(bins));
        Consume(latest.data());
    }
    if (hop <= n) {
        blockStart += hop;
    } else {
        blockStart = end;
        skip = hop - n;
    }
}

void SpectrumAnalyser::State::ComputeShare(void* context, std::size_t worker) noexcept {
    State& state = *static_cast<State*>(context);
    const std::size_t count = state.pending.size();
    const std::size_t workers = state.engines.size();
    RealSpectrum& engine = *state.engines[worker];
    for (std::size_t j = count * worker / workers; j < count * (worker + 1) / workers; ++j) {
        engine.Compute(state.samples.data() + state.pending[j], static_cast<std::int32_t>(state.n),
                       state.batchSpectra.data() + j * state.bins, static_cast<std::int32_t>(state.bins));
    }
}

void SpectrumAnalyser::State::Flush() noexcept {
    if (pending.empty()) {
        return;
    }
    pool->Run(&State::ComputeShare, this);
    for (std::size_t j = 0; j < pending.size(); ++j) {
        Consume(batchSpectra.data() + j * bins);
    }
    pending.clear();
}

// Takes one block's m[k] (which may be `latest` itself) into the average and writes the output row.
void SpectrumAnalyser::State::Consume(const double* m) noexcept {
    ++blocks;
    const double* g = gain.data();
    double* q = accumulated.data();
    double* out = latest.data();
    const bool power = options.scaling == Scaling::Power || options.scaling == Scaling::Density;
    switch (options.averaging) {
        case Averaging::None:
            for (std::size_t k = 0; k < bins; ++k) {
                out[k] = power ? m[k] * m[k] * g[k] : m[k] * g[k];
            }
            break;
        case Averaging::Mean: {
            const auto count = static_cast<double>(blocks);
            for (std::size_t k = 0; k < bins; ++k) {
                q[k] += m[k] * m[k];
                const double average = q[k] / count;
                out[k] = power ? average * g[k] : std::sqrt(average) * g[k];
            }
            break;
        }
        case Averaging::Exponential:
        case Averaging::PeakHold:
            for (std::size_t k = 0; k < bins; ++k) {
                const double p = m[k] * m[k];
                if (blocks == 1) {
                    q[k] = p;
                } else if (options.averaging == Averaging::Exponential) {
                    q[k] += alpha * (p - q[k]);
                } else {
                    q[k] = std::max(q[k], p);
                }
                out[k] = power ? q[k] * g[k] : std::sqrt(q[k]) * g[k];
            }
            break;
    }
    if (row != nullptr) {
        std::copy(out, out + bins, row);
        row += bins;
    }
    if (options.onSpectrum) {
        options.onSpectrum(out, static_cast<std::int32_t>(bins), blocks - 1);
    }
}

SpectrumAnalyser::SpectrumAnalyser(AnalyserOptions options)
    : state_(std::make_unique<State>(Checked(std::move(options)))) {}

SpectrumAnalyser::~SpectrumAnalyser() = default;

const AnalyserOptions& SpectrumAnalyser::Options() const noexcept {
    return state_->options;
}

std::int32_t SpectrumAnalyser::Length() const noexcept {
    return state_->options.n;
}

std::int32_t SpectrumAnalyser::Bins() const noexcept {
    return static_cast<std::int32_t>(state_->bins);
}

std::int64_t SpectrumAnalyser::Blocks() const noexcept {
    return state_->blocks;
}

std::int64_t SpectrumAnalyser::SpectraFor(std::int64_t count) const noexcept {
    return state_->BlocksFor(count);
}

template <typename Value>
std::int32_t SpectrumAnalyser::PushFrom(const Value* input, std::int32_t count, double* spectra,
                                        std::int32_t spectraLength) {
    if (input == nullptr) {
        throw NullReferenceException("SpectrumAnalyser::Push: the input pointer is null");
    }
    if (spectra == nullptr && spectraLength != 0) {
        throw NullReferenceException("SpectrumAnalyser::Push: the spectra pointer is null with spectraLength " +
                                     std::to_string(spectraLength) + " (pass 0 to write no rows)");
    }
    if (count < 0) {
        throw InvalidLengthException(
            "SpectrumAnalyser::Push: the count must not be negative, got " + std::to_string(count), count);
    }
    if (spectraLength < 0) {
        throw InvalidLengthException(
            "SpectrumAnalyser::Push: the spectra length must not be negative, got " + std::to_string(spectraLength),
            spectraLength);
    }
    State& state = *state_;
    const std::int64_t spectra64 = state.BlocksFor(count);
    if (spectra != nullptr && spectraLength < spectra64 * static_cast<std::int64_t>(state.bins)) {
        throw IndexOutOfRangeException(spectraLength, spectraLength);
    }
    state.row = spectra;
    state.batching = state.pool != nullptr && spectra64 > 1;
    state.Feed(input, static_cast<std::size_t>(count));
    state.row = nullptr;
    state.batching = false;
    return static_cast<std::int32_t>(spectra64);
}

std::int32_t SpectrumAnalyser::Push(const std::int16_t* input, std::int32_t count, double* spectra,
                                    std::int32_t spectraLength) {
    return PushFrom(input, count, spectra, spectraLength);
}

std::int32_t SpectrumAnalyser::Push(const float* input, std::int32_t count, double* spectra,
                                    std::int32_t spectraLength) {
    return PushFrom(input, count, spectra, spectraLength);
}

std::int32_t SpectrumAnalyser::Push(const double* input, std::int32_t count, double* spectra,
                                    std::int32_t spectraLength) {
    return PushFrom(input, count, spectra, spectraLength);
}

std::int64_t SpectrumAnalyser::Latest(double* spectrum, std::int32_t length) const {
    if (spectrum == nullptr) {
        throw NullReferenceException("SpectrumAnalyser::Latest: the spectrum pointer is null");
    }
    if (length < 0) {
        throw InvalidLengthException(
            "SpectrumAnalyser::Latest: the length must not be negative, got " + std::to_string(length), length);
    }
    if (length < Bins()) {
        throw IndexOutOfRangeException(length, length);
    }
    if (state_->blocks > 0) {
        std::copy(state_->latest.begin(), state_->latest.end(), spectrum);
    }
    return state_->blocks;
}

void SpectrumAnalyser::Reset() noexcept {
    State& state = *state_;
    state.blockStart = state.end = state.skip = state.framePosition = 0;
    state.frameSum = 0.0;
    state.pending.clear();
    std::fill(state.accumulated.begin(), state.accumulated.end(), 0.0);
    state.blocks = 0;
}

}  // namespace Quorvane
