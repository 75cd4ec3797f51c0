// The message queue: character translation, filters and priorities, the
// quit message, timers in virtual time.
#include "core_test_util.h"

#include <gtest/gtest.h>

using namespace coretest;
namespace h = thalos::harness;

namespace {

// Each test starts from a reset harness with one visible window. The messages that creating and
// showing it caused are drained and cleared from the log, so a test sees only what it provokes
// itself.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    win = popup(0, 0, 200, 100);
    ASSERT_TRUE(win);
    ShowWindow(win, SW_SHOW);
    pump();
    log().clear();
  }
  // The hook is a static that outlives the test, and a lambda left in it could refer to locals
  // that are gone.
  void TearDown() override { hook() = nullptr; }
  HWND win = nullptr;
};

// Queues all the key events before pumping, then collects the WM_CHAR messages that
// TranslateMessage made from them in the pump. Clearing the log first keeps one case's characters
// out of the next.
std::vector<WPARAM> charsAfter(const std::vector<std::pair<int, bool>>& keys) {
  log().clear();
  for (auto [vk, down] : keys) h::key(vk, down);
  pump();
  std::vector<WPARAM> out;
  for (const Logged& l : messagesOf(WM_CHAR)) out.push_back(l.wParam);
  return out;
}

TEST_F(Messages, KeysThatMakeCharactersAndKeysThatDoNot) {
  struct Case {
    int vk;
    bool shift;
    int expected;   // -1: no WM_CHAR
  };
  const Case cases[] = {
      {'A', false, 'a'}, {'Z', true, 'Z'},   {'0', false, '0'},   {'7', false, '7'},    {'1', true, '!'},
      {VK_SPACE, false, ' '}, {VK_RETURN, false, 13}, {VK_ESCAPE, false, 27}, {VK_BACK, false, 8},
      {VK_TAB, false, 9}, {VK_OEM_MINUS, true, '_'},
      {VK_LEFT, false, -1}, {VK_RIGHT, false, -1}, {VK_UP, false, -1}, {VK_DOWN, false, -1},
      {VK_SHIFT, false, -1}, {VK_CONTROL, false, -1}, {VK_MENU, false, -1}, {VK_F1, false, -1},
      {VK_F12, false, -1}, {VK_HOME, false, -1}, {VK_END, false, -1}, {VK_DELETE, false, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, bool>> keys;
    if (c.shift) keys.push_back({VK_SHIFT, true});
    keys.push_back({c.vk, true});
    keys.push_back({c.vk, false});
    // Releasing shift after the key keeps it from leaking into the next case.
    if (c.shift) keys.push_back({VK_SHIFT, false});
    std::vector<WPARAM> got = charsAfter(keys);
    if (c.expected < 0) {
      EXPECT_TRUE(got.empty()) << "key " << c.vk << " made a character " << (got.empty() ? 0 : got[0]);
    } else {
      ASSERT_EQ(got.size(), 1u) << "key " << c.vk;
      EXPECT_EQ(got[0], (WPARAM)c.expected) << "key " << c.vk;
    }
  }
}

TEST_F(Messages, ShiftIsReadWhenTheKeyIsTranslatedNotWhenItArrives) {
  // All four key events are queued before any is taken: the shift state must
  // follow the queue.
  h::typeText("aB");
  pump();
  std::vector<WPARAM> got;
  for (const Logged& l : messagesOf(WM_CHAR)) got.push_back(l.wParam);
  EXPECT_EQ(got, (std::vector<WPARAM>{'a', 'B'}));
  // The shift release has been taken from the queue too by now, so the high bit that marks a held
  // key is clear.
  EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
}

TEST_F(Messages, TypedTextBeyondAsciiArrivesAsCodePoints) {
  h::typeText("\xC3\xA9? x");   // "é? x" in UTF-8
  pump();
  std::vector<WPARAM> got;
  for (const Logged& l : messagesOf(WM_CHAR)) got.push_back(l.wParam);
  // The two UTF-8 bytes C3 A9 must arrive as one character, 0xE9, not as two.
  EXPECT_EQ(got, (std::vector<WPARAM>{0xE9, '?', ' ', 'x'}));
}

TEST_F(Messages, KeyMessagesCarryVirtualKeysAndTransitionBits) {
  h::key('Q', true);
  h::key('Q', false);
  pump();
  auto downs = messagesOf(WM_KEYDOWN);
  auto ups = messagesOf(WM_KEYUP);
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(downs[0].wParam, (WPARAM)'Q');
  EXPECT_EQ(downs[0].hwnd, win);
  // The low word of lParam is the repeat count.
  EXPECT_EQ(downs[0].lParam & 0xFFFF, 1);
  // Bit 30 is the previous key state and bit 31 the transition: both clear for a fresh press, both
  // set (3) for a release. The DWORD cast drops the upper half of a 64-bit LPARAM before the
  // shift.
  EXPECT_EQ((DWORD)downs[0].lParam >> 30, 0u);
  EXPECT_EQ((DWORD)ups[0].lParam >> 30, 3u);
  EXPECT_EQ(ups[0].lParam & 0xFFFF, 1);
}

// The sources are made ready in roughly the reverse of the expected order, timer first and posted
// messages last, so delivery by arrival would fail. Only the two posted messages keep their own
// order among themselves.
TEST_F(Messages, PostedBeforeInputBeforePaintBeforeTimer) {
  SetTimer(win, 9, 10, nullptr);
  // Takes the clock past the 10 ms period, so the timer is already due when the loop starts.
  h::advance(50);
  InvalidateRect(win, nullptr, FALSE);
  h::key('A', true);
  PostMessage(win, WM_USER + 1, 0, 0);
  PostMessage(win, WM_USER + 2, 0, 0);
  std::vector<UINT> order;
  MSG m;
  // There is no TranslateMessage here, so the key press adds no WM_CHAR to the order.
  for (int i = 0; i < 5 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); i++) {
    order.push_back(m.message);
    DispatchMessage(&m);   // WM_PAINT validates
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_KEYDOWN, WM_PAINT, WM_TIMER}));
}

TEST_F(Messages, WindowRangeAndRemoveFilters) {
  HWND kid = child(win, 0, 0, 10, 10, 5);
  HWND other = popup(300, 0, 50, 50);
  // Drains what creating the two windows queued, leaving just the four posts below.
  pump();
  PostMessage(other, WM_USER + 1, 0, 0);
  PostMessage(kid, WM_USER + 2, 0, 0);
  PostMessage(nullptr, WM_USER + 3, 0, 0);
  PostMessage(win, WM_USER + 40, 0, 0);

  MSG m;
  // A window filter takes the window's and its children's messages.
  ASSERT_TRUE(PeekMessage(&m, win, 0, 0, PM_NOREMOVE));
  // The message for the other window was posted earlier but is skipped; the child's comes ahead of
  // the parent's own WM_USER + 40 because it was posted first.
  EXPECT_EQ(m.message, (UINT)WM_USER + 2);
  EXPECT_EQ(m.hwnd, kid);
  // PM_NOREMOVE left it there.
  ASSERT_TRUE(PeekMessage(&m, win, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER + 2);
  // A range filter skips what lies outside.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 10, WM_USER + 50, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER + 40);
  // (HWND)-1: thread messages only.
  ASSERT_TRUE(PeekMessage(&m, (HWND)(intptr_t)-1, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER + 3);
  EXPECT_EQ(m.hwnd, nullptr);
  // The other window's message is still queued, but it has a window and so does not match.
  EXPECT_FALSE(PeekMessage(&m, (HWND)(intptr_t)-1, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, other);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER, WM_USER + 100, PM_REMOVE));
}

// The quit is requested before the post, yet must be delivered after it: WM_QUIT waits until the
// posted messages are taken.
TEST_F(Messages, QuitEndsTheLoopWithItsCodeAfterPostedMessages) {
  PostQuitMessage(7);
  PostMessage(win, WM_USER + 5, 0, 0);
  MSG m;
  std::vector<UINT> seen;
  BOOL r;
  // GetMessage returns 0 for WM_QUIT but still fills m, which is why the exit code can be read
  // after the loop.
  while ((r = GetMessage(&m, nullptr, 0, 0)) > 0) {
    seen.push_back(m.message);
    DispatchMessage(&m);
  }
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, (WPARAM)7);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 5}));
  // Only one quit.
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// With nothing else to deliver, GetMessage moves the virtual clock to the next due time, so the
// ticks are exact and no real time has to pass.
TEST_F(Messages, TimersFireInVirtualTimeAndGetMessageJumpsToThem) {
  DWORD t0 = GetTickCount();
  ASSERT_EQ(SetTimer(win, 3, 100, nullptr), (UINT_PTR)3);
  std::vector<DWORD> at;
  MSG m;
  while (at.size() < 3 && GetMessage(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER) {
      EXPECT_EQ(m.wParam, (WPARAM)3);
      at.push_back(GetTickCount() - t0);
    }
    DispatchMessage(&m);
  }
  EXPECT_EQ(at, (std::vector<DWORD>{100, 200, 300}));
  // Replacing the timer restarts it with the new period.
  SetTimer(win, 3, 40, nullptr);
  ASSERT_GT(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, (UINT)WM_TIMER);
  // The old timer last fired at 300, and the new 40 ms period counts from the replacement: 300 +
  // 40 = 340. Keeping the old schedule would give 400.
  EXPECT_EQ(GetTickCount() - t0, 340u);
  EXPECT_TRUE(KillTimer(win, 3));
  EXPECT_FALSE(KillTimer(win, 3));
  // Long enough for many 40 ms periods, so a timer that survived KillTimer would show up.
  h::advance(1000);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

int gProcCalls = 0;
UINT_PTR gProcId = 0;
void CALLBACK timerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  // Timers set without a window pass a null one to their procedure.
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(msg, (UINT)WM_TIMER);
  gProcId = id;
  gProcCalls++;
}

// With a null window the requested id of 0 is not used; SetTimer returns a fresh nonzero id, which
// is the one the procedure receives and KillTimer needs.
TEST_F(Messages, ThreadTimersGetTheirOwnIdsAndCallTheirProcedure) {
  gProcCalls = 0;
  UINT_PTR a = SetTimer(nullptr, 0, 50, timerProc);
  UINT_PTR b = SetTimer(nullptr, 0, 70, timerProc);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  MSG m;
  ASSERT_GT(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, (UINT)WM_TIMER);
  DispatchMessage(&m);
  EXPECT_EQ(gProcCalls, 1);
  // The 50 ms timer is due before the 70 ms one, so the first message belongs to a.
  EXPECT_EQ(gProcId, a);
  // Both timers must be gone before the next step, since timerProc would otherwise still belong to
  // a live timer.
  KillTimer(nullptr, a);
  KillTimer(nullptr, b);
  // A posted WM_TIMER naming a procedure that is no timer's is not called.
  MSG forged{nullptr, WM_TIMER, 1, (LPARAM)timerProc, 0, {0, 0}};
  DispatchMessage(&forged);
  EXPECT_EQ(gProcCalls, 1);
}

// Starts the clock 256 ms before the 32-bit tick count wraps. The timer fires at +100 and +200
// before the wrap, then at +300, where 0x12C - 0x100 leaves 0x2C, and at +400, which leaves 0x90.
// It does not use the fixture because the start tick has to be given to start().
TEST(MessagesClock, TickCountWrapsAndTimersKeepFiring) {
  h::Config config;
  config.tickStart = 0xFFFFFF00u;
  start(config);
  HWND w = popup(0, 0, 10, 10);
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
  SetTimer(w, 1, 100, nullptr);
  MSG m;
  std::vector<DWORD> at;
  while (at.size() < 4 && GetMessage(&m, nullptr, 0, 0) > 0)
    if (m.message == WM_TIMER) at.push_back(GetTickCount());
  EXPECT_EQ(at, (std::vector<DWORD>{0xFFFFFF64u, 0xFFFFFFC8u, 0x2Cu, 0x90u}));
  EXPECT_EQ(timeGetTime(), GetTickCount());
  DestroyWindow(w);
}

TEST_F(Messages, IdlePassesAndSleepAdvanceTheVirtualClock) {
  MSG m;
  // The pump ends with an idle pass that moves the clock as well, so t0 is read only after it.
  pump();
  DWORD t0 = GetTickCount();
  for (int i = 0; i < 10; i++) EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  // Each empty PeekMessage advances the clock by 16 ms, so ten make 160; Sleep then adds exactly
  // its argument.
  EXPECT_EQ(GetTickCount() - t0, 160u);
  Sleep(1000);
  EXPECT_EQ(GetTickCount() - t0, 1160u);
}

TEST_F(Messages, PaintWaitsForPostedMessagesAndAnUnpaintedWindowDoesNotLoop) {
  InvalidateRect(win, nullptr, TRUE);
  PostMessage(win, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER);
  // A procedure that ignores WM_PAINT still gets it only once.
  hook() = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    // Returning false hands other messages to the default processing. WM_PAINT is answered without
    // BeginPaint, so nothing here validates the window.
    if (msg != WM_PAINT) return false;
    *r = 0;
    return true;
  };
  int paints = 0;
  for (int i = 0; i < 5; i++)
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_PAINT) paints++;
      DispatchMessage(&m);
    }
  // Five passes would count up to five paints if the unvalidated area kept producing messages.
  EXPECT_EQ(paints, 1);
  // UpdateWindow paints at once, and only when something is invalid.
  log().clear();
  hook() = nullptr;
  UpdateWindow(win);
  // The paint that was ignored above leaves nothing for UpdateWindow to send.
  EXPECT_TRUE(messagesOf(WM_PAINT).empty());
  RECT part{10, 10, 20, 20};
  InvalidateRect(win, &part, FALSE);
  RECT more{50, 5, 60, 8};
  InvalidateRect(win, &more, FALSE);
  RECT seen{};
  hook() = [&seen](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    // rcPaint is the box around both invalid parts: left 10 and bottom 20 come from the first
    // rectangle, top 5 and right 60 from the second.
    seen = ps.rcPaint;
    EndPaint(hwnd, &ps);
    *r = 0;
    return true;
  };
  UpdateWindow(win);
  EXPECT_EQ(messagesOf(WM_PAINT).size(), 1u);
  EXPECT_EQ(seen.left, 10);
  EXPECT_EQ(seen.top, 5);
  EXPECT_EQ(seen.right, 60);
  EXPECT_EQ(seen.bottom, 20);
  // BeginPaint validated the window, so no further WM_PAINT is waiting.
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

}  // namespace
