// The C interface over Quorvane::Planning.
#include "fftw_planner.h"
#include "guard.h"
#include "quorvane/Planning.h"
#include "quorvane/quorvane.h"

using Quorvane::Detail::Fail;
using Quorvane::Detail::Guarded;

extern "C" {

// Gives C code FFTW's wisdom files, the planning time limit and the planner's lock. The wisdom and
// time limit calls run through Guarded, so a WisdomFileError comes back as QUORVANE_ERROR_IO with
// its message kept. The lock and unlock calls return no status, and a caller must pair each lock
// with an unlock.
quorvane_status quorvane_wisdom_import(const char* path) {
    constexpr const char* function = "quorvane_wisdom_import";
    if (path == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the path is NULL");
    }
    return Guarded(function, [path] { Quorvane::Planning::ImportWisdom(path); });
}

// Finding no system wisdom is not a failure: the status is QUORVANE_OK and *imported is 0. A
// caller that passes NULL can't tell the two outcomes apart.
quorvane_status quorvane_wisdom_import_system(int* imported) {
    if (imported != nullptr) {
        *imported = 0;
    }
    return Guarded("quorvane_wisdom_import_system", [imported] {
        const bool found = Quorvane::Planning::ImportSystemWisdom();
        if (imported != nullptr) {
            *imported = found ? 1 : 0;
        }
    });
}

quorvane_status quorvane_wisdom_export(const char* path) {
    constexpr const char* function = "quorvane_wisdom_export";
    if (path == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the path is NULL");
    }
    return Guarded(function, [path] { Quorvane::Planning::ExportWisdom(path); });
}

quorvane_status quorvane_set_planning_time_limit(double seconds) {
    return Guarded("quorvane_set_planning_time_limit", [seconds] { Quorvane::Planning::SetTimeLimit(seconds); });
}

// The noexcept lambda makes an exception end the program through std::terminate instead of
// unwinding into C frames.
void quorvane_planner_lock(void) {
    // The mutex only fails on misuse that the library rules out; nothing may escape into C.
    []() noexcept { Quorvane::Detail::LockPlanner(); }();
}

void quorvane_planner_unlock(void) {
    Quorvane::Detail::UnlockPlanner();
}

}  // extern "C"
