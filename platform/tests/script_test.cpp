// The input script: its language, steps driving a program's own loops in
// virtual time, the end of input, and whole runs of the smoke program.
#include "core_test_util.h"
#include "core/core.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace coretest;
namespace h = thalos::harness;

namespace {

TEST(ScriptLanguage, MalformedLinesAreNamedByNumber) {
  const char* bad[] = {
      "jump 3",      "wait",          "wait -5",        "wait 12ms", "move 1",     "move a b",
      "click",       "click sideways", "down left right", "click SHIFT", "down NOKEY", "key",       "key F13",    "key ENTERX",
      "key F0",      "capture",       "power now",      "exit 1",    "activate x", "typed x",
  };
  for (const char* line : bad) {
    std::vector<thalos::detail::ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(thalos::detail::parseScript({"# start", "", line}, steps, error)) << line;
    EXPECT_NE(error.find("line 3"), std::string::npos) << line << ": " << error;
    EXPECT_TRUE(steps.empty());
  }
  std::vector<thalos::detail::ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(thalos::detail::parseScript({"  # indented comment", "   ", "wait 0", "move -5 20", "click right",
                                           "key f5", "key Return", "type  two  spaces ", "type", "capture a b.png",
                                           "deactivate", "activate", "power", "exit"},
                                          steps, error))
      << error;
  ASSERT_EQ(steps.size(), 12u);
  EXPECT_EQ(steps[1].a, -5);
  EXPECT_EQ(steps[2].a, 1);
  EXPECT_EQ(steps[3].a, VK_F5);
  EXPECT_EQ(steps[4].a, VK_RETURN);
  EXPECT_EQ(steps[5].text, " two  spaces ");
  EXPECT_EQ(steps[6].text, "");
  EXPECT_EQ(steps[7].text, "a b.png");
  EXPECT_FALSE(h::runScript({"wait 10", "bogus"}));
  // `down` and `up` also hold keys.
  ASSERT_TRUE(thalos::detail::parseScript({"down SHIFT", "up shift", "down left"}, steps, error)) << error;
  EXPECT_EQ(steps[0].a, -1);
  EXPECT_EQ(steps[0].b, VK_SHIFT);
  EXPECT_EQ(steps[2].a, 0);
}

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    hook() = [this](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT* r) {
      if (msg == WM_CHAR) {
        chars.push_back(wParam);
        charTicks.push_back(GetTickCount());
      }
      if (msg == WM_TIMER) timerTicks.push_back(GetTickCount());
      if (msg == WM_CLOSE && stubborn) {
        *r = 0;
        return true;
      }
      if (msg == WM_DESTROY) PostQuitMessage(5);
      return false;
    };
  }
  void TearDown() override { hook() = nullptr; }
  std::vector<WPARAM> chars;
  std::vector<DWORD> charTicks, timerTicks;
  bool stubborn = false;
};

TEST_F(Scripted, RunScriptDeliversEachStepsMessages) {
  HWND w = popup(100, 100, 200, 200, WS_VISIBLE);
  HWND kid = child(w, 50, 50, 20, 20);
  pump();
  log().clear();
  DWORD t0 = GetTickCount();
  ASSERT_TRUE(h::runScript({"move 155 160", "click left", "type Hi", "down SHIFT", "key Q", "up SHIFT", "key RETURN",
                            "wait 40"}));
  auto moves = messagesOf(WM_MOUSEMOVE, kid);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(5, 10));
  EXPECT_EQ(messagesOf(WM_LBUTTONDOWN, kid).size(), 1u);
  EXPECT_EQ(messagesOf(WM_LBUTTONUP, kid).size(), 1u);
  EXPECT_EQ(chars, (std::vector<WPARAM>{'H', 'i', 'Q', 13}));
  // Only the wait let time pass.
  for (DWORD t : charTicks) EXPECT_EQ(t, t0);
  EXPECT_EQ(GetTickCount() - t0, 40u);
  // `exit` closes the window; the quit message it leads to is noted.
  int code = -1;
  EXPECT_FALSE(h::quitReceived(&code));
  ASSERT_TRUE(h::runScript({"exit"}));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(h::quitReceived(&code));
  EXPECT_EQ(code, 5);
}

TEST_F(Scripted, AScriptDrivesANonBlockingLoopAndEndsIt) {
  h::setScript({"wait 100", "key A", "wait 50", "move 10 10"});
  DWORD t0 = GetTickCount();
  HWND w = popup(0, 0, 300, 300, WS_VISIBLE);
  ASSERT_TRUE(w);
  MSG m;
  int idle = 0;
  for (;;) {
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) break;
      TranslateMessage(&m);
      DispatchMessage(&m);
    } else if (++idle > 100000) {
      FAIL() << "the loop did not end";
    }
  }
  EXPECT_EQ(m.wParam, (WPARAM)5);
  EXPECT_EQ(chars, (std::vector<WPARAM>{'a'}));
  ASSERT_EQ(charTicks.size(), 1u);
  EXPECT_EQ(charTicks[0] - t0, 100u);
  EXPECT_EQ(GetTickCount() - t0, 150u);
  EXPECT_EQ(idle, 11);   // 100 ms and 50 ms in passes of 16 ms, the last pass of each wait shortened
  auto moves = messagesOf(WM_MOUSEMOVE, w);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().lParam, MAKELPARAM(10, 10));
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Scripted, ABlockingLoopWithATimerRunsThroughAWait) {
  h::setScript({"wait 100", "key SPACE"});
  DWORD t0 = GetTickCount();
  HWND w = popup(0, 0, 300, 300, WS_VISIBLE);
  SetTimer(w, 1, 31, nullptr);
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessage(&m);
    if (!chars.empty() && IsWindow(w)) PostMessage(w, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(m.wParam, (WPARAM)5);
  std::vector<DWORD> rel;
  for (DWORD t : timerTicks) rel.push_back(t - t0);
  EXPECT_EQ(rel, (std::vector<DWORD>{31, 62, 93}));
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(charTicks[0] - t0, 100u);
}

TEST_F(Scripted, WithNothingLeftToWaitForTheProgramIsClosedThenEnded) {
  HWND w = popup(0, 0, 30, 30, WS_VISIBLE);
  MSG m;
  int n = 0;
  while (GetMessage(&m, nullptr, 0, 0) > 0 && ++n < 1000) DispatchMessage(&m);
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, (WPARAM)5);   // the window was closed and said so
  EXPECT_FALSE(IsWindow(w));

  // A window that refuses to close does not keep the program waiting forever.
  start();
  SetUp();
  stubborn = true;
  w = popup(0, 0, 30, 30, WS_VISIBLE);
  n = 0;
  BOOL r;
  while ((r = GetMessage(&m, nullptr, 0, 0)) > 0 && ++n < 1000) DispatchMessage(&m);
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(m.wParam, (WPARAM)0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_GE(messagesOf(WM_CLOSE, w).size(), 2u);
  // Even when the wait is for one kind of message only, with a timer due
  // that the wait does not take.
  SetTimer(w, 1, 10, nullptr);
  h::advance(20);
  EXPECT_EQ(GetMessage(&m, w, WM_USER, WM_USER), FALSE);

  // Nor does a non-blocking loop keep running for ever once its script is
  // over: a minute of virtual time later it is ended.
  start();
  SetUp();
  stubborn = true;
  w = popup(0, 0, 30, 30, WS_VISIBLE);
  h::setScript({"wait 10"});
  DWORD t0 = GetTickCount();
  n = 0;
  for (;;) {
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) break;
      DispatchMessage(&m);
    } else if (++n > 100000) {
      FAIL() << "the loop did not end";
    }
  }
  EXPECT_EQ(m.wParam, (WPARAM)0);
  EXPECT_GE(GetTickCount() - t0, 60000u);
  EXPECT_LT(GetTickCount() - t0, 61000u);
}

// Whole runs of the smoke program.
std::string exeDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

int runSmoke(const std::string& dir, const std::vector<std::string>& script, const std::string& screenSpec,
             std::string* err, const std::string& args = "") {
  std::string scriptPath = dir + "/steps.txt";
  {
    std::ofstream out(scriptPath);
    for (const std::string& l : script) out << l << "\n";
  }
  std::string cmd = "cd '" + dir + "' && env THALOS_BACKEND=headless THALOS_SCREEN=" + screenSpec +
                    " THALOS_WINDIR='" + dir + "' THALOS_SCRIPT='" + scriptPath + "' '" + exeDir() +
                    "/platform_smoke' " + args + " >'" + dir + "/stdout.txt' 2>'" + dir + "/stderr.txt'";
  int status = std::system(cmd.c_str());
  std::ifstream in(dir + "/stderr.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  if (err) *err = ss.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool pngSize(const std::string& path, uint32_t& w, uint32_t& h) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[24];
  if (!in.read(reinterpret_cast<char*>(b), 24)) return false;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(b, sig, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  w = (uint32_t)b[16] << 24 | (uint32_t)b[17] << 16 | (uint32_t)b[18] << 8 | b[19];
  h = (uint32_t)b[20] << 24 | (uint32_t)b[21] << 16 | (uint32_t)b[22] << 8 | b[23];
  return true;
}

TEST(ScriptRuns, TheSmokeProgramRunsAScriptEndToEnd) {
  h::reset();
  std::string dir = h::windowsDirectory();
  std::string err;
  // Escape makes the smoke program end with 3: the key reached it.
  EXPECT_EQ(runSmoke(dir, {"# a short run", "wait 350", "capture shot.png", "move 320 240", "key ESCAPE"},
                     "640x480x32", &err),
            3)
      << err;
  uint32_t w = 0, hgt = 0;
  ASSERT_TRUE(pngSize(dir + "/shot.png", w, hgt));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(hgt, 480u);
  // When the script ends, the windows are closed: exit code 0.
  std::remove((dir + "/shot.png").c_str());
  EXPECT_EQ(runSmoke(dir, {"wait 100", "capture shot.png"}, "800x600x8", &err), 0) << err;
  ASSERT_TRUE(pngSize(dir + "/shot.png", w, hgt));
  EXPECT_EQ(w, 800u);
  // A malformed line is reported with its number and fails the run.
  EXPECT_EQ(runSmoke(dir, {"wait 10", "jump 5"}, "640x480x32", &err), 2);
  EXPECT_NE(err.find("line 2"), std::string::npos) << err;
  // The arguments reach WinMain joined by spaces, with quotes around one
  // that holds a space.
  EXPECT_EQ(runSmoke(dir, {"exit"}, "640x480x32", &err, "/echo 'a b' c"), 0) << err;
  std::ifstream echoed(dir + "/stdout.txt");
  std::string line;
  std::getline(echoed, line);
  EXPECT_EQ(line, "[/echo \"a b\" c]");
  // A malformed screen falls back to the default with a message.
  EXPECT_EQ(runSmoke(dir, {"capture big.png"}, "huge", &err), 0);
  EXPECT_NE(err.find("THALOS_SCREEN"), std::string::npos) << err;
  ASSERT_TRUE(pngSize(dir + "/big.png", w, hgt));
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(hgt, 768u);
}

}  // namespace
