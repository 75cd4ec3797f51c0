// File handles: opens and their errors, sharing, creation modes, reading,
// writing and positioning, attributes, copies, moves and directories, and
// the 16-bit style calls.
#include "fs_fixture.h"

#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

// CreateFile with default security and normal attributes. A failed call leaves the last error as
// CreateFile set it, and the tests read it straight afterwards.
HANDLE open(const char* name, DWORD access, DWORD share, DWORD creation) {
  return CreateFile(name, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The count must equal the whole string, so a short write is a failure even when WriteFile itself
// reports success.
bool writeAll(HANDLE h, const std::string& s) {
  DWORD n = 0;
  return WriteFile(h, s.data(), (DWORD)s.size(), &n, nullptr) && n == s.size();
}

// The string is sized first so that ReadFile has room, then cut to the bytes delivered. The end of
// the file thus gives "" and a failed call gives "<fail>", which keeps the two apart.
std::string readSome(HANDLE h, DWORD count) {
  std::string s(count, '\0');
  DWORD n = 0;
  if (!ReadFile(h, s.data(), count, &n, nullptr)) return "<fail>";
  s.resize(n);
  return s;
}

}  // namespace

// The tree has one file, so the expected code depends on which part of the path is wrong. A
// missing last name gives ERROR_FILE_NOT_FOUND; a parent that is missing, or is itself a file,
// gives ERROR_PATH_NOT_FOUND.
TEST_F(FsTest, FailedOpensReportTheWindowsErrors) {
  put("c/Data/file.bin", "data");
  struct Case {
    const char* name;
    DWORD access;
    DWORD creation;
    DWORD error;
  };
  // TRUNCATE_EXISTING without GENERIC_WRITE is refused although the file is there, and 9 lies
  // outside the creation modes, which run from 1 to 5. The CREATE_NEW row spells the name in
  // capitals to show that an existing file counts whatever its case.
  const Case cases[] = {
      {"C:\\Data\\missing.bin", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"C:\\NoDir\\file.bin", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"C:\\NoDir\\file.bin", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"C:\\Data\\file.bin\\inner", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"C:\\Data", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"C:\\Data\\FILE.BIN", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"C:\\Data\\missing.bin", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
      {"C:\\Data\\file.bin", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"C:\\Data\\file.bin", GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the code left by the one before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(open(c.name, c.access, 0, c.creation), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name << " creation " << c.creation;
  }
  // Two of the refused modes, CREATE_NEW and TRUNCATE_EXISTING, named this very file; its content
  // must have survived them.
  EXPECT_EQ(get("c/Data/file.bin"), "data");
}

// Lowers the soft descriptor limit of the whole process until an open fails. The limit has to be
// restored on the way out, or later tests in the same process would run short as well.
TEST_F(FsTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  put("c/many.dat", "x");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  size_t inUse = 0;
  // Each entry adds one. The listing holds a descriptor of its own while it runs, so the count can
  // be one higher than what is open after the loop.
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) inUse += !e.path().empty();
  struct rlimit tight = old;
  // New descriptors take the lowest free number below the limit. With 5 counted the limit becomes
  // 13, which leaves room for some handles but far fewer than the 64 attempts below.
  tight.rlim_cur = inUse + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<HANDLE> open_;
  DWORD error = 0;
  // The bound ends the loop even if no open fails; error then stays 0 and both checks at the end
  // fail.
  for (int i = 0; i < 64; ++i) {
    HANDLE h = open("C:\\many.dat", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      break;
    }
    open_.push_back(h);
  }
  // Handles and limit are given back before the checks, so a failing one is reported with
  // descriptors to spare.
  for (HANDLE h : open_) CloseHandle(h);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(error, (DWORD)ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_LT(open_.size(), 64u);
}

// Two opens go together only when each one's access is covered by the other's share mode, so the
// cases vary both sides.
TEST_F(FsTest, SharingIsEnforcedBetweenHandles) {
  put("c/f.dat", "0123456789");
  const char* f = "C:\\f.dat";
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  };
  // In {R, 0, R, SR | SW} the newcomer shares enough and the first handle is what refuses it. In
  // {W, SR, R, SR} it is the other way round: the first handle admits readers, but the newcomer
  // does not share the writing already going on.
  const Case cases[] = {
      {R, SR, R, SR, true},            // readers together
      {R, SR, W, SR, false},           // a writer where only readers are shared
      {R, 0, R, SR | SW, false},       // an exclusive reader
      {W, SR, R, SR, false},           // a reader that does not share the writer's access
      {W, SR, R, SR | SW, true},       // ... and one that does
      {R | W, 0, R, SR | SW, false},   // the read-write stream's open
      {W, SR | SW, W, SR | SW, true},
      {0, 0, R | W, 0, true},          // a handle without data access shares everything
  };
  for (const Case& c : cases) {
    HANDLE a = open(f, c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    SetLastError(0);
    HANDLE b = open(f, c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second) << c.access1 << "/" << c.share1 << " " << c.access2 << "/" << c.share2;
    if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
    else EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CloseHandle(a);
  }
  // A refused CREATE_ALWAYS does not truncate.
  HANDLE a = open(f, R, 0, OPEN_EXISTING);
  // The sharing check has to come before the file is emptied, since a cut made first could not be
  // taken back.
  EXPECT_EQ(open(f, W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(get("c/f.dat"), "0123456789");
  // Deleting needs FILE_SHARE_DELETE from every open handle.
  EXPECT_FALSE(DeleteFile(f));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  CloseHandle(a);
  // The same call as above now succeeds, which shows that the open handle was the only obstacle.
  EXPECT_TRUE(DeleteFile(f));
}

// The bad values are a handle already closed, null, INVALID_HANDLE_VALUE and a made-up number.
// Each must be refused by every call in the loop without the test crashing on it.
TEST_F(FsTest, HandlesThatAreNotOpenAreRefused) {
  HANDLE h = open("C:\\x", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  char b[4];
  // A marker: on the first pass, the 0 expected below shows that ReadFile sets the count even when
  // it fails.
  DWORD n = 99;
  for (HANDLE bad : {h, (HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE)(uintptr_t)0x1234}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(bad, b, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(bad, b, 4, &n, nullptr));
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(SetEndOfFile(bad));
    EXPECT_FALSE(FlushFileBuffers(bad));
    // Read once for the whole group. CloseHandle had already set this code, so the check shows
    // that the calls after it did not leave a different one.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  // A search handle is not a file handle, and a file handle is not a search.
  put("c/s", "");
  WIN32_FIND_DATA fd;
  HANDLE s = FindFirstFile("C:\\*", &fd);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  // The wrong close call must also leave the handle alone: both are closed by their proper calls a
  // few lines down, and those have to succeed.
  EXPECT_FALSE(CloseHandle(s));
  HANDLE f = open("C:\\s", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_FALSE(FindClose(f));
  EXPECT_TRUE(FindClose(s));
  EXPECT_TRUE(CloseHandle(f));
  // resetFiles closes whatever is left open.
  HANDLE left = open("C:\\s", GENERIC_READ, 0, OPEN_EXISTING);
  // After the reset the old value is just another handle that is not open, so CloseHandle has to
  // refuse it.
  thalos::detail::resetFiles(host("c/WINDOWS"), "");
  EXPECT_FALSE(CloseHandle(left));
}

// These opens succeed and still set the last error, which is how a caller learns whether
// OPEN_ALWAYS or CREATE_ALWAYS met an existing file or made a new one. It must be read before
// another call changes it.
TEST_F(FsTest, CreationModesAndTheirLastError) {
  put("c/old.txt", "old content");
  HANDLE h = open("C:\\old.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(readSome(h, 3), "old");   // not truncated, read from the start
  CloseHandle(h);

  h = open("C:\\new.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
  // The test does not clear the code here, so the open itself has to replace the
  // ERROR_ALREADY_EXISTS of the earlier one.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_TRUE(exists("c/new.txt"));

  h = open("C:\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(get("c/old.txt"), "");

  // CREATE_ALWAYS left the file empty. Without new content, the size of 0 below would prove
  // nothing about TRUNCATE_EXISTING.
  put("c/old.txt", "again");
  h = open("C:\\old.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);

  h = open("C:\\brand.new", GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  CloseHandle(h);
}

// One handle carries its position through most of the test, so each step depends on where the one
// before left it.
TEST_F(FsTest, ReadWritePositionAndSize) {
  HANDLE h = open("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(writeAll(h, "Hello, world"));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 12u);
  // "Hello, world" is 12 bytes, and 5 back from the end is 7, where "world" begins.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 7u);
  EXPECT_EQ(readSome(h, 100), "world");   // a short read at the end is no failure
  EXPECT_EQ(readSome(h, 100), "");
  // SetEndOfFile cuts at the current position, so the seek must come first. Cutting at 5 leaves
  // "Hello".
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  // From 5, a move of -6 would land on -1, before the start of the file. The call fails and the
  // position must stay at 5.
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);   // unmoved
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  // 64-bit positions through the high part.
  LONG high = 1;
  // The two halves make one position, 1 * 2^32 + 16. The low half is returned and the high half
  // comes back through the pointer. Since a low half can happen to equal INVALID_SET_FILE_POINTER,
  // a caller needs the last error to tell success from failure, so success has to set it too.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  // One byte at 2^32 + 16 makes the file 2^32 + 17 bytes long, which GetFileSize splits into 1 and
  // 17. The gap before it is never written.
  ASSERT_TRUE(writeAll(h, "x"));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 17u);
  EXPECT_EQ(sizeHigh, 1u);
  // Without a high part the position must fit in 32 bits.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // With -1 as the high half, the pair is a single signed distance of -17 and not a separate
  // negative part. From the end at 2^32 + 17 it leads to 2^32, so the low half is 0 and the high
  // half 1.
  high = -1;
  EXPECT_EQ(SetFilePointer(h, -17, &high, FILE_END), 0u);
  EXPECT_EQ(high, 1);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  // A marker, to show that the high half is really written. The file is now exactly 2^32 bytes, so
  // the low half alone would look like an empty file.
  sizeHigh = 7;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0u);
  EXPECT_EQ(sizeHigh, 1u);
  CloseHandle(h);

  // Access is checked per handle.
  h = open("C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  DWORD n;
  EXPECT_FALSE(WriteFile(h, "a", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = open("C:\\rw.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  char b;
  EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

// On Linux, writes to /dev/full fail with ENOSPC, so the mapping to the Windows error can be
// tested without filling a disk. The device is opened by its host path.
TEST_F(FsTest, AFullDiskIsReportedAsSuch) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  HANDLE h = open("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 99;
  EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_DISK_FULL);
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
}

// The attribute is followed from both sides: set through the Windows call and seen by stat in the
// host's mode bits, then the other way round when it is lifted.
TEST_F(FsTest, ReadOnlyAttributeIsTheFilesWriteBits) {
  put("c/ro.txt", "keep");
  EXPECT_EQ(GetFileAttributes("C:\\RO.TXT"), (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes("C:\\"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  // The archive bit is asked for too but does not come back: the next line expects the read-only
  // bit alone.
  ASSERT_TRUE(SetFileAttributes("C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributes("C:\\ro.txt"), (DWORD)FILE_ATTRIBUTE_READONLY);
  struct stat st;
  ASSERT_EQ(stat(host("c/ro.txt").c_str(), &st), 0);
  // 0222 covers owner, group and others, so clearing only the owner's bit would not be enough.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // Read-only files are neither written, overwritten nor deleted, even by a
  // superuser.
  EXPECT_EQ(open("C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // The access asked for is only reading, so the refusal has to come from the creation mode, which
  // would empty the file.
  EXPECT_EQ(open("C:\\ro.txt", GENERIC_READ, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFile("C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  HANDLE r = open("C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);
  EXPECT_EQ(get("c/ro.txt"), "keep");

  // The owner's write bit must return, as the DeleteFile below is refused without it.
  ASSERT_TRUE(SetFileAttributes("c:\\RO.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes("C:\\ro.txt"), (DWORD)FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(stat(host("c/ro.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_TRUE(DeleteFile("C:\\ro.txt"));

  EXPECT_FALSE(SetFileAttributes("C:\\gone.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // Here the directory C:\gone is missing, not just the last name, hence the path error and not
  // the file error above.
  EXPECT_EQ(GetFileAttributes("C:\\gone\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // A file created read-only keeps its handle's write access.
  HANDLE h = CreateFile("C:\\made.ro", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(writeAll(h, "abc"));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributes("C:\\made.ro"), (DWORD)FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(get("c/made.ro"), "abc");
}

TEST_F(FsTest, CopyFileCopiesAndRefusesLikeWindows) {
  // 100000 bytes are 24 blocks of 4096 and 1696 more, so a copy made in such blocks that lost its
  // tail would fail the comparison.
  put("c/Src/pic.vmd", std::string(100000, 'p'));
  put("c/Dst/old.vmd", "old");
  // TRUE makes an existing destination an error. This name is new and passes; the next call names
  // an existing file and is refused.
  ASSERT_TRUE(CopyFile("C:\\SRC\\PIC.VMD", "C:\\dst\\New.vmd", TRUE));
  EXPECT_EQ(get("c/Dst/New.vmd"), std::string(100000, 'p'));
  EXPECT_FALSE(CopyFile("C:\\Src\\pic.vmd", "C:\\Dst\\old.vmd", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(get("c/Dst/old.vmd"), "old");
  ASSERT_TRUE(CopyFile("C:\\Src\\pic.vmd", "C:\\Dst\\OLD.VMD", FALSE));   // overwrites the existing file
  EXPECT_EQ(get("c/Dst/old.vmd").size(), 100000u);
  // The existing entry keeps its spelling. A host that minds case would allow OLD.VMD as a second
  // file beside old.vmd, so the name has to be resolved before the copy is written.
  EXPECT_FALSE(exists("c/Dst/OLD.VMD"));

  struct Case {
    const char* from;
    const char* to;
    DWORD error;
  };
  // Prepares the row whose destination is read-only; New.vmd is the copy made at the start.
  SetFileAttributes("C:\\Dst\\New.vmd", FILE_ATTRIBUTE_READONLY);
  const Case cases[] = {
      {"C:\\Src\\none.vmd", "C:\\Dst\\x", ERROR_FILE_NOT_FOUND},
      {"C:\\None\\pic.vmd", "C:\\Dst\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\Src\\pic.vmd", "C:\\NoDir\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\Src", "C:\\Dst\\x", ERROR_ACCESS_DENIED},
      {"C:\\Src\\pic.vmd", "C:\\Dst\\New.vmd", ERROR_ACCESS_DENIED},   // read-only destination
      {"C:\\Src\\pic.vmd", "C:\\Src\\pic.vmd", ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // FALSE allows overwriting, so a refusal comes from the paths, the attributes or sharing and
    // not from the destination's mere existence. The last row names one file twice, which is
    // reported as a sharing conflict.
    EXPECT_FALSE(CopyFile(c.from, c.to, FALSE)) << c.from << " -> " << c.to;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
  }
  // The copy carries the source's attributes, as on Windows.
  SetFileAttributes("C:\\Src\\pic.vmd", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CopyFile("C:\\Src\\pic.vmd", "C:\\Dst\\ro.vmd", FALSE));
  EXPECT_EQ(GetFileAttributes("C:\\Dst\\ro.vmd"), (DWORD)FILE_ATTRIBUTE_READONLY);
  // A destination open without sharing is not replaced.
  HANDLE h = open("C:\\Dst\\old.vmd", GENERIC_READ, 0, OPEN_EXISTING);
  // old.vmd was overwritten while the source was still writable, so no attribute is in the way;
  // the open handle alone stops the copy. The source being read-only by now does not matter, since
  // it is only read.
  EXPECT_FALSE(CopyFile("C:\\Src\\pic.vmd", "C:\\Dst\\old.vmd", FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  // Nothing but the copies is left in the directory.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(host("c/Dst"))) names.push_back(e.path().filename());
  // A directory listing comes in no fixed order. Sorting by bytes puts capitals first, so New.vmd
  // leads.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"New.vmd", "old.vmd", "ro.vmd"}));
}

// The steps build on one another: two directories are made, files are moved between them, and one
// is emptied and removed at the end.
TEST_F(FsTest, DirectoriesMovesAndDeletes) {
  EXPECT_TRUE(CreateDirectory("C:\\Target", nullptr));
  // The host could hold Target and target side by side; for Windows they are one name, already
  // taken.
  EXPECT_FALSE(CreateDirectory("C:\\target", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectory("C:\\No\\Such", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // The parent is found whatever its case, while the new last part keeps the spelling it is given.
  EXPECT_TRUE(CreateDirectory("C:\\TARGET\\256", nullptr));
  EXPECT_TRUE(CreateDirectory("C:\\Target\\32K", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/Target/32K")));
  EXPECT_EQ(GetFileAttributes("c:\\target\\32k"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);

  put("c/Target/256/a.vmd", "a");
  // RemoveDirectory has a different code for each of the three refusals here: a directory with
  // content, a file, and a name that is not there.
  EXPECT_FALSE(RemoveDirectory("C:\\Target\\256"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectory("C:\\Target\\256\\a.vmd"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectory("C:\\Target\\none"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFile("C:\\Target\\256"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFile("C:\\Target\\256\\b.vmd"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  put("c/Target/256/b.vmd", "b");
  // B.VMD means the existing b.vmd, and a move must not replace it. a.vmd stays where it is, as
  // the next move needs it.
  EXPECT_FALSE(MoveFile("C:\\Target\\256\\a.vmd", "C:\\Target\\256\\B.VMD"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFile("C:\\Target\\256\\a.vmd", "C:\\Target\\32k\\moved.vmd"));
  EXPECT_EQ(get("c/Target/32K/moved.vmd"), "a");
  // Source and destination resolve to the same file, so the rule that refused B.VMD above must
  // make an exception here.
  EXPECT_TRUE(MoveFile("C:\\Target\\32K\\moved.vmd", "C:\\Target\\32K\\MOVED.VMD"));   // a change of case
  EXPECT_TRUE(exists("c/Target/32K/MOVED.VMD"));
  EXPECT_FALSE(exists("c/Target/32K/moved.vmd"));
  EXPECT_FALSE(MoveFile("C:\\Target\\none", "C:\\Target\\x"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(DeleteFile("C:\\Target\\256\\B.vmd"));
  // The directory is empty by now, one file moved out and the other deleted. Only its being
  // current can stop the removal, and the same call succeeds once that has changed.
  ASSERT_TRUE(SetCurrentDirectory("C:\\Target\\256"));
  EXPECT_FALSE(RemoveDirectory("C:\\Target\\256"));   // in use as the current directory
  ASSERT_TRUE(SetCurrentDirectory("C:\\"));
  EXPECT_TRUE(RemoveDirectory("C:\\Target\\256"));
}

// These calls signal failure by HFILE_ERROR. Those that return a count are unsigned, so the value
// is cast to UINT where they are compared with it.
TEST_F(FsTest, SixteenBitStyleCalls) {
  HFILE f = _lcreat("C:\\ANI0.VMD", 0);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "0123456789", 10), 10u);
  EXPECT_EQ(_lclose(f), 0);
  EXPECT_EQ(_lclose(f), HFILE_ERROR);

  f = _lopen("c:\\ani0.vmd", OF_READ | OF_SHARE_DENY_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  char buf[16] = {};
  EXPECT_EQ(_lread(f, buf, 4), 4u);
  EXPECT_STREQ(buf, "0123");
  // The read left the position at 4, and 2 more make 6. Four bytes remain of the ten, so the next
  // read asks for 16 and gets 4.
  EXPECT_EQ(_llseek(f, 2, FILE_CURRENT), 6);
  EXPECT_EQ(_lread(f, buf, 16), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(_llseek(f, -3, FILE_END), 7);
  EXPECT_EQ(_llseek(f, -1, FILE_BEGIN), HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "x", 1), (UINT)HFILE_ERROR);   // opened for reading
  // Denying writers: a second reader is fine, a writer is not.
  HFILE g = _lopen("C:\\ANI0.VMD", OF_READ | OF_SHARE_DENY_NONE);
  EXPECT_NE(g, HFILE_ERROR);
  EXPECT_EQ(_lopen("C:\\ANI0.VMD", OF_READWRITE), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  _lclose(g);
  _lclose(f);

  f = _lopen("C:\\ANI0.VMD", OF_READWRITE | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lopen("C:\\ANI0.VMD", OF_READ), HFILE_ERROR);
  // A new open starts at 0 and does not truncate, so two of the ten bytes are replaced and the
  // rest stay.
  EXPECT_EQ(_lwrite(f, "ab", 2), 2u);
  _lclose(f);
  // get gives an empty string for a file that is not there, so a size of 0 is what an absent file
  // yields.
  EXPECT_EQ(get("ANI0.VMD").size(), 0u);   // nothing outside drive C
  EXPECT_EQ(get("c/ANI0.VMD"), "ab23456789");

  EXPECT_EQ(_lopen("C:\\missing.vmd", OF_READ), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(_lread(12345, buf, 1), (UINT)HFILE_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(FsTest, WholeFilesAreReadThroughWindowsOrHostPaths) {
  // The length is spelled out because a string made from the literal alone would end at its first
  // zero byte.
  put("c/WINDOWS/Pelago.wav", std::string("RIFF\0\0\0\0WAVE", 12));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(thalos::detail::readWholeFile("C:\\windows\\PELAGO.WAV", bytes));
  EXPECT_EQ(bytes.size(), 12u);
  // Index 8 lies behind the four zero bytes, so the content was not cut short there.
  EXPECT_EQ(bytes[8], 'W');
  ASSERT_TRUE(thalos::detail::readWholeFile(host("c/WINDOWS/Pelago.wav"), bytes));
  EXPECT_EQ(bytes.size(), 12u);
  EXPECT_FALSE(thalos::detail::readWholeFile("C:\\WINDOWS\\none.wav", bytes));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // The vector still held the 12 bytes of the earlier read; a failed read must not leave them to
  // be taken for the file's content.
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(thalos::detail::readWholeFile("C:\\WINDOWS", bytes));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}
