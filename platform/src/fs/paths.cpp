// Windows paths on a host file system.
//
// A Windows path names a host file: '\' and '/' both separate components,
// drive letters map to host directories (THALOS_DRIVE_<L>; C: defaults to
// $XDG_DATA_HOME/thalos/drive_c, Z: to the host root), and each component is
// matched case-insensitively against what exists, the exact spelling first.
// Components that do not exist yet keep the case they were given, so new
// files are created as named. A path that starts with '/' is a host path.
//
// The layer keeps its own current directory (a Windows path); the process's
// working directory is only its starting value.
#include "fs/fs_private.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thalos::detail::fs {
namespace {

// Both limits count bytes, so a name in UTF-8 reaches them with fewer characters.
constexpr size_t kMaxComponent = 255;
constexpr size_t kMaxHostPath = 4095;

// The one path state of the process. Outside resetFiles it is reached through state(), which fills
// in the defaults on first use.
struct PathState {
  bool initialised = false;
  std::string windowsDir;       // host, absolute
  bool windowsDirMade = false;
  std::string systemDir;        // host, found or made on first use
  std::string modulePath;       // host
  WinPath current;
};

// Hands out the state without initialising it, so that resetFiles can run initDefaults again
// itself. Other code uses state().
PathState& rawState() {
  static PathState s;
  return s;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// Empty components are dropped, so doubled and trailing separators vanish: "a//b\" gives {a, b},
// and a bare root gives an empty list.
std::vector<std::string> splitHost(const std::string& p) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : p) {
    if (isSep(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string processCwd() {
  std::vector<char> buf(PATH_MAX + 1);
  if (getcwd(buf.data(), buf.size())) return buf.data();
  // getcwd fails, for example, when the working directory has been removed. The root then stands
  // in, so that callers still have an absolute path to build on.
  return "/";
}

// Absolute, lexically normalised host path ('/' only; "." and ".." folded).
std::string normaliseHost(const std::string& p) {
  // The folding works on text alone and follows no symbolic links: "/a/./b/../c" becomes "/a/c"
  // whatever b is. A ".." at the root has nothing to remove and is ignored.
  std::string abs = (!p.empty() && p[0] == '/') ? p : processCwd() + "/" + p;
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&]() {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(cur);
    }
    cur.clear();
  };
  for (char c : abs) {
    if (c == '/') flush();
    else cur += c;
  }
  // The last component has no separator after it, so it needs its own flush.
  flush();
  std::string r;
  for (auto& s : out) r += "/" + s;
  return r.empty() ? "/" : r;
}

std::string joinHost(const std::string& base, const std::string& name) {
  if (base.empty() || base.back() == '/') return base + name;
  return base + "/" + name;
}

void makeDirs(const std::string& path) {
  std::string cur;
  for (auto& part : splitHost(path)) {
    cur += "/" + part;
    // Levels that already exist make mkdir fail, which is expected here, so the result is not
    // examined.
    mkdir(cur.c_str(), 0777);
  }
}

std::string xdgDataHome() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask. HOME gets the same test below, then
  // the password entry is tried, and /tmp is the last resort.
  if (x && x[0] == '/') return normaliseHost(x);
  const char* home = std::getenv("HOME");
  std::string h;
  if (home && home[0] == '/') {
    h = home;
  } else if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    h = pw->pw_dir;
  } else {
    h = "/tmp";
  }
  return normaliseHost(h + "/.local/share");
}

// The host directory of a drive letter; empty when the drive is not mapped.
std::string driveHost(char letter, bool create) {
  letter = (char)std::toupper((unsigned char)letter);
  std::string var = std::string("THALOS_DRIVE_") + letter;
  const char* v = std::getenv(var.c_str());
  // An empty variable counts as unset, so C: and Z: keep their defaults. A directory named here is
  // returned as it is and is not created, unlike the default for C:.
  if (v && *v) return normaliseHost(v);
  if (letter == 'C') {
    // Holds the path rather than a flag because the environment is read again on each call: if
    // XDG_DATA_HOME changes, the new directory differs from this one and is made too.
    static std::string made;   // the default directory last made
    std::string d = xdgDataHome() + "/thalos/drive_c";
    if (create && d != made) {
      makeDirs(d);
      made = d;
    }
    return d;
  }
  if (letter == 'Z') return "/";
  return "";
}

// Is `prefix` (normalised) a component-wise prefix of `path` (normalised)?
// Returns the number of characters to skip, or npos.
size_t hostPrefix(const std::string& prefix, const std::string& path) {
  // A normalised path starts with '/', so the root is a prefix of it and one character is skipped.
  if (prefix == "/") return 1;
  if (path.compare(0, prefix.size(), prefix) != 0) return std::string::npos;
  if (path.size() == prefix.size()) return path.size();
  // The match must end at a component boundary. With prefix "/data/c", the path "/data/c/x" gives
  // 8, which leaves "x", while "/data/cd" is no match.
  if (path[prefix.size()] == '/') return prefix.size() + 1;
  return std::string::npos;
}

// Tries each drive letter and keeps the one with the longest matching directory, so a file below
// drive_c is shown on C: although Z: at the root reaches it too. On equal lengths the earlier
// letter stays. Passing create as false keeps a mere translation from making directories.
WinPath hostToWinPath(const std::string& hostIn) {
  std::string host = normaliseHost(hostIn);
  WinPath best;
  size_t bestLen = 0;
  bool found = false;
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string d = driveHost(l, false);
    if (d.empty()) continue;
    size_t skip = hostPrefix(d, host);
    if (skip == std::string::npos) continue;
    size_t len = d == "/" ? 0 : d.size();
    if (!found || len > bestLen) {
      found = true;
      bestLen = len;
      best.drive = l;
      // When host is the drive's own directory, skip equals its length and the remainder is empty,
      // which gives the drive root.
      best.parts = splitHost(host.substr(std::min(skip, host.size())));
    }
  }
  if (!found) {
    best.drive = 0;
    best.parts = splitHost(host);
  }
  return best;
}

void initDefaults(PathState& s) {
  s.initialised = true;
  const char* w = std::getenv("THALOS_WINDIR");
  s.windowsDir = (w && *w) ? normaliseHost(w) : xdgDataHome() + "/thalos/windows";
  // Cleared together with systemDir, so that after a reset the new Windows directory is made, and
  // its system directory looked up, on next use.
  s.windowsDirMade = false;
  s.systemDir.clear();
  std::vector<char> buf(PATH_MAX + 1);
  // readlink does not terminate its result, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  s.modulePath = n > 0 ? normaliseHost(std::string(buf.data(), (size_t)n)) : normaliseHost("thalos");
  s.current = hostToWinPath(processCwd());
}

PathState& state() {
  PathState& s = rawState();
  if (!s.initialised) initDefaults(s);
  return s;
}

// Separators need no case here because splitHost has already removed them. Bytes above 127 pass,
// which lets UTF-8 names through.
bool invalidWindowsChar(unsigned char c, bool wildcards) {
  if (c < 32) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': return true;
    case '*': case '?': return !wildcards;
    default: return false;
  }
}

// Parses a path against the current directory. hostInput tells whether it
// was a host path.
bool parse(const char* path, WinPath& out, bool wildcardLast, bool& hostInput) {
  hostInput = false;
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string s(path);
  if (s.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (s.size() > kMaxHostPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const WinPath& cur = state().current;
  std::string rest;
  // This test comes before the network one, so "//a/b" is a host path and only names that begin
  // with a backslash and a second separator are refused below.
  if (s[0] == '/') {
    hostInput = true;
    out.drive = 0;
    out.parts.clear();
    rest = s;
  } else if (s.size() >= 2 && std::isalpha((unsigned char)s[0]) && s[1] == ':') {
    out.drive = (char)std::toupper((unsigned char)s[0]);
    rest = s.substr(2);
    // "C:a" without a separator is relative. With C:\work as current directory it means C:\work\a,
    // but "D:a" means D:\a, since only one current directory is kept, not one for each drive.
    if (!rest.empty() && isSep(rest[0])) out.parts.clear();
    else out.parts = cur.drive == out.drive ? cur.parts : std::vector<std::string>{};
  } else if (s.size() >= 2 && isSep(s[0]) && isSep(s[1])) {
    SetLastError(ERROR_PATH_NOT_FOUND);   // network names are not served
    return false;
  } else if (isSep(s[0])) {
    // "\a" is rooted on the current drive. If the current directory is a host path, drive stays 0,
    // yet the Windows naming rules below still apply because hostInput is false.
    out.drive = cur.drive;
    out.parts.clear();
    rest = s;
  } else {
    out = cur;
    rest = s;
  }
  std::vector<std::string> comps = splitHost(rest);
  for (size_t i = 0; i < comps.size(); ++i) {
    std::string c = comps[i];
    bool last = i + 1 == comps.size();
    if (c == ".") continue;
    if (c == "..") {
      // At the root there is nothing to remove, so "C:\..\a" is C:\a.
      if (!out.parts.empty()) out.parts.pop_back();
      continue;
    }
    if (!hostInput) {
      // Only the last component may hold wildcards, and it then keeps its trailing dots and
      // spaces, so that a pattern such as "*." reaches the matcher unchanged.
      bool wild = wildcardLast && last;
      if (!wild) {
        // Windows drops trailing dots and spaces of a name.
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        // A name made only of dots and spaces, such as "...", is empty by now and is skipped like
        // ".".
        if (c.empty()) continue;
      }
      for (unsigned char ch : c) {
        if (invalidWindowsChar(ch, wild)) {
          SetLastError(ERROR_INVALID_NAME);
          return false;
        }
      }
    }
    if (c.size() > kMaxComponent) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    out.parts.push_back(c);
  }
  std::string text = winPathText(out);
  // A drive path must leave room for the terminator within MAX_PATH, which is 260, so 259
  // characters is the longest accepted. Paths without a drive have only the host limit.
  if ((out.drive != 0 && text.size() >= MAX_PATH) || text.size() > kMaxHostPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// The entry of `dir` that a component names: the exact spelling when it
// exists, else the first case-insensitive match in byte order. Empty: none.
std::string matchEntry(const std::string& dir, const std::string& name, bool& dirMissing) {
  dirMissing = false;
  struct stat st;
  std::string exact = joinHost(dir, name);
  // lstat rather than stat, so a symbolic link whose target is missing still counts as an existing
  // entry. A hit here also saves reading the directory.
  if (lstat(exact.c_str(), &st) == 0) return name;
  if (errno == ENOTDIR) {
    dirMissing = true;
    return "";
  }
  // Other errors, such as a directory that may not be searched, do not prove the entry absent. The
  // name is kept as given, and the caller's own use of the path can then report the error.
  if (errno != ENOENT) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    dirMissing = true;
    return "";
  }
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // readdir returns entries in no fixed order, so the smallest in byte order is taken to make
    // the choice repeatable: "readme" finds "README" before "Readme".
    if (equalNoCase(n, name) && (best.empty() || n < best)) best = n;
  }
  closedir(d);
  return best;
}

}  // namespace

std::string winPathText(const WinPath& p) {
  std::string r;
  if (p.drive) {
    r = std::string(1, p.drive) + ":\\";
    for (size_t i = 0; i < p.parts.size(); ++i) {
      if (i) r += '\\';
      r += p.parts[i];
    }
  } else {
    for (auto& s : p.parts) r += "/" + s;
    if (r.empty()) r = "/";
  }
  return r;
}

bool fullPath(const char* path, WinPath& out, bool wildcardLast) {
  bool hostInput;
  if (!parse(path, out, wildcardLast, hostInput)) return false;
  // A host path is turned into its drive form where a drive reaches it. This compares text only,
  // so the file need not exist.
  if (hostInput) out = hostToWinPath(winPathText(out));
  return true;
}

// Parses the path, then walks down from the drive's host directory, matching one component at a
// time. A missing file is no failure here: callers must test out.host themselves. If Docs exists
// but new.txt does not, "c:\docs\new.txt" resolves to Docs/new.txt below the drive directory.
bool resolve(const char* path, Resolved& out, bool wildcardLast) {
  WinPath full;
  bool hostInput;
  if (!parse(path, full, wildcardLast, hostInput)) return false;
  std::string base = full.drive ? driveHost(full.drive, true) : "/";
  if (base.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string host = base;
  bool matching = true;
  for (size_t i = 0; i < full.parts.size(); ++i) {
    // A reference, so that storing the matched spelling also corrects full, which becomes
    // out.full.
    std::string& part = full.parts[i];
    bool wild = wildcardLast && i + 1 == full.parts.size();
    if (matching && !wild) {
      bool dirMissing;
      std::string m = matchEntry(host, part, dirMissing);
      // Nothing can exist below a missing component, so the remaining ones are appended as given
      // without further lookups.
      if (m.empty()) matching = false;
      else part = m;
    }
    host = joinHost(host, part);
  }
  if (host.size() > kMaxHostPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  out.host = host;
  out.full = hostInput ? hostToWinPath(host) : full;
  return true;
}

DWORD missingError(const std::string& host) {
  struct stat st;
  std::string dir = hostDirName(host);
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

std::string hostDirName(const std::string& host) {
  size_t p = host.find_last_of('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return host.substr(0, p);
}

std::string hostBaseName(const std::string& host) {
  size_t p = host.find_last_of('/');
  return p == std::string::npos ? host : host.substr(p + 1);
}

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

int compareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower((unsigned char)a[i]), y = std::tolower((unsigned char)b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is the start of the other, the shorter sorts first: "ab" comes before "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

const std::string& modulePathHost() { return state().modulePath; }

const std::string& windowsDirHost() {
  PathState& s = state();
  // The directory is made on first request rather than in initDefaults, so setting up the state
  // leaves the disk alone.
  if (!s.windowsDirMade) {
    makeDirs(s.windowsDir);
    s.windowsDirMade = true;
  }
  return s.windowsDir;
}

WinPath currentDirectory() { return state().current; }
void setCurrentDirectoryPath(const WinPath& p) { state().current = p; }

DWORD copyOut(const std::string& text, char* buffer, DWORD size) {
  // The strict comparison leaves room for the terminator. "C:\" with size 4 is copied and gives 3,
  // while with size 3 it gives 4 and copies nothing. Callers recognise success by a result equal
  // to the text's length.
  if (text.size() < size && buffer) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
  }
  return (DWORD)text.size() + 1;
}

std::string systemDirHost() {
  PathState& s = state();
  if (s.systemDir.empty()) {
    const std::string& win = windowsDirHost();
    bool dirMissing;
    // An existing directory is used in whatever case it has, such as "System", so that no second
    // one is made beside it.
    std::string name = matchEntry(win, "SYSTEM", dirMissing);
    if (name.empty()) name = "SYSTEM";
    s.systemDir = joinHost(win, name);
    mkdir(s.systemDir.c_str(), 0777);
  }
  return s.systemDir;
}

}  // namespace thalos::detail::fs

namespace thalos::detail {

using namespace fs;

// Open objects are closed before the paths change. initDefaults then runs unconditionally, reading
// the environment and the working directory afresh, and a non-empty argument overrides its
// default. The last error is cleared at the end because the earlier steps may set it.
void resetFiles(const std::string& windowsDir, const std::string& modulePath) {
  closeAllObjects();
  PathState& s = rawState();
  initDefaults(s);
  if (!windowsDir.empty()) s.windowsDir = normaliseHost(windowsDir);
  if (!modulePath.empty()) s.modulePath = normaliseHost(modulePath);
  SetLastError(ERROR_SUCCESS);
}

std::string resolvePath(const std::string& path) {
  Resolved r;
  // A failure gives an empty string, and resolve has set the last error.
  if (!resolve(path.c_str(), r)) return "";
  return r.host;
}

std::string toWindowsPath(const std::string& hostPath) { return winPathText(hostToWinPath(hostPath)); }

std::string windowsDirectoryHost() { return windowsDirHost(); }

}  // namespace thalos::detail

using namespace thalos::detail;
using namespace thalos::detail::fs;

DWORD GetCurrentDirectory(DWORD size, LPSTR buffer) {
  return copyOut(winPathText(currentDirectory()), buffer, size);
}

BOOL SetCurrentDirectory(LPCSTR path) {
  Resolved r;
  if (!resolve(path, r)) return FALSE;
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) {
    // Only ENOENT needs missingError, to tell a missing name from a missing directory above it.
    SetLastError(errno == ENOENT ? missingError(r.host) : win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // Stores the resolved form, so the current directory shows the spelling found on disk. The
  // process's working directory is not changed.
  setCurrentDirectoryPath(r.full);
  return TRUE;
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  return copyOut(toWindowsPath(windowsDirHost()), buffer, size);
}

UINT GetSystemDirectory(LPSTR buffer, UINT size) {
  return copyOut(toWindowsPath(systemDirHost()), buffer, size);
}

DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  WinPath full;
  if (!fullPath(fileName, full)) return 0;
  std::string text = winPathText(full);
  // fullPath has refused a null fileName by this point, so strlen may read it.
  size_t n = std::strlen(fileName);
  bool trailingSep = n > 0 && isSep(fileName[n - 1]);
  // Parsing drops a trailing separator, so it is put back: "C:\a\" stays "C:\a\". A root already
  // ends with one, hence the test for parts.
  if (trailingSep && !full.parts.empty()) text += full.drive ? '\\' : '/';
  DWORD r = copyOut(text, buffer, bufferLength);
  // filePart points into buffer, so it is set only when the text was really copied. It stays null
  // for a root or a path ending in a separator, which have no file part.
  if (r == text.size() && filePart && !full.parts.empty() && !trailingSep) {
    size_t p = text.find_last_of(full.drive ? '\\' : '/');
    *filePart = buffer + p + 1;
  }
  return r;
}

// Builds a list of candidate paths in search order and returns the first that exists.
DWORD SearchPath(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                 LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = fileName;
  size_t lastSep = name.find_last_of("\\/:");
  std::string leaf = lastSep == std::string::npos ? name : name.substr(lastSep + 1);
  // Only the last component decides, so "v1.0\tool" still gets the extension although its
  // directory has a dot.
  if (extension && *extension && leaf.find('.') == std::string::npos) name += extension;

  // "C:tool" counts as absolute and is not searched for, though resolve still completes it against
  // the current directory. "sub\tool" is looked up below each directory in turn.
  bool absolute = isSep(name[0]) || (name.size() >= 2 && std::isalpha((unsigned char)name[0]) && name[1] == ':');
  std::vector<std::string> candidates;
  if (absolute) {
    candidates.push_back(name);
  } else {
    std::vector<std::string> dirs;
    if (path) {
      std::string cur;
      for (const char* p = path;; ++p) {
        // The terminator ends an entry just as ';' does, so the last directory needs no ';' after
        // it.
        if (*p == ';' || *p == 0) {
          size_t b = cur.find_first_not_of(" \t"), e = cur.find_last_not_of(" \t");
          // Blank entries are skipped, which also guarantees that d.back() below has a character
          // to read.
          if (b != std::string::npos) dirs.push_back(cur.substr(b, e - b + 1));
          cur.clear();
          if (*p == 0) break;
        } else {
          cur += *p;
        }
      }
    } else {
      // Without a path the order is the program's directory, the current directory, the system
      // directory and the Windows directory.
      std::string module = toWindowsPath(modulePathHost());
      size_t p = module.find_last_of("\\/");
      if (p != std::string::npos) dirs.push_back(module.substr(0, p + 1));
      dirs.push_back(winPathText(currentDirectory()));
      dirs.push_back(toWindowsPath(systemDirHost()));
      dirs.push_back(toWindowsPath(windowsDirHost()));
    }
    for (auto& d : dirs) candidates.push_back(isSep(d.back()) ? d + name : d + "\\" + name);
  }
  for (auto& c : candidates) {
    Resolved r;
    // A candidate that cannot be resolved, such as one on an unmapped drive, does not end the
    // search.
    if (!resolve(c.c_str(), r)) continue;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) continue;
    std::string text = winPathText(r.full);
    DWORD n = copyOut(text, buffer, bufferLength);
    if (n == text.size() && filePart) {
      size_t p = text.find_last_of(r.full.drive ? '\\' : '/');
      *filePart = buffer + p + 1;
    }
    // Earlier candidates may have left an error behind, which must not accompany a success.
    SetLastError(ERROR_SUCCESS);
    return n;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}
