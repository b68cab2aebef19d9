// The release queue of fftw_planner.cpp, built into this test with its test hook (the library is
// built without it): a release that finds the planner lock taken is queued, and is done by the
// time the lock is let go, with no later lock needed, wherever the holder lets go in the
// releasing thread's steps. The hook stops the releasing thread between its failed try_lock and
// the push of its release; FFTW's fftw_destroy_plan and fftw_free, defined here, count what is
// given back and forward to the real ones.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fftw_planner.h"
#include "real_symbol.h"

namespace {

std::atomic<int> destroyedPlans{0};
std::atomic<int> freedBlocks{0};

// Holds the releasing thread at the hook: Arm(), then it stops there; WaitUntilInside() returns
// once it has, and it stays until Open().
class HookGate {
public:
    void Arm() {
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        inside_ = false;
        open_ = false;
    }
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

HookGate hookGate;

}  // namespace

extern "C" {

void fftw_destroy_plan(fftw_plan plan) {
    static const auto real = Real<void (*)(fftw_plan)>("fftw_destroy_plan");
    ++destroyedPlans;
    real(plan);
}

void fftw_free(void* block) {
    static const auto real = Real<void (*)(void*)>("fftw_free");
    if (block != nullptr) {
        ++freedBlocks;
    }
    real(block);
}

}  // extern "C"

namespace {

namespace Detail = Quorvane::Detail;

struct Workspace {
    fftw_plan plan;
    void* in;
    void* out;
};

Workspace MakeWorkspace() {
    Detail::LockPlanner();
    auto* in = static_cast<fftw_complex*>(fftw_malloc(8 * sizeof(fftw_complex)));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(8 * sizeof(fftw_complex)));
    const fftw_plan plan = fftw_plan_dft_1d(8, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    Detail::UnlockPlanner();
    return Workspace{plan, in, out};
}

// The holder (this thread) lets go of the lock either while the releasing thread is between its
// failed try_lock and its push, when only the releasing thread's second try_lock can see to the
// release, or after the releasing thread has returned, when the holder's unlock runs the queue.
TEST(ReleaseQueue, QueuedReleaseIsDoneWithoutALaterLock) {
    Detail::afterFailedTryLockForTest = [] { hookGate.PassThrough(); };
    struct Case {
        const char* name;
        bool letGoBeforeThePush;
    };
    for (const Case& c : {Case{"let go before the push", true}, Case{"let go after the release returned", false}}) {
        SCOPED_TRACE(c.name);
        const Workspace workspace = MakeWorkspace();
        ASSERT_NE(workspace.plan, nullptr);
        destroyedPlans = 0;
        freedBlocks = 0;

        Detail::LockPlanner();
        hookGate.Arm();
        std::thread releasing([&] { Detail::ReleaseWithoutWaiting(workspace.plan, workspace.in, workspace.out); });
        hookGate.WaitUntilInside();  // its try_lock has failed
        if (c.letGoBeforeThePush) {
            Detail::UnlockPlanner();
            hookGate.Open();
            releasing.join();
        } else {
            hookGate.Open();
            releasing.join();
            EXPECT_EQ(destroyedPlans, 0) << "released while another thread held the lock";
            Detail::UnlockPlanner();
        }
        EXPECT_EQ(destroyedPlans, 1);
        EXPECT_EQ(freedBlocks, 2);

        Detail::LockPlanner();  // gives back whatever the checks above found still queued
        Detail::UnlockPlanner();
    }
    Detail::afterFailedTryLockForTest = nullptr;
}

}  // namespace
