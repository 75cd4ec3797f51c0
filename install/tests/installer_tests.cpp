// The installer driven through its dialogs, from a medium made by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer.h"
#include "platform/harness.h"

namespace {

namespace fs = std::filesystem;
namespace h = thalos::harness;

// A file that cannot be opened reads as an empty string, so a missing copy fails the content
// comparison.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent directories first. Binary mode keeps the "\r\n" of the settings file as
// written.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The fallback text sets an absent key apart from one with an empty value.
std::string profile(const char* file, const char* section, const char* key) {
  char buffer[512];
  GetPrivateProfileString(section, key, "<missing>", buffer, sizeof buffer, file);
  return buffer;
}

class Installer : public ::testing::Test {
 protected:
  fs::path root, medium, driveC, windows;

  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's tree.
    root = fs::temp_directory_path() / ("thalos-install-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    medium = root / "medium";
    driveC = root / "c";
    windows = root / "windows";
    fs::create_directories(driveC);
    fs::create_directories(windows);
    // The contents name their set, so a LOGO.VMD copied into the wrong directory is noticed.
    writeFile(medium / "DATA" / "256" / "LOGO.VMD", "logo-256");
    writeFile(medium / "DATA" / "256" / "ANI0.VMD", "ani0-256");
    writeFile(medium / "DATA" / "256" / ".hidden", "not copied");
    writeFile(medium / "DATA" / "32K" / "LOGO.VMD", "logo-32k");
    writeFile(medium / "DATA" / "OKU4.SCR", "#!/bin/sh\nexit 0\n");
    // The full installation test checks that the execute permission survives the copy.
    fs::permissions(medium / "DATA" / "OKU4.SCR", fs::perms::owner_all);
    // Stands for the running module. The installer uses only the directory of its path, so it can
    // be empty.
    writeFile(medium / "thalos-install", "");
    setEdition("F", "C:\\Oku 4 Screen Saver");
  }
  void TearDown() override { fs::remove_all(root); }

  // The language is also part of the key: "G" writes Directory_G, which is the key the installer
  // then asks for.
  void setEdition(const std::string& language, const std::string& directory) {
    writeFile(medium / "SCRNSAVE.INI",
              "[ScreenSaver]\r\nLanguage=" + language + "\r\nDirectory_" + language + "=" + directory + "\r\n");
  }

  // Can be called repeatedly in one test. The global installerState is cleared each time, but the
  // files below root stay, so a later run sees the OKU4.INI of an earlier one.
  int run(const std::vector<std::string>& script) {
    setenv("THALOS_DRIVE_C", driveC.c_str(), 1);
    h::Config config;
    config.windowsDir = windows.string();
    config.modulePath = (medium / "thalos-install").string();
    h::reset(config);
    installerState = InstallerState{};
    h::setScript(script);
    return installerMain(GetModuleHandle(nullptr), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
  }

  // From the directory field: five Tabs come back to it with its text
  // selected, so typing replaces it.
  static std::vector<std::string> typeDirectory(const std::string& dir) {
    // The stops after the directory field are the two check boxes, OK and Cancel; the fifth Tab
    // wraps round. The read-only introduction is not a tab stop.
    return {"key TAB", "key TAB", "key TAB", "key TAB", "key TAB", "type " + dir};
  }
};

TEST_F(Installer, FullFrenchInstallation) {
  std::vector<std::string> script = typeDirectory("C:\\Oku Test");
  script.push_back("key RETURN");
  // Longer than the 500 ms that pumpMessages spends on the copying window.
  script.push_back("wait 1000");
  script.push_back("key RETURN");  // the final message box
  EXPECT_EQ(run(script), 0);

  const fs::path target = driveC / "Oku Test";
  EXPECT_EQ(readFile(target / "256" / "LOGO.VMD"), "logo-256");
  EXPECT_EQ(readFile(target / "256" / "ANI0.VMD"), "ani0-256");
  EXPECT_EQ(readFile(target / "32K" / "LOGO.VMD"), "logo-32k");
  EXPECT_FALSE(fs::exists(target / "256" / ".hidden"));

  const fs::path program = windows / "Oku4.SCR";
  // Fatal on failure, because the permission check below means nothing without the file.
  ASSERT_TRUE(fs::exists(program));
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none)
      << "the installed program must stay runnable";

  EXPECT_EQ(profile("OKU4.INI", "ScreenSaver", "Directory"), "C:\\Oku Test");
  EXPECT_EQ(profile("OKU4.INI", "ScreenSaver", "Language"), "F");
  char windowsDir[MAX_PATH];
  GetWindowsDirectory(windowsDir, sizeof windowsDir);
  // The expected path is built from GetWindowsDirectory, as the installer does, and not from the
  // host path in windows.
  EXPECT_EQ(profile("SYSTEM.INI", "boot", "SCRNSAVE.EXE"), std::string(windowsDir) + "\\Oku4.SCR");
  // The two keys of OKU4.INI as plain text, in the order they were written.
  std::string oku = readFile(windows / "OKU4.INI");
  EXPECT_NE(oku.find("[ScreenSaver]"), std::string::npos);
  EXPECT_LT(oku.find("Directory=C:\\Oku Test"), oku.find("Language=F"));

  ASSERT_EQ(h::messageBoxCalls().size(), 1u);
  EXPECT_EQ(h::messageBoxCalls()[0].text, "Installation termin\xC3\xA9" "e !");
  EXPECT_EQ(h::messageBoxCalls()[0].caption, "Economiseur d'\xC3\xA9" "cran Oku 4");
  // The mask keeps only the icon bits of the message box type.
  EXPECT_EQ(h::messageBoxCalls()[0].type & 0xF0u, static_cast<UINT>(MB_ICONWARNING));

  // The set names the saver looks for ("\32k") reach the same directory.
  EXPECT_NE(GetFileAttributes("C:\\OKU TEST\\32k\\logo.vmd"), INVALID_FILE_ATTRIBUTES);
}

// Four Tabs from the directory field reach Cancel. In the last case one Tab reaches each check box
// in turn, Space unchecks it, and Return confirms the dialog with both flags 0.
TEST_F(Installer, CancelOrNoSetInstallsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
  } cases[] = {
      {"escape", {"key ESCAPE"}},
      {"cancel button", {"key TAB", "key TAB", "key TAB", "key TAB", "key SPACE"}},
      {"both unchecked", {"key TAB", "key SPACE", "key TAB", "key SPACE", "key RETURN"}},
  };
  // The cases share one tree, so files left by one would make the following ones fail too; the
  // first name reported is the one to look at.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.script), 0) << c.name;
    EXPECT_TRUE(fs::is_empty(driveC)) << c.name;
    EXPECT_FALSE(fs::exists(windows / "Oku4.SCR")) << c.name;
    EXPECT_FALSE(fs::exists(windows / "OKU4.INI")) << c.name;
    EXPECT_FALSE(fs::exists(windows / "SYSTEM.INI")) << c.name;
    EXPECT_TRUE(h::messageBoxCalls().empty()) << c.name;
  }
}

TEST_F(Installer, OnlyThe256SetStillCreatesTheOtherDirectory) {
  // Uncheck "16 millions de couleurs", keep "256 couleurs".
  EXPECT_EQ(run({"key TAB", "key SPACE", "key RETURN", "wait 1000", "key RETURN"}), 0);
  const fs::path target = driveC / "Oku 4 Screen Saver";
  EXPECT_TRUE(fs::exists(target / "256" / "LOGO.VMD"));
  // Must hold before the next check, since is_empty throws when the directory does not exist.
  ASSERT_TRUE(fs::is_directory(target / "32K"));
  EXPECT_TRUE(fs::is_empty(target / "32K"));
}

TEST_F(Installer, SecondInstallationProposesTheFirstOnesDirectory) {
  std::vector<std::string> script = typeDirectory("C:\\Elsewhere");
  script.insert(script.end(), {"key RETURN", "wait 1000", "key RETURN"});
  run(script);
  ASSERT_TRUE(fs::exists(driveC / "Elsewhere" / "256" / "LOGO.VMD"));
  // Removed so that the file found at the end can only come from the second run. OKU4.INI lies in
  // the Windows directory and keeps the recorded path.
  fs::remove_all(driveC / "Elsewhere");

  // Keep what the dialog proposes this time.
  run({"key RETURN", "wait 1000", "key RETURN"});
  EXPECT_TRUE(fs::exists(driveC / "Elsewhere" / "256" / "LOGO.VMD"));
  EXPECT_FALSE(fs::exists(driveC / "Oku 4 Screen Saver"));
}

// The letter G selects the German dialogs, the Directory_G key, the program name Okku4.SCR and the
// closing message.
TEST_F(Installer, GermanEdition) {
  setEdition("G", "C:\\Okku 4 Screen Saver");
  EXPECT_EQ(run({"key RETURN", "wait 1000", "key RETURN"}), 0);
  EXPECT_TRUE(fs::exists(driveC / "Okku 4 Screen Saver" / "32K" / "LOGO.VMD"));
  EXPECT_TRUE(fs::exists(windows / "Okku4.SCR"));
  EXPECT_FALSE(fs::exists(windows / "Oku4.SCR"));
  EXPECT_EQ(profile("OKU4.INI", "ScreenSaver", "Language"), "G");
  ASSERT_EQ(h::messageBoxCalls().size(), 1u);
  EXPECT_EQ(h::messageBoxCalls()[0].text, "Installation beendet !");
  EXPECT_EQ(h::messageBoxCalls()[0].caption, "Bildschirmschoner Okku 4");
}

TEST_F(Installer, MissingMediumSettingsUseTheFrenchDefaults) {
  fs::remove(medium / "SCRNSAVE.INI");
  EXPECT_EQ(run({"key RETURN", "wait 1000", "key RETURN"}), 0);
  // The built-in path spells "OKU" in capitals, unlike the "Oku" written by SetUp, so this
  // spelling shows which default was used.
  EXPECT_TRUE(fs::exists(driveC / "OKU 4 Screen Saver" / "256" / "LOGO.VMD"));
  EXPECT_EQ(profile("OKU4.INI", "ScreenSaver", "Language"), "F");
}

// No template is registered for X, so both set flags stay 0 and the installer returns before it
// creates anything.
TEST_F(Installer, AnUnknownEditionHasNoDialogAndInstallsNothing) {
  setEdition("X", "C:\\X");
  EXPECT_EQ(run({"key RETURN"}), 0);
  EXPECT_TRUE(fs::is_empty(driveC));
  EXPECT_TRUE(h::messageBoxCalls().empty());
}

TEST_F(Installer, FailuresAreNotReportedAndTheMessageStillShows) {
  // A target below a plain file cannot be created; nothing is copied, the
  // settings are still recorded and the final message is shown.
  writeFile(driveC / "plain.txt", "x");
  // With its only file gone, the 32K directory of the medium gives the copy loop nothing to copy
  // either.
  fs::remove(medium / "DATA" / "32K" / "LOGO.VMD");
  std::vector<std::string> script = typeDirectory("C:\\plain.txt\\sub");
  script.insert(script.end(), {"key RETURN", "wait 1000", "key RETURN"});
  EXPECT_EQ(run(script), 0);
  EXPECT_EQ(readFile(driveC / "plain.txt"), "x");
  EXPECT_EQ(profile("OKU4.INI", "ScreenSaver", "Directory"), "C:\\plain.txt\\sub");
  EXPECT_EQ(h::messageBoxCalls().size(), 1u);
}

TEST_F(Installer, NamesThatWouldLeaveTheTargetAreNotCopied) {
  // On the host a backslash is an ordinary character, so this is one file inside 256. Appended to
  // the target path, its name would lead up to the parent directory.
  writeFile(medium / "DATA" / "256" / "..\\escaped.txt", "outside");
  EXPECT_EQ(run({"key RETURN", "wait 1000", "key RETURN"}), 0);
  // The refused name must not keep the other files of the set from being copied.
  EXPECT_TRUE(fs::exists(driveC / "Oku 4 Screen Saver" / "256" / "LOGO.VMD"));
  EXPECT_FALSE(fs::exists(driveC / "Oku 4 Screen Saver" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(driveC / "escaped.txt"));
}

}  // namespace
