// A failed allocation anywhere inside a C entry point gives that entry point's usual status or
// QUORVANE_ERROR_OUT_OF_MEMORY, with a message: never std::terminate from a noexcept function.
// This executable replaces operator new so that, on the thread under test, the k-th allocation of
// a call and every one after it fail; each entry point is called for k = 1, 2, ... until a call
// makes fewer than k allocations. FFTW allocates with malloc, which is left alone (FFTW aborts the
// process itself when that fails, as quorvane.h says). The replacements are kept out of line, so
// that valgrind, which puts its own operator new and delete in their place, replaces every call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/quorvane.h"

namespace {

// Allocations on this thread since the count was reset, and the first one to fail (0: none).
thread_local long allocationCount = 0;
thread_local long failFrom = 0;

void* Allocate(std::size_t size) noexcept {
    ++allocationCount;
    if (failFrom != 0 && allocationCount >= failFrom) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

// What one call gave: its status, and whether a failed create left *out NULL.
struct Outcome {
    quorvane_status status;
    bool heldNothingOnFailure;
};

struct EntryPoint {
    const char* name;  // the function called, which every message must name
    std::function<Outcome()> call;
};

struct Sweep {
    quorvane_status usual;  // the status without any failed allocation
    long allocations;       // what the call allocates without failures
    std::vector<std::string> problems;
};

// Runs `setup` with every allocation working and uncounted, so that only the calls around it are
// under test.
template <typename Setup>
void Unhindered(Setup setup) {
    const long savedFailFrom = failFrom;
    const long savedCount = allocationCount;
    failFrom = 0;
    setup();
    failFrom = savedFailFrom;
    allocationCount = savedCount;
}

// Runs `call` on a thread of its own, with the thread's k-th allocation and every later one
// failing (k = 0: none), as a caller's first failure on a thread would find it (nothing kept from
// an earlier failure, such as a message buffer already grown). The number of allocations the call
// made goes to *allocations.
Outcome CallOnNewThread(const std::function<Outcome()>& call, long k, long* allocations) {
    Outcome outcome{QUORVANE_OK, true};
    std::thread([&] {
        allocationCount = 0;
        failFrom = k;
        outcome = call();
        failFrom = 0;
        *allocations = allocationCount;
    }).join();
    return outcome;
}

// Calls `entry` unhindered, then with failures from the k-th allocation on, for k = 1, 2, ...
// until a call makes fewer than k allocations; collects what went wrong.
Sweep SweepAllocationFailures(const EntryPoint& entry) {
    Sweep sweep{QUORVANE_OK, 0, {}};
    sweep.usual = CallOnNewThread(entry.call, 0, &sweep.allocations).status;
    for (long k = 1;; ++k) {
        long allocations = 0;
        std::string message;
        const Outcome outcome = CallOnNewThread(
            [&] {
                const Outcome result = entry.call();
                Unhindered([&] { message = quorvane_last_error_message(); });  // this thread's message
                return result;
            },
            k, &allocations);
        if (allocations < k) {
            break;  // no allocation failed: every point has been tried
        }
        std::string problem;
        if (outcome.status != sweep.usual && outcome.status != QUORVANE_ERROR_OUT_OF_MEMORY) {
            problem = std::string("status ") + quorvane_status_message(outcome.status);
        } else if (!outcome.heldNothingOnFailure) {
            problem = "a failed create left *out set";
        } else if (outcome.status != QUORVANE_OK && message.rfind(std::string(entry.name) + ": ", 0) != 0) {
            problem = "message \"" + message + "\" does not start with the function's name";
        } else if (outcome.status == QUORVANE_ERROR_OUT_OF_MEMORY && outcome.status != sweep.usual &&
                   message != std::string(entry.name) + ": out of memory") {
            problem = "message \"" + message + "\" for a failed allocation";
        }
        if (!problem.empty()) {
            sweep.problems.push_back("allocation " + std::to_string(k) + " failing: " + problem);
        }
    }
    return sweep;
}

// valgrind puts its own allocator in place of this file's operator new.
bool UnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

class CAllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (UnderValgrind()) {
            GTEST_SKIP() << "valgrind replaces the failing operator new";
        }
        char name[] = "/tmp/quorvane-allocation-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        directory_ = name;
        corrupt_ = directory_ + "/corrupt";
        std::FILE* file = std::fopen(corrupt_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("(fftw-3.3.10 fftw_wisdom", file);
        std::fclose(file);
    }
    void TearDown() override {
        std::remove(corrupt_.c_str());
        std::remove((directory_ + "/exported").c_str());
        rmdir(directory_.c_str());
    }

    std::string directory_;
    std::string corrupt_;
};

Outcome StatusOnly(quorvane_status status) {
    return {status, true};
}

// Runs a create with *out set beforehand to a handle that is not one, so that a failed create
// which leaves *out alone is seen; destroys what a successful one made.
template <typename Handle>
Outcome Created(const std::function<quorvane_status(Handle**)>& create, void (*destroy)(Handle*)) {
    static char notAHandle;
    Handle* handle = reinterpret_cast<Handle*>(&notAHandle);
    const quorvane_status s = create(&handle);
    if (s == QUORVANE_OK) {
        destroy(handle);
        return {s, true};
    }
    return {s, handle == nullptr};
}

TEST_F(CAllocationFailure, EveryEntryPointReturnsAStatusAndNamesItself) {
    const std::string missing = directory_ + "/missing";
    const std::string unwritable = directory_ + "/no/such/directory/wisdom";
    const std::string exported = directory_ + "/exported";
    const std::string corrupt = corrupt_;
    std::int16_t samples[16] = {1000, -2000, 3000};
    double spectrum[9] = {};

    const std::vector<EntryPoint> entryPoints = {
        {"quorvane_wisdom_import", [&] { return StatusOnly(quorvane_wisdom_import(missing.c_str())); }},
        {"quorvane_wisdom_import", [&] { return StatusOnly(quorvane_wisdom_import(corrupt.c_str())); }},
        {"quorvane_wisdom_export", [&] { return StatusOnly(quorvane_wisdom_export(unwritable.c_str())); }},
        {"quorvane_wisdom_export", [&] { return StatusOnly(quorvane_wisdom_export(exported.c_str())); }},
        {"quorvane_wisdom_import_system", [] { return StatusOnly(quorvane_wisdom_import_system(nullptr)); }},
        {"quorvane_set_planning_time_limit", [] { return StatusOnly(quorvane_set_planning_time_limit(std::nan(""))); }},
        // A cache in a missing directory: refused without a fork, after the path is copied and looked at.
        {"quorvane_plan_cache_measure_detached",
         [&] { return StatusOnly(quorvane_plan_cache_measure_detached(unwritable.c_str(), 64, nullptr)); }},
        {"quorvane_calculator_create",
         [&] {
             return Created<quorvane_calculator>(
                 [&](quorvane_calculator** c) { return quorvane_calculator_create(16, samples, 16, spectrum, 9, c); },
                 quorvane_calculator_destroy);
         }},
        {"quorvane_calculator_create",
         [&] {
             return Created<quorvane_calculator>(
                 [&](quorvane_calculator** c) { return quorvane_calculator_create(0, samples, 16, spectrum, 9, c); },
                 quorvane_calculator_destroy);
         }},
        {"quorvane_calculator_calculate",
         [&] {
             quorvane_calculator* c = nullptr;
             Unhindered([&] {
                 quorvane_calculator_create(16, samples, 16, spectrum, 9, &c);
                 quorvane_calculator_dispose(c);
             });
             const quorvane_status s = quorvane_calculator_calculate(c);
             quorvane_calculator_destroy(c);
             return StatusOnly(s);
         }},
        {"quorvane_calculator_calculate_arrays",
         [&] {
             quorvane_calculator* c = nullptr;
             Unhindered([&] { quorvane_calculator_create(16, samples, 16, spectrum, 9, &c); });
             const quorvane_status s = quorvane_calculator_calculate_arrays(c, samples, 15, spectrum, 9);
             quorvane_calculator_destroy(c);
             return StatusOnly(s);
         }},
        {"quorvane_real_spectrum_create",
         [] {
             return Created<quorvane_real_spectrum>(
                 [](quorvane_real_spectrum** e) { return quorvane_real_spectrum_create(16, QUORVANE_WINDOW_HANN, e); },
                 quorvane_real_spectrum_destroy);
         }},
        {"quorvane_real_spectrum_create",
         [] {
             return Created<quorvane_real_spectrum>(
                 [](quorvane_real_spectrum** e) { return quorvane_real_spectrum_create(-3, QUORVANE_WINDOW_HANN, e); },
                 quorvane_real_spectrum_destroy);
         }},
        {"quorvane_real_spectrum_create_with_mode",
         [] {
             return Created<quorvane_real_spectrum>(
                 [](quorvane_real_spectrum** e) {
                     return quorvane_real_spectrum_create_with_mode(16, QUORVANE_WINDOW_HANN,
                                                                    QUORVANE_PLANNING_ESTIMATE, e);
                 },
                 quorvane_real_spectrum_destroy);
         }},
        {"quorvane_analyser_create",
         [] {
             return Created<quorvane_analyser>(
                 [](quorvane_analyser** a) {
                     quorvane_analyser_options options;
                     quorvane_analyser_default_options(16, 8, &options);
                     options.threads = 2;
                     return quorvane_analyser_create(&options, a);
                 },
                 quorvane_analyser_destroy);
         }},
        {"quorvane_analyser_create",
         [] {
             return Created<quorvane_analyser>(
                 [](quorvane_analyser** a) {
                     quorvane_analyser_options options;
                     quorvane_analyser_default_options(16, 0, &options);
                     return quorvane_analyser_create(&options, a);
                 },
                 quorvane_analyser_destroy);
         }},
        {"quorvane_real_spectrum_compute_int16",
         [&] {
             quorvane_real_spectrum* e = nullptr;
             Unhindered([&] { quorvane_real_spectrum_create(16, QUORVANE_WINDOW_HANN, &e); });
             const quorvane_status s = quorvane_real_spectrum_compute_int16(e, samples, 16, spectrum, 8);
             quorvane_real_spectrum_destroy(e);
             return StatusOnly(s);
         }},
    };

    for (const EntryPoint& entry : entryPoints) {
        const Sweep sweep = SweepAllocationFailures(entry);
        EXPECT_TRUE(sweep.problems.empty())
            << entry.name << " (usually " << quorvane_status_message(sweep.usual) << ", " << sweep.allocations
            << " allocations):\n  " << ::testing::PrintToString(sweep.problems);
    }
}

}  // namespace
