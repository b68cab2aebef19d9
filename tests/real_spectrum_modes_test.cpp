// RealSpectrum's planning modes, seen from outside: what each mode reports, outputs within the
// accuracy bound before and after the switch, the wisdom shortcut, release during a background
// measurement, the planner thread's priority, many engines switching on several threads at once
// (for ThreadSanitizer), and fork().
#include <dirent.h>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/runtime/errors.h"
#include "real_spectrum_reference.h"
#include "sanitized.h"

namespace {

using Quorvane::PlanningMode;
using Quorvane::RealSpectrum;
using Quorvane::Window;

const char* Name(PlanningMode mode) {
    switch (mode) {
        case PlanningMode::Measure:
            return "Measure";
        case PlanningMode::Estimate:
            return "Estimate";
        case PlanningMode::EstimateThenMeasure:
            return "EstimateThenMeasure";
    }
    return "?";
}

std::vector<double> RandomInput(std::int32_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> input(static_cast<std::size_t>(n));
    for (double& x : input) {
        x = unit(generator);
    }
    return input;
}

// Every bin of one Compute() against the long double reference, within its bound.
void ExpectWithinBound(RealSpectrum& engine, const std::vector<double>& input, const std::string& what) {
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    engine.Compute(input.data(), engine.Length(), spectrum.data(), engine.Bins());
    const QuorvaneTest::Reference reference = QuorvaneTest::WindowedReference(input, engine.WindowKind());
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        ASSERT_LE(std::fabs(spectrum[k] - static_cast<double>(reference.magnitudes[k])), reference.Tolerance(k))
            << what << ", bin " << k;
    }
}

// Each test starts without wisdom, so that EstimateThenMeasure really starts on the estimate; a
// time limit keeps the measurements short under valgrind.
class PlanningModes : public ::testing::Test {
protected:
    void SetUp() override {
        {
            const Quorvane::Planning::Lock lock;
            fftw_forget_wisdom();
        }
        Quorvane::Planning::SetTimeLimit(0.05);
    }
    void TearDown() override { Quorvane::Planning::ClearTimeLimit(); }
};

TEST_F(PlanningModes, EveryModeComputesWithinTheBoundBeforeAndAfterTheMeasurement) {
    // Even and odd N (the real-input and the complex transform), a prime, N = 1 and a window.
    const std::int32_t lengths[] = {1, 2, 63, 64, 127, 1000};
    const PlanningMode modes[] = {PlanningMode::Measure, PlanningMode::Estimate, PlanningMode::EstimateThenMeasure};
    for (const PlanningMode mode : modes) {
        for (const std::int32_t n : lengths) {
            const std::string what = std::string(Name(mode)) + ", N = " + std::to_string(n);
            RealSpectrum engine(n, Window::Hann, mode);
            EXPECT_EQ(engine.Mode(), mode);
            EXPECT_EQ(engine.UsesComplexTransform(), n % 2 == 1) << what;  // the kind is N's alone
            const std::vector<double> input = RandomInput(n, static_cast<unsigned>(n));
            ExpectWithinBound(engine, input, what + ", first call");
            engine.WaitUntilMeasured();
            ExpectWithinBound(engine, input, what + ", after the wait");
            ExpectWithinBound(engine, input, what + ", later");
        }
    }
}

TEST_F(PlanningModes, WhatEachModeReportsAndAfterRelease) {
    // Right after construction an EstimateThenMeasure engine may already be measured (a small N
    // measures in microseconds); the seam test holds the measurement to see it before.
    struct Case {
        PlanningMode mode;
        bool measuredAfterWait;
    };
    const Case cases[] = {
        {PlanningMode::Measure, true},
        {PlanningMode::Estimate, false},  // no wisdom for N
        {PlanningMode::EstimateThenMeasure, true},
    };
    std::int32_t n = 96;
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.mode));
        RealSpectrum engine(n++, Window::Rectangular, c.mode);  // a new N each time: no wisdom for it
        if (c.mode != PlanningMode::EstimateThenMeasure) {
            EXPECT_EQ(engine.IsMeasured(), c.measuredAfterWait);
        }
        EXPECT_EQ(engine.WaitUntilMeasured(std::chrono::hours(1)), c.measuredAfterWait);
        EXPECT_EQ(engine.IsMeasured(), c.measuredAfterWait);
        engine.Release();
        EXPECT_FALSE(engine.IsMeasured());
        EXPECT_FALSE(engine.WaitUntilMeasured(std::chrono::milliseconds(0)));
        engine.WaitUntilMeasured();  // returns at once
        std::vector<double> input(static_cast<std::size_t>(engine.Length())),
            spectrum(static_cast<std::size_t>(engine.Bins()));
        EXPECT_THROW(engine.Compute(input.data(), engine.Length(), spectrum.data(), engine.Bins()),
                     Quorvane::Runtime::ObjectDisposedException);
    }
}

TEST_F(PlanningModes, AModeOutsideTheEnumerationIsRejectedWithItsValue) {
    try {
        RealSpectrum engine(64, Window::Hann, static_cast<PlanningMode>(7));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("planning mode value 7"), std::string::npos) << e.what();
    }
}

// With several arguments wrong the error names the first in the order N, mode, window, at a
// length whose window table would be computed on a thread of its own as well as at a small one.
TEST_F(PlanningModes, ArgumentErrorsComeInTheOrderLengthModeWindow) {
    const auto badMode = static_cast<PlanningMode>(7);
    const auto badWindow = static_cast<Window>(9);
    struct Case {
        std::int32_t n;
        Window window;
        PlanningMode mode;
        const char* named;
    };
    const Case cases[] = {
        {0, badWindow, badMode, "block length N must be at least 1, got 0"},
        {-5, Window::Hann, badMode, "block length N must be at least 1, got -5"},
        {64, badWindow, badMode, "planning mode value 7"},
        {1 << 16, badWindow, badMode, "planning mode value 7"},
        {64, badWindow, PlanningMode::Estimate, "window value 9"},
        {1 << 16, badWindow, PlanningMode::Estimate, "window value 9"},
    };
    for (const Case& c : cases) {
        try {
            RealSpectrum engine(c.n, c.window, c.mode);
            ADD_FAILURE() << "no exception for N = " << c.n;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << "N = " << c.n << ": " << e.what();
        }
    }
}

TEST_F(PlanningModes, WisdomForNGivesEveryModeTheMeasuredPlanAtOnce) {
    // FFTW keeps no wisdom of a plan whose measuring the time limit cut short.
    Quorvane::Planning::ClearTimeLimit();
    const std::int32_t n = 320;
    const std::vector<double> input = RandomInput(n, 3);
    std::vector<double> measured(static_cast<std::size_t>(n / 2 + 1));
    {
        RealSpectrum first(n, Window::Hann, PlanningMode::EstimateThenMeasure);
        EXPECT_TRUE(first.WaitUntilMeasured(std::chrono::hours(1)));
        first.Compute(input.data(), n, measured.data(), first.Bins());
    }
    // From the wisdom the first one's measurement left: the same plan, so the same bits.
    for (const PlanningMode mode : {PlanningMode::Estimate, PlanningMode::EstimateThenMeasure}) {
        RealSpectrum engine(n, Window::Hann, mode);
        EXPECT_TRUE(engine.IsMeasured()) << Name(mode);
        std::vector<double> spectrum(measured.size());
        engine.Compute(input.data(), n, spectrum.data(), engine.Bins());
        EXPECT_EQ(spectrum, measured) << Name(mode);
    }
}

namespace {

// The ids of this process's threads named `name`, from /proc/self/task.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return ids;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::FILE* comm = std::fopen(("/proc/self/task/" + std::string(entry->d_name) + "/comm").c_str(), "r");
        if (comm == nullptr) {
            continue;  // the thread has just ended
        }
        char line[64] = {};
        if (std::fgets(line, sizeof line, comm) != nullptr && std::string(line, std::strcspn(line, "\n")) == name) {
            ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        std::fclose(comm);
    }
    closedir(tasks);
    return ids;
}

}  // namespace

TEST_F(PlanningModes, ThePlannerThreadRunsAtTheLowestPriorityAndTheCallerKeepsItsOwn) {
    errno = 0;
    const int callerBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    RealSpectrum engine(3000, Window::Hann, PlanningMode::EstimateThenMeasure);
    // Once measured, the thread has run past its start, where it lowers its priority.
    ASSERT_TRUE(engine.WaitUntilMeasured(std::chrono::hours(1)));
    const std::vector<pid_t> planner = ThreadsNamed("quorvane-plan");
    ASSERT_EQ(planner.size(), 1U);
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(planner[0])), 19);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callerBefore);
}

TEST_F(PlanningModes, ReleaseDuringTheMeasurementNeitherWaitsNorLeaks) {
    // Engines let go of at once, while their measurements are queued or running; memcheck sees
    // whether anything stays behind, and the next engines still get measured.
    for (std::int32_t n = 2000; n < 2010; ++n) {
        RealSpectrum engine(n, Window::Hann, PlanningMode::EstimateThenMeasure);
        if (n % 2 == 0) {
            engine.Release();
        }
    }
    RealSpectrum after(2010, Window::Hann, PlanningMode::EstimateThenMeasure);
    EXPECT_TRUE(after.WaitUntilMeasured(std::chrono::hours(1)));
}

TEST_F(PlanningModes, EnginesOnSeveralThreadsSwitchWhileTheyCompute) {
    // Each thread computes with engines of its own until well after their switch, checking every
    // output; some engines are released during their measurement.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 3; ++round) {
                const std::int32_t n = 200 + 20 * t + round;  // even and odd
                RealSpectrum engine(n, Window::BlackmanHarris, PlanningMode::EstimateThenMeasure);
                if ((t + round) % 3 == 2) {
                    continue;  // released during its measurement
                }
                const std::vector<double> input = RandomInput(n, static_cast<unsigned>(n));
                const QuorvaneTest::Reference reference = QuorvaneTest::WindowedReference(input, engine.WindowKind());
                std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
                const auto check = [&] {
                    engine.Compute(input.data(), n, spectrum.data(), engine.Bins());
                    for (std::size_t k = 0; k < spectrum.size(); ++k) {
                        if (std::fabs(spectrum[k] - static_cast<double>(reference.magnitudes[k])) >
                            reference.Tolerance(k)) {
                            ++failures[static_cast<std::size_t>(t)];
                        }
                    }
                };
                // Computing while the planner measures, then after the switch.
                for (int call = 0; call < 20 && !engine.IsMeasured(); ++call) {
                    check();
                    std::this_thread::yield();
                }
                if (!engine.WaitUntilMeasured(std::chrono::hours(1))) {
                    ++failures[static_cast<std::size_t>(t)];
                }
                for (int call = 0; call < 3; ++call) {
                    check();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST_F(PlanningModes, AForkedChildFinishesNoParentMeasurementAndMeasuresItsOwn) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators are not fork-safe in this toolchain (see fork_test)";
#endif
    // A child forked just after the parent's planner thread made a plan, before it handed it over,
    // keeps that plan unreleased (a known, bounded leak of the child): memcheck would fail the
    // child's exit for it, depending on where the fork fell.
    if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr && std::strstr(preload, "vgpreload")) {
        GTEST_SKIP() << "under valgrind, whose leak check of the child depends on the moment of the fork";
    }
    // Forked while the parent's measurement is queued or running (or, rarely, done), and while the
    // parent's planner thread waits for work: the child's wait returns either way instead of
    // waiting for a thread the child does not have, and new engines in the child are measured by a
    // planner thread of the child's own, the second one too (which that thread waits for: no
    // waiter of the parent's may take its wake-up).
    for (const bool idleAtFork : {false, true}) {
        SCOPED_TRACE(idleAtFork ? "the parent's planner idle at the fork" : "measuring at the fork");
        RealSpectrum parent(idleAtFork ? 1 << 12 : 1 << 14, Window::Hann, PlanningMode::EstimateThenMeasure);
        if (idleAtFork) {
            parent.WaitUntilMeasured();
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);  // a hang becomes a failure
            parent.WaitUntilMeasured();
            bool measured = true;
            for (const std::int32_t n : {99, 100}) {
                RealSpectrum own(n, Window::Hann, PlanningMode::EstimateThenMeasure);
                own.WaitUntilMeasured();
                measured = measured && own.IsMeasured();
            }
            _exit(measured ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
        EXPECT_TRUE(parent.WaitUntilMeasured(std::chrono::hours(1)));
    }
}

}  // namespace
