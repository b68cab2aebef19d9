// The managed-runtime stand-in: array handles and the exceptions they raise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "quorvane/runtime/array.h"
#include "quorvane/runtime/errors.h"

namespace {

using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::Int16Array;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;

// A zero-length array is still an array: its handle is not null and Length() answers 0, while on a
// default-constructed handle Length() throws.
TEST(RuntimeArray, NewArraysAreZeroedWithAFixedLength) {
    const DoubleArray array = DoubleArray::New(3);
    EXPECT_FALSE(array.IsNull());
    EXPECT_EQ(array.Length(), 3);
    EXPECT_EQ(array[0], 0.0);
    EXPECT_EQ(array[2], 0.0);
    const Int16Array empty = Int16Array::New(0);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Length(), 0);
}

// Fresh memory from the system is zero anyway; memory the allocator hands back after a free is
// not. So each size is allocated, filled with a pattern and dropped first, and the next array of
// that size (usually the same block) must still read zero everywhere.
template <typename T>
void ExpectNewZeroesRecycledMemory(std::int32_t length) {
    // Nothing obliges the allocator to hand back the block just freed, so three rounds give more
    // chances that the fresh array lands on dirtied memory.
    for (int round = 0; round < 3; ++round) {
        {
            Quorvane::Runtime::Array<T> dirty = Quorvane::Runtime::Array<T>::New(length);
            // A recycled int16_t would read 0x5A5A, so leftovers cannot pass for zero. The inner
            // scope has to end before the next New, or the block would still be in use and could
            // not come back.
            std::memset(static_cast<void*>(dirty.Data()), 0x5A, sizeof(T) * static_cast<std::size_t>(length));
        }
        const Quorvane::Runtime::Array<T> fresh = Quorvane::Runtime::Array<T>::New(length);
        for (std::int32_t i = 0; i < length; ++i) {
            ASSERT_EQ(fresh.Data()[i], T{0}) << "element " << i << " of " << length << ", round " << round;
        }
    }
}

TEST(RuntimeArray, NewZeroesMemoryThatWasUsedBefore) {
    // Over both element types the blocks run from 2 bytes (one int16_t) to 32768 bytes (4096
    // doubles), since an allocator may recycle small and large blocks differently.
    for (const std::int32_t length : {1, 9, 257, 4096}) {
        SCOPED_TRACE("length " + std::to_string(length));
        ExpectNewZeroesRecycledMemory<std::int16_t>(length);
        ExpectNewZeroesRecycledMemory<double>(length);
    }
}

TEST(RuntimeArray, CopiesNameTheSameElementsAndKeepThemAlive) {
    // The write follows the copy and the read follows the end of the original's scope, so 42
    // arrives only if both handles share the elements and the copy alone keeps them allocated.
    Int16Array copy;
    {
        Int16Array original = Int16Array::New(2);
        copy = original;
        original[1] = 42;
        EXPECT_TRUE(copy == original);
    }
    EXPECT_EQ(copy[1], 42);  // the last handle keeps the elements
}

TEST(RuntimeArray, BoundsCheckedAccessNamesIndexAndLength) {
    DoubleArray array = DoubleArray::New(4);
    // Valid indexes are 0 to 3: -1 and 4 are the nearest misses on either side, 1000 is far
    // outside.
    for (const std::int32_t index : {-1, 4, 1000}) {
        try {
            array[index] = 1.0;
            FAIL() << "no exception at index " << index;
        } catch (const IndexOutOfRangeException& e) {
            EXPECT_EQ(e.Index(), index);
            EXPECT_EQ(e.Length(), 4);
            EXPECT_EQ(std::string(e.what()),
                      "index " + std::to_string(index) + " is outside the bounds of an array of length 4");
            // Binding this reference compiles only while the exception derives publicly from
            // std::out_of_range, so handlers for the standard type catch it too.
            const std::out_of_range& standard = e;
            (void)standard;
        }
    }
}

TEST(RuntimeArray, NullHandlesFailOnAccessButNotOnInspection) {
    const Int16Array null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.Data(), nullptr);
    EXPECT_THROW((void)null.Length(), NullReferenceException);
    EXPECT_THROW((void)null[0], NullReferenceException);
    EXPECT_THROW((void)null[0], std::logic_error);
}

TEST(RuntimeArray, ViewsUseTheCallersMemory) {
    double memory[3] = {1.0, 2.0, 3.0};
    DoubleArray view = DoubleArray::View(memory, 3);
    EXPECT_EQ(view.Data(), memory);
    view[2] = 30.0;
    EXPECT_EQ(memory[2], 30.0);
    EXPECT_THROW((void)view[3], IndexOutOfRangeException);
    // A null pointer gives a null handle even when a positive length comes with it.
    EXPECT_TRUE(DoubleArray::View(nullptr, 3).IsNull());
}

TEST(RuntimeArray, NegativeLengthsAreRejected) {
    // The pointer is valid, so only the length can be the reason for the exception.
    double memory[1] = {};
    EXPECT_THROW((void)DoubleArray::New(-1), InvalidLengthException);
    try {
        (void)DoubleArray::View(memory, -5);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("-5"), std::string::npos) << e.what();
    }
}

}  // namespace
