// The desktop backend under Xvfb, through the dialog demo (see
// xvfb_dialog_demo.sh beside this file). Skipped where Xvfb, ImageMagick or
// the demo program are not there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(DesktopBackend, XvfbScreenMatchesTheHeadlessCaptureAndPreviewsBehave) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  std::error_code ec;
  // The demo is looked for beside the running test binary, so the working directory does not
  // matter.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path demo = exe.parent_path() / "platform_dialog_demo";
  if (ec || !fs::exists(demo)) GTEST_SKIP() << "the demo program is not built: " << demo;
  fs::path script = fs::path(__FILE__).parent_path() / "xvfb_dialog_demo.sh";
  ASSERT_TRUE(fs::exists(script)) << script;
  fs::path work = fs::temp_directory_path() / ("thalos-xvfb-" + std::to_string(::getpid()));
  // stderr is folded into the pipe, so that a skip or failure message carries what the script
  // printed on both streams.
  std::string cmd = "sh '" + script.string() + "' '" + demo.string() + "' '" + work.string() + "' 2>&1";
  std::string output;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  int status = pclose(p);
  // A shell ended by a signal has no exit status; -1 keeps that apart from both 0 and 77.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The directory goes before the checks, because GTEST_SKIP returns from the test at once.
  fs::remove_all(work, ec);
  if (code == 77) GTEST_SKIP() << output;
  EXPECT_EQ(code, 0) << output;
  std::printf("%s", output.c_str());
}

}  // namespace
