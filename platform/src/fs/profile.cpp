// Private profile files (.ini): GetPrivateProfileInt, GetPrivateProfileString
// and WritePrivateProfileString.
//
// A file is a list of lines kept exactly as read, each with its own line
// end. "[name]" starts a section; "key=value" lines belong to the section
// above them; lines starting with ';' are comments; every other line is kept
// and otherwise ignored. Section and key names compare without regard to
// case. Values are trimmed of surrounding spaces and tabs and lose one pair
// of enclosing double or single quotes. Writing changes only the lines it
// must, ends the lines it adds with "\r\n", and replaces the file in one
// step (a temporary file beside it, renamed over it), so a failed write
// leaves the old file whole.
#include "fs/fs_private.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

namespace thalos::detail::fs {
namespace {

struct Line {
  std::string text;   // without the line end
  std::string eol;    // "\r\n", "\n", "\r" or "" (last line without one)
};

enum class Kind { Other, Section, Comment, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string name;    // section or key name
  std::string value;   // key value, trimmed and unquoted
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Parsed classify(const Line& line, bool first) {
  Parsed p;
  std::string t = line.text;
  if (first && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  t = trim(t);
  if (t.empty()) return p;
  if (t[0] == '[') {
    size_t close = t.find(']');
    p.kind = Kind::Section;
    p.name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return p;
  }
  if (t[0] == ';') {
    p.kind = Kind::Comment;
    return p;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return p;
  p.kind = Kind::Key;
  p.name = trim(t.substr(0, eq));
  std::string v = trim(t.substr(eq + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  p.value = v;
  return p;
}

struct Profile {
  std::vector<Line> lines;
  std::vector<Parsed> parsed;

  void parse(const std::vector<uint8_t>& bytes) {
    lines.clear();
    size_t i = 0, n = bytes.size();
    while (i < n) {
      Line l;
      size_t j = i;
      while (j < n && bytes[j] != '\n' && bytes[j] != '\r') ++j;
      l.text.assign((const char*)bytes.data() + i, j - i);
      if (j < n) {
        if (bytes[j] == '\r' && j + 1 < n && bytes[j + 1] == '\n') {
          l.eol = "\r\n";
          j += 2;
        } else {
          l.eol = std::string(1, (char)bytes[j]);
          j += 1;
        }
      }
      lines.push_back(std::move(l));
      i = j;
    }
    reclassify();
  }

  void reclassify() {
    parsed.clear();
    for (size_t i = 0; i < lines.size(); ++i) parsed.push_back(classify(lines[i], i == 0));
  }

  std::string serialise() const {
    std::string out;
    for (auto& l : lines) out += l.text + l.eol;
    return out;
  }

  // Index of the first header of the section, or npos.
  size_t findSection(const std::string& name) const {
    for (size_t i = 0; i < parsed.size(); ++i)
      if (parsed[i].kind == Kind::Section && equalNoCase(parsed[i].name, name)) return i;
    return std::string::npos;
  }

  // One past the last line of the section whose header is at `header`.
  size_t sectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < parsed.size() && parsed[i].kind != Kind::Section) ++i;
    return i;
  }

  size_t findKey(size_t header, const std::string& key) const {
    for (size_t i = header + 1, e = sectionEnd(header); i < e; ++i)
      if (parsed[i].kind == Kind::Key && equalNoCase(parsed[i].name, key)) return i;
    return std::string::npos;
  }
};

enum class Load { Missing, Ok, Unreadable };

Load loadFile(const std::string& host, Profile& p) {
  p.lines.clear();
  p.parsed.clear();
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Load::Missing;
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
    return Load::Unreadable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return Load::Unreadable;
  }
  // A settings file is small; anything beyond this is not one.
  constexpr off_t kMaxProfileSize = 64 << 20;
  if (st.st_size > kMaxProfileSize) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Load::Unreadable;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve((size_t)st.st_size);
  DWORD err = readToEnd(fd, bytes, (size_t)kMaxProfileSize);   // it may grow while being read
  close(fd);
  if (err) {
    SetLastError(err);
    return Load::Unreadable;
  }
  p.parse(bytes);
  return Load::Ok;
}

// The host file a profile name names: a bare name lives in the Windows
// directory.
bool profileHost(LPCSTR fileName, std::string& host) {
  std::string name = fileName ? fileName : "WIN.INI";
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Resolved r;
  if (name.find_first_of("\\/:") == std::string::npos) {
    std::string inWindows = windowsDirHost() + "/" + name;
    if (!resolve(inWindows.c_str(), r)) return false;
  } else if (!resolve(name.c_str(), r)) {
    return false;
  }
  host = r.host;
  return true;
}

DWORD diskError(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG ? ERROR_DISK_FULL : win32ErrorFromErrno(err);
}

bool writeAtomically(const std::string& target, const std::string& content, bool existed, mode_t mode) {
  std::string dir = hostDirName(target);
  std::string tmp = dir + "/." + hostBaseName(target) + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : diskError(errno));
    return false;
  }
  int err = 0;
  for (size_t done = 0; done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += (size_t)n;
  }
  if (!err && fdatasync(fd) != 0 && errno != EINVAL) err = errno;
  if (!err) {
    mode_t m = existed ? mode : 0666;
    if (!existed) {
      mode_t mask = umask(022);
      umask(mask);
      m &= ~mask;
    }
    fchmod(fd, m & 07777);
  }
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(name.data(), target.c_str()) != 0) err = errno;
  if (err) {
    unlink(name.data());
    SetLastError(diskError(err));
    return false;
  }
  return true;
}

// The value of section/key; false when the file, the section or the key is
// missing.
bool lookup(LPCSTR section, LPCSTR key, LPCSTR fileName, std::string& value) {
  std::string host;
  if (!section || !key || !profileHost(fileName, host)) return false;
  Profile p;
  Load load = loadFile(host, p);
  if (load == Load::Missing) SetLastError(ERROR_FILE_NOT_FOUND);
  if (load != Load::Ok) return false;
  size_t s = p.findSection(section);
  if (s == std::string::npos) return false;
  size_t k = p.findKey(s, key);
  if (k == std::string::npos) return false;
  value = p.parsed[k].value;
  return true;
}

// Copies a list of 0-terminated names ending with an extra 0, as Windows
// does: when it does not fit, the last name is cut and the result is size-2.
DWORD copyList(const std::vector<std::string>& names, char* buffer, DWORD size) {
  std::string all;
  for (auto& n : names) {
    all += n;
    all += '\0';
  }
  all += '\0';
  if (all.size() <= size) {
    std::memcpy(buffer, all.data(), all.size());
    return (DWORD)all.size() - 1;
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

bool hasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace
}  // namespace thalos::detail::fs

using namespace thalos::detail;
using namespace thalos::detail::fs;

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                              LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  if (!section || !key) {
    std::vector<std::string> names;
    std::string host;
    Profile p;
    if (profileHost(fileName, host) && loadFile(host, p) == Load::Ok) {
      // Names already listed, folded to lower case (a set: a file with
      // very many sections or keys is listed in linear time).
      std::unordered_set<std::string> listed;
      auto add = [&](const std::string& n) {
        std::string folded = n;
        for (char& c : folded) c = (char)std::tolower((unsigned char)c);
        if (listed.insert(std::move(folded)).second) names.push_back(n);
      };
      if (!section) {
        for (auto& e : p.parsed)
          if (e.kind == Kind::Section) add(e.name);
      } else if (size_t s = p.findSection(section); s != std::string::npos) {
        for (size_t i = s + 1, e = p.sectionEnd(s); i < e; ++i)
          if (p.parsed[i].kind == Kind::Key) add(p.parsed[i].name);
      }
    }
    return copyList(names, buffer, size);
  }
  std::string value;
  if (!lookup(section, key, fileName, value)) {
    value = defaultValue ? defaultValue : "";
    while (!value.empty() && value.back() == ' ') value.pop_back();
  }
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  return (DWORD)n;
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  std::string v;
  // An empty value reads like a missing one.
  if (!lookup(section, key, fileName, v) || v.empty()) return (UINT)defaultValue;
  size_t i = 0;
  while (i < v.size() && isBlank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  uint32_t n = 0;
  if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
    for (i += 2; i < v.size() && std::isxdigit((unsigned char)v[i]); ++i)
      n = n * 16 + (uint32_t)(std::isdigit((unsigned char)v[i]) ? v[i] - '0' : (std::tolower(v[i]) - 'a' + 10));
  } else {
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (uint32_t)(v[i] - '0');
  }
  return negative ? 0u - n : n;
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section) {
    if (!key && !value) return TRUE;   // nothing is cached, so there is nothing to flush
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Names and values that would read back as other lines are refused.
  if (hasLineBreak(section) || std::strchr(section, ']') || hasLineBreak(key) || hasLineBreak(value) ||
      (key && (std::strchr(key, '=') || key[0] == '[' || key[0] == ';'))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!profileHost(fileName, host)) return FALSE;
  // Write through a symbolic link to the file it names.
  struct stat lst;
  if (lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = realpath(host.c_str(), nullptr)) {
      host = real;
      free(real);
    }
  }
  Profile p;
  Load load = loadFile(host, p);
  if (load == Load::Unreadable) return FALSE;
  struct stat st{};
  bool existed = load == Load::Ok && stat(host.c_str(), &st) == 0;
  if (existed && (st.st_mode & 0222) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }

  bool changed = false;
  size_t s = p.findSection(section);
  if (!key) {
    for (; s != std::string::npos; s = p.findSection(section)) {
      p.lines.erase(p.lines.begin() + (long)s, p.lines.begin() + (long)p.sectionEnd(s));
      p.reclassify();
      changed = true;
    }
  } else if (!value) {
    if (s != std::string::npos) {
      for (size_t k = p.findKey(s, key); k != std::string::npos; k = p.findKey(s, key)) {
        p.lines.erase(p.lines.begin() + (long)k);
        p.reclassify();
        changed = true;
      }
    }
  } else if (s != std::string::npos) {
    size_t k = p.findKey(s, key);
    if (k != std::string::npos) {
      if (trim(p.lines[k].text.substr(p.lines[k].text.find('=') + 1)) != value) {
        p.lines[k].text = p.parsed[k].name + "=" + value;
        changed = true;
      }
    } else {
      size_t after = s;
      for (size_t i = s + 1, e = p.sectionEnd(s); i < e; ++i)
        if (!trim(p.lines[i].text).empty()) after = i;
      if (p.lines[after].eol.empty()) p.lines[after].eol = "\r\n";
      p.lines.insert(p.lines.begin() + (long)after + 1, Line{std::string(key) + "=" + value, "\r\n"});
      changed = true;
    }
  } else {
    if (!p.lines.empty() && p.lines.back().eol.empty()) p.lines.back().eol = "\r\n";
    p.lines.push_back(Line{"[" + std::string(section) + "]", "\r\n"});
    p.lines.push_back(Line{std::string(key) + "=" + value, "\r\n"});
    changed = true;
  }
  if (!changed) return TRUE;
  return writeAtomically(host, p.serialise(), existed, st.st_mode) ? TRUE : FALSE;
}
