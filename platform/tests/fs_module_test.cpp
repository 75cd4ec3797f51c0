// The program as a module: instance handle, string tables, libraries,
// memory protection and the last error.
#include "fs_fixture.h"

#include <cstring>

// LoadString returns the bytes it copied without the terminator, 19 for entry 1. The calls share
// buf, so what one leaves behind shows whether the next wrote to it.
TEST_F(FsTest, StringTablesLoadLikeWindows) {
  static const StringTableEntry table[] = {
      {1, "Pelago Screen Saver"},
      {2, ""},
      {7, "\xC3\xA9" "conomiseur"},   // UTF-8, two bytes for the first letter
  };
  RegisterStringTable(table, 3);
  HINSTANCE inst = GetModuleHandle(nullptr);
  char buf[64];
  EXPECT_EQ(LoadString(inst, 1, buf, sizeof buf), 19);
  EXPECT_STREQ(buf, "Pelago Screen Saver");
  std::memset(buf, '#', sizeof buf);
  // Seven bytes hold six letters and the terminator, so buf[7] keeps its '#'.
  EXPECT_EQ(LoadString(inst, 1, buf, 7), 6);
  EXPECT_STREQ(buf, "Pelago");
  EXPECT_EQ(buf[7], '#');
  EXPECT_EQ(LoadString(inst, 2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // A miss must overwrite the old text with an empty string. Entry 2 also returns 0, so the count
  // alone can't tell an empty entry from a missing one.
  std::strcpy(buf, "stale");
  EXPECT_EQ(LoadString(inst, 99, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
  // A cut never splits a character.
  EXPECT_EQ(LoadString(inst, 7, buf, 2), 0);
  // Size 4 leaves three bytes: the two-byte letter and "c". Size 2 leaves one, half a letter, so
  // nothing is copied.
  EXPECT_EQ(LoadString(inst, 7, buf, 4), 3);
  EXPECT_STREQ(buf, "\xC3\xA9" "c");
  EXPECT_EQ(LoadString(inst, 1, nullptr, 10), 0);
  EXPECT_EQ(LoadString(inst, 1, buf, 0), 0);
  // A later table adds to and replaces entries.
  static const StringTableEntry more[] = {{1, "Other"}, {3, "Three"}};
  RegisterStringTable(more, 2);
  LoadString(inst, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "Other");
  LoadString(inst, 7, buf, sizeof buf);
  EXPECT_STREQ(buf, "\xC3\xA9" "conomiseur");
}

TEST_F(FsTest, ModulesLibrariesAndProtection) {
  HMODULE self = GetModuleHandle(nullptr);
  EXPECT_NE(self, nullptr);
  // The name matches without regard to case, with or without its extension.
  EXPECT_EQ(GetModuleHandle("saver.exe"), self);
  EXPECT_EQ(GetModuleHandle("SAVER"), self);
  EXPECT_EQ(GetModuleHandle("DDRAW.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  char buf[MAX_PATH];
  EXPECT_EQ(GetModuleFileName(self, buf, sizeof buf), GetModuleFileName(nullptr, buf, sizeof buf));
  EXPECT_EQ(GetModuleFileName((HMODULE)(uintptr_t)0x1000, buf, sizeof buf), 0u);

  // The failed GetModuleHandle above left this same code, so it is cleared first.
  SetLastError(0);
  EXPECT_EQ(LoadLibrary("DDRAW.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibrary("WING32.DLL"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));

  static unsigned char code[64];
  DWORD old = 0;
  EXPECT_TRUE(VirtualProtect(code, sizeof code, PAGE_EXECUTE_READWRITE, &old));
  // The old protection reads as executable on the first call, before anything has changed it.
  EXPECT_EQ(old, (DWORD)PAGE_EXECUTE_READWRITE);
  EXPECT_FALSE(VirtualProtect(code, sizeof code, PAGE_EXECUTE_READWRITE, nullptr));

  SetLastError(12345);
  EXPECT_EQ(GetLastError(), 12345u);
}
