#include "quorvane/SpectrumAnalyser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "accumulator.h"
#include "quorvane/runtime/errors.h"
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
constexpr std::size_t kRoomSamples = std::size_t{1} << 18;  // 2 MB

AnalyserOptions Checked(AnalyserOptions options) {
    constexpr const char* who = "SpectrumAnalyser";
    Detail::CheckCount(who, "the block length n", options.n, 1, INT32_MAX);
    Detail::CheckCount(who, "the hop", options.hop, 1, INT32_MAX);
    Detail::CheckCount(who, "channels", options.channels, 1, INT32_MAX);
    Detail::CheckCount(who, "threads", options.threads, 1, kMaxThreads);
    Detail::CheckEnum(who, "planning", static_cast<int>(options.planning),
                      static_cast<int>(PlanningMode::EstimateThenMeasure));
    Detail::CheckEnum(who, "mix", static_cast<int>(options.mix), static_cast<int>(ChannelMix::Mean));
    if (options.channel < 0 || options.channel >= options.channels) {
        throw std::invalid_argument("SpectrumAnalyser: channel " + std::to_string(options.channel) +
                                    " does not exist in frames of " + std::to_string(options.channels) +
                                    " channels (0 .. " + std::to_string(options.channels - 1) + ")");
    }
    Detail::CheckAveraging(who, options);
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
    // EstimateThenMeasure before the switch: the engines run estimate plans (PlanningMode::Estimate,
    // so none switches by itself) while this one, which never computes, has N measured in the
    // background. Null with the other modes and once the engines have switched.
    std::unique_ptr<RealSpectrum> measurer;
    std::unique_ptr<Detail::WorkerPool> pool;  // with threads > 1
    Detail::Accumulator average;               // the blocks' average and its scaling

    // Samples of the blocks not yet computed: the block being filled is [blockStart, end) and
    // those before it waiting in a batch start at pending[0 ..].
    std::vector<double> samples;
    std::size_t blockStart = 0, end = 0;
    std::size_t skip = 0;           // samples to leave out before the next block (hop > N)
    std::size_t framePosition = 0;  // values of the current frame already consumed
    double frameSum = 0.0;          // their sum, for ChannelMix::Mean

    std::size_t batchCapacity;
    std::vector<std::size_t> pending;  // reserved to batchCapacity
    // Two sets of batchCapacity rows of m[k]: the batch being computed writes one while the pushing
    // thread averages and writes out the batch before it from the other.
    std::vector<double> batchSpectra;
    std::size_t computing = 0;         // the set the next batch is computed into
    std::size_t computed = 0;          // blocks of the other set not yet averaged
    std::atomic<std::size_t> next{0};  // the next block of the computing batch an engine takes
    bool batching = false;             // this push computes its blocks in batches

    std::vector<double> output;  // the row given to the callback when no buffer is
    double* row = nullptr;       // where the next output row goes in this push, or null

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
    void SwitchWhenMeasured();
    void ConsumeComputed() noexcept;
    void Consume(const double* magnitude, bool last) noexcept;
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
      mean(options.mix == ChannelMix::Mean),
      average(options) {
    const auto threads = static_cast<std::size_t>(options.threads);
    if (threads == 1) {
        batchCapacity = 1;
    } else {
        const std::size_t perBlock = (stride + bins) * sizeof(double);
        batchCapacity = std::max(threads, std::min(16 * threads, kBatchBytes / perBlock));
    }
    // The block being filled (up to N) beside the pending ones, and room to fill without moving
    // samples at every block: the N - H samples that the next block shares with this one move to
    // the front once the room is full, so a room of 4N (up to kRoomSamples) moves them a quarter
    // as often as a room of N.
    samples.assign(n + std::max({n, batchCapacity * stride, std::min(4 * n, kRoomSamples)}), 0.0);
    pending.reserve(batchCapacity);
    if (threads > 1) {
        batchSpectra.assign(2 * batchCapacity * bins, 0.0);
    }
    output.assign(bins, 0.0);

    // Measure plans every engine; Estimate and EstimateThenMeasure make estimate plans (or take the
    // wisdom's) that never change by themselves.
    const PlanningMode engineMode =
        options.planning == PlanningMode::Measure ? PlanningMode::Measure : PlanningMode::Estimate;
    for (std::size_t e = 0; e < threads; ++e) {
        engines.push_back(std::make_unique<RealSpectrum>(options.n, options.window, engineMode));
    }
    if (options.planning == PlanningMode::EstimateThenMeasure && !engines.front()->IsMeasured()) {
        measurer = std::make_unique<RealSpectrum>(options.n, options.window, PlanningMode::EstimateThenMeasure);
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
    if (pool != nullptr) {
        Flush();
        ConsumeComputed();
    }
}

// At the start of a push: once the measurer's plan is made (and so in the wisdom), every engine
// switches to it together, the measurer itself becoming the first engine and the others planning N
// from the wisdom. Nothing changes unless all of them get the measured plan, so a push runs one plan
// on all its engines. Throws (std::bad_alloc, std::runtime_error) before anything has changed. With
// one engine nothing is made: the estimate engine is given back and the measurer takes its place.
void SpectrumAnalyser::State::SwitchWhenMeasured() {
    if (measurer == nullptr || !measurer->IsMeasured()) {
        return;
    }
    if (engines.size() == 1) {
        engines.front() = std::move(measurer);
        return;
    }
    std::vector<std::unique_ptr<RealSpectrum>> measured;
    measured.reserve(engines.size());
    measured.push_back(nullptr);
    for (std::size_t e = 1; e < engines.size(); ++e) {
        measured.push_back(std::make_unique<RealSpectrum>(options.n, options.window, PlanningMode::Estimate));
        if (!measured.back()->IsMeasured()) {
            return;  // the wisdom lost N (ForgetWisdom): keep the estimate plans on every engine
        }
    }
    measured.front() = std::move(measurer);
    engines.swap(measured);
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
        // Without averaging, the spectrum goes straight where the average keeps it.
        double* m = average.Row();
        engines.front()->Compute(samples.data() + blockStart, static_cast<std::int32_t>(n), m,
                                 static_cast<std::int32_t>(bins));
        Consume(m, true);
    }
    if (hop <= n) {
        blockStart += hop;
    } else {
        blockStart = end;
        skip = hop - n;
    }
}

// Each engine takes the batch's blocks one at a time, so the pushing thread (worker 0) may first
// average and write out the batch before while the others compute. A block's m[k] comes from one
// engine, whichever it is, so the bits do not depend on who took it.
void SpectrumAnalyser::State::ComputeShare(void* context, std::size_t worker) noexcept {
    State& state = *static_cast<State*>(context);
    if (worker == 0) {
        state.ConsumeComputed();
    }
    RealSpectrum& engine = *state.engines[worker];
    const std::size_t count = state.pending.size();
    double* spectra = state.batchSpectra.data() + state.computing * state.batchCapacity * state.bins;
    for (std::size_t j = state.next.fetch_add(1, std::memory_order_relaxed); j < count;
         j = state.next.fetch_add(1, std::memory_order_relaxed)) {
        engine.Compute(state.samples.data() + state.pending[j], static_cast<std::int32_t>(state.n),
                       spectra + j * state.bins, static_cast<std::int32_t>(state.bins));
    }
}

// Computes the pending blocks (averaging the batch before meanwhile); they are averaged by the
// next Flush() or ConsumeComputed(). Their samples are no longer needed once this returns.
void SpectrumAnalyser::State::Flush() noexcept {
    if (pending.empty()) {
        return;
    }
    next.store(0, std::memory_order_relaxed);  // the pool's hand-over orders it before the engines
    pool->Run(&State::ComputeShare, this);
    computed = pending.size();
    computing = 1 - computing;
    pending.clear();
}

// Averages and writes out the batch computed last, in block order.
void SpectrumAnalyser::State::ConsumeComputed() noexcept {
    const double* spectra = batchSpectra.data() + (1 - computing) * batchCapacity * bins;
    for (std::size_t j = 0; j < computed; ++j) {
        Consume(spectra + j * bins, j + 1 == computed);
    }
    computed = 0;
}

// Takes one block's m[k] into the average (keeping it for Latest() when it is the `last` of its
// batch), then writes the output row if anyone wants it. m may be the average's own Row().
void SpectrumAnalyser::State::Consume(const double* m, bool last) noexcept {
    average.Add(m, last);
    if (row == nullptr && !options.onSpectrum) {
        return;  // Latest() computes the output when asked
    }
    // A callback alone may see m itself when the output is m: one pass less per block.
    const double* shown = m;
    if (row != nullptr || !average.OutputIsTheBlock()) {
        double* out = row != nullptr ? row : output.data();
        average.Output(m, out);
        shown = out;
        if (row != nullptr) {
            row += bins;
        }
    }
    if (options.onSpectrum) {
        options.onSpectrum(shown, static_cast<std::int32_t>(bins), average.Blocks() - 1);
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
    return state_->average.Blocks();
}

bool SpectrumAnalyser::IsMeasured() const noexcept {
    const State& state = *state_;
    return state.engines.front()->IsMeasured() || (state.measurer != nullptr && state.measurer->IsMeasured());
}

bool SpectrumAnalyser::WaitUntilMeasured(std::chrono::milliseconds timeout) const {
    const State& state = *state_;
    return state.measurer != nullptr ? state.measurer->WaitUntilMeasured(timeout) : IsMeasured();
}

void SpectrumAnalyser::WaitUntilMeasured() const {
    const State& state = *state_;
    if (state.measurer != nullptr) {
        state.measurer->WaitUntilMeasured();
    }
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
    const std::int64_t written = spectra64 * static_cast<std::int64_t>(state.bins);
    if (spectra != nullptr && spectraLength < written) {
        throw IndexOutOfRangeException(spectraLength, spectraLength);
    }
    // The rows are written while the input is still being read: a row over values not yet read
    // would change them. Compared as addresses, so that unrelated buffers compare too.
    const auto inputBegin = reinterpret_cast<std::uintptr_t>(input);
    const auto inputEnd = inputBegin + static_cast<std::uintptr_t>(count) * sizeof(Value);
    const auto rowsBegin = reinterpret_cast<std::uintptr_t>(spectra);
    const auto rowsEnd = rowsBegin + static_cast<std::uintptr_t>(written) * sizeof(double);
    if (written > 0 && count > 0 && inputBegin < rowsEnd && rowsBegin < inputEnd) {
        throw std::invalid_argument(
            "SpectrumAnalyser::Push: the " + std::to_string(spectra64) + " rows of " + std::to_string(state.bins) +
            " doubles to write (" + std::to_string(rowsEnd - rowsBegin) + " bytes) overlap the input's " +
            std::to_string(count) + " values (" + std::to_string(inputEnd - inputBegin) + " bytes) by " +
            std::to_string(std::min(inputEnd, rowsEnd) - std::max(inputBegin, rowsBegin)) +
            " bytes; the spectra must not overlap the input");
    }
    state.SwitchWhenMeasured();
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
    const std::int64_t blocks = state_->average.Blocks();
    if (blocks > 0) {
        state_->average.Output(spectrum);
    }
    return blocks;
}

void SpectrumAnalyser::Reset() noexcept {
    State& state = *state_;
    state.blockStart = state.end = state.skip = state.framePosition = 0;
    state.frameSum = 0.0;
    state.pending.clear();
    state.computed = 0;
    state.average.Reset();
}

}  // namespace Quorvane
