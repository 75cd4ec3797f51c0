// libFuzzer target: private profile files with arbitrary contents.
//
// The input is written to a profile in the layer's Windows directory, then
// read every way a program reads one: the section list, each section's key
// list, each key as a string (into buffers of several sizes, checked for
// overruns and termination) and as a number, and lookups of names that are
// not there. Inputs whose first byte has its low three bits clear also write
// a key and delete one, and read the result back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "platform/win32.h"

namespace {

const char kFile[] = "FUZZ.INI";

// The 0-separated names of a list answer.
std::vector<std::string> names(const std::vector<char>& buffer, DWORD n) {
  std::vector<std::string> out;
  for (DWORD i = 0; i < n;) {
    std::string s(buffer.data() + i);
    i += DWORD(s.size()) + 1;
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// GetPrivateProfileString into a buffer of `size` bytes with guard bytes
// behind it; aborts when it writes past them or leaves no terminator.
DWORD read(const char* section, const char* key, std::vector<char>& buffer, DWORD size) {
  buffer.assign(size_t(size) + 16, '\x7F');
  DWORD n = GetPrivateProfileString(section, key, "dflt", buffer.data(), size, kFile);
  for (size_t i = size; i < buffer.size(); ++i)
    if (buffer[i] != '\x7F') std::abort();
  if (n >= size || buffer[n] != '\0') std::abort();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    thalos::harness::reset();
    return true;
  }();
  (void)ready;
  const std::string path = thalos::harness::windowsDirectory() + "/" + kFile;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<char> buffer;
  const DWORD big = 1 << 16;
  DWORD n = read(nullptr, nullptr, buffer, big);
  const std::vector<std::string> sections = names(buffer, n);
  for (DWORD small : {1u, 2u, 3u, 7u}) read(nullptr, nullptr, buffer, small);
  size_t keysSeen = 0;
  for (const std::string& s : sections) {
    n = read(s.c_str(), nullptr, buffer, big);
    const std::vector<std::string> keys = names(buffer, n);
    read(s.c_str(), nullptr, buffer, 5);
    for (const std::string& k : keys) {
      if (++keysSeen > 256) break;
      read(s.c_str(), k.c_str(), buffer, big);
      read(s.c_str(), k.c_str(), buffer, 1);
      read(s.c_str(), k.c_str(), buffer, 4);
      GetPrivateProfileInt(s.c_str(), k.c_str(), -1, kFile);
    }
    read(s.c_str(), "no such key", buffer, 16);
  }
  read("no such section", "k", buffer, 16);
  GetPrivateProfileInt("", "", 7, kFile);

  if (size > 0 && (data[0] & 7) == 0) {
    // Names are trimmed when the file is read: a name with blanks at its
    // ends is not one that reads back.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string sec = "New";
    if (!sections.empty() && !blank(sections[0].front()) && !blank(sections[0].back())) sec = sections[0];
    WritePrivateProfileString(sec.c_str(), "FuzzKey", "value", kFile);
    if (read(sec.c_str(), "FuzzKey", buffer, big) != 5) std::abort();
    WritePrivateProfileString(sec.c_str(), "FuzzKey", nullptr, kFile);
    read(sec.c_str(), nullptr, buffer, big);
    WritePrivateProfileString(sec.c_str(), nullptr, nullptr, kFile);
    read(nullptr, nullptr, buffer, big);
  }
  return 0;
}
