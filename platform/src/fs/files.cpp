// File handles, file mapping and the 16-bit style file calls.
//
// A handle is a small record over a host file descriptor. Sharing modes are
// enforced between the handles of this process as Windows enforces them: an
// open is refused with ERROR_SHARING_VIOLATION when an open handle of the
// same file does not share the access asked for, or when the new handle
// would not share an access an open handle has. A file whose write bits are
// all clear is the read-only file of Windows: it is not opened for writing,
// overwritten or deleted, whoever runs the program.
#include "fs/fs_private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thalos::detail::fs {
namespace {

// Carries out Windows file calls on host descriptors. Calls that take a path turn it into a host
// path with resolve first; calls that take a handle look up its record in one process-wide table
// of files, mappings and views. CreateFile stores the access, share mode, device and inode of what
// it opened, and later opens, deletes, moves and copies are checked against those records.
// Mappings and views carry the same identity, so that a file in use by them is not truncated. The
// 16-bit style calls at the end are thin wrappers over the same functions.
constexpr DWORD kReadRights = GENERIC_READ | 0x10000000u /*GENERIC_ALL*/ | 0x0001u /*FILE_READ_DATA*/;
// Any one of these bits makes the handle a writer; append access alone is enough.
constexpr DWORD kWriteRights = GENERIC_WRITE | 0x10000000u | 0x0002u /*FILE_WRITE_DATA*/ | 0x0004u /*FILE_APPEND_DATA*/;
constexpr uint64_t kAllocationGranularity = 65536;

// A plain record: copying or erasing it does not close fd, so whoever removes it from the table
// must. dev and ino identify the file whatever path was used, and share is what this handle allows
// others to do.
struct FileObj {
  int fd = -1;
  bool read = false;
  bool write = false;
  DWORD share = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Holds its own descriptor, so it stays usable after the file handle is closed. dev and ino are 0
// for memory without a file.
struct MappingObj {
  int fd = -1;
  DWORD protect = 0;
  uint64_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The length is needed for munmap, and the identity lets isMapped find the file even after the
// mapping handle is closed.
struct View {
  size_t length = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Files and mappings draw their handles from one number range, so a value is found in at most one
// of the two maps. Views are keyed by their base address.
struct Table {
  std::map<uintptr_t, FileObj> files;
  std::map<uintptr_t, MappingObj> mappings;
  std::map<const void*, View> views;
};

Table& table() {
  static Table t;
  return t;
}

// Returns nullptr for a mapping handle too. The pointer is good until that record is erased.
FileObj* fileOf(HANDLE h) {
  auto& f = table().files;
  auto it = f.find((uintptr_t)h);
  return it == f.end() ? nullptr : &it->second;
}

// Looks at the mode bits, not at what the host would permit this user: 0444 is read-only, 0644 is
// not.
bool readOnlyMode(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

// Would a new handle with this access and share mode clash with an open one?
// Handles without data access take no part in sharing, as on Windows.
bool shareConflict(dev_t dev, ino_t ino, bool r, bool w, DWORD share) {
  if (!r && !w) return false;
  for (auto& [h, f] : table().files) {
    if (f.dev != dev || f.ino != ino || (!f.read && !f.write)) continue;
    // Sharing is tested both ways: first the new access against what the open handle shares, then
    // the open handle's access against the new share mode. With a reader open that shares reading,
    // a new writer fails the first test and a new reader with share 0 fails the second.
    if ((r && !(f.share & FILE_SHARE_READ)) || (w && !(f.share & FILE_SHARE_WRITE))) return true;
    if ((f.read && !(share & FILE_SHARE_READ)) || (f.write && !(share & FILE_SHARE_WRITE))) return true;
  }
  return false;
}

bool openWithoutShareDelete(dev_t dev, ino_t ino) {
  for (auto& [h, f] : table().files)
    if (f.dev == dev && f.ino == ino && (f.read || f.write) && !(f.share & FILE_SHARE_DELETE)) return true;
  return false;
}

// Both lists are searched because a view can outlive its mapping handle, and a mapping can exist
// without views.
bool isMapped(dev_t dev, ino_t ino) {
  for (auto& [h, m] : table().mappings)
    if (m.dev == dev && m.ino == ino) return true;
  for (auto& [b, v] : table().views)
    if (v.dev == dev && v.ino == ino) return true;
  return false;
}

mode_t currentUmask() {
  static mode_t mask = [] {
    // umask can only be read by setting it, so it is changed and put back at once. This happens on
    // the first call; later changes of the mask are not seen.
    mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}

// Differs from win32ErrorFromErrno in two cases: ENOENT goes to missingError with the path, and
// EEXIST becomes ERROR_FILE_EXISTS.
DWORD openError(int err, const std::string& host) {
  if (err == ENOENT) return missingError(host);
  if (err == EEXIST) return ERROR_FILE_EXISTS;
  return win32ErrorFromErrno(err);
}

// Copies src to a temporary file beside dst and renames it over dst, so a
// failed copy never leaves a partial destination. Keeps mode and times.
DWORD copyHostFile(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return openError(errno, src);
  struct stat st;
  if (fstat(in, &st) != 0) {
    // errno is saved because close may overwrite it.
    int e = errno;
    close(in);
    return win32ErrorFromErrno(e);
  }
  // The temporary file sits in the destination's directory so that the final rename stays within
  // one file system: /d/a.txt is built as /d/.a.txt.XXXXXX.
  std::string tmp = hostDirName(dst) + "/." + hostBaseName(dst) + ".XXXXXX";
  // mkstemp writes the chosen name back, so it needs a writable buffer ending in a zero byte.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  int out = mkstemp(name.data());
  if (out < 0) {
    int e = errno;
    close(in);
    return openError(e, dst);
  }
  DWORD err = ERROR_SUCCESS;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = win32ErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered, so the rest is offered again.
    for (ssize_t done = 0; done < n;) {
      ssize_t m = write(out, buf.data() + done, (size_t)(n - done));
      if (m < 0 && errno == EINTR) continue;
      if (m < 0) {
        err = win32ErrorFromErrno(errno);
        break;
      }
      done += m;
    }
    if (err) break;
  }
  close(in);
  if (!err) {
    // mkstemp creates the file with mode 0600, so the source's mode is applied here. The times are
    // set after the last write, which would otherwise change them.
    fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  // A late write error can show up at close, so its result decides whether the rename goes ahead.
  if (close(out) != 0 && !err) err = win32ErrorFromErrno(errno);
  if (!err && rename(name.data(), dst.c_str()) != 0) err = win32ErrorFromErrno(errno);
  if (err) unlink(name.data());
  return err;
}

}  // namespace

// Appends to out. The limit is tested after adding a block, so out can exceed it by up to 32768
// bytes when the call fails; a size equal to the limit is accepted.
DWORD readToEnd(int fd, std::vector<uint8_t>& out, size_t limit) {
  uint8_t buf[1 << 15];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return win32ErrorFromErrno(errno);
    if (n == 0) return ERROR_SUCCESS;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > limit) return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// File handles live in 0x60000000-0x7FFFFFFC: clear of window handles
// (from 0x10000), GDI objects (from 0x100000) and device contexts (from
// 0x40000000), and positive as an HFILE. After the last value they start
// over, passing by any still open.
uintptr_t newHandleValue() {
  constexpr uintptr_t kFirst = 0x60000000, kLast = 0x7FFFFFFC;
  // Starts one step low, so the first handle is 0x60000000.
  static uintptr_t next = kFirst - 4;
  Table& t = table();
  // The value is not reserved: the caller must enter it in one of the maps before asking for
  // another.
  do next = next >= kLast ? kFirst : next + 4;
  while (t.files.count(next) || t.mappings.count(next));
  return next;
}

FILETIME fileTimeFrom(long long seconds, long nanoseconds) {
  // 11644473600 is the number of seconds from 1601 to 1970, and the unit is 100 ns. Second 1 with
  // 500 ns gives 116444736010000005.
  uint64_t t = (uint64_t)(seconds + 11644473600LL) * 10000000ull + (uint64_t)nanoseconds / 100;
  return FILETIME{(DWORD)t, (DWORD)(t >> 32)};
}

// Drops every open handle and view at once; pointers from MapViewOfFile are invalid afterwards.
void closeAllObjects() {
  Table& t = table();
  for (auto& [h, f] : t.files) close(f.fd);
  for (auto& [h, m] : t.mappings) close(m.fd);
  for (auto& [b, v] : t.views) munmap(const_cast<void*>(b), v.length);
  t.files.clear();
  t.mappings.clear();
  t.views.clear();
  closeAllSearches();
}

}  // namespace thalos::detail::fs

namespace thalos::detail {

// Replaces the contents of out and leaves it empty on failure.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  fs::Resolved r;
  if (!fs::resolve(path.c_str(), r)) return false;
  int fd = open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(fs::openError(errno, r.host));
    return false;
  }
  struct stat st;
  // The host lets a directory be opened for reading, so it has to be refused here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The size is only a hint for reserving memory; reading goes on to the end of the file even if
  // it has grown since.
  if (S_ISREG(st.st_mode)) out.reserve((size_t)st.st_size);
  DWORD err = fs::readToEnd(fd, out, SIZE_MAX);
  close(fd);
  if (err) {
    SetLastError(err);
    out.clear();
    return false;
  }
  return true;
}

}  // namespace thalos::detail

using namespace thalos::detail;
using namespace thalos::detail::fs;

HANDLE CreateFile(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation,
                  DWORD flagsAndAttributes, HANDLE) {
  bool r = access & kReadRights;
  bool w = access & kWriteRights;
  // The range test relies on the creation values being consecutive from CREATE_NEW to
  // TRUNCATE_EXISTING. Truncating an existing file requires write access.
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING || (creation == TRUNCATE_EXISTING && !w)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Resolved res;
  if (!resolve(name, res)) return INVALID_HANDLE_VALUE;
  struct stat st;
  bool exists = stat(res.host.c_str(), &st) == 0;
  // Only ENOENT means that the file is absent; other failures, such as a directory that may not be
  // searched, are reported.
  if (!exists && errno != ENOENT) {
    SetLastError(openError(errno, res.host));
    return INVALID_HANDLE_VALUE;
  }
  bool truncate = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (creation == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS is refused on a read-only file even when no write access was asked for, since
    // it would empty the file.
    if ((w || truncate) && readOnlyMode(st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // All refusals come before the file is opened or cut, so a refused call leaves its contents
    // alone.
    if (shareConflict(st.st_dev, st.st_ino, r, w, shareMode)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    if (truncate && isMapped(st.st_dev, st.st_ino)) {
      SetLastError(ERROR_USER_MAPPED_FILE);
      return INVALID_HANDLE_VALUE;
    }
  } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
    SetLastError(missingError(res.host));
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC | (r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY);
  // O_EXCL covers the time since stat: a file created by someone else in between makes the open
  // fail instead of slipping past the checks above.
  if (!exists) flags |= O_CREAT | O_EXCL;
  if (exists && truncate) {
    if (w) {
      // A writing handle truncates as it opens. O_TRUNC is not defined for read-only opens, so the
      // other branch cuts the file by path.
      flags |= O_TRUNC;
    } else if (::truncate(res.host.c_str(), 0) != 0) {
      SetLastError(win32ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  int fd = open(res.host.c_str(), flags, 0666);
  // A handle without data access may be wanted for a file the user cannot read. O_PATH gives a
  // descriptor that serves for queries but not for reading.
  if (fd < 0 && errno == EACCES && !r && !w) fd = open(res.host.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(openError(errno, res.host));
    return INVALID_HANDLE_VALUE;
  }
  struct stat now;
  fstat(fd, &now);
  // The attribute applies only to a file created or overwritten by this call. The mode changes
  // after the open, so this handle can still write to the file.
  if ((flagsAndAttributes & FILE_ATTRIBUTE_READONLY) && (!exists || truncate)) fchmod(fd, now.st_mode & ~0222 & 07777);
  FileObj f;
  f.fd = fd;
  f.read = r;
  f.write = w;
  f.share = shareMode;
  // Identity is taken from the open descriptor, because st holds nothing when the file has just
  // been created.
  f.dev = now.st_dev;
  f.ino = now.st_ino;
  uintptr_t h = newHandleValue();
  table().files[h] = f;
  // The call succeeds either way; the error code tells the caller whether the file was there
  // before.
  SetLastError(exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return (HANDLE)h;
}

// The open file a read or write goes to, after the checks both share:
// a file handle, no overlapped I/O, a buffer when bytes move, and the
// access the handle was opened with. nullptr with the error set otherwise.
static FileObj* transferFile(HANDLE file, const void* buffer, DWORD count, LPOVERLAPPED overlapped, bool writing) {
  FileObj* f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (overlapped || (count && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(writing ? f->write : f->read)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return f;
}

// Reads until the buffer is full or the file ends. The end of the file is a success with a smaller
// count, possibly 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD readCount, LPOVERLAPPED overlapped) {
  if (readCount) *readCount = 0;
  FileObj* f = transferFile(file, buffer, toRead, overlapped, false);
  if (!f) return FALSE;
  DWORD done = 0;
  while (done < toRead) {
    ssize_t n = read(f->fd, (char*)buffer + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes read before the failure are still counted, and the file position has moved past
      // them.
      if (readCount) *readCount = done;
      SetLastError(win32ErrorFromErrno(errno));
      return FALSE;
    }
    if (n == 0) break;
    done += (DWORD)n;
  }
  if (readCount) *readCount = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  FileObj* f = transferFile(file, buffer, toWrite, overlapped, true);
  if (!f) return FALSE;
  DWORD done = 0;
  while (done < toWrite) {
    ssize_t n = write(f->fd, (const char*)buffer + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (written) *written = done;
      int e = errno;
      // A full disk gives ERROR_HANDLE_DISK_FULL here, whereas win32ErrorFromErrno would give
      // ERROR_DISK_FULL.
      SetLastError(e == ENOSPC || e == EDQUOT || e == EFBIG ? ERROR_HANDLE_DISK_FULL : win32ErrorFromErrno(e));
      return FALSE;
    }
    done += (DWORD)n;
  }
  if (written) *written = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  FileObj* f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high word the two halves form one signed 64-bit distance: high -1 and low -16 mean -16,
  // high 1 and low 0 mean 4294967296. Without it, distance alone carries the sign.
  int64_t move = distanceHigh ? (int64_t)(((uint64_t)(uint32_t)*distanceHigh << 32) | (uint32_t)distance)
                              : (int64_t)distance;
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = lseek(f->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(f->fd, &st) == 0 ? (int64_t)st.st_size : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Only a failed lseek or fstat gives a negative base, so errno still belongs to that call.
  if (base < 0) {
    SetLastError(win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  if (__builtin_add_overflow(base, move, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high word the result must fit in 32 bits and differ from 0xFFFFFFFF, which means
  // failure.
  if (!distanceHigh && target > (int64_t)0xFFFFFFFEll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(f->fd, target, SEEK_SET) < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = (LONG)(uint32_t)((uint64_t)target >> 32);
  // With a high word, a low half of 0xFFFFFFFF can be a valid position, so callers tell it from
  // failure by the cleared error code.
  SetLastError(ERROR_SUCCESS);
  return (DWORD)(uint64_t)target;
}

BOOL SetEndOfFile(HANDLE file) {
  FileObj* f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!f->write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The new end is the current file position, which may lie before or after the old end.
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  struct stat st;
  if (pos < 0 || fstat(f->fd, &st) != 0) {
    SetLastError(win32ErrorFromErrno(errno));
    return FALSE;
  }
  // Cutting a file under a view would pull pages out from under it.
  if (pos < st.st_size && isMapped(f->dev, f->ino)) {
    SetLastError(ERROR_USER_MAPPED_FILE);
    return FALSE;
  }
  // When the position is past the end, the file grows and the gap reads as zeros.
  if (ftruncate(f->fd, pos) != 0) {
    int e = errno;
    SetLastError(e == ENOSPC || e == EDQUOT || e == EFBIG ? ERROR_HANDLE_DISK_FULL : win32ErrorFromErrno(e));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  FileObj* f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!f->write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // EINVAL and EROFS come from descriptors that do not support syncing, and count as success.
  if (fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) {
    int e = errno;
    SetLastError(e == ENOSPC || e == EDQUOT ? ERROR_HANDLE_DISK_FULL : win32ErrorFromErrno(e));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  FileObj* f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = (uint64_t)st.st_size;
  if (sizeHigh) *sizeHigh = (DWORD)(size >> 32);
  // Cleared because the low half of a valid size can equal INVALID_FILE_SIZE. A file of 5 GiB
  // gives high 1 and low 0x40000000.
  SetLastError(ERROR_SUCCESS);
  return (DWORD)size;
}

BOOL CloseHandle(HANDLE object) {
  Table& t = table();
  uintptr_t h = (uintptr_t)object;
  if (auto it = t.files.find(h); it != t.files.end()) {
    int fd = it->second.fd;
    // The record goes first, so the handle is gone even if close reports an error. The descriptor
    // was copied out because erasing invalidates the iterator.
    t.files.erase(it);
    // On Linux an interrupted close has already released the descriptor, so EINTR is not treated
    // as a failure and close is not repeated.
    if (close(fd) != 0 && errno != EINTR) {
      SetLastError(win32ErrorFromErrno(errno));
      return FALSE;
    }
    return TRUE;
  }
  if (auto it = t.mappings.find(h); it != t.mappings.end()) {
    // Views made from the mapping stay valid, because the host keeps mapped pages after the
    // descriptor is closed.
    close(it->second.fd);
    t.mappings.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL DeleteFile(LPCSTR name) {
  Resolved r;
  if (!resolve(name, r)) return FALSE;
  struct stat st;
  // lstat looks at a symbolic link itself, which is also what unlink removes.
  if (lstat(r.host.c_str(), &st) != 0) {
    SetLastError(openError(errno, r.host));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode) || readOnlyMode(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (openWithoutShareDelete(st.st_dev, st.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(r.host.c_str()) != 0) {
    SetLastError(openError(errno, r.host));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFile(LPCSTR from, LPCSTR to) {
  Resolved src, dst;
  if (!resolve(from, src) || !resolve(to, dst)) return FALSE;
  struct stat ss, ds;
  if (lstat(src.host.c_str(), &ss) != 0) {
    SetLastError(openError(errno, src.host));
    return FALSE;
  }
  // Directories skip the sharing test; other entries need FILE_SHARE_DELETE on every open data
  // handle.
  if (!S_ISDIR(ss.st_mode) && openWithoutShareDelete(ss.st_dev, ss.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  std::string target = dst.host;
  if (lstat(dst.host.c_str(), &ds) == 0) {
    // A different file at the destination is never replaced.
    if (ds.st_dev != ss.st_dev || ds.st_ino != ss.st_ino) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // The same file under another spelling: a change of case.
    WinPath given;
    if (!fullPath(to, given) || given.parts.empty()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // dst.host leads to the existing entry, so the last part is taken as the caller typed it;
    // otherwise the file would be renamed to its old name.
    target = hostDirName(dst.host) + "/" + given.parts.back();
  }
  if (rename(src.host.c_str(), target.c_str()) == 0) return TRUE;
  // rename cannot cross file systems. Regular files are copied instead, and the source is removed
  // only after the copy is complete; directories fail with the error below.
  if (errno == EXDEV && S_ISREG(ss.st_mode)) {
    DWORD err = copyHostFile(src.host, target);
    if (err) {
      SetLastError(err);
      return FALSE;
    }
    unlink(src.host.c_str());
    return TRUE;
  }
  // The source was found above, so ENOENT is reported for the target's path.
  SetLastError(errno == ENOENT ? missingError(target) : win32ErrorFromErrno(errno));
  return FALSE;
}

BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  Resolved src, dst;
  if (!resolve(from, src) || !resolve(to, dst)) return FALSE;
  struct stat ss, ds;
  if (stat(src.host.c_str(), &ss) != 0) {
    SetLastError(openError(errno, src.host));
    return FALSE;
  }
  if (S_ISDIR(ss.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The copy counts as a reader that shares only reading, so a source open for writing is refused.
  if (shareConflict(ss.st_dev, ss.st_ino, true, false, FILE_SHARE_READ)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (stat(dst.host.c_str(), &ds) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(ds.st_mode) || readOnlyMode(ds)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Copying a file onto itself is refused. The destination counts as a writer that shares
    // nothing, so any open handle with data access to it blocks the copy.
    if ((ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) || shareConflict(ds.st_dev, ds.st_ino, false, true, 0)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  DWORD err = copyHostFile(src.host, dst.host);
  if (err) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  Resolved r;
  if (!resolve(path, r)) return FALSE;
  if (mkdir(r.host.c_str(), 0777) != 0) {
    // For mkdir, ENOENT means that a parent directory is missing.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectory(LPCSTR path) {
  Resolved r;
  if (!resolve(path, r)) return FALSE;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) {
    SetLastError(openError(errno, r.host));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  Resolved cur;
  struct stat cs;
  std::string curText = winPathText(currentDirectory());
  // Comparing device and inode finds the current directory under any spelling of its path.
  if (resolve(curText.c_str(), cur) && stat(cur.host.c_str(), &cs) == 0 && cs.st_dev == st.st_dev &&
      cs.st_ino == st.st_ino) {
    SetLastError(ERROR_SHARING_VIOLATION);   // the current directory is in use
    return FALSE;
  }
  if (rmdir(r.host.c_str()) != 0) {
    // Hosts may report a directory that is not empty as EEXIST or ENOTEMPTY; the second is covered
    // by win32ErrorFromErrno.
    SetLastError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributes(LPCSTR name) {
  Resolved r;
  if (!resolve(name, r)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) {
    SetLastError(openError(errno, r.host));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // A single value is returned: the read-only flag replaces FILE_ATTRIBUTE_NORMAL, and directories
  // do not report it.
  return readOnlyMode(st) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributes(LPCSTR name, DWORD attributes) {
  Resolved r;
  if (!resolve(name, r)) return FALSE;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) {
    SetLastError(openError(errno, r.host));
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) return TRUE;   // only files carry the read-only bit here
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all write bits: 0644 becomes 0444. Clearing it leaves a file with any
  // write bit as it is; otherwise the owner's bit returns, plus those the umask allows: 0444
  // becomes 0644 with umask 022 and 0664 with 002.
  mode_t want = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222)
                : (mode & 0222) ? mode
                                : (mode | S_IWUSR | (0222 & ~currentUmask()));
  if (want != mode && chmod(r.host.c_str(), want) != 0) {
    SetLastError(win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// File mapping
// ---------------------------------------------------------------------------

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                         LPCSTR) {
  uint64_t size = ((uint64_t)sizeHigh << 32) | sizeLow;
  // Only the low byte holds the page protection; the bits above it are ignored.
  DWORD prot = protect & 0xFF;
  if (prot != PAGE_READONLY && prot != PAGE_READWRITE && prot != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  MappingObj m;
  m.protect = prot;
  if (file == INVALID_HANDLE_VALUE) {
    // Memory that is not backed by a named file.
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    int fd = memfd_create("thalos-section", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
      if (fd >= 0) close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    m.fd = fd;
    m.size = size;
    // Zero identity keeps memory sections from being taken for a file by isMapped.
    m.dev = 0;
    m.ino = 0;
  } else {
    FileObj* f = fileOf(file);
    if (!f) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Reading is required even for a writable mapping, since views are mapped readable.
    // PAGE_WRITECOPY needs no write access because its changes stay private.
    if (!f->read || (prot == PAGE_READWRITE && !f->write)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
      SetLastError(win32ErrorFromErrno(errno));
      return nullptr;
    }
    uint64_t fileSize = (uint64_t)st.st_size;
    // Size 0 means the whole file, so an empty file has nothing to map.
    if (size == 0) {
      if (fileSize == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
      }
      size = fileSize;
    }
    // A mapping larger than the file extends the file at once, which only PAGE_READWRITE permits.
    if (size > fileSize) {
      if (prot != PAGE_READWRITE) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      if (ftruncate(f->fd, (off_t)size) != 0) {
        SetLastError(errno == ENOSPC || errno == EFBIG ? ERROR_DISK_FULL : win32ErrorFromErrno(errno));
        return nullptr;
      }
    }
    // The duplicate lets the program close the file handle and go on using the mapping.
    m.fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (m.fd < 0) {
      SetLastError(win32ErrorFromErrno(errno));
      return nullptr;
    }
    m.size = size;
    m.dev = f->dev;
    m.ino = f->ino;
  }
  uintptr_t h = newHandleValue();
  table().mappings[h] = m;
  SetLastError(ERROR_SUCCESS);
  return (HANDLE)h;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
  auto& maps = table().mappings;
  auto it = maps.find((uintptr_t)mapping);
  if (it == maps.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  MappingObj& m = it->second;
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  if (access & FILE_MAP_WRITE) {
    if (m.protect == PAGE_READONLY) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    prot |= PROT_WRITE;
    // Writes to a copy-on-write mapping go to private pages and never reach the file.
    if (m.protect == PAGE_WRITECOPY) flags = MAP_PRIVATE;
  } else if (access & FILE_MAP_COPY) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  }
  uint64_t offset = ((uint64_t)offsetHigh << 32) | offsetLow;
  if (offset % kAllocationGranularity) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The offset is checked first, so the subtraction cannot wrap. With size 100000 and offset
  // 65536, at most 34464 bytes can be mapped, and that is also what bytes 0 gives.
  if (offset >= m.size || (bytes && bytes > m.size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes ? bytes : (size_t)(m.size - offset);
  void* p = mmap(nullptr, length, prot, flags, m.fd, (off_t)offset);
  if (p == MAP_FAILED) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32ErrorFromErrno(errno));
    return nullptr;
  }
  // Stored under the exact base address, the only one UnmapViewOfFile accepts; an address inside
  // the view is not found.
  table().views[p] = View{length, m.dev, m.ino};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  auto& views = table().views;
  auto it = views.find(base);
  if (it == views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  munmap(const_cast<void*>(base), it->second.length);
  views.erase(it);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The 16-bit style calls: an HFILE is the handle's value.
// ---------------------------------------------------------------------------

namespace {
HANDLE fromHFile(HFILE f) { return (HANDLE)(intptr_t)f; }
HFILE toHFile(HANDLE h) { return h == INVALID_HANDLE_VALUE ? HFILE_ERROR : (HFILE)(intptr_t)h; }

// The OF_ modes name what others are denied, while the share flags name what they are allowed, so
// deny-write becomes FILE_SHARE_READ.
DWORD shareFromOf(int mode) {
  switch (mode & 0x70) {
    case OF_SHARE_EXCLUSIVE: return 0;
    case OF_SHARE_DENY_WRITE: return FILE_SHARE_READ;
    case OF_SHARE_DENY_READ: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;   // compatibility mode and deny-none
  }
}
}  // namespace

// Opens existing files only. The low two bits select the access, and the value 3 is refused.
HFILE _lopen(LPCSTR path, int mode) {
  DWORD access;
  switch (mode & 3) {
    case OF_READ: access = GENERIC_READ; break;
    case OF_WRITE: access = GENERIC_WRITE; break;
    case OF_READWRITE: access = GENERIC_READ | GENERIC_WRITE; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return HFILE_ERROR;
  }
  return toHFile(CreateFile(path, access, shareFromOf(mode), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Creates the file or empties an existing one. Bit 0 of attribute makes it read-only, yet the
// returned handle can still write.
HFILE _lcreat(LPCSTR path, int attribute) {
  DWORD attrs = (attribute & 1) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  return toHFile(CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, attrs, nullptr));
}

// Returns the bytes read, fewer than asked at the end of the file, or HFILE_ERROR as an unsigned
// value on failure.
UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
  DWORD n = 0;
  if (!ReadFile(fromHFile(file), buffer, bytes, &n, nullptr)) return (UINT)HFILE_ERROR;
  return n;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes) {
  DWORD n = 0;
  if (!WriteFile(fromHFile(file), buffer, bytes, &n, nullptr)) return (UINT)HFILE_ERROR;
  return n;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  // origin is passed on unchanged, so it must use the numbering of FILE_BEGIN, FILE_CURRENT and
  // FILE_END.
  DWORD r = SetFilePointer(fromHFile(file), offset, nullptr, (DWORD)origin);
  if (r == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return HFILE_ERROR;
  return (LONG)r;
}

HFILE _lclose(HFILE file) {
  // CloseHandle would accept a mapping handle too; this test limits the call to files.
  if (!fileOf(fromHFile(file))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return HFILE_ERROR;
  }
  return CloseHandle(fromHFile(file)) ? 0 : HFILE_ERROR;
}
