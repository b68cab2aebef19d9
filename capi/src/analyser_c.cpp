// The C interface over Quorvane::SpectrumAnalyser: every exception becomes a status here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "capi_internal.h"
#include "quorvane/SpectrumAnalyser.h"

namespace {
// Analysers made and not yet destroyed, for quorvane_analyser_live_count().
std::atomic<std::int64_t> liveAnalysers{0};
}  // namespace

// Wraps one C++ analyser in a heap handle that C code configures, feeds, queries and frees. A
// caller gets a filled options struct from quorvane_analyser_default_options, adjusts it and hands
// it to quorvane_analyser_create, where ToOptions converts it for the analyser's constructor. The
// typed push functions then all run through the Push template. NULL handles are turned away before
// they are dereferenced, and create, push, latest and the wait do their work inside Guarded. The
// handles share one piece of state here, the liveAnalysers count, which the constructor raises and
// the destructor lowers.
struct quorvane_analyser {
    // Counted once the analyser is made, so a constructor that throws leaves the count as it was.
    explicit quorvane_analyser(Quorvane::AnalyserOptions options) : analyser(std::move(options)) {
        // Relaxed order is enough: the count publishes no other data, so only the addition itself
        // has to be atomic.
        liveAnalysers.fetch_add(1, std::memory_order_relaxed);
    }
    // The body runs before the analyser member is destroyed, so the count can drop while the
    // analyser is still shutting down.
    ~quorvane_analyser() { liveAnalysers.fetch_sub(1, std::memory_order_relaxed); }
    // An implicit copy would skip the increment but still run the decrement, and the count would
    // drift downwards.
    quorvane_analyser(const quorvane_analyser&) = delete;
    quorvane_analyser& operator=(const quorvane_analyser&) = delete;

    Quorvane::SpectrumAnalyser analyser;
};

namespace {

using Quorvane::Detail::EnumValue;
using Quorvane::Detail::Fail;
using Quorvane::Detail::Guarded;

// The C options as the C++ ones. The window is checked here, as for the real-input engine; the
// other enum fields pass as the ints the caller stored (C++'s enums here take any int), and the
// analyser's constructor rejects values outside them.
Quorvane::AnalyserOptions ToOptions(const quorvane_analyser_options& o) {
    Quorvane::AnalyserOptions options;
    options.n = o.n;
    options.hop = o.hop;
    const int window = EnumValue(o.window);
    // Thrown rather than returned: ToOptions runs inside create's Guarded call, which turns
    // std::invalid_argument into QUORVANE_ERROR_INVALID_ARGUMENT and keeps this text as the
    // message.
    if (!Quorvane::Detail::WindowFromC(window, options.window)) {
        throw std::invalid_argument("window " + std::to_string(window) + " is not a quorvane_window (" +
                                    std::to_string(QUORVANE_WINDOW_RECTANGULAR) + " to " +
                                    std::to_string(QUORVANE_WINDOW_FLAT_TOP) + ")");
    }
    options.channels = o.channels;
    // The cast keeps the number, so the C and C++ enumerators must have equal values here, and
    // likewise for scaling and averaging. Window and planning are mapped by name and don't depend
    // on that.
    options.mix = static_cast<Quorvane::ChannelMix>(EnumValue(o.mix));
    options.channel = o.channel;
    options.scaling = static_cast<Quorvane::Scaling>(EnumValue(o.scaling));
    options.sampleRate = o.sample_rate;
    options.averaging = static_cast<Quorvane::Averaging>(EnumValue(o.averaging));
    options.timeConstant = o.time_constant;
    options.threads = o.threads;
    const int planning = EnumValue(o.planning);
    if (!Quorvane::Detail::PlanningModeFromC(planning, options.planning)) {
        throw std::invalid_argument("planning " + std::to_string(planning) + " is not a quorvane_planning_mode (" +
                                    std::to_string(QUORVANE_PLANNING_MEASURE) + " to " +
                                    std::to_string(QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE) + ")");
    }
    // Both pointers are captured by value, so the options struct need not outlive create, but
    // whatever the context points to must last as long as the callback can run. With a NULL
    // callback, onSpectrum keeps its default.
    if (o.callback != nullptr) {
        options.onSpectrum = [callback = o.callback, context = o.callback_context](
                                 const double* spectrum, std::int32_t bins, std::int64_t block) {
            callback(context, spectrum, bins, block);
        };
    }
    return options;
}

// One body for the three sample types. The input, count and spectra arguments go to the analyser
// as they came, and *written is assigned only once its Push returns, so after a failure it still
// holds the caller's old value.
template <typename Value>
quorvane_status Push(const char* function, quorvane_analyser* a, const Value* input, int32_t count, double* spectra,
                     int32_t spectraLength, int32_t* written) noexcept {
    if (a == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the analyser is NULL");
    }
    if (written == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "spectra_written is NULL");
    }
    return Guarded(function, [&] { *written = a->analyser.Push(input, count, spectra, spectraLength); });
}

}  // namespace

extern "C" {

// n and hop are stored unchecked, so QUORVANE_OK here doesn't mean that create will accept them.
// The struct is zeroed first, which leaves no field indeterminate even if one is missing from the
// assignments.
quorvane_status quorvane_analyser_default_options(int32_t n, int32_t hop, quorvane_analyser_options* options) {
    if (options == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, "quorvane_analyser_default_options", "options is NULL");
    }
    *options = quorvane_analyser_options{};
    options->n = n;
    options->hop = hop;
    options->window = QUORVANE_WINDOW_HANN;
    options->channels = 1;
    options->mix = QUORVANE_CHANNEL_MIX_ONE;
    options->channel = 0;
    options->scaling = QUORVANE_SCALING_MAGNITUDE;
    options->sample_rate = 0.0;
    options->averaging = QUORVANE_AVERAGING_NONE;
    options->time_constant = 0.0;
    options->threads = 1;
    options->callback = nullptr;
    options->callback_context = nullptr;
    options->planning = QUORVANE_PLANNING_MEASURE;
    return QUORVANE_OK;
}

// A NULL handle answers 0, the same as an analyser that isn't measured yet; && stops before the
// dereference.
int quorvane_analyser_is_measured(const quorvane_analyser* a) {
    return a != nullptr && a->analyser.IsMeasured() ? 1 : 0;
}

quorvane_status quorvane_analyser_wait_until_measured(const quorvane_analyser* a, int64_t timeout_ms, int* measured) {
    constexpr const char* function = "quorvane_analyser_wait_until_measured";
    // Cleared before the other checks, so a NULL analyser or an exception during the wait leaves 0
    // and not an old value.
    if (measured != nullptr) {
        *measured = 0;
    }
    if (a == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the analyser is NULL");
    }
    return Guarded(function, [&] {
        bool done = false;
        // A negative timeout, such as -1, takes the overload without a limit and then asks for the
        // state; 250 waits with a limit of 250 ms. A wait that ends unmeasured is no error: the
        // status is QUORVANE_OK and only *measured tells the difference.
        if (timeout_ms < 0) {
            a->analyser.WaitUntilMeasured();
            done = a->analyser.IsMeasured();
        } else {
            done = a->analyser.WaitUntilMeasured(std::chrono::milliseconds(timeout_ms));
        }
        if (measured != nullptr) {
            *measured = done ? 1 : 0;
        }
    });
}

quorvane_status quorvane_analyser_create(const quorvane_analyser_options* options, quorvane_analyser** out) {
    constexpr const char* function = "quorvane_analyser_create";
    if (out == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "out is NULL");
    }
    *out = nullptr;
    if (options == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "options is NULL");
    }
    // If ToOptions or the constructor throws, the new expression frees its storage and the
    // assignment never happens, so *out stays NULL.
    return Guarded(function, [&] { *out = new quorvane_analyser(ToOptions(*options)); });
}

quorvane_status quorvane_analyser_spectra_for(const quorvane_analyser* a, int32_t count, int32_t* out) {
    if (a == nullptr || out == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, "quorvane_analyser_spectra_for", "the analyser or out is NULL");
    }
    *out = static_cast<int32_t>(a->analyser.SpectraFor(count));  // at most count
    return QUORVANE_OK;
}

// C has no overloading, so each sample type has its own name. The string passed on starts the
// error message, as in "quorvane_analyser_push_int16: the analyser is NULL".
quorvane_status quorvane_analyser_push_int16(quorvane_analyser* a, const int16_t* input, int32_t count, double* spectra,
                                             int32_t spectra_length, int32_t* spectra_written) {
    return Push("quorvane_analyser_push_int16", a, input, count, spectra, spectra_length, spectra_written);
}

quorvane_status quorvane_analyser_push_float(quorvane_analyser* a, const float* input, int32_t count, double* spectra,
                                             int32_t spectra_length, int32_t* spectra_written) {
    return Push("quorvane_analyser_push_float", a, input, count, spectra, spectra_length, spectra_written);
}

quorvane_status quorvane_analyser_push_double(quorvane_analyser* a, const double* input, int32_t count, double* spectra,
                                              int32_t spectra_length, int32_t* spectra_written) {
    return Push("quorvane_analyser_push_double", a, input, count, spectra, spectra_length, spectra_written);
}

// The spectrum pointer and its length are left to the analyser; *blocks changes only if Latest
// returns.
quorvane_status quorvane_analyser_latest(const quorvane_analyser* a, double* spectrum, int32_t length,
                                         int64_t* blocks) {
    if (a == nullptr || blocks == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, "quorvane_analyser_latest", "the analyser or blocks is NULL");
    }
    return Guarded("quorvane_analyser_latest", [&] { *blocks = a->analyser.Latest(spectrum, length); });
}

quorvane_status quorvane_analyser_reset(quorvane_analyser* a) {
    if (a == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, "quorvane_analyser_reset", "the analyser is NULL");
    }
    a->analyser.Reset();
    return QUORVANE_OK;
}

// Deleting NULL does nothing, so the handle left by a failed create can be passed here.
void quorvane_analyser_destroy(quorvane_analyser* a) {
    delete a;
}

// A snapshot: other threads may create or destroy analysers before the caller reads the result.
int64_t quorvane_analyser_live_count(void) {
    return liveAnalysers.load(std::memory_order_relaxed);
}

}  // extern "C"
