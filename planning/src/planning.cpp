/*
 * Moves FFTW's wisdom between this process and files or strings, and sets the planner's time
 * limit. An import reads the whole file before giving its text to FFTW; an export copies the
 * wisdom out before touching the file. The planner lock is held around the FFTW calls but not
 * during file access, so a slow disk does not hold up planning. A thread that holds a Lock must
 * not call these functions: they take the same non-recursive lock.
 */
#include "quorvane/Planning.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "fftw_planner.h"
#include "wisdom_file.h"

namespace Quorvane::Planning {

namespace {

const char* const kSystemWisdomPath = "/etc/fftw/wisdom";

void ImportText(const std::string& path, const std::string& text) {
    // FFTW reads a C string: a NUL byte would make it read only what comes before.
    if (text.find('\0') != std::string::npos) {
        throw WisdomFileError(path, "wisdom file '" + path + "' is not FFTW wisdom (it contains a NUL byte)");
    }
    // Declared outside the block so that the lock is released before the error is built and
    // thrown.
    int imported = 0;
    {
        const Detail::PlannerLock lock;
        // FFTW restores its table when an import fails part-way, so a failure changes nothing.
        imported = fftw_import_wisdom_from_string(text.c_str());
    }
    if (imported == 0) {
        throw WisdomFileError(path, "wisdom file '" + path + "' is not FFTW wisdom of this FFTW build (" +
                                        std::to_string(text.size()) +
                                        " bytes; empty, truncated, corrupt or from another version)");
    }
}

std::string ExportText() {
    const Detail::PlannerLock lock;
    // The string is malloc'ed by FFTW and owned here, so it is freed even if the copy below
    // throws.
    const std::unique_ptr<char, void (*)(void*)> text(fftw_export_wisdom_to_string(), std::free);
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    return std::string(text.get());
}

}  // namespace

WisdomFileError::WisdomFileError(const std::string& path, const std::string& what)
    : std::runtime_error(what), path_(path) {}

WisdomFileError::~WisdomFileError() = default;

void ImportWisdom(const std::string& path) {
    ImportText(path, Detail::ReadWisdomFile(path));
}

// Returns false only when the file does not exist; one that is unreadable or not wisdom throws.
bool ImportSystemWisdom() {
    bool missing = false;
    const std::string text = Detail::ReadWisdomFile(kSystemWisdomPath, &missing);
    if (missing) {
        return false;
    }
    ImportText(kSystemWisdomPath, text);
    return true;
}

void ExportWisdom(const std::string& path) {
    if (path.empty()) {
        throw WisdomFileError(path, "cannot write wisdom file '': the name is empty");
    }
    Detail::ReplaceWisdomFile(path, ExportText());
}

std::string WisdomText() {
    return ExportText();
}

void SetTimeLimit(double seconds) {
    if (std::isnan(seconds)) {
        throw std::invalid_argument("Planning::SetTimeLimit: the time limit must be a number of seconds, got NaN");
    }
    // Negative and infinite values mean no limit: -1 becomes FFTW_NO_TIMELIMIT, while 0 and 2.5
    // pass unchanged.
    const double limit = seconds < 0.0 || std::isinf(seconds) ? FFTW_NO_TIMELIMIT : seconds;
    const Detail::PlannerLock lock;
    Detail::SetPlannerTimeLimit(limit);
}

void ClearTimeLimit() noexcept {
    const Detail::PlannerLock lock;
    Detail::SetPlannerTimeLimit(FFTW_NO_TIMELIMIT);
}

Lock::Lock() {
    Detail::LockPlanner();
}

Lock::~Lock() {
    Detail::UnlockPlanner();
}

}  // namespace Quorvane::Planning
