// libFuzzer target for the C interface: the input is a sequence of create, calculate, dispose,
// destroy and new-sample calls on up to three calculators. Each calculator gets arrays of its own,
// allocated with exactly the length passed for them, so that AddressSanitizer reports any access
// beyond it. Every status, which elements of every array changed, and the values (against a long
// double reference) are checked against what quorvane.h documents.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/reference_dft.h"
#include "quorvane/quorvane.h"

namespace {

[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "contract violated: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void Check(bool condition, const char* what, long a = 0, long b = 0) {
    if (!condition) {
        Fail(what, a, b);
    }
}

constexpr int kSlots = 3;
constexpr int kMaxCalls = 16;
constexpr std::int32_t kMaxN = 48;

// A caller-owned array as passed to quorvane_calculator_create: a pointer (NULL for a null array)
// and a length, with exactly max(length, 0) elements behind a non-null pointer.
template <typename T>
struct CallerArray {
    std::unique_ptr<T[]> elements;
    std::int32_t length = 0;

    T* Pointer() const { return elements.get(); }
    bool IsNull() const { return elements == nullptr; }
    std::vector<unsigned char> Bytes() const {
        if (IsNull() || length <= 0) {
            return {};
        }
        const auto* first = reinterpret_cast<const unsigned char*>(elements.get());
        return std::vector<unsigned char>(first, first + sizeof(T) * static_cast<std::size_t>(length));
    }
};

// -2: a real array passed with length -1 (which create must refuse); -1: NULL with a length that
// must be ignored; else an array of that length, from 0 to three past what is needed.
template <typename T>
CallerArray<T> PickArray(FuzzedDataProvider& data, std::int32_t needed) {
    CallerArray<T> array;
    const auto choice = data.ConsumeIntegralInRange<std::int32_t>(-2, needed + 3);
    if (choice == -1) {
        array.length = -3;
        return array;
    }
    array.length = choice == -2 ? -1 : choice;
    array.elements.reset(new T[static_cast<std::size_t>(choice == -2 ? 1 : choice)]());
    return array;
}

struct Slot {
    quorvane_calculator* calculator = nullptr;
    std::int32_t n = 0;
    bool disposed = false;
    CallerArray<std::int16_t> samples;
    CallerArray<double> spectrum;
};

void Destroy(Slot& slot) {
    quorvane_calculator_destroy(slot.calculator);  // NULL is fine
    slot = Slot();
}

void CheckMessage(quorvane_status status) {
    const char* message = quorvane_status_message(status);
    Check(message != nullptr && message[0] != '\0', "every status has a message", status);
}

void Create(FuzzedDataProvider& data, Slot& slot, bool nullOut) {
    Destroy(slot);
    const auto n = data.ConsumeIntegralInRange<std::int32_t>(-1, kMaxN);
    CallerArray<std::int16_t> samples = PickArray<std::int16_t>(data, n);
    CallerArray<double> spectrum = PickArray<double>(data, n / 2 + 1);
    for (std::int32_t i = 0; i < spectrum.length; ++i) {
        const std::uint64_t bits = data.ConsumeIntegral<std::uint64_t>();  // any double, NaNs included
        std::memcpy(&spectrum.elements[static_cast<std::size_t>(i)], &bits, sizeof bits);
    }
    for (std::int32_t i = 0; i < samples.length; ++i) {
        samples.elements[static_cast<std::size_t>(i)] = data.ConsumeIntegral<std::int16_t>();
    }
    const std::vector<unsigned char> samplesBefore = samples.Bytes(), spectrumBefore = spectrum.Bytes();

    quorvane_calculator* made = reinterpret_cast<quorvane_calculator*>(&slot);  // must be overwritten
    const quorvane_status status = quorvane_calculator_create(n, samples.Pointer(), samples.length, spectrum.Pointer(),
                                                              spectrum.length, nullOut ? nullptr : &made);
    CheckMessage(status);
    Check(samples.Bytes() == samplesBefore && spectrum.Bytes() == spectrumBefore, "create touched an array");
    if (nullOut) {
        Check(status == QUORVANE_ERROR_NULL_REFERENCE, "a NULL out pointer must be refused", status);
        return;
    }
    const bool negativeLength =
        (!samples.IsNull() && samples.length < 0) || (!spectrum.IsNull() && spectrum.length < 0);
    if (n < 1 || negativeLength) {
        Check(status == QUORVANE_ERROR_INVALID_LENGTH, "n < 1 or a negative length must be refused", status, n);
        Check(made == nullptr, "a failed create must set *out to NULL");
        return;
    }
    Check(status == QUORVANE_OK && made != nullptr, "a valid create must succeed", status, n);
    slot.calculator = made;
    slot.n = n;
    slot.samples = std::move(samples);
    slot.spectrum = std::move(spectrum);
}

void Calculate(Slot& slot, const Slot (&all)[kSlots]) {
    std::vector<std::vector<unsigned char>> before;
    for (const Slot& s : all) {
        before.push_back(s.spectrum.Bytes());
    }
    const std::vector<unsigned char> samplesBefore = slot.samples.Bytes();

    const quorvane_status status = quorvane_calculator_calculate(slot.calculator);
    CheckMessage(status);
    Check(slot.samples.Bytes() == samplesBefore, "calculate wrote to the samples");

    // What the contract says, in the order the checks run, and how many bins get new values.
    const std::int32_t n = slot.n, bins = n / 2 + 1;
    quorvane_status expected = QUORVANE_OK;
    std::int32_t written = 0;
    if (slot.calculator == nullptr) {
        expected = QUORVANE_ERROR_NULL_REFERENCE;
    } else if (slot.disposed) {
        expected = QUORVANE_ERROR_DISPOSED;
    } else if (slot.samples.IsNull()) {
        expected = QUORVANE_ERROR_NULL_REFERENCE;
    } else if (slot.samples.length < n) {
        expected = QUORVANE_ERROR_INDEX_OUT_OF_RANGE;
    } else if (slot.spectrum.IsNull()) {
        expected = QUORVANE_ERROR_NULL_REFERENCE;
    } else if (slot.spectrum.length < bins) {
        expected = QUORVANE_ERROR_INDEX_OUT_OF_RANGE;
        written = slot.spectrum.length;
    } else {
        written = bins;
    }
    Check(status == expected, "calculate returned the wrong status", status, expected);

    // Other calculators' arrays are untouched; this one's only in its first `written` elements.
    for (int i = 0; i < kSlots; ++i) {
        const std::vector<unsigned char> after = all[i].spectrum.Bytes();
        const std::size_t unchanged = &all[i] == &slot ? sizeof(double) * static_cast<std::size_t>(written) : 0;
        Check(after.size() == before[static_cast<std::size_t>(i)].size() &&
                  std::equal(after.begin() + static_cast<std::ptrdiff_t>(unchanged), after.end(),
                             before[static_cast<std::size_t>(i)].begin() + static_cast<std::ptrdiff_t>(unchanged)),
              "a spectrum element outside the written range changed", i, written);
    }
    if (written > 0) {
        const std::vector<std::int16_t> block(slot.samples.Pointer(), slot.samples.Pointer() + n);
        const std::vector<long double> reference = QuorvaneTest::ReferenceMagnitudes(block);
        const double rms = QuorvaneTest::RmsLevel(block);
        for (std::int32_t k = 0; k < written; ++k) {
            const double value = slot.spectrum.elements[static_cast<std::size_t>(k)];
            const double wanted = static_cast<double>(reference[static_cast<std::size_t>(k)]);
            const double error = value > wanted ? value - wanted : wanted - value;
            Check(error <= QuorvaneTest::MagnitudeTolerance(static_cast<std::size_t>(n), rms, wanted),
                  "a bin is outside the accuracy bound", k, n);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Slot slots[kSlots];
    for (int call = 0; call < kMaxCalls && input.remaining_bytes() > 0; ++call) {
        const int operation = input.ConsumeIntegralInRange<int>(0, 6);
        Slot& slot = slots[input.ConsumeIntegralInRange<int>(0, kSlots - 1)];
        switch (operation) {
            case 0:
                Create(input, slot, false);
                break;
            case 1:
                Create(input, slot, true);
                break;
            case 2:
            case 3:
                Calculate(slot, slots);
                break;
            case 4:
                quorvane_calculator_dispose(slot.calculator);  // NULL or again: nothing
                slot.disposed = slot.calculator != nullptr;
                break;
            case 5:
                Destroy(slot);
                break;
            case 6:  // new samples for the next calculate
                for (std::int32_t i = 0; i < slot.samples.length; ++i) {
                    slot.samples.elements[static_cast<std::size_t>(i)] = input.ConsumeIntegral<std::int16_t>();
                }
                break;
        }
    }
    for (Slot& slot : slots) {
        Destroy(slot);
    }
    return 0;
}
