// File mapping: whole-file and offset views, writable views, the errors of
// Windows, and files that may not be cut under a view.
#include "fs_fixture.h"

#include <cstring>

namespace {
HANDLE openRW(const char* name, DWORD creation) {
  return CreateFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation, 0, nullptr);
}
}  // namespace

TEST_F(FsTest, ReadOnlyViewsShowTheFile) {
  std::string content(3 * 65536 + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 7);
  put("c/WINDOWS/Pelago.vol", content);
  HANDLE f = CreateFile("C:\\WINDOWS\\pelago.vol", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMapping(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  auto* all = (const char*)MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(std::memcmp(all, content.data(), content.size()), 0);
  auto* tail = (const char*)MapViewOfFile(m, FILE_MAP_READ, 0, 2 * 65536, 0);   // to the end
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(std::memcmp(tail, content.data() + 2 * 65536, 65536 + 100), 0);

  struct Case {
    DWORD access, offset;
    size_t bytes;
    DWORD error;
  };
  const Case cases[] = {
      {FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},      // writing a read-only mapping
      {FILE_MAP_READ, 100, 0, ERROR_MAPPED_ALIGNMENT},  // not on the 64K granularity
      {FILE_MAP_READ, 4 * 65536, 0, ERROR_ACCESS_DENIED},
      {FILE_MAP_READ, 0, content.size() + 1, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(m, c.access, 0, c.offset, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << c.access << " " << c.offset;
  }
  // Handles close before views; the views stay readable.
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_EQ(all[content.size() - 1], content.back());
  EXPECT_TRUE(UnmapViewOfFile(all));
  EXPECT_FALSE(UnmapViewOfFile(all));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ADDRESS);
  EXPECT_FALSE(UnmapViewOfFile(tail + 1));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  EXPECT_FALSE(CloseHandle(m));
}

TEST_F(FsTest, MappingAnEmptyFileFailsAndWritableViewsReachTheFile) {
  HANDLE f = openRW("C:\\vol.vol", CREATE_ALWAYS);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMapping(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_INVALID);
  EXPECT_EQ(CreateFileMapping(f, nullptr, 0x40, 0, 16, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMapping((HANDLE)(uintptr_t)0x777, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  // A read-write mapping larger than the file grows it.
  HANDLE m = CreateFileMapping(f, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetFileSize(f, nullptr), 4096u);
  auto* p = (char*)MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "VOL ", 4);
  // Reads through the handle see what the view wrote.
  char buf[4];
  DWORD n;
  SetFilePointer(f, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(f, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, 4), "VOL ");
  // The file may not be cut under the view; growing it is fine.
  SetFilePointer(f, 100, nullptr, FILE_BEGIN);
  EXPECT_FALSE(SetEndOfFile(f));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_USER_MAPPED_FILE);
  EXPECT_EQ(CreateFile("C:\\vol.vol", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                       nullptr),
            INVALID_HANDLE_VALUE);
  SetFilePointer(f, 8192, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(f));
  EXPECT_TRUE(UnmapViewOfFile(p));
  EXPECT_TRUE(CloseHandle(m));
  SetFilePointer(f, 100, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(f));
  CloseHandle(f);
  EXPECT_EQ(get("c/vol.vol").substr(0, 4), "VOL ");
  EXPECT_EQ(get("c/vol.vol").size(), 100u);

  // A read-only handle gives no writable mapping; a read-only mapping may
  // not outgrow its file.
  HANDLE r = CreateFile("C:\\vol.vol", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(CreateFileMapping(r, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileMapping(r, nullptr, PAGE_READONLY, 0, 200, nullptr), nullptr);
  // A copy-on-write view changes nothing in the file.
  HANDLE c = CreateFileMapping(r, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  ASSERT_NE(c, nullptr);
  auto* q = (char*)MapViewOfFile(c, FILE_MAP_COPY, 0, 0, 0);
  ASSERT_NE(q, nullptr);
  q[0] = 'X';
  UnmapViewOfFile(q);
  CloseHandle(c);
  CloseHandle(r);
  EXPECT_EQ(get("c/vol.vol")[0], 'V');
}

TEST_F(FsTest, MemorySectionsWithoutAFile) {
  HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000, nullptr);
  ASSERT_NE(m, nullptr);
  auto* a = (char*)MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  auto* b = (char*)MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[65536 + 3] = 42;
  EXPECT_EQ(b[3], 42);
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(UnmapViewOfFile(b));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
}
