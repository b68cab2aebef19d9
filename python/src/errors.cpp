/*
 * Turns C++ exceptions that leave a bound function into Python ones, and words dtypes for error
 * messages. RegisterErrors creates the module's own exception classes and installs one translator,
 * which rethrows what it is given and lets the catch clauses choose the Python type. An exception
 * that no clause matches leaves the translator again, and pybind11 offers it to those registered
 * earlier.
 */
#include "errors.h"

#include <pybind11/numpy.h>

#include <new>

#include "quorvane/Planning.h"
#include "quorvane/runtime/errors.h"

namespace py = pybind11;

namespace QuorvanePython {

void RegisterErrors(py::module_& module) {
    // A subclass of ValueError, as the error of an operation on a closed file is: code that
    // catches ValueError for "this object cannot do that now" keeps working.
    static py::exception<Quorvane::Runtime::ObjectDisposedException> disposedError(module, "DisposedError",
                                                                                   PyExc_ValueError);
    static py::exception<Quorvane::Planning::WisdomFileError> wisdomFileError(module, "WisdomFileError", PyExc_OSError);
    disposedError.doc() = "An object was used after dispose() or release(); a subclass of ValueError.";
    wisdomFileError.doc() = "A wisdom file could not be read or written; path names it. A subclass of OSError.";

    // Captures nothing, because pybind11 takes a plain function pointer here; the two exception
    // objects are static so that the lambda can still reach them.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const Quorvane::Runtime::ObjectDisposedException& e) {
            PyErr_SetString(disposedError.ptr(), e.what());
        } catch (const Quorvane::Planning::WisdomFileError& e) {
            // The instance is built by hand, since PyErr_SetString offers no way to attach the
            // path attribute.
            py::object error = py::reinterpret_borrow<py::object>(wisdomFileError.ptr())(e.what());
            error.attr("path") = py::str(e.Path());
            PyErr_SetObject(wisdomFileError.ptr(), error.ptr());
        } catch (const Quorvane::Runtime::IndexOutOfRangeException& e) {
            PyErr_SetString(PyExc_IndexError, e.what());
        } catch (const WrongType& e) {
            // Must stay ahead of the std::invalid_argument clause: WrongType derives from it and
            // would otherwise surface as ValueError.
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const std::invalid_argument& e) {  // InvalidLengthException among them
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const OutOfMemory& e) {
            // OutOfMemory is a runtime_error, not a bad_alloc, so it needs its own clause, which
            // keeps its message.
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "out of memory");
        }
    });
}

std::string DtypeName(const py::dtype& dtype) {
    return py::str(py::handle(dtype.ptr()));
}

std::string DescribeDtype(const py::handle& object) {
    if (py::isinstance<py::array>(object)) {
        return DtypeName(py::reinterpret_borrow<py::array>(object).dtype());
    }
    return py::str(py::type::handle_of(object).attr("__name__"));
}

}  // namespace QuorvanePython
