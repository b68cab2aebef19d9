// The failures that the managed runtime would raise, as C++ exceptions.
//
// Each type derives from the standard exception that means the same thing, so callers that only
// know the standard hierarchy still catch them sensibly.
#ifndef QUORVANE_RUNTIME_ERRORS_H
#define QUORVANE_RUNTIME_ERRORS_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quorvane/export.h"

namespace Quorvane::Runtime {

// An element access at an index outside 0 .. length-1.
class QUORVANE_API IndexOutOfRangeException : public std::out_of_range {
public:
    IndexOutOfRangeException(std::int64_t index, std::int64_t length);
    ~IndexOutOfRangeException() override;

    std::int64_t Index() const noexcept { return index_; }
    std::int64_t Length() const noexcept { return length_; }

private:
    std::int64_t index_;
    std::int64_t length_;
};

// An access through an array handle that refers to no array.
class QUORVANE_API NullReferenceException : public std::logic_error {
public:
    explicit NullReferenceException(const std::string& what);
    ~NullReferenceException() override;
};

// An operation on an object whose resources have already been released.
class QUORVANE_API ObjectDisposedException : public std::logic_error {
public:
    explicit ObjectDisposedException(const std::string& objectName);
    ~ObjectDisposedException() override;
};

// A length or count argument outside the range that the operation accepts.
class QUORVANE_API InvalidLengthException : public std::invalid_argument {
public:
    InvalidLengthException(const std::string& what, std::int64_t length);
    ~InvalidLengthException() override;

    std::int64_t Length() const noexcept { return length_; }

private:
    std::int64_t length_;
};

}  // namespace Quorvane::Runtime

#endif
