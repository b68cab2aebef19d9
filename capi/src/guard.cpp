// The mapping from exceptions to statuses, and the thread's last error message.
#include "guard.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "quorvane/Planning.h"
#include "quorvane/runtime/errors.h"

namespace {

// Fixed storage, so that recording a failure never allocates (a failed allocation there would
// leave a noexcept entry point only std::terminate). A trivial type: no constructor or destructor
// runs per thread, and nothing keeps the library loaded after dlclose.
constexpr std::size_t kMessageCapacity = 1024;
thread_local char lastErrorMessage[kMessageCapacity] = "";

// Replaces the end of a message that did not fit with "...", stepping back to the start of a
// UTF-8 character so that the message stays valid text.
void MarkTruncated() noexcept {
    constexpr char kEllipsis[] = "...";
    std::size_t end = kMessageCapacity - sizeof kEllipsis;
    while (end > 0 && (static_cast<unsigned char>(lastErrorMessage[end]) & 0xC0u) == 0x80u) {
        --end;  // a continuation byte: its character starts earlier
    }
    std::memcpy(lastErrorMessage + end, kEllipsis, sizeof kEllipsis);
}

// Writes "<function>: " and the formatted message. snprintf with %s and %d writes into the
// buffer it is given and allocates nothing.
__attribute__((format(printf, 2, 0))) void Record(const char* function, const char* format,
                                                  std::va_list arguments) noexcept {
    const int prefix = std::snprintf(lastErrorMessage, kMessageCapacity, "%s: ", function);
    if (prefix < 0) {
        lastErrorMessage[0] = '\0';
        return;
    }
    std::size_t length = static_cast<std::size_t>(prefix);
    if (length < kMessageCapacity) {
        const int rest = std::vsnprintf(lastErrorMessage + length, kMessageCapacity - length, format, arguments);
        if (rest < 0) {
            lastErrorMessage[length] = '\0';  // an encoding error: keep the function's name
        } else {
            length += static_cast<std::size_t>(rest);
        }
    }
    if (length >= kMessageCapacity) {
        MarkTruncated();
    }
}

}  // namespace

namespace Quorvane::Detail {

quorvane_status Fail(quorvane_status status, const char* function, const char* message) noexcept {
    return FailFormatted(status, function, "%s", message);
}

quorvane_status FailFormatted(quorvane_status status, const char* function, const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    Record(function, format, arguments);
    va_end(arguments);
    return status;
}

// The order matters where one type derives from another: InvalidLengthException is a
// std::invalid_argument, WisdomFileError a std::runtime_error.
//
// Anything not named here is QUORVANE_ERROR_OUT_OF_MEMORY, with its own message kept. Within the
// library that is FFTW returning no plan (std::runtime_error), and what the standard library
// throws when it runs out of a resource (threads, locks: std::system_error): both are "the
// resources for this transform could not be had", which is what OUT_OF_MEMORY tells the caller.
// QUORVANE_ERROR_IO would instead send a caller of calculate or compute, which never touch a file,
// looking for a wisdom file.
quorvane_status StatusOfCurrentException(const char* function) noexcept {
    using namespace Quorvane::Runtime;
    try {
        throw;
    } catch (const IndexOutOfRangeException& e) {
        return Fail(QUORVANE_ERROR_INDEX_OUT_OF_RANGE, function, e.what());
    } catch (const NullReferenceException& e) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, e.what());
    } catch (const ObjectDisposedException& e) {
        return Fail(QUORVANE_ERROR_DISPOSED, function, e.what());
    } catch (const InvalidLengthException& e) {
        return Fail(QUORVANE_ERROR_INVALID_LENGTH, function, e.what());
    } catch (const std::invalid_argument& e) {
        return Fail(QUORVANE_ERROR_INVALID_ARGUMENT, function, e.what());
    } catch (const Quorvane::Planning::WisdomFileError& e) {
        return Fail(QUORVANE_ERROR_IO, function, e.what());
    } catch (const std::bad_alloc&) {
        return Fail(QUORVANE_ERROR_OUT_OF_MEMORY, function, "out of memory");
    } catch (const std::exception& e) {
        return Fail(QUORVANE_ERROR_OUT_OF_MEMORY, function, e.what());
    } catch (...) {
        return Fail(QUORVANE_ERROR_OUT_OF_MEMORY, function, "an exception of a type the library does not know");
    }
}

}  // namespace Quorvane::Detail

extern "C" const char* quorvane_last_error_message(void) {
    return lastErrorMessage;
}
