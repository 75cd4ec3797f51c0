// File searches: FindFirstFile / FindNextFile / FindClose.
//
// The directory part of the pattern is resolved like any path; the last
// component is matched case-insensitively against the directory's entries
// with the wildcard rules of Windows: '*' matches any run of characters, '?'
// one character (none at a '.' or at the end of the name), a '.' before a
// wildcard or at the end of the pattern also matches the end of a name
// ("0000001A.*" finds "0000001A" as well as "0000001A.ppl", "*." finds
// names without a dot), and "*.*" matches every name. Entries come in a
// stable order: "." and ".." first (never in a drive's root), then by name
// without regard to case.
#include "fs/fs_private.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

namespace thalos::detail::fs {
namespace {

struct Search {
  std::string dir;                  // host directory
  std::vector<std::string> names;   // matches, in order
  size_t next = 0;
};

std::map<uintptr_t, Search>& searches() {
  static std::map<uintptr_t, Search> s;
  return s;
}

enum TokenKind : char { Literal, Star, DosStar, QuestionMark, DosDot };
struct Token {
  TokenKind kind;
  char c;
};

std::vector<Token> compile(std::string pat) {
  if (pat.size() >= 3 && pat.compare(pat.size() - 3, 3, "*.*") == 0) pat.resize(pat.size() - 2);
  std::vector<Token> t;
  for (size_t i = 0; i < pat.size(); ++i) {
    char c = pat[i];
    char next = i + 1 < pat.size() ? pat[i + 1] : 0;
    if (c == '*') t.push_back({next == '.' ? DosStar : Star, 0});
    else if (c == '?') t.push_back({QuestionMark, 0});
    else if (c == '.' && (next == 0 || next == '*' || next == '?')) t.push_back({DosDot, 0});
    else t.push_back({Literal, (char)std::tolower((unsigned char)c)});
  }
  return t;
}

struct Matcher {
  const std::vector<Token>& tok;
  const std::string& name;
  size_t lastDot;
  std::vector<signed char> memo;   // (token, position) -> -1 unknown, 0, 1

  Matcher(const std::vector<Token>& t, const std::string& n)
      : tok(t), name(n), memo((t.size() + 1) * (n.size() + 1), -1) {
    lastDot = name.find_last_of('.');
  }

  bool at(size_t ti, size_t ni) {
    signed char& m = memo[ti * (name.size() + 1) + ni];
    if (m < 0) m = compute(ti, ni) ? 1 : 0;
    return m;
  }

  bool compute(size_t ti, size_t ni) {
    if (ti == tok.size()) return ni == name.size();
    const Token& t = tok[ti];
    bool end = ni == name.size();
    switch (t.kind) {
      case Literal:
        return !end && std::tolower((unsigned char)name[ni]) == t.c && at(ti + 1, ni + 1);
      case Star:
        for (size_t k = ni; k <= name.size(); ++k)
          if (at(ti + 1, k)) return true;
        return false;
      case DosStar: {
        // Any run that stops at or before the name's last '.'.
        size_t limit = (lastDot != std::string::npos && lastDot >= ni) ? lastDot : name.size();
        for (size_t k = ni; k <= limit; ++k)
          if (at(ti + 1, k)) return true;
        return false;
      }
      case QuestionMark:
        if (end || name[ni] == '.') return at(ti + 1, ni);
        return at(ti + 1, ni + 1);
      case DosDot:
        if (end) return at(ti + 1, ni);
        return name[ni] == '.' && at(ti + 1, ni + 1);
    }
    return false;
  }
};

bool fill(const Search& s, const std::string& name, WIN32_FIND_DATA* data) {
  std::memset(data, 0, sizeof *data);
  std::string host = s.dir == "/" ? "/" + name : s.dir + "/" + name;
  struct stat st;
  if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) std::memset(&st, 0, sizeof st);
  if (S_ISDIR(st.st_mode)) {
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    data->dwFileAttributes = (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) ? FILE_ATTRIBUTE_READONLY
                                                                               : FILE_ATTRIBUTE_NORMAL;
    uint64_t size = (uint64_t)st.st_size;
    data->nFileSizeHigh = (DWORD)(size >> 32);
    data->nFileSizeLow = (DWORD)size;
  }
  data->ftCreationTime = fileTimeFrom(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  data->ftLastAccessTime = fileTimeFrom(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data->ftLastWriteTime = fileTimeFrom(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  size_t n = std::min(name.size(), sizeof data->cFileName - 1);
  std::memcpy(data->cFileName, name.data(), n);
  return true;
}

}  // namespace

bool wildcardMatch(const std::string& pattern, const std::string& name) {
  std::vector<Token> t = compile(pattern);
  Matcher m(t, name);
  return m.at(0, 0);
}

void closeAllSearches() { searches().clear(); }

}  // namespace thalos::detail::fs

using namespace thalos::detail;
using namespace thalos::detail::fs;

HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  size_t len = std::strlen(pattern);
  if (len && (pattern[len - 1] == '\\' || pattern[len - 1] == '/')) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Resolved r;
  if (!resolve(pattern, r, true)) return INVALID_HANDLE_VALUE;
  if (r.full.parts.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Search s;
  s.dir = hostDirName(r.host);
  std::string pat = hostBaseName(r.host);
  DIR* d = opendir(s.dir.c_str());
  if (!d) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  bool root = r.full.parts.size() == 1;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (wildcardMatch(pat, n)) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = compareNoCase(a, b);
    return c ? c < 0 : a < b;
  });
  if (!root) {
    if (wildcardMatch(pat, "..")) names.insert(names.begin(), "..");
    if (wildcardMatch(pat, ".")) names.insert(names.begin(), ".");
  }
  if (names.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  s.names = std::move(names);
  fill(s, s.names[0], data);
  s.next = 1;
  uintptr_t h = newHandleValue();
  searches()[h] = std::move(s);
  SetLastError(ERROR_SUCCESS);
  return (HANDLE)h;
}

BOOL FindNextFile(HANDLE search, LPWIN32_FIND_DATA data) {
  auto it = searches().find((uintptr_t)search);
  if (it == searches().end() || !data) {
    SetLastError(it == searches().end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Search& s = it->second;
  if (s.next >= s.names.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill(s, s.names[s.next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE search) {
  if (!searches().erase((uintptr_t)search)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
