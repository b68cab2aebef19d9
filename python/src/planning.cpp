// The planning controls: FFTW's wisdom files and the planning time limit, for the whole process.
#include "quorvane/Planning.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "arguments.h"
#include "module.h"
#include "quorvane/PlanCache.h"

namespace py = pybind11;

namespace QuorvanePython {

namespace {

// A str, bytes or os.PathLike path as the bytes the file system takes; ValueError, as Python's
// open() raises, for a NUL inside it, which would cut the path short.
std::string FileSystemPath(const py::object& path) {
    // os.fsencode runs Python code (an os.PathLike's __fspath__ among it), so the GIL must be held
    // here; callers therefore convert the path before they release it. A path of another type,
    // None included, raises TypeError in that call, which passes through as a Python exception.
    std::string bytes = py::bytes(py::module_::import("os").attr("fsencode")(path));
    // The std::string carries its own length, so the search covers the bytes after a NUL too:
    // b"a\0b" arrives as three bytes and is refused for the one at index 1.
    if (bytes.find('\0') != std::string::npos) {
        // The message quotes the repr of the caller's object, not the bytes, so the NUL shows as
        // an escape. pybind11 turns std::invalid_argument into ValueError.
        throw std::invalid_argument("embedded null byte in the wisdom path " + std::string(py::repr(path)));
    }
    return bytes;
}

// The cache file named by path, or the per-user one for None; WisdomFileError (with an empty
// path) for an empty path, refused before anything is made (the merge's lock file would be
// ".lock" in the working directory), and for None when neither XDG_CACHE_HOME nor a home
// directory gives one.
std::string CacheFilePath(const py::object& path) {
    // Only None selects the per-user file. An empty str is not None, so it reaches the check below
    // and is refused instead of silently meaning the default.
    if (!path.is_none()) {
        std::string file = FileSystemPath(path);
        // FileSystemPath() lets an empty path through, so the refusal has to be made here, for the
        // functions that take a cache path.
        if (file.empty()) {
            throw Quorvane::Planning::WisdomFileError("", "the plan cache path is empty");
        }
        return file;
    }
    // Declared outside the block so that the result outlives the unlocked scope. The GIL is back
    // at the closing brace, also when the call throws; callers rely on that, since they go on to
    // release it themselves, which requires holding it.
    std::string file;
    {
        py::gil_scoped_release unlocked;  // the home may come from the password database
        file = Quorvane::Planning::DefaultCachePath();
    }
    // The library reports "no per-user path" as an empty string, not as an exception; here it
    // becomes an error because the caller needs a file to work on.
    if (file.empty()) {
        throw Quorvane::Planning::WisdomFileError(
            "", "no plan cache path: XDG_CACHE_HOME is not an absolute path and there is no home directory");
    }
    return file;
}

}  // namespace

// The bound functions share one order: arguments become plain C++ values while the GIL is held,
// then the GIL is released for the library call, and the guard's destructor takes it back before
// pybind11 converts the result or translates an exception. Code added after a release must not
// touch a Python object, the `path` argument included.
void BindPlanning(py::module_& module) {
    // Each waits, without the GIL, while another thread of the process plans.
    module.def(
        "import_wisdom",
        [](const py::object& path) {
            // Not CacheFilePath(): here None is a TypeError, not the per-user cache, and an empty
            // path goes on to the library.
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
            // The bool is computed before the guard is destroyed and becomes a Python object only
            // after the lambda has returned, with the GIL held again.
            return Quorvane::Planning::ImportSystemWisdom();
        },
        R"doc(
Reads FFTW's system-wide wisdom, /etc/fftw/wisdom. Returns False, changing nothing, when there is
none; raises WisdomFileError when it is there but unusable.)doc");
    module.def(
        "export_wisdom",
        [](const py::object& path) {
            // A copy of the path's bytes, so the export needs nothing from the Python object once
            // the GIL is released.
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
    // The persistent plan cache: named for what it holds (plans) and after the library's
    // LoadCache/MergeIntoCache, verb first as import_wisdom/export_wisdom are; "merge", not
    // "export", because the file keeps what other processes wrote into it.
    module.def(
        "plan_cache_path",
        []() -> std::optional<std::string> {
            std::string file;
            {
                py::gil_scoped_release unlocked;
                file = Quorvane::Planning::DefaultCachePath();
            }
            // Having no per-user path is an answer here, not an error as in CacheFilePath(): the
            // empty string becomes nullopt, which pybind11/stl.h hands to Python as None.
            if (file.empty()) {
                return std::nullopt;
            }
            return file;
        },
        R"doc(
The per-user plan cache file: $XDG_CACHE_HOME/quorvane/wisdom when XDG_CACHE_HOME is an absolute
path (a relative one is ignored, as the XDG base directory rules say), else
~/.cache/quorvane/wisdom; None when there is no home directory either. The same file the C++, C
and .NET interfaces and quorvane-spectrum use.)doc");
    module.def(
        "load_plan_cache",
        [](const py::object& path) {
            // Resolved once, so the directory prepared and the file loaded belong to the same path
            // even if the environment changes in between. A refused path throws here, before any
            // directory is made.
            const std::string file = CacheFilePath(path);
            py::gil_scoped_release unlocked;
            // Comes before the load so that, even when there is no cache file yet and the result
            // is False, the directory is there for a later merge_into_plan_cache.
            Quorvane::Planning::PrepareCacheDirectory(file);
            return Quorvane::Planning::LoadCache(file);
        },
        py::arg("path") = py::none(), R"doc(
Imports the plan cache at path (plan_cache_path() for None) into this process's wisdom, as
import_wisdom does, first creating the file's directory and the one above it when they are missing
(mode 0700; never a directory higher up). Returns False, changing nothing, when there is no cache
file yet. Raises WisdomFileError (an OSError; .path names the file) when the directories cannot be
made or the file is unreadable, not wisdom, or a directory, leaving the process's wisdom as it
was; ValueError for a NUL inside path. An empty path, or None with no per-user path, raises
WisdomFileError with .path == "".)doc");
    module.def(
        "merge_into_plan_cache",
        [](const py::object& path) {
            // None resolves as in load_plan_cache, so the two meet in the same file; unlike there,
            // no directory is prepared.
            const std::string file = CacheFilePath(path);
            py::gil_scoped_release unlocked;  // waits while another process merges
            Quorvane::Planning::MergeIntoCache(file);
        },
        py::arg("path") = py::none(), R"doc(
Writes this process's wisdom into the plan cache at path (plan_cache_path() for None), merged with
what the file holds by then, under an exclusive lock on path + ".lock": processes merging at once
lose none of each other's plans, and the file is replaced atomically (a reader sees the old or the
whole new one). A file there that is not wisdom is replaced. Raises WisdomFileError, leaving the
file as it was, when the lock file or the cache cannot be written (a missing directory: call
load_plan_cache first, which makes it; a directory at path; an empty path, or None with no
per-user path, with .path == ""); ValueError for a NUL inside path.)doc");
    module.def(
        "measure_into_plan_cache_detached",
        [](const py::object& path, IntArgument argument) {
            // The path is checked before n, so a call with both an empty path and n = 0 raises
            // WisdomFileError, not ValueError.
            const std::string file = CacheFilePath(path);
            // Kept in 64 bits until the range check: 2147483648 is still itself there and is
            // refused, where narrowing first would make it negative and the message would show the
            // wrong number.
            const std::int64_t n = IntValue(argument, "measure_into_plan_cache_detached", "n");
            if (n < 1 || n > std::numeric_limits<std::int32_t>::max()) {
                throw std::invalid_argument("measure_into_plan_cache_detached: n must be from 1 to 2147483647, got " +
                                            std::to_string(n));
            }
            py::gil_scoped_release unlocked;  // forks under the planner lock, waiting while another thread plans
            // The cast loses nothing, as n is within 1 to 2147483647 by now.
            return Quorvane::Planning::MeasureIntoCacheDetached(file, static_cast<std::int32_t>(n));
        },
        py::arg("path"), py::arg("n"), R"doc(
Measures the plan for blocks of n samples (the plan of every RealSpectrum, FFTCalculator and
SpectrumAnalyser of n, whatever the window) and merges it into the plan cache at path
(plan_cache_path() for None), in a detached process, so that later processes loading the cache
start with n measured. Returns once that process has started (a few milliseconds), never waiting
for the measurement, which runs under this process's planning time limit.

Returns True when a measuring process started; False, starting nothing, when another process is
measuring n for this cache (it holds the claim on path + ".measuring"), the cache's directory is
missing (load_plan_cache makes it) or path is a directory, the process could not be started, and
always on Windows. The process holds none of this process's files, pipes or sockets, runs at
nice 19 and SCHED_IDLE, and appends a line naming n and the cache to path + ".log" when it fails.
It is forked by the library with the GIL released and runs no Python code.

Raises ValueError for n < 1 (or above 2147483647) and for a NUL inside path, TypeError for a bool
n, and WisdomFileError with .path == "" for an empty path, or None with no per-user path.)doc");
    module.def(
        "set_planning_time_limit",
        [](double seconds) {
            // Even this short call can wait for a plan being made; holding the GIL meanwhile would
            // stop every Python thread.
            py::gil_scoped_release unlocked;
            // Passed on unchecked: the meaning of 0 and of negative values, and the refusal of
            // NaN, are the library's.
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
            // Not the same as a limit of 0, which is the tightest one and leaves only the
            // estimate.
            Quorvane::Planning::ClearTimeLimit();
        },
        "Removes the planning time limit: plans measure until FFTW_MEASURE is done (the default).");
}

}  // namespace QuorvanePython
