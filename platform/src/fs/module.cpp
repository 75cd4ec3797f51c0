// The program as a module: its instance handle and file name, string tables
// declared in code, and the library calls (no foreign code is ever loaded).
#include "fs/fs_private.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// The instance handle of the program: the usual load address of a program.
HINSTANCE const kInstance = (HINSTANCE)(uintptr_t)0x00400000;

std::map<UINT, std::string>& strings() {
  static std::map<UINT, std::string> s;
  return s;
}

// The program's file name without directory, to answer GetModuleHandle by name.
std::string moduleBaseName() {
  std::string p = thalos::detail::fs::modulePathHost();
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

using namespace thalos::detail;

HMODULE GetModuleHandle(LPCSTR name) {
  if (!name) return kInstance;
  std::string n = name;
  size_t s = n.find_last_of("\\/:");
  if (s != std::string::npos) n = n.substr(s + 1);
  std::string base = moduleBaseName();
  size_t dot = base.find_last_of('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  if (fs::equalNoCase(n, base) || (dot == std::string::npos && fs::equalNoCase(n, base + ".EXE")) ||
      (n.find('.') == std::string::npos && fs::equalNoCase(n, stem)))
    return kInstance;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  if (module && module != kInstance) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path = toWindowsPath(fs::modulePathHost());
  if (path.size() < size) {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return (DWORD)path.size();
  }
  // Cut to the buffer and terminated; the result is the buffer's size.
  std::memcpy(buffer, path.data(), size - 1);
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

HMODULE LoadLibrary(LPCSTR) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == kInstance) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void RegisterStringTable(const StringTableEntry* entries, size_t count) {
  if (!entries) return;
  for (size_t i = 0; i < count; ++i) strings()[entries[i].id] = entries[i].text ? entries[i].text : "";
}

int LoadString(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto it = strings().find(id);
  if (it == strings().end()) {
    buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::string& s = it->second;
  size_t n = std::min(s.size(), (size_t)bufferMax - 1);
  // Never cut a UTF-8 sequence in two.
  if (n < s.size())
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return (int)n;
}

BOOL VirtualProtect(LPVOID address, size_t, DWORD, DWORD* oldProtect) {
  // Code is never patched at run time, so there is nothing to change; the
  // caller learns that the pages allow everything.
  if (!address || !oldProtect) {
    SetLastError(address ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  *oldProtect = PAGE_EXECUTE_READWRITE;
  return TRUE;
}
