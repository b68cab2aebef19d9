// The planning controls: FFTW's wisdom files and the planning time limit, for the whole process.
#include "quorvane/Planning.h"

#include <pybind11/pybind11.h>

#include <string>

#include "module.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

// A str, bytes or os.PathLike path as the bytes the file system takes; ValueError, as Python's
// open() raises, for a NUL inside it, which would cut the path short.
std::string FileSystemPath(const py::object& path) {
    std::string bytes = py::bytes(py::module_::import("os").attr("fsencode")(path));
    if (bytes.find('\0') != std::string::npos) {
        throw std::invalid_argument("embedded null byte in the wisdom path " + std::string(py::repr(path)));
    }
    return bytes;
}

}  // namespace

void BindPlanning(py::module_& module) {
    // Each waits, without the GIL, while another thread of the process plans.
    module.def(
        "import_wisdom",
        [](const py::object& path) {
            const std::string file = FileSystemPath(path);
            py::gil_scoped_release unlocked;
            Quorvane::Planning::ImportWisdom(file);
        },
        py::arg("path"), R"doc(
Adds the FFTW wisdom in the file at path to this process's: constructing an FFTCalculator or
RealSpectrum of an N planned before then measures nothing. Raises WisdomFileError (an OSError)
for a missing, unreadable, corrupt or foreign file, leaving the process's wisdom as it was.)doc");
    module.def(
        "import_system_wisdom",
        [] {
            py::gil_scoped_release unlocked;
            return Quorvane::Planning::ImportSystemWisdom();
        },
        R"doc(
Reads FFTW's system-wide wisdom, /etc/fftw/wisdom. Returns False, changing nothing, when there is
none; raises WisdomFileError when it is there but unusable.)doc");
    module.def(
        "export_wisdom",
        [](const py::object& path) {
            const std::string file = FileSystemPath(path);
            py::gil_scoped_release unlocked;
            Quorvane::Planning::ExportWisdom(file);
        },
        py::arg("path"), R"doc(
Writes all of this process's wisdom to path, atomically (a new file in the same directory,
flushed, renamed over path). A replaced file keeps its mode; a new one gets 0644 less the umask.
Raises WisdomFileError, leaving path as it was, when the
directory is missing or not writable or the disk is full, and before writing anything when path
(or what its links name) exists and is not a regular file: a directory, a device node such as
/dev/null, a FIFO or a socket.)doc");
    module.def(
        "set_planning_time_limit",
        [](double seconds) {
            py::gil_scoped_release unlocked;
            Quorvane::Planning::SetTimeLimit(seconds);
        },
        py::arg("seconds"), R"doc(
Limits the measuring of each plan made from now on to about seconds (FFTW keeps the best plan
found by then); 0 keeps FFTW's quickest estimate; a negative value or math.inf removes the limit.
NaN raises ValueError and changes nothing.)doc");
    module.def(
        "clear_planning_time_limit",
        [] {
            py::gil_scoped_release unlocked;
            Quorvane::Planning::ClearTimeLimit();
        },
        "Removes the planning time limit: plans measure until FFTW_MEASURE is done (the default).");
}

}  // namespace QuorvanePython
