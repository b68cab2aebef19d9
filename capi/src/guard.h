// The one guard of the C interface. Every entry point runs its work through Guarded, which turns
// whatever the work throws into a status by one table (StatusOfCurrentException), or reports a
// failure it finds itself with Fail. Both keep the failure's message for
// quorvane_last_error_message(), and neither can throw, terminate or allocate.
#ifndef QUORVANE_CAPI_GUARD_H
#define QUORVANE_CAPI_GUARD_H

#include <cstring>
#include <utility>

#include "quorvane/quorvane.h"

namespace Quorvane::Detail {

// Keeps "<function>: <message>" as this thread's last error message, cut short (at a UTF-8
// character boundary, ending in "...") when it does not fit the fixed buffer. Returns status.
quorvane_status Fail(quorvane_status status, const char* function, const char* message) noexcept;

// As Fail, with the message formatted as by printf.
quorvane_status FailFormatted(quorvane_status status, const char* function, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// Called inside a catch block: the status of the exception being handled, its message kept as by
// Fail. This is the only mapping from exceptions to statuses.
quorvane_status StatusOfCurrentException(const char* function) noexcept;

// Runs `action`; QUORVANE_OK if it returns, the status of what it throws otherwise.
template <typename Action>
quorvane_status Guarded(const char* function, Action&& action) noexcept {
    try {
        std::forward<Action>(action)();
        return QUORVANE_OK;
    } catch (...) {
        return StatusOfCurrentException(function);
    }
}

// The integer a C caller passed for an enum parameter. C lets any int through (its enumeration
// constants are ints), while loading a value outside the enumerators as the C++ enum type is
// undefined behaviour: so the bytes are copied into an int and compared as an int, and only a
// validated value is ever turned into an enum.
template <typename Enum>
int EnumValue(const Enum& value) noexcept {
    static_assert(sizeof(Enum) == sizeof(int), "a C enum is passed as an int");
    int integer;
    std::memcpy(&integer, &value, sizeof integer);
    return integer;
}

}  // namespace Quorvane::Detail

#endif
