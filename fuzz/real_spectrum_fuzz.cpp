// libFuzzer target for RealSpectrum: the input picks N (small, or below 1), the window (or a value
// outside the enumeration), and a few calls, each with an input type, an input and a spectrum that
// are null, negative in length, short, exact or long, the samples' bits, and whether the engine is
// released first. Every outcome is checked against the documented contract: the exception type and
// index, that a failure writes nothing, that a success writes exactly bins 0 .. N/2, and the values
// against a long double reference. Input and spectrum are allocated at exactly their stated
// lengths, so AddressSanitizer sees any access past them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../tests/real_spectrum_reference.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/runtime/errors.h"

namespace {

using Quorvane::RealSpectrum;
using Quorvane::Window;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;
using Quorvane::Runtime::ObjectDisposedException;

constexpr std::int32_t kMaxLength = 96;
constexpr double kSentinel = -12345.5;

[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "contract violated: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void Check(bool condition, const char* what, long a = 0, long b = 0) {
    if (!condition) {
        Fail(what, a, b);
    }
}

// A length for an array that needs `needed` elements: a null pointer (-2 here), a negative length
// (-1), or 0 .. needed + 3.
std::int32_t PickLength(FuzzedDataProvider& data, std::int32_t needed) {
    return data.ConsumeIntegralInRange<std::int32_t>(-2, needed + 3);
}

template <typename Sample>
Sample PickSample(FuzzedDataProvider& data) {
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
        return data.ConsumeIntegral<std::int16_t>();
    } else {
        // Any bits, NaN and infinities included, but mostly values of an audio signal's size.
        using Bits = std::conditional_t<std::is_same_v<Sample, float>, std::uint32_t, std::uint64_t>;
        if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
            const Bits bits = data.ConsumeIntegral<Bits>();
            Sample value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return static_cast<Sample>(data.ConsumeIntegralInRange<std::int32_t>(-(1 << 20), 1 << 20)) /
               static_cast<Sample>(1 << 20);
    }
}

// Whether the reference's bound applies: finite samples small enough that no square overflows.
// (Squares that underflow are ruled out from the windowed signal's level below.)
template <typename Sample>
bool FiniteAndModerate(const std::vector<Sample>& input) {
    for (const Sample x : input) {
        const long double v = QuorvaneTest::ValueOf(x);
        if (!std::isfinite(v) || std::fabs(v) > 1e100L) {
            return false;
        }
    }
    return true;
}

template <typename Sample>
void CheckCompute(FuzzedDataProvider& data, RealSpectrum& engine, bool released) {
    const std::int32_t n = engine.Length();
    const std::int32_t bins = n / 2 + 1;
    const std::int32_t inputLength = PickLength(data, n);
    const std::int32_t spectrumLength = PickLength(data, bins);

    // -2 stands for a null pointer, passed with the length the engine needs; -1 for a real
    // pointer with a negative length.
    const auto inputSize = static_cast<std::size_t>(std::max(inputLength, 0));
    std::vector<Sample> samples;
    for (std::size_t j = 0; j < inputSize; ++j) {
        samples.push_back(PickSample<Sample>(data));
    }
    // Exactly as long as stated, so that AddressSanitizer catches any element past the end.
    const std::unique_ptr<Sample[]> input(new Sample[inputSize]);
    std::copy(samples.begin(), samples.end(), input.get());
    const auto spectrumSize = static_cast<std::size_t>(std::max(spectrumLength, 0));
    const std::unique_ptr<double[]> spectrum(new double[spectrumSize]);
    std::fill(spectrum.get(), spectrum.get() + spectrumSize, kSentinel);

    enum class Outcome { Ok, Disposed, NullReference, InvalidLength, IndexOutOfRange };
    Outcome outcome = Outcome::Ok;
    std::int64_t index = -1;
    try {
        engine.Compute(inputLength == -2 ? nullptr : input.get(), inputLength == -2 ? n : inputLength,
                       spectrumLength == -2 ? nullptr : spectrum.get(), spectrumLength == -2 ? bins : spectrumLength);
    } catch (const ObjectDisposedException&) {
        outcome = Outcome::Disposed;
    } catch (const NullReferenceException&) {
        outcome = Outcome::NullReference;
    } catch (const InvalidLengthException&) {
        outcome = Outcome::InvalidLength;
    } catch (const IndexOutOfRangeException& e) {
        outcome = Outcome::IndexOutOfRange;
        index = e.Index();
        Check(e.Length() == e.Index(), "the failing index is the array's length", static_cast<long>(e.Index()),
              static_cast<long>(e.Length()));
    }

    // The contract's order of checks.
    Outcome expected = Outcome::Ok;
    std::int64_t expectedIndex = -1;
    if (released) {
        expected = Outcome::Disposed;
    } else if (inputLength == -2 || spectrumLength == -2) {
        expected = Outcome::NullReference;
    } else if (inputLength < 0 || spectrumLength < 0) {
        expected = Outcome::InvalidLength;
    } else if (inputLength < n) {
        expected = Outcome::IndexOutOfRange;
        expectedIndex = inputLength;
    } else if (spectrumLength < bins) {
        expected = Outcome::IndexOutOfRange;
        expectedIndex = spectrumLength;
    }
    Check(outcome == expected, "the outcome is the documented one", static_cast<long>(outcome),
          static_cast<long>(expected));
    Check(index == expectedIndex, "the failing index", static_cast<long>(index), static_cast<long>(expectedIndex));

    // The input is never written.
    Check(std::equal(samples.begin(), samples.end(), input.get(),
                     [](Sample a, Sample b) { return std::memcmp(&a, &b, sizeof a) == 0; }),
          "the input changed");

    // A failure writes nothing; a success writes bins 0 .. N/2 and nothing past them.
    const std::size_t written = outcome == Outcome::Ok ? static_cast<std::size_t>(bins) : 0;
    for (std::size_t k = written; k < spectrumSize; ++k) {
        Check(spectrum[k] == kSentinel, "an element that must not be written changed", static_cast<long>(k));
    }
    if (outcome != Outcome::Ok) {
        return;
    }
    const std::vector<Sample> block(samples.begin(), samples.begin() + n);
    if (!FiniteAndModerate(block)) {
        return;
    }
    const QuorvaneTest::Reference reference = QuorvaneTest::WindowedReference(block, engine.WindowKind());
    if (reference.level != 0.0L && reference.level < 1e-125L) {
        return;  // a windowed level below about 1e-125: its squares near double's range
    }
    for (std::size_t k = 0; k < written; ++k) {
        const double value = static_cast<double>(reference.magnitudes[k]);
        if (!(std::fabs(spectrum[k] - value) <= reference.Tolerance(k))) {
            std::fprintf(stderr, "N %d, window %d, %zu-byte samples, bin %zu: %.17g, reference %.17g, bound %.3g\n", n,
                         static_cast<int>(engine.WindowKind()), sizeof(Sample), k, spectrum[k], value,
                         reference.Tolerance(k));
            Fail("a bin is outside the error bound");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::int32_t n = data.ConsumeIntegralInRange<std::int32_t>(-1, kMaxLength);
    const int windowValue = data.ConsumeIntegralInRange<int>(0, 5);  // 5 is outside the enumeration
    const auto window = static_cast<Window>(windowValue);

    std::unique_ptr<RealSpectrum> engine;
    try {
        engine = std::make_unique<RealSpectrum>(n, window);
        Check(n >= 1 && windowValue <= 4, "the constructor accepted a bad N or window", n, windowValue);
    } catch (const InvalidLengthException& e) {
        Check(n < 1 && e.Length() == n, "InvalidLengthException only for N < 1", n);
        return 0;
    } catch (const std::invalid_argument&) {
        Check(n >= 1 && windowValue > 4, "invalid_argument only for a window outside the enumeration", windowValue);
        return 0;
    }
    Check(engine->Length() == n && engine->Bins() == n / 2 + 1 && engine->WindowKind() == window,
          "the engine's accessors");

    bool released = false;
    const int calls = data.ConsumeIntegralInRange<int>(1, 4);
    for (int call = 0; call < calls; ++call) {
        if (!released && data.ConsumeIntegralInRange<int>(0, 15) == 0) {
            engine->Release();
            released = true;
        }
        switch (data.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                CheckCompute<std::int16_t>(data, *engine, released);
                break;
            case 1:
                CheckCompute<float>(data, *engine, released);
                break;
            default:
                CheckCompute<double>(data, *engine, released);
                break;
        }
    }
    return 0;
}
