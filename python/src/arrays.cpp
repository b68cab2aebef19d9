/*
 * Two policies for arrays coming from Python share the dtype, byte-order and alignment tests here.
 * RequireBindable hands back the caller's own array or throws, because an object bound to a
 * converted copy would miss later changes to the samples and write results the caller never sees.
 * SampleInput serves one-off computations instead, so it may replace the input with a converted
 * array. Neither checks the element count against 32 bits: that is left to Length32.
 */
#include "arrays.h"

#include <cstdint>
#include <limits>

#include "errors.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

// numpy writes a native byte order as '=' (or '|' for one-byte types), but accept the explicit
// letter of this machine's order as well.
bool NativeByteOrder(const py::dtype& dtype) {
#if PY_LITTLE_ENDIAN
    return dtype.byteorder() != '>';
#else
    return dtype.byteorder() != '<';
#endif
}

}  // namespace

// Byte order is tested first because '>i2' and native int16 share kind 'i' and size 2. Other also
// covers types SampleInput can still convert, such as float16, so it does not by itself mean
// refusal.
SampleType SampleTypeOf(const py::array& array) {
    const py::dtype dtype = array.dtype();
    if (!NativeByteOrder(dtype)) {
        return SampleType::Other;
    }
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'i' && size == 2) {
        return SampleType::Int16;
    }
    if (kind == 'f' && size == 4) {
        return SampleType::Float32;
    }
    if (kind == 'f' && size == 8) {
        return SampleType::Float64;
    }
    return SampleType::Other;
}

bool Aligned(const py::array& array) {
    return (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
}

std::int32_t Length32(const py::array& array, const char* what) {
    const py::ssize_t size = array.size();
    // The count covers all dimensions and is compared at full width, before the cast below could
    // wrap it.
    if (size > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument(std::string(what) + " has " + std::to_string(size) +
                                    " elements, more than the library's limit of 2147483647");
    }
    return static_cast<std::int32_t>(size);
}

py::array RequireBindable(const py::object& object, const py::dtype& dtype, bool writeable, const char* what) {
    if (!py::isinstance<py::array>(object)) {
        throw WrongType(std::string(what) + " must be a numpy.ndarray of " + DtypeName(dtype) + ", got " +
                        DescribeDtype(object));
    }
    // This takes a new reference to the same ndarray, so the result shares its data with the
    // caller.
    py::array array = py::reinterpret_borrow<py::array>(object);
    const std::string name(what);
    const py::dtype got = array.dtype();
    if (got.kind() != dtype.kind() || got.itemsize() != dtype.itemsize() || !NativeByteOrder(got)) {
        throw std::invalid_argument(name + " must have dtype " + DtypeName(dtype) + ", got " + DescribeDtype(array) +
                                    " (bound arrays are never converted: convert it first)");
    }
    // The dimension test must precede the layout test, whose message reads strides(0), which a
    // 0-dimensional array does not have.
    if (array.ndim() != 1) {
        throw std::invalid_argument(name + " must be 1-dimensional, got " + std::to_string(array.ndim()) +
                                    " dimensions");
    }
    // For example, x[::2] of an int16 array has a stride of 4 bytes for elements of 2 and is
    // refused.
    if ((array.flags() & py::array::c_style) == 0) {
        throw std::invalid_argument(name + " must be C-contiguous, its stride is " + std::to_string(array.strides(0)) +
                                    " bytes for elements of " + std::to_string(array.itemsize()) +
                                    " (bound arrays are never copied: pass numpy.ascontiguousarray of it)");
    }
    if (!Aligned(array)) {
        const auto size = static_cast<std::uintptr_t>(dtype.itemsize());
        // For float64 data at address 4097 the message reports 4097 % 8 = 1 byte.
        throw std::invalid_argument(name + " must be aligned for " + DtypeName(dtype) + ", its data is " +
                                    std::to_string(reinterpret_cast<std::uintptr_t>(array.data()) % size) +
                                    " bytes past a multiple of " + std::to_string(size) +
                                    " (bound arrays are never copied: pass a copy of it)");
    }
    if (writeable && !array.writeable()) {
        throw std::invalid_argument(name + " must be writeable");
    }
    return array;
}

py::array SampleInput(const py::object& x, const char* who, bool stridedRows) {
    py::array input = py::isinstance<py::array>(x) ? py::reinterpret_borrow<py::array>(x)
                                                   : py::array(py::module_::import("numpy").attr("asarray")(x));
    const py::dtype dtype = input.dtype();
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    // Only kind and size count here, so a byte-swapped int16 passes and is converted below, while
    // a list of Python ints, which numpy makes a wider integer, is refused.
    if (!(kind == 'i' && size == 2) && kind != 'f') {
        throw WrongType(std::string(who) + ": cannot compute from dtype " + DtypeName(dtype) +
                        "; the sample types are int16 (full scale 32768), float32 and float64 (full scale "
                        "1.0). Scale other integers to full scale 1.0 first, e.g. x / 2.0**31 for int32 PCM");
    }
    // Only the step within a row is checked: float32 rows need strides(1) == 4, while strides(0)
    // may be anything, so a caller passing stridedRows must step between rows by strides(0).
    const bool rowsContiguous = stridedRows && input.ndim() == 2 && input.strides(1) == size;
    if (SampleTypeOf(input) == SampleType::Other || !Aligned(input) ||
        ((input.flags() & py::array::c_style) == 0 && !rowsContiguous)) {
        // These dtypes are native, so converting to them also swaps foreign bytes. By size,
        // float16 (2) becomes float32 and a 16-byte long double becomes float64, losing precision.
        const py::dtype target = kind == 'i' ? py::dtype::of<std::int16_t>()
                                 : size <= 4 ? py::dtype::of<float>()
                                             : py::dtype::of<double>();
        input = py::array(py::module_::import("numpy").attr("ascontiguousarray")(input, target));
    }
    return input;
}

}  // namespace QuorvanePython
