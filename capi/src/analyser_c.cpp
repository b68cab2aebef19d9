// The C interface over Quorvane::SpectrumAnalyser: every exception becomes a status here.
#include <cstring>
#include <utility>

#include "capi_internal.h"
#include "quorvane/SpectrumAnalyser.h"

struct quorvane_analyser {
    explicit quorvane_analyser(Quorvane::AnalyserOptions options) : analyser(std::move(options)) {}
    Quorvane::SpectrumAnalyser analyser;
};

namespace {

using Quorvane::Detail::Guarded;

// A C enum field's value as the int it is stored as: a C caller may store any int there, which
// C++ may not load as the enum type.
template <typename CEnum>
int StoredValue(const CEnum& field) noexcept {
    static_assert(sizeof(CEnum) == sizeof(int), "a C enum is stored as an int");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// The C enums' values are the C++ enums'; anything else is rejected by the constructor.
Quorvane::AnalyserOptions ToOptions(const quorvane_analyser_options& o) {
    Quorvane::AnalyserOptions options;
    options.n = o.n;
    options.hop = o.hop;
    options.window = static_cast<Quorvane::Window>(StoredValue(o.window));
    options.channels = o.channels;
    options.mix = static_cast<Quorvane::ChannelMix>(StoredValue(o.mix));
    options.channel = o.channel;
    options.scaling = static_cast<Quorvane::Scaling>(StoredValue(o.scaling));
    options.sampleRate = o.sample_rate;
    options.averaging = static_cast<Quorvane::Averaging>(StoredValue(o.averaging));
    options.timeConstant = o.time_constant;
    options.threads = o.threads;
    if (o.callback != nullptr) {
        options.onSpectrum = [callback = o.callback, context = o.callback_context](
                                 const double* spectrum, std::int32_t bins, std::int64_t block) {
            callback(context, spectrum, bins, block);
        };
    }
    return options;
}

template <typename Value>
quorvane_status Push(quorvane_analyser* a, const Value* input, int32_t count, double* spectra, int32_t spectraLength,
                     int32_t* written) noexcept {
    if (a == nullptr || written == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    return Guarded([&] { *written = a->analyser.Push(input, count, spectra, spectraLength); });
}

}  // namespace

extern "C" {

quorvane_status quorvane_analyser_default_options(int32_t n, int32_t hop, quorvane_analyser_options* options) {
    if (options == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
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
    return QUORVANE_OK;
}

quorvane_status quorvane_analyser_create(const quorvane_analyser_options* options, quorvane_analyser** out) {
    if (out == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    *out = nullptr;
    if (options == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    return Guarded([&] { *out = new quorvane_analyser(ToOptions(*options)); });
}

quorvane_status quorvane_analyser_spectra_for(const quorvane_analyser* a, int32_t count, int32_t* out) {
    if (a == nullptr || out == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    *out = static_cast<int32_t>(a->analyser.SpectraFor(count));  // at most count
    return QUORVANE_OK;
}

quorvane_status quorvane_analyser_push_int16(quorvane_analyser* a, const int16_t* input, int32_t count, double* spectra,
                                             int32_t spectra_length, int32_t* spectra_written) {
    return Push(a, input, count, spectra, spectra_length, spectra_written);
}

quorvane_status quorvane_analyser_push_float(quorvane_analyser* a, const float* input, int32_t count, double* spectra,
                                             int32_t spectra_length, int32_t* spectra_written) {
    return Push(a, input, count, spectra, spectra_length, spectra_written);
}

quorvane_status quorvane_analyser_push_double(quorvane_analyser* a, const double* input, int32_t count, double* spectra,
                                              int32_t spectra_length, int32_t* spectra_written) {
    return Push(a, input, count, spectra, spectra_length, spectra_written);
}

quorvane_status quorvane_analyser_latest(const quorvane_analyser* a, double* spectrum, int32_t length,
                                         int64_t* blocks) {
    if (a == nullptr || blocks == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    return Guarded([&] { *blocks = a->analyser.Latest(spectrum, length); });
}

quorvane_status quorvane_analyser_reset(quorvane_analyser* a) {
    if (a == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    a->analyser.Reset();
    return QUORVANE_OK;
}

void quorvane_analyser_destroy(quorvane_analyser* a) {
    delete a;
}

}  // extern "C"
