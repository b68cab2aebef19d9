// Block lengths whose arrays do not fit in memory: 16 * N is computed without wrapping and a
// failed allocation is reported as std::bad_alloc, or through the C interface as a status. Each case runs in a forked
// child whose address space is limited, so that the machine's memory is never at stake.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>

#include "quorvane/FFTCalculator.h"
#include "quorvane/quorvane.h"
#include "sanitized.h"

namespace {

// Runs `body` in a child process limited to `addressSpaceBytes` of address space; its exit code,
// or 100 + the signal that ended it.
template <typename Body>
int RunInLimitedChild(rlim_t addressSpaceBytes, Body body) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{addressSpaceBytes, addressSpaceBytes};
        setrlimit(RLIMIT_AS, &limit);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// 0: bad_alloc was thrown; 1: the constructor succeeded; 2: something else was thrown.
int ConstructInLimitedChild(std::int32_t n, rlim_t addressSpaceBytes) {
    return RunInLimitedChild(addressSpaceBytes, [n] {
        try {
            Quorvane::FFTCalculator calculator(n, Quorvane::Runtime::Int16Array(), Quorvane::Runtime::DoubleArray());
            return 1;
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (...) {
            return 2;
        }
    });
}

TEST(MemoryLimit, ArraysBeyondTheAddressSpaceThrowBadAlloc) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    const rlim_t limit = rlim_t{1} << 30;  // 1 GiB
    for (const std::int32_t n : {1 << 26, 1 << 28, std::numeric_limits<std::int32_t>::max()}) {
        // 1 GiB per array, 16 * N = 2^32 (wraps to 0 in 32 bits), and the largest N.
        EXPECT_EQ(ConstructInLimitedChild(n, limit), 0) << "N = " << n;
    }
}

// Through the C interface the same failure is a status, never an exception that ends the process.
// 0: QUORVANE_ERROR_OUT_OF_MEMORY with *out == NULL; 1: another status; 2: *out was not reset.
TEST(MemoryLimit, CInterfaceReportsOutOfMemoryAndReturnsNoCalculator) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    const int code = RunInLimitedChild(rlim_t{1} << 30, [] {
        std::int16_t samples[1] = {};
        double spectrum[1] = {};
        quorvane_calculator* out = reinterpret_cast<quorvane_calculator*>(&samples);  // must be reset
        const quorvane_status status = quorvane_calculator_create(1 << 26, samples, 1, spectrum, 1, &out);
        if (status != QUORVANE_ERROR_OUT_OF_MEMORY) {
            return 1;
        }
        return out == nullptr ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "N = 2^26 under a 1 GiB limit (1 means another status, 2 a non-NULL *out, 106 abort)";
}

}  // namespace
