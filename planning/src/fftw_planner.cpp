#include "fftw_planner.h"

#include <mutex>

namespace Quorvane::Detail {

namespace {

std::mutex& FftwMutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

PlannerLock::PlannerLock() {
    FftwMutex().lock();
}

PlannerLock::~PlannerLock() {
    FftwMutex().unlock();
}

unsigned PlannerFlags() noexcept {
    return FFTW_MEASURE;
}

void ReleaseWithoutWaiting(fftw_plan plan, void* first, void* second) noexcept {
    std::lock_guard<std::mutex> lock(FftwMutex());
    if (plan != nullptr) {
        fftw_destroy_plan(plan);
    }
    fftw_free(first);
    fftw_free(second);
}

}  // namespace Quorvane::Detail
