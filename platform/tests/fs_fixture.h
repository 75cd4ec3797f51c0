// A fresh set of directories for each file-service test: drive C:, drive D:,
// the XDG data home and the Windows directory all live in one temporary
// directory, so no test touches the user's own files.
#pragma once

#include "internal.h"
#include "fs/fs.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

class FsTest : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/thalos-fs-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    root = t;
    std::filesystem::create_directories(root + "/c");
    std::filesystem::create_directories(root + "/d");
    for (const char* v : {"THALOS_DRIVE_C", "THALOS_DRIVE_D", "THALOS_DRIVE_Z", "THALOS_WINDIR", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(v);
      // nullopt records that a variable was not set, as distinct from set but empty, so that
      // TearDown can unset it again.
      saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv("THALOS_DRIVE_C", (root + "/c").c_str(), 1);
    setenv("THALOS_DRIVE_D", (root + "/d").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    unsetenv("THALOS_DRIVE_Z");
    unsetenv("THALOS_WINDIR");
    thalos::detail::resetFiles(root + "/c/WINDOWS", root + "/c/Program/SAVER.EXE");
  }

  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    // The reset closes handles a test left open, and so comes before their files are removed.
    thalos::detail::resetFiles("", "");
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(root, ec);
  }

  // Takes the host's own spelling with forward slashes, so checks made through it bypass the
  // Windows path lookup under test.
  std::string host(const std::string& rel) const { return root + "/" + rel; }

  // Makes missing parent directories and replaces existing content.
  void put(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    std::ofstream(host(rel), std::ios::binary) << content;
  }

  // A missing file gives an empty string, just like an empty one; use exists to tell them apart.
  std::string get(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool exists(const std::string& rel) const { return std::filesystem::exists(host(rel)); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};
