// A one-dimensional array handle with the semantics of a managed runtime's arrays.
//
// - Reference semantics: copies of a handle name the same elements. An owning array stays alive as
//   long as any handle to it does, so a handle kept by a long-lived object can never dangle.
// - The length is fixed when the array is made.
// - A handle can be null (the default); element access through it raises NullReferenceException.
// - Element access through operator[] is bounds-checked and raises IndexOutOfRangeException.
// - Data() and Length() give unchecked bulk access for loops that check their range once.
// - View() wraps memory that the caller owns; the caller keeps it alive while any handle exists.
#ifndef QUORVANE_RUNTIME_ARRAY_H
#define QUORVANE_RUNTIME_ARRAY_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "quorvane/runtime/errors.h"

namespace Quorvane::Runtime {

template <typename T>
class Array {
public:
    // A null handle.
    Array() noexcept = default;

    // A new array of `length` value-initialised (zero) elements.
    static Array New(std::int32_t length) {
        CheckLength(length);
        std::shared_ptr<T[]> storage(new T[static_cast<std::size_t>(length)]());
        T* data = storage.get();
        return Array(std::move(storage), data, length);
    }

    // A handle over `length` elements at `data`, owned by the caller. A null `data` gives a null
    // handle whatever the length.
    static Array View(T* data, std::int32_t length) {
        if (data == nullptr) {
            return Array();
        }
        CheckLength(length);
        return Array(nullptr, data, length);
    }

    bool IsNull() const noexcept { return data_ == nullptr; }

    // The number of elements; raises NullReferenceException on a null handle.
    std::int32_t Length() const {
        ThrowIfNull();
        return length_;
    }

    // The first element, or nullptr for a null handle. No check: for loops that checked their range.
    T* Data() const noexcept { return data_; }

    // Bounds-checked element access.
    T& operator[](std::int32_t index) const {
        ThrowIfNull();
        if (index < 0 || index >= length_) {
            throw IndexOutOfRangeException(index, length_);
        }
        return data_[index];
    }

    // True when both handles name the same elements (or both are null).
    friend bool operator==(const Array& a, const Array& b) noexcept {
        return a.data_ == b.data_ && a.length_ == b.length_;
    }
    friend bool operator!=(const Array& a, const Array& b) noexcept { return !(a == b); }

private:
    Array(std::shared_ptr<void> owner, T* data, std::int32_t length) noexcept
        : owner_(std::move(owner)), data_(data), length_(length) {}

    static void CheckLength(std::int32_t length) {
        if (length < 0) {
            throw InvalidLengthException("array length must not be negative, got " + std::to_string(length), length);
        }
    }

    void ThrowIfNull() const {
        if (data_ == nullptr) {
            throw NullReferenceException("access to an element of a null array");
        }
    }

    std::shared_ptr<void> owner_;  // empty for views
    T* data_ = nullptr;
    std::int32_t length_ = 0;
};

using Int16Array = Array<std::int16_t>;
using DoubleArray = Array<double>;

}  // namespace Quorvane::Runtime

#endif
