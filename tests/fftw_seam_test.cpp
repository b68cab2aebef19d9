// The calculator's use of FFTW's allocator and planner, seen through a link-time seam: this test
// executable defines fftw_malloc, fftw_free, fftw_plan_dft_1d, fftw_plan_dft_r2c_1d,
// fftw_destroy_plan and fftw_import_wisdom_from_string itself, so the library's calls land here
// first. Each records the call and forwards to the real FFTW function, unless the test asks it to
// fail. The seam also reports any allocator call or plan destruction made while a plan is in
// progress (FFTW forbids that overlap), counts plans made while the test forbids planning, can
// hold a plan inside the planner or an import inside FFTW's wisdom code until the test lets it
// go, and notices whether a plan measured (ran trial transforms, which overwrite the arrays) or
// was made without measuring.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/Planning.h"
#include "quorvane/quorvane.h"
#include "real_symbol.h"

namespace {

constexpr unsigned char kFreshByte = 0xA5;  // what the seam fills new blocks with

struct Block {
    void* pointer;
    std::size_t bytes;
};

struct Seam {
    std::vector<std::string> calls;
    int failMallocCall = 0;  // 1-based index of the fftw_malloc call that returns NULL; 0 = none
    bool failPlan = false;
    int mallocCalls = 0;
    int measuredPlans = 0;    // plans whose arrays were overwritten while planning
    std::vector<Block> live;  // blocks handed out (freed ones keep their number)
};

std::mutex seamMutex;  // guards seam: the library's calls can come from several threads
Seam seam;
std::atomic<int> plansInProgress{0};

// Set by a test while no plan may be made (a thread holds the library's lock, or is inside
// FFTW's wisdom code); plans that start all the same are counted.
std::atomic<bool> planningForbidden{false};
std::atomic<int> forbiddenPlans{0};

void CheckPlanningAllowed() {
    if (planningForbidden) {
        ++forbiddenPlans;
    }
}

// Holds the next plan inside the planner (or the next wisdom import inside FFTW's wisdom code):
// Arm(), then a thread plans; WaitUntilInside() returns once it is in there, and it stays until
// Open().
class PlanGate {
public:
    void Arm() {
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        inside_ = false;
        open_ = false;
    }
    // Called by the seam's planner.
    void PassThrough() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!armed_) {
            return;
        }
        armed_ = false;
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitUntilInside() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return inside_; });
    }
    void Open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool inside_ = false;
    bool open_ = false;
};

PlanGate gate;
PlanGate importGate;

// Call with seamMutex held.
std::string Name(const void* pointer) {
    for (std::size_t i = 0; i < seam.live.size(); ++i) {
        if (seam.live[i].pointer == pointer) {
            return "block" + std::to_string(i);
        }
    }
    return "unknown";
}

void Record(std::string call) {
    if (plansInProgress.load() > 0) {
        call += " during a plan";
    }
    seam.calls.push_back(std::move(call));
}

bool StillFresh(const void* pointer) {
    for (const Block& block : seam.live) {
        if (block.pointer == pointer) {
            const auto* bytes = static_cast<const unsigned char*>(pointer);
            for (std::size_t i = 0; i < block.bytes; ++i) {
                if (bytes[i] != kFreshByte) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

void* fftw_malloc(std::size_t bytes) {
    static const auto real = Real<void* (*)(std::size_t)>("fftw_malloc");
    const std::lock_guard<std::mutex> lock(seamMutex);
    ++seam.mallocCalls;
    if (seam.mallocCalls == seam.failMallocCall) {
        Record("malloc " + std::to_string(bytes) + " failed");
        return nullptr;
    }
    void* block = real(bytes);
    if (block != nullptr) {
        std::memset(block, kFreshByte, bytes);
    }
    seam.live.push_back(Block{block, bytes});
    Record("malloc " + std::to_string(bytes) + " -> " + Name(block));
    return block;
}

void fftw_free(void* block) {
    static const auto real = Real<void (*)(void*)>("fftw_free");
    {
        const std::lock_guard<std::mutex> lock(seamMutex);
        Record("free " + Name(block));
    }
    real(block);
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, fftw_complex*, fftw_complex*, int, unsigned)>("fftw_plan_dft_1d");
    bool failPlan = false;
    {
        const std::lock_guard<std::mutex> lock(seamMutex);
        Record("plan n=" + std::to_string(n) + " " + Name(in) + " -> " + Name(out) + " sign=" + std::to_string(sign) +
               " flags=" + std::to_string(flags) + (seam.failPlan ? " failed" : ""));
        failPlan = seam.failPlan;
    }
    CheckPlanningAllowed();
    ++plansInProgress;
    gate.PassThrough();
    const fftw_plan plan = failPlan ? nullptr : real(n, in, out, sign, flags);
    --plansInProgress;
    const std::lock_guard<std::mutex> lock(seamMutex);
    if (plan != nullptr && !(StillFresh(in) && StillFresh(out))) {
        ++seam.measuredPlans;
    }
    return plan;
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, double*, fftw_complex*, unsigned)>("fftw_plan_dft_r2c_1d");
    CheckPlanningAllowed();
    return real(n, in, out, flags);
}

int fftw_import_wisdom_from_string(const char* text) {
    static const auto real = Real<int (*)(const char*)>("fftw_import_wisdom_from_string");
    importGate.PassThrough();
    return real(text);
}

void fftw_destroy_plan(fftw_plan plan) {
    static const auto real = Real<void (*)(fftw_plan)>("fftw_destroy_plan");
    {
        const std::lock_guard<std::mutex> lock(seamMutex);
        Record("destroy plan");
    }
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
    void SetUp() override { Reset(); }
    static void Reset() {
        const std::lock_guard<std::mutex> lock(seamMutex);
        seam = Seam();
    }
    static Calls RecordedCalls() {
        const std::lock_guard<std::mutex> lock(seamMutex);
        return seam.calls;
    }
    static int MeasuredPlans() {
        const std::lock_guard<std::mutex> lock(seamMutex);
        return seam.measuredPlans;
    }
};

TEST_F(FftwSeam, ConstructionAndReleaseFollowTheDocumentedOrder) {
    {
        FFTCalculator calculator(12, Int16Array::New(12), DoubleArray::New(7));
        calculator.Calculate();
        calculator.Dispose();
        calculator.Dispose();  // does nothing
    }                          // nor does the destructor
    EXPECT_EQ(RecordedCalls(),
              (Calls{"malloc 192 -> block0", "malloc 192 -> block1", "plan n=12 block0 -> block1 sign=-1 flags=0",
                     "destroy plan", "free block1", "free block0"}));
}

TEST_F(FftwSeam, DestructorReleasesWhenDisposeWasNeverCalled) {
    { FFTCalculator calculator(3, Int16Array(), DoubleArray()); }
    EXPECT_EQ(RecordedCalls(),
              (Calls{"malloc 48 -> block0", "malloc 48 -> block1", "plan n=3 block0 -> block1 sign=-1 flags=0",
                     "destroy plan", "free block1", "free block0"}));
}

TEST_F(FftwSeam, FailedFirstAllocationThrowsBadAlloc) {
    seam.failMallocCall = 1;
    EXPECT_THROW(FFTCalculator(8, Int16Array(), DoubleArray()), std::bad_alloc);
    EXPECT_EQ(RecordedCalls(), (Calls{"malloc 128 failed"}));
}

TEST_F(FftwSeam, FailedSecondAllocationGivesBackTheFirst) {
    seam.failMallocCall = 2;
    EXPECT_THROW(FFTCalculator(8, Int16Array(), DoubleArray()), std::bad_alloc);
    EXPECT_EQ(RecordedCalls(), (Calls{"malloc 128 -> block0", "malloc 128 failed", "free block0"}));
}

TEST_F(FftwSeam, FailedPlanGivesBackBothArraysAndNamesN) {
    seam.failPlan = true;
    try {
        FFTCalculator calculator(8, Int16Array(), DoubleArray());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("N = 8"), std::string::npos) << e.what();
    }
    EXPECT_EQ(RecordedCalls(),
              (Calls{"malloc 128 -> block0", "malloc 128 -> block1", "plan n=8 block0 -> block1 sign=-1 flags=0 failed",
                     "free block1", "free block0"}));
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

// A sample array of L < N elements: the fill pass writes in[0 .. L-1] (real part s * 2^-15,
// imaginary part 0) and stops at index L, before the transform: in[L ..] and all of out keep what
// they held, and so does the spectrum. The same through the C interface's per-call arrays. The
// seam's first two blocks are the calculator's in and out.
TEST_F(FftwSeam, ShortSampleArrayIsFilledUpToItsLengthAndTheTransformDoesNotRun) {
    constexpr std::int32_t n = 16, length = 10, bins = n / 2 + 1;
    constexpr double kMark = -7.25;  // what in, out and the spectrum hold before the call
    std::vector<std::int16_t> samples(length);
    for (std::int32_t i = 0; i < length; ++i) {
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(3000 * i - 16384);
    }
    const auto arrays = [] {
        const std::lock_guard<std::mutex> lock(seamMutex);
        return std::make_pair(static_cast<double*>(seam.live.at(0).pointer),
                              static_cast<double*>(seam.live.at(1).pointer));
    };
    // Marks in and out, runs the failing call, checks in, out and the spectrum while the
    // calculator still holds them; returns what the call reported.
    const auto probe = [&](const std::function<std::string()>& call, const double* spectrum) {
        const auto [in, out] = arrays();
        std::fill(in, in + 2 * n, kMark);
        std::fill(out, out + 2 * n, kMark);
        const std::string reported = call();
        for (std::int32_t i = 0; i < n; ++i) {
            const bool filled = i < length;
            EXPECT_EQ(in[2 * i], filled ? samples[static_cast<std::size_t>(i)] / 32768.0 : kMark) << "in[" << i << "]";
            EXPECT_EQ(in[2 * i + 1], filled ? 0.0 : kMark) << "in[" << i << "]";
            EXPECT_EQ(out[2 * i], kMark) << "out[" << i << "]";
            EXPECT_EQ(out[2 * i + 1], kMark) << "out[" << i << "]";
        }
        EXPECT_EQ(std::vector<double>(spectrum, spectrum + bins), std::vector<double>(bins, kMark));
        return reported;
    };

    {
        SCOPED_TRACE("Calculate()");
        Reset();
        Int16Array bound = Int16Array::New(length);
        std::copy(samples.begin(), samples.end(), bound.Data());
        DoubleArray spectrum = DoubleArray::New(bins);
        std::fill(spectrum.Data(), spectrum.Data() + bins, kMark);
        FFTCalculator calculator(n, bound, spectrum);
        const std::string reported = probe(
            [&]() -> std::string {
                try {
                    calculator.Calculate();
                } catch (const Quorvane::Runtime::IndexOutOfRangeException& e) {
                    return "index " + std::to_string(e.Index());
                }
                return "no exception";
            },
            spectrum.Data());
        EXPECT_EQ(reported, "index " + std::to_string(length));
    }
    {
        SCOPED_TRACE("quorvane_calculator_calculate_arrays");
        Reset();
        std::vector<std::int16_t> bound(n);
        std::vector<double> spectrum(bins, kMark);
        quorvane_calculator* c = nullptr;
        ASSERT_EQ(quorvane_calculator_create(n, bound.data(), n, spectrum.data(), bins, &c), QUORVANE_OK);
        const std::string reported = probe(
            [&]() -> std::string {
                return quorvane_status_message(
                    quorvane_calculator_calculate_arrays(c, samples.data(), length, spectrum.data(), bins));
            },
            spectrum.data());
        quorvane_calculator_destroy(c);
        EXPECT_EQ(reported, quorvane_status_message(QUORVANE_ERROR_INDEX_OUT_OF_RANGE));
        EXPECT_NE(std::string(quorvane_last_error_message()).find("index " + std::to_string(length)), std::string::npos)
            << quorvane_last_error_message();
    }
}

TEST_F(FftwSeam, RejectedLengthAllocatesNothing) {
    EXPECT_THROW(FFTCalculator(0, Int16Array(), DoubleArray()), Quorvane::Runtime::InvalidLengthException);
    EXPECT_TRUE(RecordedCalls().empty());
}

TEST_F(FftwSeam, ByteCountDoesNotWrapAt32Bits) {
    seam.failMallocCall = 1;  // only the size is of interest: 16 * 2^28 = 2^32
    EXPECT_THROW(FFTCalculator(1 << 28, Int16Array(), DoubleArray()), std::bad_alloc);
    EXPECT_EQ(RecordedCalls(), (Calls{"malloc 4294967296 failed"}));
}

// The kernel's id of the calling thread, for /proc/self/task.
pid_t ThisThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// True while the thread sleeps in a futex wait: for the threads below, which take no lock but
// the library's before they reach FFTW, that means it is waiting for the planner lock.
bool WaitingOnALock(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return static_cast<bool>(file >> number) && number == SYS_futex;
}

// Polls until `done` holds; a test that never gets there fails instead of hanging.
template <typename Predicate>
bool EventuallyTrue(Predicate done) {
    for (int i = 0; i < 60000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool AnyOverlap(const Calls& calls) {
    for (const std::string& call : calls) {
        if (call.find("during a plan") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// While one thread is held inside FFTW's planner, holding the library's lock: a Dispose() on
// another thread returns at once without touching FFTW, and a construction on a third waits for
// the lock. Once the plan is made, the planning thread destroys the disposed plan, then the
// waiting construction goes ahead. Nothing reaches FFTW while the plan is in progress.
TEST_F(FftwSeam, WhileAPlanIsInProgressDisposeReturnsAndConstructionWaits) {
    FFTCalculator disposed(16, Int16Array::New(16), DoubleArray::New(9));  // block0, block1
    Reset();
    gate.Arm();
    std::unique_ptr<FFTCalculator> planned;  // released at the end, after every thread is done
    std::thread planner(
        [&planned] { planned = std::make_unique<FFTCalculator>(20, Int16Array::New(20), DoubleArray::New(11)); });
    gate.WaitUntilInside();

    std::atomic<bool> disposeReturned{false};
    std::atomic<pid_t> disposer{0};
    std::thread disposing([&] {
        disposer = ThisThreadId();
        disposed.Dispose();
        disposeReturned = true;
    });
    ASSERT_TRUE(EventuallyTrue([&] { return disposeReturned || (disposer != 0 && WaitingOnALock(disposer)); }));
    EXPECT_TRUE(disposeReturned) << "Dispose() waited for another thread's plan";
    EXPECT_THROW(disposed.Calculate(), Quorvane::Runtime::ObjectDisposedException);

    std::atomic<pid_t> constructor{0};
    std::thread constructing([&] {
        constructor = ThisThreadId();
        FFTCalculator calculator(24, Int16Array::New(24), DoubleArray::New(13));
    });
    EXPECT_TRUE(EventuallyTrue([&] {
        const Calls calls = RecordedCalls();
        return AnyOverlap(calls) || (constructor != 0 && WaitingOnALock(constructor));
    }));

    gate.Open();  // lets the plan finish
    planner.join();
    disposing.join();
    constructing.join();
    planned.reset();

    const Calls calls = RecordedCalls();
    EXPECT_FALSE(AnyOverlap(calls));
    // The planner's own arrays are block0 and block1 of this listing; the disposed calculator's
    // were allocated before it, so they read "unknown".
    const Calls expected{"malloc 320 -> block0",
                         "malloc 320 -> block1",
                         "plan n=20 block0 -> block1 sign=-1 flags=0",
                         "destroy plan",  // the disposed calculator, run by the planning thread
                         "free unknown",
                         "free unknown",
                         "malloc 384 -> block2",  // the construction that waited
                         "malloc 384 -> block3",
                         "plan n=24 block2 -> block3 sign=-1 flags=0",
                         "destroy plan",
                         "free block3",
                         "free block2",
                         "destroy plan",  // the planning thread's calculator
                         "free block1",
                         "free block0"};
    EXPECT_EQ(calls, expected);
}

// A release queued behind a plan is run by the planning thread itself, before it lets go of the
// lock: with no other FFTW call to come, it is done by the time that thread has finished.
TEST_F(FftwSeam, QueuedReleaseIsDoneWhenThePlanningThreadFinishes) {
    auto disposed = std::make_unique<FFTCalculator>(16, Int16Array::New(16), DoubleArray::New(9));
    Reset();
    gate.Arm();
    std::unique_ptr<FFTCalculator> planned;
    std::thread planner(
        [&planned] { planned = std::make_unique<FFTCalculator>(20, Int16Array::New(20), DoubleArray::New(11)); });
    gate.WaitUntilInside();
    std::thread([&disposed] { disposed.reset(); }).join();  // the destructor's release is queued
    EXPECT_EQ(RecordedCalls().size(), 3u) << "nothing released while the plan is in progress";
    gate.Open();
    planner.join();
    EXPECT_EQ(RecordedCalls(),
              (Calls{"malloc 320 -> block0", "malloc 320 -> block1", "plan n=20 block0 -> block1 sign=-1 flags=0",
                     "destroy plan", "free unknown", "free unknown"}));
    planned.reset();
}

// Dispose() of one calculator from two threads at once: exactly one of them releases it.
TEST_F(FftwSeam, TwoThreadsDisposingOneCalculatorReleaseItOnce) {
    constexpr int kCalculators = 200;
    std::vector<std::unique_ptr<FFTCalculator>> calculators;
    for (int i = 0; i < kCalculators; ++i) {
        calculators.push_back(std::make_unique<FFTCalculator>(4, Int16Array::New(4), DoubleArray::New(3)));
    }
    Reset();
    std::atomic<int> ready{0};
    const auto disposeAll = [&] {
        ++ready;
        while (ready < 2) {
        }
        for (auto& calculator : calculators) {
            calculator->Dispose();
        }
    };
    std::thread first(disposeAll);
    std::thread second(disposeAll);
    first.join();
    second.join();
    const Calls calls = RecordedCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy plan"), kCalculators);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "free unknown"), 2 * kCalculators);
    EXPECT_EQ(calls.size(), 3u * kCalculators);
}

std::string TemporaryWisdomPath() {
    char directory[] = "/tmp/quorvane-seam-wisdom-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return std::string(directory) + "/wisdom";
}

void RemoveWisdomFile(const std::string& path) {
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

// While this thread holds a Planning::Lock, and while another thread is inside FFTW's wisdom code
// for Planning::ImportWisdom(), no calculator is planned: a construction on a third thread waits
// for the lock, and goes ahead once it is let go.
TEST_F(FftwSeam, ConstructionWaitsWhileTheLockIsHeldOrWisdomIsImported) {
    const std::string path = TemporaryWisdomPath();
    { FFTCalculator calculator(28, Int16Array::New(28), DoubleArray::New(15)); }
    Quorvane::Planning::ExportWisdom(path);
    std::optional<Quorvane::Planning::Lock> lock;
    std::thread importing;
    struct Case {
        const char* name;
        std::function<void()> hold;
        std::function<void()> letGo;
    };
    const Case cases[] = {
        {"Planning::Lock", [&] { lock.emplace(); }, [&] { lock.reset(); }},
        {"ImportWisdom",
         [&] {
             importGate.Arm();
             importing = std::thread([&] { Quorvane::Planning::ImportWisdom(path); });
             importGate.WaitUntilInside();
         },
         [&] {
             importGate.Open();
             importing.join();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        forbiddenPlans = 0;
        c.hold();
        planningForbidden = true;
        std::atomic<pid_t> constructor{0};
        std::thread constructing([&] {
            constructor = ThisThreadId();
            FFTCalculator calculator(30, Int16Array::New(30), DoubleArray::New(16));
        });
        EXPECT_TRUE(
            EventuallyTrue([&] { return forbiddenPlans > 0 || (constructor != 0 && WaitingOnALock(constructor)); }));
        // A little longer, in case that wait was a passing one: a construction let through has
        // planned by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        planningForbidden = false;
        c.letGo();
        constructing.join();
        EXPECT_EQ(forbiddenPlans, 0) << "plans made while " << c.name << " should have kept them out";
        const Calls calls = RecordedCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "plan n=30 block0 -> block1 sign=-1 flags=0"), 1)
            << testing::PrintToString(calls);
    }
    RemoveWisdomFile(path);
}

// With the wisdom of an earlier run imported, constructing a calculator of the same N runs no
// trial transforms at all; without it (wisdom forgotten), the same construction measures.
TEST_F(FftwSeam, WithImportedWisdomConstructionMeasuresNothing) {
    const std::string path = TemporaryWisdomPath();
    const auto construct = [] { FFTCalculator calculator(36, Int16Array::New(36), DoubleArray::New(19)); };
    fftw_forget_wisdom();
    construct();
    EXPECT_EQ(MeasuredPlans(), 1);
    Quorvane::Planning::ExportWisdom(path);

    fftw_forget_wisdom();
    construct();
    EXPECT_EQ(MeasuredPlans(), 2) << "without wisdom, FFTW_MEASURE measures again";

    fftw_forget_wisdom();
    Quorvane::Planning::ImportWisdom(path);
    construct();
    EXPECT_EQ(MeasuredPlans(), 2) << "with the imported wisdom, nothing was measured";
    RemoveWisdomFile(path);
}

// A time limit of zero keeps FFTW's estimate: no trial transforms.
TEST_F(FftwSeam, ZeroTimeLimitMeasuresNothing) {
    const auto construct = [] { FFTCalculator calculator(44, Int16Array::New(44), DoubleArray::New(23)); };
    fftw_forget_wisdom();
    Quorvane::Planning::SetTimeLimit(0.0);
    construct();
    Quorvane::Planning::ClearTimeLimit();
    EXPECT_EQ(MeasuredPlans(), 0);
    fftw_forget_wisdom();
    construct();
    EXPECT_EQ(MeasuredPlans(), 1) << "without the limit, the same construction measures";
}

}  // namespace
