// File and path services that the other parts of the system layer use.
// Nothing outside platform/ includes this file.
#pragma once

#include "internal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace thalos::detail {

// Reads a whole regular file named by a Windows or host path. False (with
// the last error set) when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);

// The Windows form of a host path ("C:\..." when a drive's directory holds
// it, "Z:\..." through the host root otherwise). A relative host path is
// taken from the process's working directory. When no drive reaches the
// path, the normalised host path itself is returned (it resolves as it is).
std::string toWindowsPath(const std::string& hostPath);

// The Windows directory as a host path (created when missing).
std::string windowsDirectoryHost();

// The Win32 error for an errno value (the general mapping; some calls map
// ENOSPC differently).
DWORD win32ErrorFromErrno(int err);

}  // namespace thalos::detail
