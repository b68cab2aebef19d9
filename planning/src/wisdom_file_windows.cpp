// Wisdom files on Windows. Paths are UTF-8, converted to UTF-16 for the wide-character calls, so
// every name the file system allows works whatever the process's ANSI code page. A file is
// replaced as on POSIX systems: a new file beside it, flushed to the disk, then moved over it in
// one step. Windows has no symbolic links in the POSIX sense that matter here and no mode bits:
// MoveFileExW replaces a link itself rather than what it names, and the new file gets the
// directory's inherited access control list, as any new file there would.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "file_descriptor.h"
#include "quorvane/Planning.h"
#include "wisdom_file.h"

namespace Quorvane::Detail {

namespace {

std::string ErrnoText(int error) {
    char buffer[256] = {};
    return strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : "unknown error";
}

// Windows' own text for a GetLastError() code, in UTF-8, without its closing line break.
std::string SystemErrorText(DWORD error) {
    wchar_t* wide = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (length != 0 && wide != nullptr) {
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0) {
            ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
        }
    }
    ::LocalFree(wide);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "Windows error " + std::to_string(error) : text;
}

// Removes the temporary file unless it has been moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::_wunlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void Keep() noexcept { path_.clear(); }

private:
    std::wstring path_;
};

// Either separator ends a directory on Windows.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Refuses a target that is there and is not a file on a disk: a directory, a device (NUL, CON,
// COM1, \\.\ names) or a named pipe. Moving a file over such a name fails or, for a device name,
// writes to the device; either way the caller gets a clear error and the target stays as it was.
// Names in the pipe namespace are refused by their form, without opening them (opening a pipe
// connects to its server).
void RefuseIfNotAFile(const std::string& path, const std::wstring& target, const std::string& cannotWrite) {
    std::wstring lower(target);
    std::replace(lower.begin(), lower.end(), L'/', L'\\');
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
    if (lower.rfind(L"\\\\.\\pipe\\", 0) == 0 || lower.rfind(L"\\\\?\\pipe\\", 0) == 0) {
        throw Planning::WisdomFileError(path,
                                        cannotWrite + ": it is a named pipe, not a regular file; nothing was written");
    }
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw Planning::WisdomFileError(path,
                                        cannotWrite + ": it is a directory, not a regular file; nothing was written");
    }
    // No access asked: only the kind of the object is read, nothing of its contents.
    const HANDLE handle =
        ::CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;  // nothing there (a new file), or nothing this process may look at: the move decides
    }
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    if (type == FILE_TYPE_CHAR) {
        throw Planning::WisdomFileError(path,
                                        cannotWrite + ": it is a device, not a regular file; nothing was written");
    }
    if (type == FILE_TYPE_PIPE) {
        throw Planning::WisdomFileError(path, cannotWrite + ": it is a pipe, not a regular file; nothing was written");
    }
}

}  // namespace

std::wstring WidePath(const std::string& path, const std::string& action) {
    if (path.size() > static_cast<std::size_t>(INT_MAX)) {
        throw Planning::WisdomFileError(path, action + ": the name is " + std::to_string(path.size()) + " bytes long");
    }
    const int size = static_cast<int>(path.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (length <= 0 && size > 0) {
        throw Planning::WisdomFileError(path, action + ": the name is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), length);
    return wide;
}

std::string ReadWisdomFile(const std::string& path, bool* missing) {
    const std::wstring wide = WidePath(path, "cannot open wisdom file '" + path + "'");
    const FileDescriptor file(::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (file.Get() < 0) {
        const int error = errno;
        if (missing != nullptr && error == ENOENT) {
            *missing = true;
            return {};
        }
        throw Planning::WisdomFileError(path, "cannot open wisdom file '" + path + "': " + ErrnoText(error));
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const int got = ::_read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            throw Planning::WisdomFileError(path, "cannot read wisdom file '" + path + "': " + ErrnoText(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxWisdomBytes) {
            throw Planning::WisdomFileError(path, "wisdom file '" + path + "' is larger than " +
                                                      std::to_string(kMaxWisdomBytes) + " bytes: not FFTW wisdom");
        }
    }
    return text;
}

void ReplaceWisdomFile(const std::string& path, const std::string& text) {
    const std::string cannotWrite = "cannot write wisdom file '" + path + "'";
    const std::wstring target = WidePath(path, cannotWrite);
    RefuseIfNotAFile(path, target, cannotWrite);

    // A name beside the target no other export uses at the same time.
    static std::atomic<unsigned> exports{0};
    std::wstring temporaryName;
    int fd = -1;
    for (;;) {
        temporaryName =
            target + L".tmp." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(exports++);
        fd = ::_wopen(temporaryName.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            break;
        }
        if (errno != EEXIST) {
            throw Planning::WisdomFileError(
                path, cannotWrite + ": cannot create a file in '" + DirectoryOf(path) + "': " + ErrnoText(errno));
        }
        // Left over from a process with this id that ended before its move: try the next name.
    }
    FileDescriptor file(fd);
    TemporaryFile temporary(temporaryName);

    std::size_t written = 0;
    while (written < text.size()) {
        // _write takes an unsigned int count: write in pieces no larger than INT_MAX.
        const std::size_t piece = std::min<std::size_t>(text.size() - written, INT_MAX);
        const int put = ::_write(file.Get(), text.data() + written, static_cast<unsigned>(piece));
        if (put < 0) {
            throw Planning::WisdomFileError(path, cannotWrite + ": " + ErrnoText(errno));
        }
        written += static_cast<std::size_t>(put);
    }
    // _commit is FlushFileBuffers on the file's handle.
    if (::_commit(file.Get()) != 0 || file.Close() != 0) {
        throw Planning::WisdomFileError(path, cannotWrite + ": " + ErrnoText(errno));
    }
    // WRITE_THROUGH: returns once the move is on the disk, as the POSIX side's fsync of the directory.
    if (::MoveFileExW(temporaryName.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        throw Planning::WisdomFileError(
            path, "cannot replace wisdom file '" + path + "': " + SystemErrorText(::GetLastError()));
    }
    temporary.Keep();
}

}  // namespace Quorvane::Detail
