/*
 * Each constructor formats its message once and hands it to the standard base, which keeps the
 * text for what(); numbers a caller may need are stored beside it as fields.
 */
#include "quorvane/runtime/errors.h"

namespace Quorvane::Runtime {

IndexOutOfRangeException::IndexOutOfRangeException(std::int64_t index, std::int64_t length)
    : std::out_of_range("index " + std::to_string(index) + " is outside the bounds of an array of length " +
                        std::to_string(length)),
      index_(index),
      length_(length) {}

// Defined out of line, like the other destructors here, so the vtable and type information are
// emitted once, in this library.
IndexOutOfRangeException::~IndexOutOfRangeException() = default;

NullReferenceException::NullReferenceException(const std::string& what) : std::logic_error(what) {}

NullReferenceException::~NullReferenceException() = default;

ObjectDisposedException::ObjectDisposedException(const std::string& objectName)
    : std::logic_error("cannot use " + objectName + " after it has been disposed") {}

ObjectDisposedException::~ObjectDisposedException() = default;

InvalidLengthException::InvalidLengthException(const std::string& what, std::int64_t length)
    : std::invalid_argument(what), length_(length) {}

InvalidLengthException::~InvalidLengthException() = default;

}  // namespace Quorvane::Runtime
