#pragma once

#include <cstddef>
#include <string>

// The wisdom file operations that differ between POSIX systems (wisdom_file_posix.cpp) and
// Windows (wisdom_file_windows.cpp). Paths are UTF-8 on both. Errors are WisdomFileError naming
// `path` and saying what failed.
namespace Quorvane::Detail {

// Wisdom files hold a few lines per plan; anything this large is not one.
inline constexpr std::size_t kMaxWisdomBytes = std::size_t{64} << 20;

// Reads the whole file (at most kMaxWisdomBytes). When `missing` is not null and the file does
// not exist, sets *missing and returns "" instead of throwing.
std::string ReadWisdomFile(const std::string& path, bool* missing = nullptr);

// Replaces the file at `path` with `text` atomically: a reader sees the old file or the whole new
// one, never a part, and a failure leaves the old file as it was and no temporary file behind.
void ReplaceWisdomFile(const std::string& path, const std::string& text);

#ifdef _WIN32
// The UTF-16 form of a UTF-8 path. Throws WisdomFileError, `action` first, when `path` is not
// valid UTF-8.
std::wstring WidePath(const std::string& path, const std::string& action);
#endif

}  // namespace Quorvane::Detail
