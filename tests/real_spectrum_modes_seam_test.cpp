// RealSpectrum's planning modes through a link-time seam: this executable defines FFTW's planners,
// executors, fftw_destroy_plan, fftw_malloc and fftw_free itself, so the library's calls land here
// first (on any thread: the background planner's too). Each records the call and forwards to the
// real function. A measuring planner call (no FFTW_ESTIMATE, no FFTW_WISDOM_ONLY) can be held at
// a gate, which keeps the background measurement running for as long as a test needs.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/SpectrumAnalyser.h"
#include "quorvane/quorvane.h"
#include "real_symbol.h"

namespace {

struct Seam {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id testThread;
    std::vector<std::string> plans;     // "r2c n=64 estimate", ... and " (background)" off the test thread
    std::vector<std::string> executed;  // the name of the plan each execution ran
    std::map<fftw_plan, std::string> names;
    int livePlans = 0;
    int liveBlocks = 0;
    bool holdMeasuring = false;
    bool measuring = false;       // a measuring planner call is at the gate
    bool failTestThread = false;  // the test thread's planner calls return no plan
    std::vector<double*> executedIn;
    std::vector<double*> executedOut;
};

Seam seam;

std::string Rigour(unsigned flags) {
    if ((flags & FFTW_WISDOM_ONLY) != 0) {
        return "wisdom-only";
    }
    return (flags & FFTW_ESTIMATE) != 0 ? "estimate" : "measure";
}

// Records a planner call; holds a measuring one at the gate while the test asks.
std::string Planning(const std::string& kind, int n, unsigned flags, std::unique_lock<std::mutex>& lock) {
    std::string name = kind + " n=" + std::to_string(n) + " " + Rigour(flags);
    if (std::this_thread::get_id() != seam.testThread) {
        name += " (background)";
    }
    seam.plans.push_back(name);
    if (Rigour(flags) == "measure") {
        seam.measuring = true;
        seam.changed.notify_all();
        seam.changed.wait(lock, [] { return !seam.holdMeasuring; });
        seam.measuring = false;
    }
    return name;
}

void Made(fftw_plan plan, const std::string& name) {
    if (plan != nullptr) {
        seam.names[plan] = name;
        ++seam.livePlans;
    }
}

void Ran(fftw_plan plan, void* in, void* out) {
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.executed.push_back(seam.names.count(plan) != 0 ? seam.names[plan] : "unknown plan");
    seam.executedIn.push_back(static_cast<double*>(in));
    seam.executedOut.push_back(static_cast<double*>(out));
}

}  // namespace

extern "C" {

void* fftw_malloc(std::size_t bytes) {
    static const auto real = Real<void* (*)(std::size_t)>("fftw_malloc");
    void* block = real(bytes);
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.liveBlocks += block != nullptr ? 1 : 0;
    return block;
}

void fftw_free(void* block) {
    static const auto real = Real<void (*)(void*)>("fftw_free");
    if (block != nullptr) {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        --seam.liveBlocks;
        seam.changed.notify_all();
    }
    real(block);
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, fftw_complex*, fftw_complex*, int, unsigned)>("fftw_plan_dft_1d");
    std::unique_lock<std::mutex> lock(seam.mutex);
    const std::string name = Planning("c2c", n, flags, lock);
    const bool fail = seam.failTestThread && std::this_thread::get_id() == seam.testThread;
    lock.unlock();
    const fftw_plan plan = fail ? nullptr : real(n, in, out, sign, flags);
    lock.lock();
    Made(plan, name);
    return plan;
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, double*, fftw_complex*, unsigned)>("fftw_plan_dft_r2c_1d");
    std::unique_lock<std::mutex> lock(seam.mutex);
    const std::string name = Planning("r2c", n, flags, lock);
    const bool fail = seam.failTestThread && std::this_thread::get_id() == seam.testThread;
    lock.unlock();
    const fftw_plan plan = fail ? nullptr : real(n, in, out, flags);
    lock.lock();
    Made(plan, name);
    return plan;
}

void fftw_destroy_plan(fftw_plan plan) {
    static const auto real = Real<void (*)(fftw_plan)>("fftw_destroy_plan");
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.names.erase(plan);
        --seam.livePlans;
        seam.changed.notify_all();
    }
    real(plan);
}

void fftw_execute_dft(const fftw_plan plan, fftw_complex* in, fftw_complex* out) {
    static const auto real = Real<void (*)(fftw_plan, fftw_complex*, fftw_complex*)>("fftw_execute_dft");
    Ran(plan, in, out);
    real(plan, in, out);
}

void fftw_execute_dft_r2c(const fftw_plan plan, double* in, fftw_complex* out) {
    static const auto real = Real<void (*)(fftw_plan, double*, fftw_complex*)>("fftw_execute_dft_r2c");
    Ran(plan, in, out);
    real(plan, in, out);
}

}  // extern "C"

namespace {

using Quorvane::PlanningMode;
using Quorvane::RealSpectrum;
using Quorvane::Window;
using Names = std::vector<std::string>;

class PlanningModesSeam : public ::testing::Test {
protected:
    void SetUp() override {
        {
            const Quorvane::Planning::Lock lock;
            fftw_forget_wisdom();
        }
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.testThread = std::this_thread::get_id();
        seam.plans.clear();
        seam.executed.clear();
        seam.executedIn.clear();
        seam.executedOut.clear();
    }
    void TearDown() override {
        Release();
        AwaitNothingLive();
    }

    static void Hold() {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.holdMeasuring = true;
    }
    static void Release() {
        {
            const std::lock_guard<std::mutex> lock(seam.mutex);
            seam.holdMeasuring = false;
        }
        seam.changed.notify_all();
    }
    // Until the background planner is at the gate.
    static void AwaitMeasuring() {
        std::unique_lock<std::mutex> lock(seam.mutex);
        seam.changed.wait(lock, [] { return seam.measuring; });
    }
    // Until every plan and block FFTW handed out is back (the planner thread may still be giving
    // back what an engine let go of). A minute stands for "never": a leak, not a slow machine.
    static void AwaitNothingLive() {
        std::unique_lock<std::mutex> lock(seam.mutex);
        EXPECT_TRUE(seam.changed.wait_for(lock, std::chrono::minutes(1),
                                          [] { return seam.livePlans == 0 && seam.liveBlocks == 0; }))
            << seam.livePlans << " plans and " << seam.liveBlocks << " blocks still live";
    }
    static Names Plans() {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        return seam.plans;
    }
    static Names Executed() {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        return seam.executed;
    }
};

std::vector<double> Compute(RealSpectrum& engine) {
    std::vector<double> input(static_cast<std::size_t>(engine.Length()));
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = std::sin(0.37 * static_cast<double>(j * j % 101));
    }
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    engine.Compute(input.data(), engine.Length(), spectrum.data(), engine.Bins());
    return spectrum;
}

TEST_F(PlanningModesSeam, EachModeMakesThePlansItSaysOnTheThreadItSays) {
    struct Case {
        PlanningMode mode;
        std::int32_t n;
        Names plans;  // after the construction and the wait
    };
    const Case cases[] = {
        {PlanningMode::Measure, 64, {"r2c n=64 measure"}},
        {PlanningMode::Estimate, 64, {"r2c n=64 wisdom-only", "r2c n=64 estimate"}},
        {PlanningMode::Estimate, 63, {"c2c n=63 wisdom-only", "c2c n=63 estimate"}},
        {PlanningMode::EstimateThenMeasure,
         64,
         {"r2c n=64 wisdom-only", "r2c n=64 estimate", "r2c n=64 measure (background)"}},
        {PlanningMode::EstimateThenMeasure,
         63,
         {"c2c n=63 wisdom-only", "c2c n=63 estimate", "c2c n=63 measure (background)"}},
    };
    for (const Case& c : cases) {
        SetUp();
        {
            RealSpectrum engine(c.n, Window::Hann, c.mode);
            engine.WaitUntilMeasured();
            Compute(engine);
        }
        AwaitNothingLive();
        EXPECT_EQ(Plans(), c.plans) << "N = " << c.n;
    }
}

TEST_F(PlanningModesSeam, TheSwitchComesBetweenTwoCallsAtTheFirstCallAfterThePlanIsMade) {
    Hold();
    RealSpectrum engine(64, Window::Hann, PlanningMode::EstimateThenMeasure);
    const std::vector<double> first = Compute(engine);
    AwaitMeasuring();  // the background planner is measuring N = 64 now
    Compute(engine);
    EXPECT_FALSE(engine.IsMeasured());
    Release();
    EXPECT_TRUE(engine.WaitUntilMeasured(std::chrono::hours(1)));
    EXPECT_TRUE(engine.IsMeasured());
    {
        // The estimate plan is still there until the next call switches.
        const std::lock_guard<std::mutex> lock(seam.mutex);
        EXPECT_EQ(seam.livePlans, 2);
    }
    const std::vector<double> switched = Compute(engine);
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        EXPECT_EQ(seam.livePlans, 1);  // the switching call gave the estimate back
    }
    Compute(engine);
    // One plan per call, whole: the estimate up to the first call after the measured plan was made.
    EXPECT_EQ(Executed(), (Names{"r2c n=64 estimate", "r2c n=64 estimate", "r2c n=64 measure (background)",
                                 "r2c n=64 measure (background)"}));
    // The measured plan, made on the planner's own arrays, runs on the engine's.
    EXPECT_EQ(seam.executedIn.front(), seam.executedIn.back());
    EXPECT_EQ(seam.executedOut.front(), seam.executedOut.back());
    // The two plans agree to within rounding.
    ASSERT_EQ(first.size(), switched.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_NEAR(first[k], switched[k], 1e-15) << "bin " << k;
    }
}

TEST_F(PlanningModesSeam, ReleaseDuringTheMeasurementReturnsAndEverythingIsGivenBack) {
    // Released while its measurement runs: the planner gives the plan it makes back itself. (An
    // engine let go of while its measurement is still queued is never planned; that case cannot be
    // held here, since a construction waits for the planner: real_spectrum_modes_test has it.)
    Hold();
    auto engine = std::make_unique<RealSpectrum>(64, Window::Hann, PlanningMode::EstimateThenMeasure);
    AwaitMeasuring();
    Compute(*engine);
    engine->Release();  // would hang here if it waited for the planner
    EXPECT_FALSE(engine->IsMeasured());
    engine->WaitUntilMeasured();  // released: returns at once
    engine.reset();
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        EXPECT_TRUE(seam.measuring);  // still measuring
    }
    Release();
    AwaitNothingLive();
    EXPECT_EQ(Plans(), (Names{"r2c n=64 wisdom-only", "r2c n=64 estimate", "r2c n=64 measure (background)"}));
    EXPECT_EQ(Executed(), (Names{"r2c n=64 estimate"}));
}

// The analyser's engines on three threads switch together, at the start of a push: every push
// runs one kind of plan on all its engines (the estimate, or the measured plan and the same plan
// taken from the wisdom), and the push after the wait runs only measured plans.
TEST_F(PlanningModesSeam, AnalyserEnginesSwitchTogetherAtTheStartOfAPush) {
    Hold();
    Quorvane::AnalyserOptions options;
    options.n = 64;
    options.hop = 16;
    options.threads = 3;
    options.planning = PlanningMode::EstimateThenMeasure;
    Quorvane::SpectrumAnalyser analyser(options);
    std::vector<double> input(64 + 16 * 40);
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = std::sin(0.37 * static_cast<double>(j * j % 101));
    }
    // The runs of each push's executions, by kind.
    const auto push = [&] {
        {
            const std::lock_guard<std::mutex> lock(seam.mutex);
            seam.executed.clear();
        }
        std::vector<double> rows(
            static_cast<std::size_t>(analyser.SpectraFor(static_cast<std::int32_t>(input.size())) * analyser.Bins()));
        analyser.Push(input.data(), static_cast<std::int32_t>(input.size()), rows.data(),
                      static_cast<std::int32_t>(rows.size()));
        std::map<std::string, int> kinds;
        for (const std::string& name : Executed()) {
            ++kinds[name];
        }
        return kinds;
    };
    AwaitMeasuring();
    EXPECT_EQ(push(), (std::map<std::string, int>{{"r2c n=64 estimate", 41}}));
    EXPECT_FALSE(analyser.IsMeasured());
    Release();
    EXPECT_TRUE(analyser.WaitUntilMeasured(std::chrono::hours(1)));
    EXPECT_TRUE(analyser.IsMeasured());
    // The first engine runs the measured plan, the others the same plan from the wisdom (which
    // engines take how many blocks depends on the scheduling).
    std::map<std::string, int> switched = push();
    const int measured = switched["r2c n=64 measure (background)"] + switched["r2c n=64 wisdom-only"];
    EXPECT_EQ(measured, 44) << "the switching push ran other plans too";
    EXPECT_EQ(switched.count("r2c n=64 estimate"), 0U);
    EXPECT_EQ(push().count("r2c n=64 estimate"), 0U);
}

// The push that switches plans makes the other engines then, and may fail there: through the C
// interface QUORVANE_ERROR_OUT_OF_MEMORY with FFTW's failure in the message, nothing consumed or
// written and the estimate plans kept; the next push switches.
TEST_F(PlanningModesSeam, AFailedSwitchConsumesNothingAndTheNextPushSwitches) {
    quorvane_analyser_options options;
    ASSERT_EQ(quorvane_analyser_default_options(64, 16, &options), QUORVANE_OK);
    options.threads = 2;
    options.planning = QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE;
    quorvane_analyser* analyser = nullptr;
    ASSERT_EQ(quorvane_analyser_create(&options, &analyser), QUORVANE_OK);
    int measured = 0;
    ASSERT_EQ(quorvane_analyser_wait_until_measured(analyser, -1, &measured), QUORVANE_OK);
    ASSERT_EQ(measured, 1);
    std::vector<double> input(64 + 16 * 9);
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = std::sin(0.37 * static_cast<double>(j * j % 101));
    }
    const auto count = static_cast<std::int32_t>(input.size());
    std::vector<double> rows(10 * 33, -12345.5);
    const auto length = static_cast<std::int32_t>(rows.size());
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.failTestThread = true;
        seam.executed.clear();
    }
    std::int32_t written = -1;
    EXPECT_EQ(quorvane_analyser_push_double(analyser, input.data(), count, rows.data(), length, &written),
              QUORVANE_ERROR_OUT_OF_MEMORY);
    EXPECT_NE(std::string(quorvane_last_error_message())
                  .find("quorvane_analyser_push_double: FFTW could not plan a real-input transform of length N = 64"),
              std::string::npos)
        << quorvane_last_error_message();
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.failTestThread = false;
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(rows, std::vector<double>(rows.size(), -12345.5));
    EXPECT_TRUE(Executed().empty()) << "a block was computed";
    std::int64_t blocks = -1;
    std::vector<double> latest(33);
    EXPECT_EQ(quorvane_analyser_latest(analyser, latest.data(), 33, &blocks), QUORVANE_OK);
    EXPECT_EQ(blocks, 0);

    EXPECT_EQ(quorvane_analyser_push_double(analyser, input.data(), count, rows.data(), length, &written), QUORVANE_OK);
    EXPECT_EQ(written, 10);
    for (const std::string& name : Executed()) {
        EXPECT_NE(name, "r2c n=64 estimate") << "the second push did not switch";
    }
    RealSpectrum reference(64, Window::Hann, PlanningMode::Estimate);  // the measured plan, from the wisdom
    std::vector<double> first(33);
    reference.Compute(input.data(), 64, first.data(), 33);
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_NEAR(rows[k], first[k], 1e-15) << "bin " << k;
    }
    quorvane_analyser_destroy(analyser);
}

}  // namespace
