// The C interface over Quorvane::Planning, and the thread's last error message.
#include <exception>
#include <new>
#include <string>

#include "fftw_planner.h"
#include "quorvane/Planning.h"
#include "quorvane/quorvane.h"

namespace {

thread_local std::string lastErrorMessage;

// Runs `action`, mapping what it throws to a status and keeping its message for
// quorvane_last_error_message().
template <typename Action>
quorvane_status Recorded(Action&& action) noexcept {
    try {
        action();
        return QUORVANE_OK;
    } catch (const Quorvane::Planning::WisdomFileError& e) {
        lastErrorMessage = e.what();
        return QUORVANE_ERROR_IO;
    } catch (const std::invalid_argument& e) {
        lastErrorMessage = e.what();
        return QUORVANE_ERROR_INVALID_ARGUMENT;
    } catch (const std::bad_alloc&) {
        lastErrorMessage = "out of memory";
        return QUORVANE_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        lastErrorMessage = e.what();
        return QUORVANE_ERROR_IO;
    } catch (...) {
        lastErrorMessage = "unknown failure";
        return QUORVANE_ERROR_IO;
    }
}

quorvane_status NullPath(const char* function) noexcept {
    try {
        lastErrorMessage = std::string(function) + ": the path is NULL";
    } catch (...) {
    }
    return QUORVANE_ERROR_NULL_REFERENCE;
}

}  // namespace

extern "C" {

quorvane_status quorvane_wisdom_import(const char* path) {
    if (path == nullptr) {
        return NullPath("quorvane_wisdom_import");
    }
    return Recorded([path] { Quorvane::Planning::ImportWisdom(path); });
}

quorvane_status quorvane_wisdom_import_system(int* imported) {
    if (imported != nullptr) {
        *imported = 0;
    }
    return Recorded([imported] {
        const bool found = Quorvane::Planning::ImportSystemWisdom();
        if (imported != nullptr) {
            *imported = found ? 1 : 0;
        }
    });
}

quorvane_status quorvane_wisdom_export(const char* path) {
    if (path == nullptr) {
        return NullPath("quorvane_wisdom_export");
    }
    return Recorded([path] { Quorvane::Planning::ExportWisdom(path); });
}

quorvane_status quorvane_set_planning_time_limit(double seconds) {
    return Recorded([seconds] { Quorvane::Planning::SetTimeLimit(seconds); });
}

void quorvane_planner_lock(void) {
    // The mutex only fails on misuse that the library rules out; nothing may escape into C.
    []() noexcept { Quorvane::Detail::LockPlanner(); }();
}

void quorvane_planner_unlock(void) {
    Quorvane::Detail::UnlockPlanner();
}

const char* quorvane_last_error_message(void) {
    return lastErrorMessage.c_str();
}

}  // extern "C"
