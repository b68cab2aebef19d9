// Checks of the numpy arrays that the module's objects bind to or compute from.
#ifndef QUORVANE_PYTHON_ARRAYS_H
#define QUORVANE_PYTHON_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace QuorvanePython {

enum class SampleType { Int16, Float32, Float64, Other };

// The kind of sample an array holds, for arrays whose elements are in native byte order.
SampleType SampleTypeOf(const pybind11::array& array);

// Whether numpy marks the array's data aligned for its dtype: the library loads and stores whole
// elements, which an array at an odd offset in a buffer (numpy.frombuffer(b, offset=1)) is not.
bool Aligned(const pybind11::array& array);

// The number of elements, as the library's 32-bit length; ValueError above 2^31 - 1 (`what` names
// the array in the message).
std::int32_t Length32(const pybind11::array& array, const char* what);

// A 1-D, C-contiguous array of `dtype` in native byte order (and writeable when `writeable`), or
// ValueError naming `what` and saying which of those it is not (aligned among them); TypeError when
// it is no ndarray.
pybind11::array RequireBindable(const pybind11::object& object, const pybind11::dtype& dtype, bool writeable,
                                const char* what);

// x (an ndarray, or anything numpy.asarray takes) as a C-contiguous array of native int16, float32
// or float64, of any shape: those three as they are (copied only when not C-contiguous or not in
// native byte order or not aligned), other floating types converted as a ufunc with casting="same_kind" would
// (float16 to float32, longer ones to float64). TypeError, naming `who`, for any other dtype:
// integer PCM of another width has another full scale, which a value cast would silently lose.
// With stridedRows, a 2-D array whose rows are contiguous but apart (a view of overlapping blocks
// from numpy.lib.stride_tricks.sliding_window_view, say) is kept as it is too.
pybind11::array SampleInput(const pybind11::object& x, const char* who, bool stridedRows = false);

}  // namespace QuorvanePython

#endif
