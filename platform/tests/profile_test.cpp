// Private profile files: reading with the Windows rules, enumeration,
// writing that changes only what it must, deletion, and bad files.
#include "fs_fixture.h"

#include <cstring>
#include <random>

namespace {

std::string str(LPCSTR section, LPCSTR key, LPCSTR def, LPCSTR file, DWORD size = 256) {
  std::vector<char> buf(size + 1, '#');
  DWORD n = GetPrivateProfileString(section, key, def, buf.data(), size, file);
  EXPECT_EQ(buf[n], '\0');
  EXPECT_EQ(buf[size], '#');   // never past the buffer
  return std::string(buf.data(), n);
}

int num(LPCSTR section, LPCSTR key, int def, LPCSTR file) {
  return (int)GetPrivateProfileInt(section, key, def, file);
}

const char kSettings[] =
    "; Saver settings\r\n"
    "[Settings]\r\n"
    "  NumFish  =   42  \r\n"
    "usesdirectdraw=1\r\n"
    "Negative = -17\r\n"
    "Junk = abc\r\n"
    "Partial = 12abc\r\n"
    "Spaced =\t +7\r\n"
    "Hex = 0x1F\r\n"
    "Quoted = \"  hello  \"\r\n"
    "Single = 'x'\r\n"
    "Half = \"open\r\n"
    "Empty =\r\n"
    ";NumFish=99\r\n"
    "no equals sign here\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "key=v=w\r\n";

}  // namespace

TEST_F(FsTest, ProfileValuesAreReadWithWindowsRules) {
  put("c/WINDOWS/Pelago.ini", kSettings);
  const char* f = "Pelago.ini";
  struct IntCase {
    const char* key;
    int value;
  };
  const IntCase ints[] = {
      {"NUMFISH", 42}, {"UsesDirectDraw", 1}, {"negative", -17}, {"Junk", 0}, {"Partial", 12},
      {"Spaced", 7},   {"Hex", 31},           {"Empty", 555},    {"Missing", 555},
  };
  for (const IntCase& c : ints) EXPECT_EQ(num("settings", c.key, 555, f), c.value) << c.key;
  EXPECT_EQ(num("NoSection", "NumFish", 120, f), 120);
  EXPECT_EQ(num("Settings", "NumFish", -3, "Nowhere.ini"), -3);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(str("Settings", "Quoted", "", f), "  hello  ");
  EXPECT_EQ(str("Settings", "Single", "", f), "x");
  EXPECT_EQ(str("Settings", "Half", "", f), "\"open");
  EXPECT_EQ(str("Settings", "Junk", "", f), "abc");
  EXPECT_EQ(str("Settings", "Empty", "dflt", f), "");
  EXPECT_EQ(str("Settings", "Missing", "dflt  ", f), "dflt");   // trailing blanks of a default go
  EXPECT_EQ(str("Settings", "Missing", nullptr, f), "");
  EXPECT_EQ(str("other", "KEY", "", f), "v=w");
  EXPECT_EQ(str("Settings", "no equals sign here", "d", f), "d");
  // Cut to the buffer and terminated.
  EXPECT_EQ(str("Settings", "Junk", "", f, 3), "ab");
  EXPECT_EQ(str("Settings", "Missing", "default", f, 4), "def");
  // The file's own name is matched without regard to case, and a name with
  // a directory is used as it is.
  EXPECT_EQ(num("Settings", "NumFish", 0, "PELAGO.INI"), 42);
  put("c/Saver/SCRNSAVE.INI", "[ScreenSaver]\nLanguage=G\n");
  EXPECT_EQ(str("ScreenSaver", "Language", "F", "C:\\saver\\scrnsave.ini"), "G");
  EXPECT_EQ(str("ScreenSaver", "Language", "F", "SCRNSAVE.INI"), "F");
}

TEST_F(FsTest, ProfileEnumeratesSectionsAndKeys) {
  put("c/WINDOWS/enum.ini", "[One]\r\na=1\r\nB=2\r\n[two]\r\n[ONE]\r\nc=3\r\n");
  std::string all = str(nullptr, nullptr, "", "enum.ini");
  EXPECT_EQ(all, std::string("One\0two\0", 8));
  EXPECT_EQ(str("one", nullptr, "", "enum.ini"), std::string("a\0B\0", 4));
  EXPECT_EQ(str("two", nullptr, "", "enum.ini"), "");
  EXPECT_EQ(str("none", nullptr, "", "enum.ini"), "");
  EXPECT_EQ(str(nullptr, nullptr, "", "missing.ini"), "");
  // Cut lists end with two zeros; the count is size - 2.
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buf, 7, "enum.ini"), 5u);
  EXPECT_EQ(std::string(buf, 8), std::string("One\0t\0\0#", 8));
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buf, 9, "enum.ini"), 8u);   // exactly fits
  EXPECT_EQ(std::string(buf, 10), std::string("One\0two\0\0#", 10));

  // A file of very many sections (each also repeated in another case) is
  // listed whole, once each, in file order.
  std::string big, expected;
  for (int i = 0; i < 200000; ++i) big += "[s" + std::to_string(i) + "]\n[S" + std::to_string(i) + "]\nk=1\n";
  for (int i = 0; i < 200000; ++i) expected += "s" + std::to_string(i) + std::string(1, '\0');
  put("c/WINDOWS/many.ini", big);
  std::vector<char> list(expected.size() + 2);
  DWORD n = GetPrivateProfileString(nullptr, nullptr, "", list.data(), (DWORD)list.size(), "many.ini");
  ASSERT_EQ(n, (DWORD)expected.size());
  EXPECT_TRUE(std::string(list.data(), n) == expected);
}

TEST_F(FsTest, ProfileWritesKeepEveryOtherByte) {
  // LF and CRLF line ends, comments, unknown lines and other sections.
  const std::string before =
      "; top comment\n"
      "[Settings]\r\n"
      "  NumFish  = 42 ; not a comment\n"
      "odd line\n"
      "UsesSound=1\r\n"
      "\r\n"
      "[Other]\n"
      "x = 1\n";
  put("c/WINDOWS/Pelago.ini", before);
  ASSERT_TRUE(WritePrivateProfileString("settings", "NUMFISH", "7", "Pelago.ini"));
  std::string after = before;
  after.replace(after.find("  NumFish  = 42 ; not a comment"), 31, "NumFish=7");
  EXPECT_EQ(get("c/WINDOWS/Pelago.ini"), after);
  EXPECT_EQ(num("Settings", "NumFish", 0, "Pelago.ini"), 7);

  // A new key goes after the section's last line, before the blank line.
  ASSERT_TRUE(WritePrivateProfileString("Settings", "UsesDirectDraw", "0", "Pelago.ini"));
  after.replace(after.find("UsesSound=1\r\n") + 13, 0, "UsesDirectDraw=0\r\n");
  EXPECT_EQ(get("c/WINDOWS/Pelago.ini"), after);
  // A new section goes at the end.
  ASSERT_TRUE(WritePrivateProfileString("New", "k", "v", "Pelago.ini"));
  after += "[New]\r\nk=v\r\n";
  EXPECT_EQ(get("c/WINDOWS/Pelago.ini"), after);
  // Writing the value that is there changes nothing.
  ASSERT_TRUE(WritePrivateProfileString("Other", "X", "1", "Pelago.ini"));
  EXPECT_EQ(get("c/WINDOWS/Pelago.ini"), after);
  // No temporary file is left behind.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(host("c/WINDOWS"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(FsTest, ProfileWritesCreateFilesAndSections) {
  ASSERT_TRUE(WritePrivateProfileString("ScreenSaver", "Directory", "C:\\OKU 4 Screen Saver", "OKU4.INI"));
  ASSERT_TRUE(WritePrivateProfileString("ScreenSaver", "Language", "F", "OKU4.INI"));
  ASSERT_TRUE(WritePrivateProfileString("boot", "SCRNSAVE.EXE", "C:\\WINDOWS\\Oku4.SCR", "SYSTEM.INI"));
  EXPECT_EQ(get("c/WINDOWS/OKU4.INI"), "[ScreenSaver]\r\nDirectory=C:\\OKU 4 Screen Saver\r\nLanguage=F\r\n");
  EXPECT_EQ(get("c/WINDOWS/SYSTEM.INI"), "[boot]\r\nSCRNSAVE.EXE=C:\\WINDOWS\\Oku4.SCR\r\n");
  EXPECT_EQ(str("screensaver", "directory", "", "oku4.ini"), "C:\\OKU 4 Screen Saver");
  // A last line without a line end gets one before anything is added.
  put("c/WINDOWS/tail.ini", "[A]\r\nk=1");
  ASSERT_TRUE(WritePrivateProfileString("A", "j", "2", "tail.ini"));
  EXPECT_EQ(get("c/WINDOWS/tail.ini"), "[A]\r\nk=1\r\nj=2\r\n");
  put("c/WINDOWS/tail2.ini", "[A]\nk=1");
  ASSERT_TRUE(WritePrivateProfileString("B", "j", "2", "tail2.ini"));
  EXPECT_EQ(get("c/WINDOWS/tail2.ini"), "[A]\nk=1\r\n[B]\r\nj=2\r\n");
  // The file keeps its permissions.
  chmod(host("c/WINDOWS/tail.ini").c_str(), 0640);
  ASSERT_TRUE(WritePrivateProfileString("A", "j", "3", "tail.ini"));
  struct stat st;
  stat(host("c/WINDOWS/tail.ini").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FsTest, ProfileNullValueDeletesKeyAndNullKeyDeletesSection) {
  put("c/WINDOWS/del.ini", "[A]\r\nk=1\r\nK=2\r\nj=3\r\n; about B\r\n[B]\r\n; in B\r\nx=1\r\n[C]\r\ny=2\r\n[b]\r\nz=9\r\n");
  ASSERT_TRUE(WritePrivateProfileString("a", "K", nullptr, "del.ini"));
  EXPECT_EQ(get("c/WINDOWS/del.ini"), "[A]\r\nj=3\r\n; about B\r\n[B]\r\n; in B\r\nx=1\r\n[C]\r\ny=2\r\n[b]\r\nz=9\r\n");
  ASSERT_TRUE(WritePrivateProfileString("B", nullptr, nullptr, "del.ini"));
  EXPECT_EQ(get("c/WINDOWS/del.ini"), "[A]\r\nj=3\r\n; about B\r\n[C]\r\ny=2\r\n");
  EXPECT_EQ(str("B", "x", "gone", "del.ini"), "gone");
  EXPECT_EQ(str("B", "z", "gone", "del.ini"), "gone");
  // Deleting what is not there changes nothing and creates nothing.
  ASSERT_TRUE(WritePrivateProfileString("A", "none", nullptr, "del.ini"));
  ASSERT_TRUE(WritePrivateProfileString("Q", nullptr, nullptr, "del.ini"));
  EXPECT_EQ(get("c/WINDOWS/del.ini"), "[A]\r\nj=3\r\n; about B\r\n[C]\r\ny=2\r\n");
  ASSERT_TRUE(WritePrivateProfileString("A", "k", nullptr, "absent.ini"));
  EXPECT_FALSE(exists("c/WINDOWS/absent.ini"));
}

TEST_F(FsTest, ProfileWriteFailuresLeaveTheFileWhole) {
  put("c/WINDOWS/ro.ini", "[S]\r\nk=1\r\n");
  ASSERT_TRUE(SetFileAttributes("C:\\WINDOWS\\ro.ini", FILE_ATTRIBUTE_READONLY));
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", "ro.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(get("c/WINDOWS/ro.ini"), "[S]\r\nk=1\r\n");
  EXPECT_EQ(num("S", "k", 0, "ro.ini"), 1);   // still readable

  EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", "C:\\NoDir\\x.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "2", "x.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // Names and values that would read back as other lines are refused.
  for (auto [s, k, v] : {std::tuple{"S", "k", "1\r\n[Evil]"}, {"S\n", "k", "1"}, {"S]", "k", "1"},
                         {"S", "a=b", "1"}, {"S", "[k", "1"}, {"S", ";k", "1"}}) {
    EXPECT_FALSE(WritePrivateProfileString(s, k, v, "inject.ini")) << s << "/" << k;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(exists("c/WINDOWS/inject.ini"));
  // A directory where the file should be: reads give the defaults, writes fail.
  std::filesystem::create_directories(host("c/WINDOWS/dir.ini"));
  EXPECT_EQ(num("S", "k", 9, "dir.ini"), 9);
  EXPECT_EQ(str(nullptr, nullptr, "", "dir.ini"), "");
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "1", "dir.ini"));
  // A file far too big for settings is left alone.
  put("c/WINDOWS/huge.ini", "[S]\nk=1\n");
  std::filesystem::resize_file(host("c/WINDOWS/huge.ini"), (64u << 20) + 1);
  EXPECT_EQ(num("S", "k", 9, "huge.ini"), 9);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", "huge.ini"));
  EXPECT_EQ(std::filesystem::file_size(host("c/WINDOWS/huge.ini")), (64u << 20) + 1);
  // Overlong names fail cleanly.
  std::string longName(300, 'n');
  EXPECT_EQ(num("S", "k", 4, longName.c_str()), 4);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "1", longName.c_str()));
}

TEST_F(FsTest, ProfileJunkIsReadSafelyAndKeptOnWrite) {
  std::mt19937 rng(1);
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk += (char)(rng() & 0xFF);
  junk += "\n[Unclosed\nkey=1\n[" + std::string(100000, 'L') + "\n" + std::string(100000, '=') + "\n";
  put("c/WINDOWS/junk.ini", junk);
  str(nullptr, nullptr, "", "junk.ini", 64);
  str("Unclosed", nullptr, "", "junk.ini", 64);
  EXPECT_EQ(num("Unclosed", "key", 0, "junk.ini"), 1);
  EXPECT_EQ(str("Settings", "NumFish", "d", "junk.ini"), "d");
  ASSERT_TRUE(WritePrivateProfileString("Settings", "NumFish", "5", "junk.ini"));
  EXPECT_EQ(get("c/WINDOWS/junk.ini"), junk + "[Settings]\r\nNumFish=5\r\n");
  EXPECT_EQ(num("Settings", "NumFish", 0, "junk.ini"), 5);
  // A byte-order mark does not hide the first section.
  put("c/WINDOWS/bom.ini", "\xEF\xBB\xBF[S]\nk=3\n");
  EXPECT_EQ(num("S", "k", 0, "bom.ini"), 3);
}
