// The Python exceptions of the quorvane module, and the C++ exceptions of the library mapped to
// them (registered once, in module.cpp).
#ifndef QUORVANE_PYTHON_ERRORS_H
#define QUORVANE_PYTHON_ERRORS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace QuorvanePython {

// FFTW could not allocate what an object needs: raised as MemoryError with this message.
class OutOfMemory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The argument has a type that the call does not take: raised as TypeError with this message.
class WrongType : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Makes quorvane.DisposedError and quorvane.WisdomFileError and registers the translators.
void RegisterErrors(pybind11::module_& module);

// numpy's name of a dtype, for messages: "int16", ">i2".
std::string DtypeName(const pybind11::dtype& dtype);

// Python's repr of an object's dtype or type, for messages: "int32", "list".
std::string DescribeDtype(const pybind11::handle& object);

}  // namespace QuorvanePython

#endif
