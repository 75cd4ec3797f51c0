// Shared between the files of the file and path services only.
#pragma once

#include "fs/fs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace thalos::detail::fs {

// An absolute path in Windows terms: a drive letter and its components, or
// (drive 0) a host path from the host root.
struct WinPath {
  char drive = 0;
  std::vector<std::string> parts;
};

// "C:\a\b" (a drive root is "C:\"), or "/a/b" for a host path.
std::string winPathText(const WinPath& p);

// A path resolved for use: the host file it names and its full Windows form.
struct Resolved {
  std::string host;
  WinPath full;
};

// Resolves a Windows or host path. With wildcardLast, '*' and '?' are allowed
// in the last component (which is then not matched against the directory).
// On failure sets the last error (ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
// ERROR_FILENAME_EXCED_RANGE) and returns false.
bool resolve(const char* path, Resolved& out, bool wildcardLast = false);

// Lexically completes a path against the current directory, without touching
// the file system. Sets the last error and returns false when malformed.
bool fullPath(const char* path, WinPath& out, bool wildcardLast = false);

// The error for a host path that does not exist: ERROR_FILE_NOT_FOUND when
// its directory exists, ERROR_PATH_NOT_FOUND otherwise.
DWORD missingError(const std::string& host);

// The last component of a host path and the directory before it.
std::string hostDirName(const std::string& host);
std::string hostBaseName(const std::string& host);

// Case-insensitive (ASCII) comparison.
bool equalNoCase(const std::string& a, const std::string& b);
int compareNoCase(const std::string& a, const std::string& b);

// The program's own host path and the Windows directory (host).
const std::string& modulePathHost();
const std::string& windowsDirHost();
WinPath currentDirectory();
void setCurrentDirectoryPath(const WinPath& p);

// Closes every file handle, search and mapping (files part), and every
// search (find part).
void closeAllObjects();
void closeAllSearches();

// A fresh handle value. Values come round again only after about 134
// million handles, so a stale handle is not taken for a newer object, and
// they stay clear of the values that windows and GDI objects use.
uintptr_t newHandleValue();

// The host directory holding the system files (inside the Windows directory).
std::string systemDirHost();

// Windows wildcard matching of a name ('*', '?', case-insensitive).
bool wildcardMatch(const std::string& pattern, const std::string& name);

// FILETIME (100 ns units since 1601) from a host time.
FILETIME fileTimeFrom(long long seconds, long nanoseconds);

// Reads a host file descriptor to its end, appending to out: ERROR_SUCCESS,
// the read's error, or ERROR_NOT_ENOUGH_MEMORY once out holds more than
// limit bytes.
DWORD readToEnd(int fd, std::vector<uint8_t>& out, size_t limit);

// Copies text into a caller's buffer the Win32 way used by the directory
// queries: returns the length without the terminator when it fits, else the
// size needed with the terminator (buffer untouched).
DWORD copyOut(const std::string& text, char* buffer, DWORD size);

}  // namespace thalos::detail::fs
