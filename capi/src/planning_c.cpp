// The C interface over Quorvane::Planning.
#include <cstring>
#include <string>

#include "fftw_planner.h"
#include "guard.h"
#include "quorvane/PlanCache.h"
#include "quorvane/Planning.h"
#include "quorvane/quorvane.h"

using Quorvane::Detail::Fail;
using Quorvane::Detail::FailFormatted;
using Quorvane::Detail::Guarded;

extern "C" {

// The NULL check comes before Guarded, so ImportWisdom is not called without a path. What
// ImportWisdom throws becomes a status: a WisdomFileError gives QUORVANE_ERROR_IO. Success leaves
// the thread's last error message as it was.
quorvane_status quorvane_wisdom_import(const char* path) {
    constexpr const char* function = "quorvane_wisdom_import";
    if (path == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the path is NULL");
    }
    return Guarded(function, [path] { Quorvane::Planning::ImportWisdom(path); });
}

quorvane_status quorvane_wisdom_import_system(int* imported) {
    // The result pointer is optional. It is cleared before the guarded work, so a throw from
    // ImportSystemWisdom leaves a defined 0. Finding nothing is no error: the call returns
    // QUORVANE_OK with 0.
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

// Can be called twice: first with a NULL buffer and capacity 0 to get the length, then with a
// buffer of at least length + 1 bytes. The first call still returns
// QUORVANE_ERROR_INDEX_OUT_OF_RANGE when a path exists, so its caller must expect that status.
quorvane_status quorvane_plan_cache_default_path(char* buffer, size_t capacity, size_t* length) {
    constexpr const char* function = "quorvane_plan_cache_default_path";
    if (length != nullptr) {
        *length = 0;
    }
    if (buffer == nullptr && capacity != 0) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the buffer is NULL");
    }
    std::string path;
    // The string is declared outside the lambda so that the path outlives the guarded call that
    // fills it.
    const quorvane_status status = Guarded(function, [&path] { path = Quorvane::Planning::DefaultCachePath(); });
    if (status != QUORVANE_OK) {
        return status;
    }
    // Stored before the capacity check, so a caller whose buffer is too small still learns the
    // size. The NUL is not counted.
    if (length != nullptr) {
        *length = path.size();
    }
    if (path.empty()) {
        // A capacity above 0 implies a non-NULL buffer here, because the check at the top refused
        // the other case.
        if (capacity > 0) {
            buffer[0] = '\0';
        }
        return Fail(QUORVANE_ERROR_IO, function, "neither XDG_CACHE_HOME nor the home directory gives a cache path");
    }
    // Equality fails too, since the NUL needs a byte: a path of 30 bytes fits a capacity of 31 but
    // not 30. The buffer is left untouched on this failure.
    if (path.size() >= capacity) {
        const std::string message =
            "the path has " + std::to_string(path.size()) + " bytes and a NUL, the buffer " + std::to_string(capacity);
        return Fail(QUORVANE_ERROR_INDEX_OUT_OF_RANGE, function, message.c_str());
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return QUORVANE_OK;
}

quorvane_status quorvane_plan_cache_load(const char* path, int* loaded) {
    constexpr const char* function = "quorvane_plan_cache_load";
    if (loaded != nullptr) {
        *loaded = 0;
    }
    if (path == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the path is NULL");
    }
    return Guarded(function, [path, loaded] {
        // Runs before the load; if it throws, LoadCache is skipped and *loaded stays 0.
        Quorvane::Planning::PrepareCacheDirectory(path);
        const bool found = Quorvane::Planning::LoadCache(path);
        if (loaded != nullptr) {
            *loaded = found ? 1 : 0;
        }
    });
}

quorvane_status quorvane_plan_cache_merge(const char* path) {
    constexpr const char* function = "quorvane_plan_cache_merge";
    if (path == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the path is NULL");
    }
    return Guarded(function, [path] { Quorvane::Planning::MergeIntoCache(path); });
}

quorvane_status quorvane_plan_cache_measure_detached(const char* path, int32_t n, int* started) {
    constexpr const char* function = "quorvane_plan_cache_measure_detached";
    if (started != nullptr) {
        *started = 0;
    }
    if (path == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the path is NULL");
    }
    if (n < 1) {
        // As for every other n of this interface (the library's own check says std::invalid_argument).
        return FailFormatted(QUORVANE_ERROR_INVALID_LENGTH, function, "the block length N must be at least 1, got %d",
                             static_cast<int>(n));
    }
    return Guarded(function, [path, n, started] {
        // A false result is not a failure: the caller gets QUORVANE_OK with *started at 0.
        const bool measuring = Quorvane::Planning::MeasureIntoCacheDetached(path, n);
        if (started != nullptr) {
            *started = measuring ? 1 : 0;
        }
    });
}

quorvane_status quorvane_set_planning_time_limit(double seconds) {
    return Guarded("quorvane_set_planning_time_limit", [seconds] { Quorvane::Planning::SetTimeLimit(seconds); });
}

// There is no status to return, so an exception here would end the process through the noexcept
// lambda. Each lock needs a matching quorvane_planner_unlock from the same thread.
void quorvane_planner_lock(void) {
    // The mutex only fails on misuse that the library rules out; nothing may escape into C.
    []() noexcept { Quorvane::Detail::LockPlanner(); }();
}

void quorvane_planner_unlock(void) {
    Quorvane::Detail::UnlockPlanner();
}

}  // extern "C"
