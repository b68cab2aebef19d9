// RealSpectrum's use of FFTW's allocator and planner, seen through a link-time seam: this test
// executable defines fftw_malloc, fftw_free, both planners and fftw_destroy_plan itself, so the
// library's calls land here first. Each records the call and forwards to the real FFTW function,
// unless the test asks it to fail.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/runtime/errors.h"
#include "real_symbol.h"

namespace {

struct Seam {
    std::vector<std::string> calls;
    int failMallocCall = 0;  // 1-based index of the fftw_malloc call that returns NULL; 0 = none
    bool failRealPlan = false;
    bool failComplexPlan = false;
    int mallocCalls = 0;
    std::vector<void*> live;  // blocks handed out
};

Seam seam;

std::string Name(const void* pointer) {
    for (std::size_t i = 0; i < seam.live.size(); ++i) {
        if (seam.live[i] == pointer) {
            return "block" + std::to_string(i);
        }
    }
    return pointer == nullptr ? "null" : "unknown";
}

}  // namespace

extern "C" {

void* fftw_malloc(std::size_t bytes) {
    static const auto real = Real<void* (*)(std::size_t)>("fftw_malloc");
    ++seam.mallocCalls;
    if (seam.mallocCalls == seam.failMallocCall) {
        seam.calls.push_back("malloc " + std::to_string(bytes) + " failed");
        return nullptr;
    }
    void* block = real(bytes);
    seam.live.push_back(block);
    seam.calls.push_back("malloc " + std::to_string(bytes) + " -> " + Name(block));
    return block;
}

void fftw_free(void* block) {
    static const auto real = Real<void (*)(void*)>("fftw_free");
    if (block != nullptr) {
        seam.calls.push_back("free " + Name(block));
    }
    real(block);
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, fftw_complex*, fftw_complex*, int, unsigned)>("fftw_plan_dft_1d");
    seam.calls.push_back("plan c2c n=" + std::to_string(n) + " " + Name(in) + " -> " + Name(out) +
                         " sign=" + std::to_string(sign) + (seam.failComplexPlan ? " failed" : ""));
    return seam.failComplexPlan ? nullptr : real(n, in, out, sign, flags);
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, double*, fftw_complex*, unsigned)>("fftw_plan_dft_r2c_1d");
    seam.calls.push_back("plan r2c n=" + std::to_string(n) + " " + Name(in) + " -> " + Name(out) +
                         (seam.failRealPlan ? " failed" : ""));
    return seam.failRealPlan ? nullptr : real(n, in, out, flags);
}

void fftw_destroy_plan(fftw_plan plan) {
    static const auto real = Real<void (*)(fftw_plan)>("fftw_destroy_plan");
    seam.calls.push_back("destroy plan");
    real(plan);
}

}  // extern "C"

namespace {

using Quorvane::RealSpectrum;
using Quorvane::Window;
using Calls = std::vector<std::string>;

class RealSpectrumSeam : public ::testing::Test {
protected:
    void SetUp() override { seam = Seam(); }
};

// A cosine of amplitude 1 on bin N/4 (or 1) reads 0.5 there, whichever transform the engine kept.
void ExpectComputes(RealSpectrum& engine, double tolerance = 1e-15) {
    const std::int32_t n = engine.Length();
    const std::int32_t bin = std::max(1, n / 4);
    std::vector<double> input(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) {
        input[static_cast<std::size_t>(j)] = std::cos(2.0 * M_PI * bin * j / n);
    }
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    engine.Compute(input.data(), n, spectrum.data(), engine.Bins());
    EXPECT_NEAR(spectrum[static_cast<std::size_t>(bin)], 0.5, tolerance);
}

TEST_F(RealSpectrumSeam, AnEvenLengthPlansTheRealTransformOnArraysSizedForIt) {
    {
        RealSpectrum engine(256, Window::Hann);
        EXPECT_FALSE(engine.UsesComplexTransform());
        ExpectComputes(engine);
        engine.Release();
        engine.Release();  // does nothing
    }                      // nor does the destructor
    // N doubles in, N/2 + 1 complex out; released plan first, then out, then in.
    EXPECT_EQ(seam.calls, (Calls{"malloc 2048 -> block0", "malloc 2064 -> block1", "plan r2c n=256 block0 -> block1",
                                 "destroy plan", "free block1", "free block0"}));
}

TEST_F(RealSpectrumSeam, AnOddLengthPlansTheComplexTransformAlone) {
    // Small, odd composite and prime N alike: one plan, no timing, no second kind. FFTW's estimate
    // alone (a time limit of 0) keeps the larger N quick, under valgrind too; the calls are the
    // same.
    Quorvane::Planning::SetTimeLimit(0.0);
    for (const std::int32_t n : {9, 16385, 16411}) {  // 16385 = 5 * 29 * 113; 16411 is prime
        seam = Seam();
        {
            RealSpectrum engine(n, Window::Rectangular);
            EXPECT_TRUE(engine.UsesComplexTransform()) << "N = " << n;
            ExpectComputes(engine, 1e-13);  // a few eps * log2(N) at this N
        }
        const std::string bytes = std::to_string(16 * n);
        EXPECT_EQ(seam.calls, (Calls{"malloc " + bytes + " -> block0", "malloc " + bytes + " -> block1",
                                     "plan c2c n=" + std::to_string(n) + " block0 -> block1 sign=-1", "destroy plan",
                                     "free block1", "free block0"}))
            << "N = " << n;
    }
    Quorvane::Planning::ClearTimeLimit();
}

TEST_F(RealSpectrumSeam, AFailedPlanGivesBackBothArraysAndNamesN) {
    struct Case {
        std::int32_t n;
        bool failReal;
        Calls calls;
    };
    const Case cases[] = {
        {8,
         true,
         {"malloc 64 -> block0", "malloc 80 -> block1", "plan r2c n=8 block0 -> block1 failed", "free block1",
          "free block0"}},
        {7,
         false,
         {"malloc 112 -> block0", "malloc 112 -> block1", "plan c2c n=7 block0 -> block1 sign=-1 failed", "free block1",
          "free block0"}},
        // The window table is computed on a thread of its own from 2^14 on: the failure waits for
        // it and frees it (the sanitizers and valgrind see a leak or a thread left running).
        {1 << 14,
         true,
         {"malloc 131072 -> block0", "malloc 131088 -> block1", "plan r2c n=16384 block0 -> block1 failed",
          "free block1", "free block0"}},
    };
    for (const Case& c : cases) {
        seam = Seam();
        seam.failRealPlan = c.failReal;
        seam.failComplexPlan = !c.failReal;
        try {
            RealSpectrum engine(c.n, Window::Hann);
            ADD_FAILURE() << "no exception at N = " << c.n;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("N = " + std::to_string(c.n)), std::string::npos) << e.what();
        }
        EXPECT_EQ(seam.calls, c.calls) << "N = " << c.n;
    }
}

TEST_F(RealSpectrumSeam, FailedAllocationsThrowBadAllocAndGiveBackWhatWasTaken) {
    seam.failMallocCall = 1;
    EXPECT_THROW(RealSpectrum(8, Window::Hann), std::bad_alloc);
    EXPECT_EQ(seam.calls, (Calls{"malloc 64 failed"}));

    seam = Seam();
    seam.failMallocCall = 2;
    EXPECT_THROW(RealSpectrum(8, Window::Hann), std::bad_alloc);
    EXPECT_EQ(seam.calls, (Calls{"malloc 64 -> block0", "malloc 80 failed", "free block0"}));
}

TEST_F(RealSpectrumSeam, RejectedArgumentsAllocateNothing) {
    EXPECT_THROW(RealSpectrum(0, Window::Hann), Quorvane::Runtime::InvalidLengthException);
    EXPECT_THROW(RealSpectrum(8, static_cast<Window>(9)), std::invalid_argument);
    EXPECT_TRUE(seam.calls.empty());
}

TEST_F(RealSpectrumSeam, ByteCountDoesNotWrapAt32Bits) {
    seam.failMallocCall = 1;  // only the size is of interest: 16 * (2^28 + 1) = 2^32 + 16
    EXPECT_THROW(RealSpectrum((1 << 28) + 1, Window::Rectangular), std::bad_alloc);
    EXPECT_EQ(seam.calls, (Calls{"malloc 4294967312 failed"}));
}

}  // namespace
