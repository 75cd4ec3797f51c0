// Windows paths on the host: drives, separators, case, the current
// directory, the Windows and system directories, and the program's name.
#include "fs_fixture.h"

#include <cstring>

using thalos::detail::resolvePath;
using thalos::detail::toWindowsPath;

namespace {
// The Windows form of a host path reached through the host root.
std::string throughZ(std::string p) {
  // The string is taken by value, so the caller's path stays as it was: "/tmp/a" becomes
  // "Z:\tmp\a".
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}
}  // namespace

// resolvePath turns a Windows name into a host path with the spelling found on disk, which is why
// differently cased names below must give the same string.
TEST_F(FsTest, DrivesAndSeparatorsMapToHostDirectories) {
  put("c/Data/Sub/File.TXT", "x");
  std::string want = host("c/Data/Sub/File.TXT");
  EXPECT_EQ(resolvePath("C:\\Data\\Sub\\File.TXT"), want);
  EXPECT_EQ(resolvePath("c:/data/SUB/file.txt"), want);
  // Doubled and mixed separators count as one and "." is dropped. "x" was not created here, so
  // "x\.." has to cancel out in the text, without a look at the disk.
  EXPECT_EQ(resolvePath("C:\\\\DATA//sub\\.\\x\\..\\FILE.txt"), want);
  EXPECT_EQ(resolvePath("d:\\Other\\f"), host("d/Other/f"));
  EXPECT_EQ(resolvePath(want), want);   // a host path is taken as it is
  // A drive without a directory is not there.
  SetLastError(0);
  // An empty result means failure, and the reason is in the last error.
  EXPECT_EQ(resolvePath("Q:\\x"), "");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // Z: is the host root unless configured.
  EXPECT_EQ(resolvePath("Z:" + want), want);
}

// The host can hold names that differ only in case, so a lookup needs a fixed choice. "aBC"
// matches none of the three exactly; capitals sort before small letters, which puts ABC ahead of
// Abc and abc.
TEST_F(FsTest, ExactSpellingWinsThenFirstInOrder) {
  put("c/Dir/abc", "1");
  put("c/Dir/ABC", "2");
  put("c/Dir/Abc", "3");
  EXPECT_EQ(resolvePath("C:\\dir\\Abc"), host("c/Dir/Abc"));
  EXPECT_EQ(resolvePath("C:\\dir\\abc"), host("c/Dir/abc"));
  EXPECT_EQ(resolvePath("C:\\dir\\aBC"), host("c/Dir/ABC"));
}

TEST_F(FsTest, NewNamesKeepTheirCaseUnderMatchedDirectories) {
  std::filesystem::create_directories(host("c/Data"));
  // DATA takes the spelling of the existing Data, NewDir vanishes together with "..", and the last
  // part is new, so it is created as "NewFile.Txt".
  HANDLE h = CreateFile("C:\\DATA\\NewDir\\..\\NewFile.Txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(exists("c/Data/NewFile.Txt"));
  EXPECT_TRUE(CreateDirectory("c:\\data\\MixedCase", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/Data/MixedCase")));
  // Trailing dots and spaces of a name are dropped, as Windows does.
  EXPECT_EQ(resolvePath("C:\\Data\\NewFile.Txt. ."), host("c/Data/NewFile.Txt"));
}

TEST_F(FsTest, CurrentDirectoryIsKeptByTheLayer) {
  put("c/Data/Sub/File.TXT", "x");
  char buf[MAX_PATH];
  // The directory is stored with the spelling on disk and a capital drive letter: "c:\DATA" reads
  // back as "C:\Data", seven characters.
  ASSERT_TRUE(SetCurrentDirectory("c:\\DATA"));
  EXPECT_EQ(GetCurrentDirectory(sizeof buf, buf), 7u);
  EXPECT_STREQ(buf, "C:\\Data");
  EXPECT_EQ(resolvePath("sub\\file.txt"), host("c/Data/Sub/File.TXT"));
  EXPECT_EQ(resolvePath("..\\Data\\Sub"), host("c/Data/Sub"));
  EXPECT_EQ(resolvePath("\\Data"), host("c/Data"));   // root of the current drive
  EXPECT_EQ(resolvePath("D:x"), host("d/x"));         // another drive: its root
  // A short buffer gets nothing and learns the size needed.
  std::memset(buf, '#', sizeof buf);
  // On success the count leaves out the terminator, here 7; for a short buffer it includes it,
  // here 8. A result not smaller than the buffer size therefore means nothing was written.
  EXPECT_EQ(GetCurrentDirectory(4, buf), 8u);
  EXPECT_EQ(buf[0], '#');

  // A missing directory and a plain file fail with different errors, and neither may move the
  // current directory, which is read back afterwards.
  EXPECT_FALSE(SetCurrentDirectory("C:\\Data\\Missing"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectory("C:\\Data\\Sub\\File.TXT"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  GetCurrentDirectory(sizeof buf, buf);
  EXPECT_STREQ(buf, "C:\\Data");

  // A host directory outside every configured drive is reached through Z:.
  std::filesystem::create_directories(host("elsewhere"));
  ASSERT_TRUE(SetCurrentDirectory(host("elsewhere").c_str()));
  GetCurrentDirectory(sizeof buf, buf);
  EXPECT_EQ(std::string(buf), throughZ(host("elsewhere")));
}

TEST_F(FsTest, MalformedAndOverlongNamesFailCleanly) {
  struct Case {
    std::string name;
    DWORD error;
  };
  // A single part that is too long is an invalid name: 300 letters exceed the 255 a part may have.
  // In the second case the parts have 120 and 140 letters and pass, but 3 + 120 + 1 + 140 = 264 is
  // too long for the whole path.
  const Case cases[] = {
      {"C:\\" + std::string(300, 'a'), ERROR_INVALID_NAME},
      {"C:\\" + std::string(120, 'a') + "\\" + std::string(140, 'b'), ERROR_FILENAME_EXCED_RANGE},
      {"/tmp/" + std::string(256, 'a'), ERROR_INVALID_NAME},
      {"/tmp/" + std::string(5000, 'a'), ERROR_FILENAME_EXCED_RANGE},
      {"C:\\a<b", ERROR_INVALID_NAME},
      {"C:\\a|b\\c", ERROR_INVALID_NAME},
      {"C:\\dir\\*.txt", ERROR_INVALID_NAME},
      {"C:\\a:b", ERROR_INVALID_NAME},
      {"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // OPEN_ALWAYS would create a missing file, so a failure here comes from the name itself and
    // not from the file's absence.
    HANDLE h = CreateFile(c.name.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name.substr(0, 40);
    EXPECT_EQ(GetLastError(), c.error) << c.name.substr(0, 40);
    EXPECT_EQ(resolvePath(c.name), "");
    EXPECT_EQ(GetFileAttributes(c.name.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // 259 characters is the longest Windows path.
  std::string longest = "C:\\" + std::string(255, 'x') + "\\y";
  // 3 + 255 + 2 = 260 is one too many. With 254 letters the total is 259 and the path resolves,
  // although nothing by that name was created.
  EXPECT_EQ(longest.size(), 260u);
  EXPECT_EQ(resolvePath(longest), "");
  EXPECT_NE(resolvePath("C:\\" + std::string(254, 'x') + "\\y"), "");
}

TEST_F(FsTest, FullPathNamesAreCompletedLexically) {
  ASSERT_TRUE(CreateDirectory("C:\\Work", nullptr));
  ASSERT_TRUE(SetCurrentDirectory("C:\\Work"));
  char buf[MAX_PATH];
  char* part = nullptr;
  // The parts are joined to the current directory and "a\.." is removed without a or b having to
  // exist. part points into buf at the last name.
  EXPECT_EQ(GetFullPathName("a\\..\\b\\Name.Ext", sizeof buf, buf, &part), 18u);
  EXPECT_STREQ(buf, "C:\\Work\\b\\Name.Ext");
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "Name.Ext");
  // The closing separator is kept, and since no name follows it, part becomes null.
  EXPECT_EQ(GetFullPathName("D:\\x\\", sizeof buf, buf, &part), 5u);
  EXPECT_STREQ(buf, "D:\\x\\");
  EXPECT_EQ(part, nullptr);
  // Too small: the size with the terminator, and nothing written.
  std::memset(buf, '#', sizeof buf);
  // "C:\Work\file" has 12 characters, 13 with the terminator.
  EXPECT_EQ(GetFullPathName("file", 5, buf, &part), 13u);
  EXPECT_EQ(buf[0], '#');
}

TEST_F(FsTest, WindowsSystemAndProgramPathsAreWindowsPaths) {
  char buf[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectory(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WINDOWS")));   // made on first use
  EXPECT_EQ(GetSystemDirectory(buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM");
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WINDOWS/SYSTEM")));
  std::memset(buf, '#', sizeof buf);
  // Ten bytes would hold the ten letters but not the terminator, so the call reports 11 and writes
  // nothing.
  EXPECT_EQ(GetWindowsDirectory(buf, 10), 11u);
  EXPECT_EQ(buf[0], '#');

  EXPECT_EQ(GetModuleFileName(nullptr, buf, sizeof buf), 20u);
  EXPECT_STREQ(buf, "C:\\Program\\SAVER.EXE");
  // Callers may cut the program's path at its last backslash to find its directory, so the path
  // must come back in Windows form.
  std::string dir(buf, std::strrchr(buf, '\\') + 1);
  EXPECT_EQ(dir, "C:\\Program\\");
  EXPECT_EQ(resolvePath(buf), host("c/Program/SAVER.EXE"));
  // Cut to the buffer, terminated, the size returned.
  EXPECT_EQ(GetModuleFileName(nullptr, buf, 6), 6u);
  // A short buffer is filled here, with five characters and the terminator, where the directory
  // calls above leave it untouched.
  EXPECT_STREQ(buf, "C:\\Pr");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

  // Outside every drive's directory the paths go through the host root.
  thalos::detail::resetFiles(host("win"), host("bin/install"));
  // resetFiles takes the Windows directory first and the program's path second, as the two round
  // trips below show.
  GetWindowsDirectory(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), throughZ(host("win")));
  EXPECT_EQ(resolvePath(buf), host("win"));
  GetModuleFileName(nullptr, buf, sizeof buf);
  EXPECT_EQ(resolvePath(buf), host("bin/install"));
  EXPECT_EQ(toWindowsPath(host("c/x/y")), "C:\\x\\y");
  EXPECT_EQ(toWindowsPath("/"), "Z:\\");
}

// Empty arguments to resetFiles ask for the defaults. The environment is changed before each
// reset, since the new directories are expected after it.
TEST_F(FsTest, DefaultDirectoriesComeFromTheEnvironment) {
  unsetenv("THALOS_DRIVE_C");
  setenv("THALOS_WINDIR", host("envwin").c_str(), 1);
  thalos::detail::resetFiles("", "");
  EXPECT_EQ(thalos::detail::windowsDirectoryHost(), host("envwin"));
  EXPECT_TRUE(std::filesystem::is_directory(host("envwin")));
  // With no THALOS_DRIVE_C, drive C lies in thalos/drive_c under the xdg directory. The default
  // Windows directory checked below is its neighbour, not a directory inside it.
  EXPECT_EQ(resolvePath("C:\\x"), host("xdg/thalos/drive_c/x"));
  unsetenv("THALOS_WINDIR");
  thalos::detail::resetFiles("", "");
  EXPECT_EQ(thalos::detail::windowsDirectoryHost(), host("xdg/thalos/windows"));
  EXPECT_TRUE(std::filesystem::is_directory(host("xdg/thalos/windows")));
  char buf[MAX_PATH];
  GetModuleFileName(nullptr, buf, sizeof buf);
  std::error_code ec;
  // With no program path given, the running test binary stands as the program. The error_code form
  // of read_symlink reports a failure without throwing.
  EXPECT_EQ(resolvePath(buf), std::filesystem::read_symlink("/proc/self/exe", ec).string());
}

TEST_F(FsTest, SearchPathFollowsTheWindowsOrder) {
  // data.vol is in both the program's and the current directory, so the path returned shows which
  // is searched first. The other names exist in one place each.
  put("c/Program/data.vol", "program");
  put("c/Cur/data.vol", "current");
  put("c/Cur/only.here", "current");
  put("c/WINDOWS/SYSTEM/sys.dll", "system");
  put("c/WINDOWS/win.dat", "windows");
  put("c/A/one.txt", "a");
  put("c/B/two.txt", "b");
  ASSERT_TRUE(SetCurrentDirectory("C:\\Cur"));
  char buf[MAX_PATH];
  char* part = nullptr;
  EXPECT_EQ(SearchPath(nullptr, "DATA.VOL", nullptr, sizeof buf, buf, &part), 19u);
  EXPECT_STREQ(buf, "C:\\Program\\data.vol");
  EXPECT_STREQ(part, "data.vol");
  // The extension is joined to "only" before the search, giving only.here.
  SearchPath(nullptr, "only", ".here", sizeof buf, buf, &part);
  EXPECT_STREQ(buf, "C:\\Cur\\only.here");
  SearchPath(nullptr, "sys.dll", nullptr, sizeof buf, buf, nullptr);
  EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM\\sys.dll");
  SearchPath(nullptr, "win", ".dat", sizeof buf, buf, nullptr);
  EXPECT_STREQ(buf, "C:\\WINDOWS\\win.dat");
  // An extension is added only to a name without one.
  EXPECT_EQ(SearchPath(nullptr, "only.here", ".txt", sizeof buf, buf, nullptr), 16u);
  // A given list of directories.
  EXPECT_EQ(SearchPath("C:\\A;c:\\b", "TWO.TXT", nullptr, sizeof buf, buf, &part), 12u);
  // Both the directory and the file come back in their spelling on disk, not as given in the list
  // or the name.
  EXPECT_STREQ(buf, "C:\\B\\two.txt");
  EXPECT_STREQ(part, "two.txt");
  // Too small: the size needed with the terminator.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(SearchPath("C:\\A;C:\\B", "two.txt", nullptr, 5, buf, &part), 13u);
  EXPECT_EQ(buf[0], '#');
  // two.txt is only in B, so a search of A finds nothing and returns 0, unlike the short buffer
  // above, which returns a size.
  EXPECT_EQ(SearchPath("C:\\A", "two.txt", nullptr, sizeof buf, buf, &part), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}
