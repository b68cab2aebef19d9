// What the JavaScript package needs beyond the C interface, in its style (a status, and the
// message for quorvane_last_error_message()): refined peaks and wisdom as text. Built into the
// WebAssembly module only.
#include <emscripten/emscripten.h>
#include <fftw3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capi_internal.h"
#include "quorvane/Planning.h"
#include "quorvane/SpectrumAnalyser.h"

namespace {

using Quorvane::Detail::FailFormatted;
using Quorvane::Detail::Guarded;

// Each peak as four doubles: bin, position (bins), level, refined (1 or 0).
void WritePeak(const Quorvane::Peak& peak, double* out) noexcept {
    out[0] = peak.bin;
    out[1] = peak.position;
    out[2] = peak.level;
    out[3] = peak.refined ? 1.0 : 0.0;
}

// The library's window for the C value `window` in cxxWindow, or INVALID_ARGUMENT for a value that
// is none, with the message for `function`.
quorvane_status WindowOf(int window, const char* function, Quorvane::Window& cxxWindow) noexcept {
    if (!Quorvane::Detail::WindowFromC(window, cxxWindow)) {
        return FailFormatted(QUORVANE_ERROR_INVALID_ARGUMENT, function, "window %d is not a window (%d to %d)", window,
                             QUORVANE_WINDOW_RECTANGULAR, QUORVANE_WINDOW_FLAT_TOP);
    }
    return QUORVANE_OK;
}

}  // namespace

extern "C" {

// Up to count strongest peaks among bins first .. last of spectrum[0 .. bins-1], written to
// out[0 .. 4*count-1]; *found is how many.
EMSCRIPTEN_KEEPALIVE quorvane_status qjs_strongest_peaks(const double* spectrum, int32_t bins, int window,
                                                         int32_t count, int32_t first, int32_t last, double* out,
                                                         int32_t* found) {
    constexpr const char* function = "strongestPeaks";
    Quorvane::Window cxxWindow{};
    if (const quorvane_status status = WindowOf(window, function, cxxWindow); status != QUORVANE_OK) {
        return status;
    }
    *found = 0;
    return Guarded(function, [&] {
        // Peaks are written to a scratch row first, so a failure leaves out untouched.
        std::vector<Quorvane::Peak> peaks(count > 0 ? static_cast<std::size_t>(count) : 1U);
        const int32_t n = Quorvane::StrongestPeaks(spectrum, bins, cxxWindow, count, peaks.data(), first, last);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            WritePeak(peaks[i], out + 4 * i);
        }
        *found = n;
    });
}

// The local maximum at bin k refined, as four doubles in out.
EMSCRIPTEN_KEEPALIVE quorvane_status qjs_refine_peak(const double* spectrum, int32_t bins, int32_t k, int window,
                                                     double* out) {
    constexpr const char* function = "refinePeak";
    Quorvane::Window cxxWindow{};
    if (const quorvane_status status = WindowOf(window, function, cxxWindow); status != QUORVANE_OK) {
        return status;
    }
    return Guarded(function, [&] { WritePeak(Quorvane::RefinePeak(spectrum, bins, k, cxxWindow), out); });
}

// This process's wisdom as FFTW's text, in *text (malloc'ed: the caller frees it).
EMSCRIPTEN_KEEPALIVE quorvane_status qjs_wisdom_export_text(char** text) {
    *text = nullptr;
    return Guarded("exportWisdom", [&] {
        const std::string wisdom = Quorvane::Planning::WisdomText();
        char* copy = static_cast<char*>(std::malloc(wisdom.size() + 1));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, wisdom.c_str(), wisdom.size() + 1);
        *text = copy;
    });
}

// Adds the wisdom in text (length bytes, NUL-terminated); text that is not FFTW wisdom of this
// build changes nothing and gives QUORVANE_ERROR_IO.
EMSCRIPTEN_KEEPALIVE quorvane_status qjs_wisdom_import_text(const char* text, int32_t length) {
    constexpr const char* function = "importWisdom";
    if (std::strlen(text) != static_cast<std::size_t>(length)) {
        return FailFormatted(QUORVANE_ERROR_IO, function,
                             "the wisdom text is not FFTW wisdom (a NUL byte at %zu of %d)", std::strlen(text), length);
    }
    int imported = 0;
    {
        const Quorvane::Planning::Lock lock;
        // FFTW restores its table when an import fails part-way, so a failure changes nothing.
        imported = fftw_import_wisdom_from_string(text);
    }
    if (imported == 0) {
        return FailFormatted(QUORVANE_ERROR_IO, function,
                             "the wisdom text is not FFTW wisdom of this FFTW build (%d bytes; empty, truncated, "
                             "corrupt or from another version)",
                             length);
    }
    return QUORVANE_OK;
}

}  // extern "C"
