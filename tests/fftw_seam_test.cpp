// The calculator's use of FFTW's allocator and planner, seen through a link-time seam: this test
// executable defines fftw_malloc, fftw_free, fftw_plan_dft_1d and fftw_destroy_plan itself, so the
// library's calls land here first. Each records the call and forwards to the real FFTW function,
// unless the test asks it to fail.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/quorvane.h"

namespace {

struct Seam {
    std::vector<std::string> calls;
    int failMallocCall = 0;  // 1-based index of the fftw_malloc call that returns NULL; 0 = none
    bool failPlan = false;
    int mallocCalls = 0;
    std::vector<void*> live;  // blocks handed out and not yet freed
};

Seam seam;

template <typename F>
F Real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("cannot find the real ") + name);
    }
    return reinterpret_cast<F>(symbol);
}

std::string Name(const void* pointer) {
    for (std::size_t i = 0; i < seam.live.size(); ++i) {
        if (seam.live[i] == pointer) {
            return "block" + std::to_string(i);
        }
    }
    return "unknown";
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
    seam.calls.push_back("free " + Name(block));
    real(block);
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, fftw_complex*, fftw_complex*, int, unsigned)>("fftw_plan_dft_1d");
    seam.calls.push_back("plan n=" + std::to_string(n) + " " + Name(in) + " -> " + Name(out) + " sign=" +
                         std::to_string(sign) + " flags=" + std::to_string(flags) + (seam.failPlan ? " failed" : ""));
    return seam.failPlan ? nullptr : real(n, in, out, sign, flags);
}

void fftw_destroy_plan(fftw_plan plan) {
    static const auto real = Real<void (*)(fftw_plan)>("fftw_destroy_plan");
    seam.calls.push_back("destroy plan");
    real(plan);
}

}  // extern "C"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;
using Calls = std::vector<std::string>;

class FftwSeam : public ::testing::Test {
protected:
    void SetUp() override { seam = Seam(); }
};

TEST_F(FftwSeam, ConstructionAndReleaseFollowTheDocumentedOrder) {
    {
        FFTCalculator calculator(12, Int16Array::New(12), DoubleArray::New(7));
        calculator.Calculate();
        calculator.Dispose();
        calculator.Dispose();  // does nothing
    }                          // nor does the destructor
    EXPECT_EQ(seam.calls,
              (Calls{"malloc 192 -> block0", "malloc 192 -> block1", "plan n=12 block0 -> block1 sign=-1 flags=0",
                     "destroy plan", "free block1", "free block0"}));
}

TEST_F(FftwSeam, DestructorReleasesWhenDisposeWasNeverCalled) {
    { FFTCalculator calculator(3, Int16Array(), DoubleArray()); }
    EXPECT_EQ(seam.calls,
              (Calls{"malloc 48 -> block0", "malloc 48 -> block1", "plan n=3 block0 -> block1 sign=-1 flags=0",
                     "destroy plan", "free block1", "free block0"}));
}

TEST_F(FftwSeam, FailedFirstAllocationThrowsBadAlloc) {
    seam.failMallocCall = 1;
    EXPECT_THROW(FFTCalculator(8, Int16Array(), DoubleArray()), std::bad_alloc);
    EXPECT_EQ(seam.calls, (Calls{"malloc 128 failed"}));
}

TEST_F(FftwSeam, FailedSecondAllocationGivesBackTheFirst) {
    seam.failMallocCall = 2;
    EXPECT_THROW(FFTCalculator(8, Int16Array(), DoubleArray()), std::bad_alloc);
    EXPECT_EQ(seam.calls, (Calls{"malloc 128 -> block0", "malloc 128 failed", "free block0"}));
}

TEST_F(FftwSeam, FailedPlanGivesBackBothArraysAndNamesN) {
    seam.failPlan = true;
    try {
        FFTCalculator calculator(8, Int16Array(), DoubleArray());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("N = 8"), std::string::npos) << e.what();
    }
    EXPECT_EQ(seam.calls, (Calls{"malloc 128 -> block0", "malloc 128 -> block1",
                                 "plan n=8 block0 -> block1 sign=-1 flags=0 failed", "free block1", "free block0"}));
}

// Blocks and plans acquired through the seam and not given back.
int Unreleased() {
    int held = 0;
    for (const std::string& call : seam.calls) {
        const bool failed = call.size() >= 6 && call.compare(call.size() - 6, 6, "failed") == 0;
        if ((call.rfind("malloc ", 0) == 0 || call.rfind("plan ", 0) == 0) && !failed) {
            ++held;
        } else if (call.rfind("free ", 0) == 0 || call == "destroy plan") {
            --held;
        }
    }
    return held;
}

// Through the C interface, an allocation or a plan that fails is QUORVANE_ERROR_OUT_OF_MEMORY with
// *out reset to NULL and everything acquired given back; no exception leaves the library.
TEST_F(FftwSeam, CInterfaceReportsEachFailureAsOutOfMemoryAndHoldsNothing) {
    struct Case {
        const char* name;
        int failMallocCall;
        bool failPlan;
    };
    for (const Case& c :
         {Case{"first allocation", 1, false}, Case{"second allocation", 2, false}, Case{"plan", 0, true}}) {
        SCOPED_TRACE(c.name);
        seam = Seam();
        seam.failMallocCall = c.failMallocCall;
        seam.failPlan = c.failPlan;
        std::int16_t samples[8] = {};
        double spectrum[5] = {};
        quorvane_calculator* out = reinterpret_cast<quorvane_calculator*>(&samples);  // must be reset
        EXPECT_EQ(quorvane_calculator_create(8, samples, 8, spectrum, 5, &out), QUORVANE_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(seam.calls.empty());
        EXPECT_EQ(Unreleased(), 0) << testing::PrintToString(seam.calls);
    }
}

TEST_F(FftwSeam, RejectedLengthAllocatesNothing) {
    EXPECT_THROW(FFTCalculator(0, Int16Array(), DoubleArray()), Quorvane::Runtime::InvalidLengthException);
    EXPECT_TRUE(seam.calls.empty());
}

TEST_F(FftwSeam, ByteCountDoesNotWrapAt32Bits) {
    seam.failMallocCall = 1;  // only the size is of interest: 16 * 2^28 = 2^32
    EXPECT_THROW(FFTCalculator(1 << 28, Int16Array(), DoubleArray()), std::bad_alloc);
    EXPECT_EQ(seam.calls, (Calls{"malloc 4294967296 failed"}));
}

}  // namespace
