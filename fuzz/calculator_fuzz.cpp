// libFuzzer target: the input picks N, the two arrays (null, empty, short, exact or long), the
// samples and a sequence of calls (calculator_input.h decodes it), and every call's outcome is checked against the
// documented contract: the exception type and index, which elements changed, and the values against a long double
// reference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/reference_dft.h"
#include "calculator_input.h"
#include "quorvane/FFTCalculator.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::Int16Array;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;
using Quorvane::Runtime::ObjectDisposedException;

// Aborts instead of throwing, so libFuzzer records the current input as a crash and no catch block
// in this target can swallow a failed check.
[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "contract violated: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void Check(bool condition, const char* what, long a = 0, long b = 0) {
    if (!condition) {
        Fail(what, a, b);
    }
}

// A null array and an empty one both give an empty vector, so callers that must tell them apart
// ask IsNull() themselves.
std::vector<double> Snapshot(const DoubleArray& array) {
    return array.IsNull() ? std::vector<double>() : std::vector<double>(array.Data(), array.Data() + array.Length());
}

enum class Outcome { Ok, Disposed, NullReference, IndexOutOfRange };

// Runs Calculate once and compares it with a prediction made only from n, the disposed flag and
// the two arrays' lengths. It needs n >= 1, which the entry point ensures by returning early for
// smaller values.
void CheckCalculate(FFTCalculator& calculator, std::int32_t n, bool disposed, const Int16Array& samples,
                    const DoubleArray& spectrum) {
    const std::int32_t bins = n / 2 + 1;
    // Both copies must be taken before the call, because Calculate writes into the same spectrum
    // elements that this handle reads.
    const std::vector<double> before = Snapshot(spectrum);
    const std::vector<std::int16_t> samplesBefore =
        samples.IsNull() ? std::vector<std::int16_t>()
                         : std::vector<std::int16_t>(samples.Data(), samples.Data() + samples.Length());

    Outcome outcome = Outcome::Ok;
    // Stays -1 unless an index error is caught; an array's length is never -1, so the comparisons
    // below cannot match by accident.
    std::int64_t failingIndex = -1;
    // Just the three documented exceptions are caught. Another type would leave the target
    // uncaught and end the run as a crash.
    try {
        calculator.Calculate();
    } catch (const ObjectDisposedException&) {
        outcome = Outcome::Disposed;
    } catch (const NullReferenceException&) {
        outcome = Outcome::NullReference;
    } catch (const IndexOutOfRangeException& e) {
        outcome = Outcome::IndexOutOfRange;
        failingIndex = e.Index();
        Check(e.Length() == e.Index(), "the failing index is the array's length", static_cast<long>(e.Index()),
              static_cast<long>(e.Length()));
    }

    // The samples are never written.
    if (!samples.IsNull()) {
        Check(std::vector<std::int16_t>(samples.Data(), samples.Data() + samples.Length()) == samplesBefore,
              "the sample array changed");
    }

    // What the contract says must have happened, in the order the checks run.
    std::int32_t expectedWritten = 0;  // spectrum elements that get new values
    // The order of the branches is part of what is tested. With n = 16, 10 samples and a null
    // spectrum, the short sample array comes first, so index 10 is expected and not a null
    // reference.
    if (disposed) {
        Check(outcome == Outcome::Disposed, "Calculate after Dispose must throw ObjectDisposedException");
    } else if (samples.IsNull()) {
        Check(outcome == Outcome::NullReference, "a null sample array must throw NullReferenceException");
    } else if (samples.Length() < n) {
        Check(outcome == Outcome::IndexOutOfRange && failingIndex == samples.Length(),
              "a short sample array must fail at its length", static_cast<long>(failingIndex), samples.Length());
    } else if (spectrum.IsNull()) {
        Check(outcome == Outcome::NullReference, "a null spectrum array must throw NullReferenceException");
    } else if (spectrum.Length() < bins) {
        Check(outcome == Outcome::IndexOutOfRange && failingIndex == spectrum.Length(),
              "a short spectrum array must fail at its length", static_cast<long>(failingIndex), spectrum.Length());
        // A short spectrum is filled up to its end before the failure. For n = 33 there are 17
        // bins; with 12 elements, bins 0 to 11 must hold correct values and the error must name
        // index 12.
        expectedWritten = spectrum.Length();
    } else {
        Check(outcome == Outcome::Ok, "a valid call must succeed", static_cast<long>(outcome));
        expectedWritten = bins;
    }

    if (spectrum.IsNull()) {
        return;
    }
    const std::vector<double> after = Snapshot(spectrum);
    // When the call fails before writing, expectedWritten is 0 and the whole array is compared.
    for (std::size_t k = static_cast<std::size_t>(expectedWritten); k < after.size(); ++k) {
        // The second clause accepts a NaN that stayed a NaN, since NaN never compares equal to
        // itself and the initial contents can be any bit pattern.
        Check(after[k] == before[k] || (after[k] != after[k] && before[k] != before[k]),
              "a spectrum element outside the written range changed", static_cast<long>(k));
    }
    if (expectedWritten > 0) {
        // A positive expectedWritten implies a non-null sample array of at least n elements, so
        // this copy stays in bounds. Samples past n are left out, as they must not affect the
        // result.
        const std::vector<std::int16_t> block(samples.Data(), samples.Data() + n);
        const std::vector<long double> reference = QuorvaneTest::ReferenceMagnitudes(block);
        const double rms = QuorvaneTest::RmsLevel(block);
        for (std::size_t k = 0; k < static_cast<std::size_t>(expectedWritten); ++k) {
            const double expected = static_cast<double>(reference[k]);
            // A NaN result makes error NaN too, and the <= below is then false, so it is reported.
            const double error = after[k] > expected ? after[k] - expected : expected - after[k];
            Check(error <= QuorvaneTest::MagnitudeTolerance(static_cast<std::size_t>(n), rms, expected),
                  "a bin is outside the accuracy bound", static_cast<long>(k), n);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const QuorvaneFuzz::CalculatorInput input = QuorvaneFuzz::DecodeCalculatorInput(provider);
    const std::int32_t n = input.n;

    // Length -1 becomes a null handle, while 0 becomes a real array without elements; the two lead
    // to different expected outcomes.
    Int16Array samples = input.samplesLength < 0 ? Int16Array() : Int16Array::New(input.samplesLength);
    DoubleArray spectrum = input.spectrumLength < 0 ? DoubleArray() : DoubleArray::New(input.spectrumLength);
    for (std::size_t i = 0; i < input.spectrumBits.size(); ++i) {
        spectrum.Data()[i] = QuorvaneFuzz::AsDouble(input.spectrumBits[i]);  // whatever the caller left there
    }
    std::copy(input.samples.begin(), input.samples.end(), samples.Data());

    if (n < 1) {
        try {
            FFTCalculator calculator(n, samples, spectrum);
            // Reached only if the constructor returned normally.
            Fail("a block length below 1 must be rejected", n);
        } catch (const InvalidLengthException& e) {
            Check(e.Length() == n, "the error names N", static_cast<long>(e.Length()), n);
        }
        return 0;
    }

    FFTCalculator calculator(n, samples, spectrum);
    // Mirrors the calculator's state; it is never reset, so every Calculate after the first
    // Dispose must throw.
    bool disposed = false;
    for (const QuorvaneFuzz::Step& step : input.steps) {
        switch (step.kind) {
            case QuorvaneFuzz::StepKind::Calculate:
                CheckCalculate(calculator, n, disposed, samples, spectrum);
                break;
            case QuorvaneFuzz::StepKind::Dispose:
                calculator.Dispose();  // a second one does nothing
                disposed = true;
                break;
            case QuorvaneFuzz::StepKind::NewSamples:  // new samples for the next call
                // Refills the array the calculator was built on, so the next Calculate must use
                // the new values. The decoder gives each such step exactly samplesLength samples,
                // so the copy fits.
                std::copy(step.samples.begin(), step.samples.end(), samples.Data());
                break;
        }
    }
    return 0;
}
