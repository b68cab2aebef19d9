// Calculate() allocates nothing. This executable replaces the C allocator with thin wrappers that
// count every allocation and forward to glibc's own functions; operator new reaches them too.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/SpectrumAnalyser.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {
std::atomic<long> allocations{0};

void* Counted(void* block) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    return Counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) {
    return Counted(__libc_calloc(count, size));
}
void* realloc(void* block, std::size_t size) {
    return Counted(__libc_realloc(block, size));
}
void* memalign(std::size_t alignment, std::size_t size) {
    return Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return Counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    void* result = Counted(__libc_memalign(alignment, size));
    if (result == nullptr) {
        return ENOMEM;
    }
    *block = result;
    return 0;
}
void free(void* block) {
    __libc_free(block);
}
}

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;

// valgrind puts its own allocator in place of every malloc, this file's included.
bool UnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

class Allocation : public ::testing::Test {
protected:
    void SetUp() override {
        if (UnderValgrind()) {
            GTEST_SKIP() << "valgrind replaces the counting allocator";
        }
    }
};

TEST_F(Allocation, TheCounterSeesConstruction) {
    const long before = allocations.load();
    FFTCalculator calculator(64, Int16Array::New(64), DoubleArray::New(33));
    EXPECT_GE(allocations.load() - before, 2) << "the counting allocator is not in use";
}

// The lengths whose plans FFTW executes without scratch memory: powers of two and N whose prime
// factors are all small, even and odd (an odd N is planned as a complex transform by both
// engines). N with a large prime factor, and primes, allocate inside FFTW on every execution.
const std::int32_t kNonAllocatingLengths[] = {1, 2, 3, 64, 1024, 1000, 4410, 675, 4095};

TEST_F(Allocation, CalculateAllocatesNothing) {
    for (const std::int32_t n : kNonAllocatingLengths) {
        SCOPED_TRACE("N = " + std::to_string(n));
        Int16Array samples = Int16Array::New(n);
        for (std::int32_t i = 0; i < n; ++i) {
            samples.Data()[i] = static_cast<std::int16_t>(i * 37);
        }
        FFTCalculator calculator(n, samples, DoubleArray::New(n / 2 + 1));
        calculator.Calculate();  // any one-time setup happens here, outside the count

        const long before = allocations.load();
        for (int call = 0; call < 1000; ++call) {
            calculator.Calculate();
        }
        EXPECT_EQ(allocations.load() - before, 0);
    }
}

TEST_F(Allocation, RealSpectrumComputeAllocatesNothing) {
    using Quorvane::RealSpectrum;
    using Quorvane::Window;
    for (const std::int32_t n : kNonAllocatingLengths) {
        for (const Window window : {Window::Rectangular, Window::Hann}) {
            SCOPED_TRACE("N = " + std::to_string(n));
            std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
            std::vector<float> floats(samples.size());
            std::vector<double> doubles(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<std::int16_t>(i * 37);
                floats[i] = static_cast<float>(i % 7) * 0.1f;
                doubles[i] = static_cast<double>(i % 5) * 0.1;
            }
            std::vector<double> spectrum(static_cast<std::size_t>(n / 2 + 1));
            RealSpectrum engine(n, window);
            engine.Compute(samples.data(), n, spectrum.data(), engine.Bins());  // one-time setup, if any

            const long before = allocations.load();
            for (int call = 0; call < 300; ++call) {
                engine.Compute(samples.data(), n, spectrum.data(), engine.Bins());
                engine.Compute(floats.data(), n, spectrum.data(), engine.Bins());
                engine.Compute(doubles.data(), n, spectrum.data(), engine.Bins());
            }
            EXPECT_EQ(allocations.load() - before, 0);
        }
    }
}

// Pushes of any size, completing no block, one or many (with a pool: batches), allocate nothing,
// whatever the scaling and averaging; the callback's own allocations aside.
// With one thread, the push that switches an EstimateThenMeasure analyser to the measured plan
// only gives the estimate engine back (FFTW's lock is free here, so nothing is queued): it
// allocates nothing either. With more threads it makes the other engines, as its header says.
TEST_F(Allocation, AnalyserPushThatSwitchesPlansAllocatesOnlyWithMoreThreads) {
    for (const std::int32_t threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Quorvane::AnalyserOptions options;
        // Not in the wisdom yet, so measured in the background; prime factors 2, 3 and 5 only, whose
        // transforms allocate nothing while they run.
        options.n = threads == 1 ? 1152 : 1280;
        options.hop = 100;
        options.threads = threads;
        options.planning = Quorvane::PlanningMode::EstimateThenMeasure;
        Quorvane::SpectrumAnalyser analyser(options);
        ASSERT_FALSE(analyser.IsMeasured());
        analyser.WaitUntilMeasured();
        ASSERT_TRUE(analyser.IsMeasured());
        std::vector<float> values(static_cast<std::size_t>(options.n) + 300, 0.25f);
        std::vector<double> rows(static_cast<std::size_t>(4 * analyser.Bins()));
        const long before = allocations.load();
        EXPECT_EQ(analyser.Push(values.data(), static_cast<std::int32_t>(values.size()), rows.data(),
                                static_cast<std::int32_t>(rows.size())),
                  4);
        const long made = allocations.load() - before;
        if (threads == 1) {
            EXPECT_EQ(made, 0);
        } else {
            EXPECT_GT(made, 0);
        }
    }
}

TEST_F(Allocation, AnalyserPushAllocatesNothing) {
    using Quorvane::AnalyserOptions;
    using Quorvane::SpectrumAnalyser;
    for (const std::int32_t threads : {1, 3}) {
        for (const std::int32_t hop : {100, 1500}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, hop " + std::to_string(hop));
            AnalyserOptions options;
            options.n = 1000;
            options.hop = hop;
            options.channels = 2;
            options.mix = Quorvane::ChannelMix::Mean;
            options.scaling = Quorvane::Scaling::Density;
            options.averaging = Quorvane::Averaging::Mean;
            options.sampleRate = 48000.0;
            options.threads = threads;
            long calls = 0;
            options.onSpectrum = [&calls](const double*, std::int32_t, std::int64_t) { ++calls; };
            SpectrumAnalyser analyser(options);
            std::vector<std::int16_t> samples(40000);
            std::vector<float> floats(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<std::int16_t>(i * 37);
                floats[i] = static_cast<float>(i % 7) * 0.1f;
            }
            std::vector<double> rows(static_cast<std::size_t>(analyser.SpectraFor(40000) * analyser.Bins()) + 1000);
            const auto length = static_cast<std::int32_t>(rows.size());

            const long before = allocations.load();
            for (int round = 0; round < 20; ++round) {
                analyser.Push(samples.data(), 3, rows.data(), length);
                analyser.Push(samples.data(), 40000, rows.data(), length);
                analyser.Push(floats.data(), 999, nullptr, 0);
                analyser.Push(floats.data(), 40000, nullptr, 0);
                analyser.Reset();
            }
            EXPECT_EQ(allocations.load() - before, 0);
            EXPECT_GT(calls, 0);
        }
    }
}

}  // namespace
