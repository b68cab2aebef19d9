// Block lengths whose arrays do not fit in memory: 16 * N is computed without wrapping and a
// failed allocation is reported as std::bad_alloc. Each case runs in a forked child whose address
// space is limited, so that the machine's memory is never at stake.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>

#include "quorvane/FFTCalculator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

namespace {

// 0: bad_alloc was thrown; 1: the constructor succeeded; 2: something else was thrown.
int ConstructInLimitedChild(std::int32_t n, rlim_t addressSpaceBytes) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{addressSpaceBytes, addressSpaceBytes};
        setrlimit(RLIMIT_AS, &limit);
        int code = 2;
        try {
            Quorvane::FFTCalculator calculator(n, Quorvane::Runtime::Int16Array(), Quorvane::Runtime::DoubleArray());
            code = 1;
        } catch (const std::bad_alloc&) {
            code = 0;
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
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

}  // namespace
