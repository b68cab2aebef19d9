// Integer arguments as Python code passes them: an int, or any object with __index__, but not a
// bool, which pybind11's integer conversion would take as 0 or 1 (True as a length is a mistake,
// not a length of 1). Signatures show it as int.
#ifndef QUORVANE_PYTHON_ARGUMENTS_H
#define QUORVANE_PYTHON_ARGUMENTS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "errors.h"

namespace QuorvanePython {

struct IntArgument {
    std::int64_t value = 0;
    bool isBool = false;
};

// The argument's value; TypeError naming `who` and `name` for a bool.
inline std::int64_t IntValue(const IntArgument& argument, const char* who, const char* name) {
    if (argument.isBool) {
        throw WrongType(std::string(who) + ": " + name + " must be an int, got bool");
    }
    return argument.value;
}

}  // namespace QuorvanePython

namespace pybind11::detail {

template <>
struct type_caster<QuorvanePython::IntArgument> {
    PYBIND11_TYPE_CASTER(QuorvanePython::IntArgument, const_name("int"));

    bool load(handle source, bool convert) {
        if (PyBool_Check(source.ptr())) {
            value.isBool = true;  // refused by IntValue(), with the argument's name
            value.value = source.ptr() == Py_True ? 1 : 0;
            return true;
        }
        type_caster<std::int64_t> integer;
        if (!integer.load(source, convert)) {
            return false;
        }
        value.value = static_cast<std::int64_t>(integer);
        value.isBool = false;
        return true;
    }
};

}  // namespace pybind11::detail

#endif
