// File searches: Windows wildcards matched without regard to case, "." and
// "..", attributes and sizes, and the errors.
#include "fs_fixture.h"

#include <vector>

namespace {

// Every name a search finds, in order; {"<error N>"} when it fails.
std::vector<std::string> findAll(const std::string& pattern) {
  WIN32_FIND_DATA d;
  HANDLE h = FindFirstFile(pattern.c_str(), &d);
  // The code becomes a one-element list, so that the tables can expect failures and names in the
  // same way.
  if (h == INVALID_HANDLE_VALUE) return {"<error " + std::to_string(GetLastError()) + ">"};
  std::vector<std::string> names;
  // FindFirstFile has already filled in the first match, so it is stored before the next one is
  // asked for.
  do names.push_back(d.cFileName);
  while (FindNextFile(h, &d));
  // The loop also ends on other failures; this code shows that the names ran out. It is read
  // before FindClose can change it.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST_F(FsTest, WildcardsMatchLikeWindows) {
  for (const char* f : {"0000001A.ppl", "0000001A", "0000001B.PPL", "0000001AB.ppl", "ocean.PPL", "Readme",
                        "a.b.c", "ANI1.VMD", "ANI12.VMD"})
    put(std::string("c/Data/") + f, "x");
  std::filesystem::create_directories(host("c/Data/sub"));
  struct Case {
    const char* pattern;
    Names names;
  };
  // "?" takes exactly one character, which leaves 0000001AB.ppl out of "0000001?.PPL". "*." picks
  // names without a dot along with the two dot entries, while "*.*" and "0000001a.*" also accept
  // names with no dot. The order ignores case too: a.b.c stands before ANI1.VMD because "." sorts
  // before "n".
  const Case cases[] = {
      {"0000001a.*", {"0000001A", "0000001A.ppl"}},
      {"*.ppl", {"0000001A.ppl", "0000001AB.ppl", "0000001B.PPL", "ocean.PPL"}},
      {"0000001?.PPL", {"0000001A.ppl", "0000001B.PPL"}},
      {"ANI?.VMD", {"ANI1.VMD"}},
      {"*.", {".", "..", "0000001A", "Readme", "sub"}},
      {"*.c", {"a.b.c"}},
      {"a.*", {"a.b.c"}},
      {"OCEAN.ppl", {"ocean.PPL"}},
      {"SUB", {"sub"}},
      {"*.*",
       {".", "..", "0000001A", "0000001A.ppl", "0000001AB.ppl", "0000001B.PPL", "a.b.c", "ANI1.VMD", "ANI12.VMD",
        "ocean.PPL", "Readme", "sub"}},
      {"nothing*", {"<error 2>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(findAll(std::string("C:\\data\\") + c.pattern), c.names) << c.pattern;
  // The pattern's directory is found without regard to case and may be
  // relative to the current directory, as the volume's loose-file lookup uses it.
  ASSERT_TRUE(SetCurrentDirectory("C:\\DATA"));
  EXPECT_EQ(findAll("0000001A.*"), (Names{"0000001A", "0000001A.ppl"}));
  EXPECT_EQ(findAll("*"), findAll("C:\\Data\\*.*"));
  EXPECT_EQ(findAll(host("c/Data/ocean.*")), (Names{"ocean.PPL"}));
}

TEST_F(FsTest, SearchesReportAttributesSizesAndErrors) {
  put("c/Data/big.bin", std::string(1234, 'b'));
  std::filesystem::create_directories(host("c/Data/Dir"));
  WIN32_FIND_DATA d;
  // The test walks the entries one by one and relies on their order. big.bin precedes Dir only
  // because case is ignored; by bytes the capital D would come first.
  HANDLE h = FindFirstFile("C:\\Data\\*", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, ".");
  EXPECT_EQ(d.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(FindNextFile(h, &d));
  EXPECT_STREQ(d.cFileName, "..");
  ASSERT_TRUE(FindNextFile(h, &d));
  EXPECT_STREQ(d.cFileName, "big.bin");
  EXPECT_EQ(d.nFileSizeLow, 1234u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  EXPECT_EQ(d.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
  // One step of the high half is 2^32 units of 100 ns, about 429 seconds, counted from 1601. A
  // plain Unix time in seconds would leave it at 0 and fail.
  EXPECT_GT(d.ftLastWriteTime.dwHighDateTime, 0x01D00000u);   // after 2014 in FILETIME units
  ASSERT_TRUE(FindNextFile(h, &d));
  EXPECT_STREQ(d.cFileName, "Dir");
  EXPECT_EQ(d.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FindNextFile(h, &d));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  // Asking again after the end must fail again and not start over.
  EXPECT_FALSE(FindNextFile(h, &d));
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindNextFile(h, &d));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  // A drive's root has no "." or "..".
  EXPECT_EQ(findAll("C:\\*"), (Names{"Data"}));
  EXPECT_EQ(findAll("c:/*.*"), (Names{"Data"}));

  // 3 is ERROR_PATH_NOT_FOUND, 2 is ERROR_FILE_NOT_FOUND and 123 is ERROR_INVALID_NAME. A pattern
  // that ends in a backslash names nothing to find, and a wildcard is accepted only in the last
  // part of the path.
  EXPECT_EQ(findAll("C:\\Missing\\*"), (Names{"<error 3>"}));
  EXPECT_EQ(findAll("C:\\Data\\big.bin\\*"), (Names{"<error 3>"}));
  EXPECT_EQ(findAll("C:\\Data\\"), (Names{"<error 2>"}));
  EXPECT_EQ(findAll("C:\\Da*a\\x"), (Names{"<error 123>"}));
}
