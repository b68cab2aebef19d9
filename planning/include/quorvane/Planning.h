// Quorvane::Planning: how the library's FFTW plans are made, for every calculator in the process.
//
// By default nothing here is in effect: every plan is made with FFTW_MEASURE, which times
// candidate algorithms in each new process (from microseconds to minutes, depending on N), and
// no file is read or written. Two things shorten that:
//
//  - Wisdom: FFTW's record of the plans it has measured. ExportWisdom() saves what this process
//    has learned; ImportWisdom() in a later process makes constructing a calculator of an N
//    planned before take no measuring at all. FFTW's system-wide wisdom (/etc/fftw/wisdom) is
//    read only when ImportSystemWisdom() is called.
//  - A time limit: SetTimeLimit(s) makes each plan stop measuring after about s seconds and keep
//    the best plan found so far (FFTW's fftw_set_timelimit; FFTW checks the clock between
//    candidates, so one plan can overrun by the time of one measurement).
//
// Wisdom is only as good as the machine it was measured on: import files made on this machine.
//
// Every function here takes the library's FFTW lock, so it may be called on any thread, at any
// time, also while other threads construct or release calculators; it waits while another thread
// plans.
//
// FFTW itself may not run its planner, plan destruction, allocator or wisdom functions on two
// threads at once, and it aborts the process when its planner runs out of memory. Code in the
// same process that calls those FFTW functions directly must hold a Planning::Lock around them,
// so that they never overlap with calculators being constructed or released.
#ifndef QUORVANE_PLANNING_H
#define QUORVANE_PLANNING_H

#include <stdexcept>
#include <string>

#include "quorvane/export.h"

namespace Quorvane::Planning {

// A wisdom file that cannot be read (missing, unreadable, not FFTW wisdom, truncated, from
// another FFTW build) or written. what() names the file and says what was wrong.
class QUORVANE_API WisdomFileError : public std::runtime_error {
public:
    WisdomFileError(const std::string& path, const std::string& what);
    ~WisdomFileError() override;

    const std::string& Path() const noexcept { return path_; }

private:
    std::string path_;
};

// Adds the wisdom in the file at `path` to this process's. On any failure it throws
// WisdomFileError and FFTW's wisdom is exactly as it was before the call.
QUORVANE_API void ImportWisdom(const std::string& path);

// Reads FFTW's system-wide wisdom file, /etc/fftw/wisdom, as ImportWisdom() would. Returns false,
// changing nothing, when there is no such file; throws WisdomFileError when it is there but
// unusable.
QUORVANE_API bool ImportSystemWisdom();

// Writes all of this process's wisdom to `path`, replacing the file atomically: the text goes to
// a new file in the same directory, is flushed to the disk and then renamed over `path`, so
// readers, a crash or another process exporting at the same moment never see a truncated or
// mixed file (the last rename wins). Where `path` is a symbolic link (or a chain of them), the
// file it names is replaced and the link stays; a dangling link gets the file it names created.
// A replaced file keeps its mode, and its owner and group where the process may set them (as
// root); a new file gets mode 0644 less the umask. Throws WisdomFileError, leaving `path` as it
// was, when the directory is missing or not writable, the disk is full, or the links loop; and,
// before anything is written, when `path` (or what its links name) exists and is not a regular
// file: a directory, a device node, a FIFO or a socket (a rename would put a regular file in its
// place: as root, an export to /dev/null would replace the system's /dev/null).
// On Windows the path is UTF-8 and the new file is moved over `path` with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) after FlushFileBuffers: a symbolic link
// there is replaced itself, not followed, and the file gets the access control list the directory
// gives new files (Windows has no mode bits to keep); a directory, a device (NUL, CON, COM1,
// \\.\ names) and a named pipe are refused as on POSIX systems.
QUORVANE_API void ExportWisdom(const std::string& path);

// All of this process's wisdom, as the text ExportWisdom() would write: for telling whether
// planning added to what was imported (compare the text before and after). Throws std::bad_alloc.
QUORVANE_API std::string WisdomText();

// Limits the measuring of each plan made from now on to about `seconds`; 0 makes FFTW keep its
// quickest estimate. A negative value or +infinity removes the limit. NaN throws
// std::invalid_argument and changes nothing.
QUORVANE_API void SetTimeLimit(double seconds);

// Removes the limit: plans measure until FFTW_MEASURE is done (the default).
QUORVANE_API void ClearTimeLimit() noexcept;

// Holds the library's FFTW lock for its lifetime, for code that calls FFTW's planner, plan
// destruction, allocator or wisdom functions directly. While one is held, this thread must not
// construct or release a calculator or call the functions above (the lock is not recursive), and
// other threads' constructions wait; releases on other threads never wait (they are finished when
// the lock is let go). This thread may fork() while holding it: in the child the same thread
// still holds it, and lets go of it when its Lock is destroyed, as in the parent. (A fork() on
// any other thread waits until the lock is free, so that the child's FFTW is consistent.)
class QUORVANE_API Lock {
public:
    Lock();
    ~Lock();

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock(Lock&&) = delete;
    Lock& operator=(Lock&&) = delete;
};

}  // namespace Quorvane::Planning

#endif
