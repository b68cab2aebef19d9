// FFTW allows only plan execution on several threads at once; its planner, plan destruction and
// allocator must be serialised. Every such call in the library holds this lock.
#ifndef QUORVANE_FFTW_LOCK_H
#define QUORVANE_FFTW_LOCK_H

#include <mutex>

namespace Quorvane::Detail {

inline std::mutex& FftwMutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

}  // namespace Quorvane::Detail

#endif
