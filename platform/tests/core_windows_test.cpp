// Windows: creation and destruction, default processing, activation, mouse
// input in client coordinates, geometry, window data, host windows and
// handles that are not windows.
#include "core_test_util.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace coretest;
namespace h = thalos::harness;

namespace {

// Drives the layer's window functions through the ordinary Win32 calls and checks what the window
// procedure received, in what order, and what state was left behind. Messages land in a shared
// log, and a test can install a hook that sees a message first: returning true supplies the result
// through the last argument, while returning false leaves the message to normal handling. Input,
// time and activation come from the harness and take effect once the test pumps the queue or runs
// a script. Tests clear the log just before the step they measure, so messages from setup do not
// count.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // Several hooks capture locals of their test by reference. The hook outlives the test body, so
  // it has to be dropped here, or a later message would run a lambda whose captured variables no
  // longer exist.
  void TearDown() override { hook() = nullptr; }
};

// Reduces the log to message numbers, in arrival order, so that a whole exchange can be compared
// with one expected list. A null window keeps the entries of all windows, which suits cases where
// the handle is not known beforehand.
std::vector<UINT> sequence(HWND only = nullptr) {
  std::vector<UINT> s;
  for (const Logged& l : log())
    if (!only || l.hwnd == only) s.push_back(l.msg);
  return s;
}

TEST_F(Windows, CreationSendsTheMessagesInWindowsOrder) {
  int param = 0;
  CREATESTRUCT seen{};
  // The hook copies the structure while WM_CREATE is being handled, because the pointer in lParam
  // is good only during that message. It returns false so that creation goes on as usual.
  hook() = [&seen](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
    if (msg == WM_CREATE) seen = *(const CREATESTRUCT*)lParam;
    return false;
  };
  HWND w = CreateWindowEx(0, "coretest", "Title", WS_POPUP | WS_VISIBLE, 10, 20, 300, 200, nullptr, nullptr,
                          nullptr, &param);
  ASSERT_TRUE(w);
  // The pointer given as the last creation argument must arrive unchanged, since programs use it
  // to hand their own object to the window procedure.
  EXPECT_EQ(seen.lpCreateParams, &param);
  EXPECT_EQ(seen.cx, 300);
  EXPECT_EQ(seen.y, 20);
  EXPECT_STREQ(seen.lpszName, "Title");
  std::vector<UINT> s = sequence(w);
  std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_ACTIVATEAPP,
                             WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS};
  // The list is compared as a whole, so an extra message fails the test just as a missing or
  // misplaced one does. Size and position come before the window is shown, and activation comes
  // before focus.
  EXPECT_EQ(s, expected);
  auto size = messagesOf(WM_SIZE, w);
  // For a popup without a frame the client area equals the window, so the 300 by 200 and the 10,
  // 20 given at creation come back unchanged in WM_SIZE and WM_MOVE.
  EXPECT_EQ(size[0].lParam, MAKELPARAM(300, 200));
  auto move = messagesOf(WM_MOVE, w);
  EXPECT_EQ(move[0].lParam, MAKELPARAM(10, 20));
  EXPECT_EQ(messagesOf(WM_ACTIVATE, w)[0].wParam, (WPARAM)WA_ACTIVE);
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_EQ(GetFocus(), w);
  char text[16];
  // The returned length leaves out the terminating zero: "Title" gives 5, though six bytes of the
  // buffer are written.
  EXPECT_EQ(GetWindowText(w, text, sizeof text), 5);
  EXPECT_STREQ(text, "Title");
  // Class names are matched without regard to case. A null class or a null title matches anything,
  // so either one alone finds the window.
  EXPECT_EQ(FindWindow("COREtest", nullptr), w);
  EXPECT_EQ(FindWindow(nullptr, "Title"), w);
  EXPECT_EQ(FindWindow("nosuch", nullptr), nullptr);
}

TEST_F(Windows, ClassesAndCreationFailures) {
  WNDCLASS wc{};
  wc.lpfnWndProc = recordingProc;
  wc.lpszClassName = "CORETEST";
  // The fixture's class already exists under this name in other capitals, so the registration must
  // be refused instead of replacing the first class.
  EXPECT_EQ(RegisterClass(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
  // A child needs a parent. Both a null parent and a number that is no window make creation fail,
  // and the second also has to report an invalid window handle.
  EXPECT_EQ(CreateWindowEx(0, "CoreTest", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowEx(0, "CoreTest", "", WS_CHILD, 0, 0, 1, 1, (HWND)(uintptr_t)0xBAD0, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  // WM_CREATE returning -1 destroys the window and gives no handle.
  hook() = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_CREATE) return false;
    *r = -1;
    return true;
  };
  log().clear();
  // The hook refuses WM_CREATE, so the caller gets null and has no handle to examine. The test
  // takes the handle from the first log entry instead, which is why the log was cleared just
  // before.
  EXPECT_EQ(popup(0, 0, 10, 10), nullptr);
  ASSERT_FALSE(log().empty());
  HWND made = log()[0].hwnd;
  // A refused creation still sends both destruction messages, so a procedure can release what it
  // set up in WM_NCCREATE. Size, move and show messages must not appear.
  EXPECT_EQ(sequence(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(made));
}

TEST_F(Windows, CloseDestroysParentThenChildrenAndHandlesDie) {
  HWND top = popup(0, 0, 100, 100);
  HWND a = child(top, 0, 0, 10, 10, 1);
  // The second child sits inside the first, which makes a chain three deep. That is needed to tell
  // the order of destruction between generations apart from the order between siblings.
  HWND b = child(a, 0, 0, 5, 5, 2);
  EXPECT_EQ(GetParent(b), a);
  EXPECT_EQ(GetWindowLongPtr(b, GWL_ID), 2);
  // The timer belongs to a window that is about to die. The end of the test lets 100 ms pass, ten
  // times its period, to show that it was removed along with the window.
  SetTimer(a, 1, 10, nullptr);
  log().clear();
  PostMessage(top, WM_CLOSE, 0, 0);
  // This message is queued behind WM_CLOSE. By the time it could be fetched, closing the top
  // window has already destroyed its target.
  PostMessage(b, WM_USER, 0, 0);
  pump();
  std::vector<std::pair<HWND, UINT>> got;
  for (const Logged& l : log())
    if (l.msg == WM_DESTROY || l.msg == WM_NCDESTROY || l.msg == WM_CLOSE) got.push_back({l.hwnd, l.msg});
  std::vector<std::pair<HWND, UINT>> expected{{top, WM_CLOSE},     {top, WM_DESTROY}, {a, WM_DESTROY},
                                              {b, WM_DESTROY},     {b, WM_NCDESTROY}, {a, WM_NCDESTROY},
                                              {top, WM_NCDESTROY}};
  // WM_DESTROY travels from the parent down while the children still exist, and WM_NCDESTROY comes
  // back from the innermost child up. Code that frees data shared with children depends on this
  // order.
  EXPECT_EQ(got, expected);
  for (HWND w : {top, a, b}) EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(messagesOf(WM_USER).empty());   // the queued message died with its window
  SetLastError(0);
  EXPECT_FALSE(ShowWindow(a, SW_SHOW));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  h::advance(100);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(Windows, HandlesThatAreNotWindowsFailCleanly) {
  HWND dead = popup(0, 0, 10, 10);
  DestroyWindow(dead);
  // The list covers null, small and large made-up numbers, a negative value, and a handle that was
  // real until its window was destroyed. Each one must be recognised by lookup, without being
  // followed as a pointer.
  const HWND bad[] = {nullptr, (HWND)(uintptr_t)0x12345, (HWND)(intptr_t)-7, (HWND)(uintptr_t)0xDEADBEEF, dead};
  for (HWND w : bad) {
    RECT r;
    POINT p{0, 0};
    char buf[8];
    // Clears the last error after each call, so that the next call has to set it itself and cannot
    // pass on a value left by the one before.
    auto check = [&](bool failed, const char* what) {
      EXPECT_TRUE(failed) << what << " on " << w;
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE) << what << " on " << w;
      SetLastError(0);
    };
    SetLastError(0);
    check(!ShowWindow(w, SW_SHOW), "ShowWindow");
    check(!GetClientRect(w, &r), "GetClientRect");
    check(!SetWindowText(w, "x"), "SetWindowText");
    check(GetWindowText(w, buf, sizeof buf) == 0, "GetWindowText");
    check(GetWindowLongPtr(w, GWL_STYLE) == 0, "GetWindowLongPtr");
    check(SendMessage(w, WM_USER, 0, 0) == 0, "SendMessage");
    check(!DestroyWindow(w), "DestroyWindow");
    check(!ClientToScreen(w, &p), "ClientToScreen");
    // InvalidateRect takes a null window to mean all windows, which is not a failure, so the dead
    // handle stands in for null here.
    check(!InvalidateRect(w ? w : dead, nullptr, FALSE), "InvalidateRect");
    check(!MoveWindow(w, 0, 0, 1, 1, TRUE), "MoveWindow");
    EXPECT_FALSE(IsWindow(w));
    // For these four calls null has a meaning of its own, such as a message for the thread, a
    // timer without a window, or messages for any window. They are therefore tried only with
    // handles that are not null.
    if (w) {
      check(!PostMessage(w, WM_USER, 0, 0), "PostMessage");
      check(SetTimer(w, 1, 10, nullptr) == 0, "SetTimer");
      MSG m;
      check(!PeekMessage(&m, w, 0, 0, PM_REMOVE), "PeekMessage");
      // GetMessage has three outcomes: nonzero for a message, 0 for WM_QUIT and -1 for an error. A
      // loop that tests only for nonzero would take -1 for a message.
      check(GetMessage(&m, w, 0, 0) == -1, "GetMessage");
    }
  }
  // The message is filled in by hand and names a window that never existed. Dispatching it must
  // return 0 without calling a procedure.
  MSG forged{(HWND)(uintptr_t)0x4444, WM_PAINT, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessage(&forged), 0);
}

TEST_F(Windows, RecursionThroughSendMessageIsBounded) {
  HWND w = popup(0, 0, 10, 10);
  int depth = 0;
  // The hook answers WM_USER by sending WM_USER again, so nothing in the test ends the recursion.
  // The layer has to refuse a nested send at some depth.
  hook() = [&depth](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_USER) return false;
    depth++;
    *r = SendMessage(hwnd, WM_USER, 0, 0) + 1;
    return true;
  };
  LRESULT r = SendMessage(w, WM_USER, 0, 0);
  EXPECT_GT(depth, 100);
  EXPECT_LT(depth, 1000);
  // The refused innermost send returns 0 and each level adds 1 on the way out. If the hook ran
  // three times, the results would be 1, 2 and 3, so the final value equals the depth and shows
  // that no level was lost.
  EXPECT_EQ(r, depth);
  EXPECT_TRUE(IsWindow(w));
}

TEST_F(Windows, AProcedureMayDestroyItsOwnWindowMidMessage) {
  HWND w = popup(0, 0, 100, 100, WS_VISIBLE);
  HWND kid = child(w, 0, 0, 50, 50);
  pump();
  hook() = [](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_LBUTTONDOWN) return false;
    // The click arrives at the child, so the hook climbs to the parent and destroys that. The
    // child goes with it while its own procedure is still running.
    HWND top = GetParent(hwnd) ? GetParent(hwnd) : hwnd;
    DestroyWindow(top);
    // The window is gone; the procedure keeps running safely.
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetWindowLongPtr(hwnd, GWL_USERDATA), 0);
    // Programs often pass a message on to the default procedure after destroying their window, so
    // this must return 0 for a handle that has just died.
    EXPECT_EQ(DefWindowProc(hwnd, WM_PAINT, 0, 0), 0);
    *r = 0;
    return true;
  };
  // The point 10, 10 lies inside both windows, and the child is the one hit. The press and the
  // release are both made before the pump, so the release is handled after its target has gone.
  h::moveMouse(10, 10);
  h::mouseButton(0, true);
  h::mouseButton(0, false);
  pump();
  EXPECT_FALSE(IsWindow(kid));
  EXPECT_FALSE(IsWindow(w));
  // The destroyed window was the active one and no other window is there to take over, so the
  // activation ends up as null.
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(Windows, ActivationMessagesOnShowAndFromOtherPrograms) {
  HWND a = popup(0, 0, 100, 100);
  HWND b = popup(200, 0, 100, 100);
  log().clear();
  // Both popups were created hidden. Showing the first one therefore activates the whole program,
  // which explains the WM_ACTIVATEAPP that is missing when the second window is shown later.
  ShowWindow(a, SW_SHOWNORMAL);
  EXPECT_EQ(sequence(a), (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  // WM_ACTIVATEAPP went to every top-level window of the program.
  EXPECT_EQ(messagesOf(WM_ACTIVATEAPP).size(), 2u);
  log().clear();
  ShowWindow(b, SW_SHOW);
  std::vector<std::pair<HWND, UINT>> got;
  for (const Logged& l : log()) got.push_back({l.hwnd, l.msg});
  // The old window is told that it is losing the activation before the new one gains it, and the
  // focus moves only after both steps. The program was active already, so no WM_ACTIVATEAPP
  // appears.
  std::vector<std::pair<HWND, UINT>> expected{{b, WM_SHOWWINDOW}, {a, WM_NCACTIVATE}, {a, WM_ACTIVATE},
                                              {b, WM_NCACTIVATE}, {b, WM_ACTIVATE},   {a, WM_KILLFOCUS},
                                              {b, WM_SETFOCUS}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(messagesOf(WM_ACTIVATE, a)[0].wParam, (WPARAM)WA_INACTIVE);
  EXPECT_EQ(GetActiveWindow(), b);

  log().clear();
  // Imitates the user switching to another program. The active window is deactivated, and both the
  // foreground window and the focus become null, as no window of this program holds them now.
  h::deactivate();
  auto act = messagesOf(WM_ACTIVATE, b);
  ASSERT_EQ(act.size(), 1u);
  EXPECT_EQ(LOWORD(act[0].wParam), WA_INACTIVE);
  auto app = messagesOf(WM_ACTIVATEAPP, b);
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].wParam, (WPARAM)FALSE);
  EXPECT_EQ(messagesOf(WM_NCACTIVATE, b)[0].wParam, (WPARAM)FALSE);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);

  log().clear();
  h::activate();
  // Coming back restores the window that was active before, here the second one, without
  // WM_SHOWWINDOW because its visibility never changed.
  EXPECT_EQ(sequence(b), (std::vector<UINT>{WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  EXPECT_EQ(messagesOf(WM_ACTIVATEAPP, b)[0].wParam, (WPARAM)TRUE);
  EXPECT_EQ(GetActiveWindow(), b);

  // Destroying the active window gives the activation to the other one.
  DestroyWindow(b);
  // The first window is still visible, so it can take over. A hidden window would not do, as the
  // next step shows.
  EXPECT_EQ(GetActiveWindow(), a);
  // And hiding the last one lets the program lose it.
  log().clear();
  ShowWindow(a, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(messagesOf(WM_ACTIVATEAPP, a).size(), 1u);
}

TEST_F(Windows, PowerRequestAndSystemCommandDefaults) {
  HWND w = popup(0, 0, 100, 100, WS_VISIBLE);
  pump();
  log().clear();
  h::powerRequest();
  pump();
  auto sys = messagesOf(WM_SYSCOMMAND, w);
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(sys[0].wParam, (WPARAM)SC_MONITORPOWER);
  EXPECT_EQ(sys[0].lParam, 2);
  // The request goes through the window procedure first. It enters this record when it reaches
  // default processing, so a program that handles the command itself can keep it out.
  EXPECT_EQ(h::defaultSystemCommands(), (std::vector<WPARAM>{SC_MONITORPOWER}));
  EXPECT_EQ(DefWindowProc(w, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
  // The direct call to the default procedure adds a second entry, which shows that the record
  // grows with each command instead of holding the latest one.
  EXPECT_EQ(h::defaultSystemCommands().size(), 2u);
  // SC_CLOSE closes; Alt+F4 asks for it.
  SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(w));
  w = popup(0, 0, 100, 100, WS_VISIBLE);
  log().clear();
  ASSERT_TRUE(h::runScript({"down MENU", "key F4", "up MENU"}));
  EXPECT_FALSE(IsWindow(w));
  auto keys = messagesOf(WM_SYSKEYDOWN);
  // The first WM_SYSKEYDOWN is the Alt key itself and the second is F4. The filter takes in all
  // windows, and the closing of the window between the two key events must not add another.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].wParam, (WPARAM)VK_F4);
  // Bit 29 of lParam says that Alt was held while the key went down. It separates Alt+F4 from F10,
  // which also arrives as a system key.
  EXPECT_TRUE(keys[1].lParam & (1 << 29));
}

TEST_F(Windows, MouseMessagesUseClientCoordinatesOfTheWindowUnderTheCursor) {
  HWND top = popup(100, 50, 200, 200, WS_VISIBLE);
  HWND kid = child(top, 10, 20, 50, 50, 7);
  pump();
  log().clear();
  h::moveMouse(130, 90);
  pump();
  auto moves = messagesOf(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, kid);
  // The child starts at screen position 110, 70, which is the parent's 100, 50 plus its own 10,
  // 20. The mouse at 130, 90 is therefore at 20, 20 in the child.
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(20, 20));
  // WM_SETCURSOR came first (after the hit test), with the hit code and the
  // mouse message.
  std::vector<Logged> seen;
  for (const Logged& l : log())
    if (l.msg != WM_NCHITTEST) seen.push_back(l);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].msg, (UINT)WM_SETCURSOR);
  EXPECT_EQ(seen[0].hwnd, kid);
  // The low word holds the hit code and the high word the mouse message that caused it. The
  // child's procedure can use both to choose a cursor before the move itself arrives.
  EXPECT_EQ(seen[0].lParam, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));

  log().clear();
  h::key(VK_SHIFT, true);
  h::mouseButton(0, true);
  pump();
  auto downs = messagesOf(WM_LBUTTONDOWN, kid);
  ASSERT_EQ(downs.size(), 1u);
  // wParam describes the buttons and keys held at the time of the click. It includes the left
  // button itself, as that is down once the press has happened.
  EXPECT_EQ(downs[0].wParam, (WPARAM)(MK_LBUTTON | MK_SHIFT));
  // With the capture, the messages follow the mouse outside, in the same
  // client coordinates.
  SetCapture(kid);
  log().clear();
  h::moveMouse(5, 6);
  pump();
  moves = messagesOf(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, kid);
  // The result is -105, left of the child. The coordinate is a signed 16-bit value, so it must be
  // read with GET_X_LPARAM; LOWORD would give 65431 instead.
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 5 - 110);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 6 - 70);
  // The capture has to end before the next part. While it lasts, mouse messages go to the child
  // without a search for the window under the cursor.
  ReleaseCapture();
  // A child that answers HTTRANSPARENT lets the mouse through to its parent.
  hook() = [kid](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (hwnd != kid || msg != WM_NCHITTEST) return false;
    *r = HTTRANSPARENT;
    return true;
  };
  log().clear();
  h::moveMouse(130, 90);
  pump();
  moves = messagesOf(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, top);
  // The same screen point is now measured from the parent's corner: 130 - 100 gives 30 and 90 - 50
  // gives 40.
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(30, 40));
  hook() = nullptr;
  log().clear();
  h::moveMouse(5, 6);   // over no window of the program
  pump();
  EXPECT_TRUE(messagesOf(WM_MOUSEMOVE).empty());
  POINT p;
  // No window received the move, yet the cursor position is still updated, because it belongs to
  // the screen and not to a window.
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
}

TEST_F(Windows, DoubleClicksOnlyForClassesThatAskAndOnlyQuickly) {
  // A class has to ask for double clicks with CS_DBLCLKS. The fixture's own class does not, so a
  // window of that class serves as the counterpart.
  registerClass("Dbl", 0, CS_DBLCLKS);
  HWND dbl = CreateWindowEx(0, "Dbl", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND plain = popup(200, 0, 100, 100, WS_VISIBLE);
  struct Case {
    HWND target;
    int x;
    const char* between;
    std::vector<UINT> expected;
  };
  const Case cases[] = {
      {dbl, 50, "wait 0", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {dbl, 50, "wait 600", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {plain, 250, "wait 0", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
  };
  for (const Case& c : cases) {
    // The long wait keeps the first click of this case from pairing with the last click of the
    // case before. The move happens before the log is cleared, so its messages are not counted
    // either.
    h::runScript({"wait 1000", "move " + std::to_string(c.x) + " 50"});
    log().clear();
    // Both clicks happen at the same point, so the waiting time and the window class alone decide
    // whether the second becomes a double click.
    ASSERT_TRUE(h::runScript({"click left", c.between, "click left"}));
    std::vector<UINT> got;
    for (const Logged& l : log())
      if (l.hwnd == c.target && l.msg >= WM_LBUTTONDOWN && l.msg <= WM_LBUTTONDBLCLK) got.push_back(l.msg);
    EXPECT_EQ(got, c.expected) << c.between;
  }
}

TEST_F(Windows, TheMouseStartsAtTheScreenCentreAndShowCursorCounts) {
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 512);
  EXPECT_EQ(p.y, 384);
  // ShowCursor returns the new counter and not a yes or no. The count starts at 0, so two hides
  // give -1 and -2, and a single show brings it back to -1, where the cursor is still hidden.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_NE(LoadCursor(nullptr, IDC_ARROW), nullptr);
  // System cursors are shared. Loading the same one twice must give the same handle, so that
  // programs can compare handles as the mouse test above does with GetCursor.
  EXPECT_EQ(LoadCursor(nullptr, IDC_ARROW), LoadCursor(nullptr, IDC_ARROW));
  EXPECT_NE(LoadIcon(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_EQ(LoadIcon(nullptr, "BALL32"), nullptr);
  // A clear top bit marks the NT family of Windows, and the low byte carries the major version.
  // Programs branch on both.
  EXPECT_EQ(GetVersion() & 0x80000000u, 0u);
  EXPECT_EQ(LOBYTE(LOWORD(GetVersion())), 4);
}

TEST_F(Windows, FramesGeometryAndBackingStores) {
  RECT adj{0, 0, 200, 100};
  // The call turns a wanted client area into the window rectangle around it, so left and top
  // become negative: one frame width on each side, plus the caption above.
  AdjustWindowRectEx(&adj, WS_POPUP | WS_CAPTION, FALSE, 0);
  int frame = GetSystemMetrics(SM_CXDLGFRAME);
  EXPECT_EQ(adj.left, -frame);
  EXPECT_EQ(adj.top, -frame - GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(adj.right, 200 + frame);
  EXPECT_EQ(adj.bottom, 100 + frame);
  RECT plain{0, 0, 640, 480};
  AdjustWindowRectEx(&plain, WS_POPUP, FALSE, 0);
  EXPECT_EQ(plain.left, 0);
  EXPECT_EQ(plain.bottom, 480);

  // Adding the negative left and top moves the window back by the size of its frame. The client
  // area then starts at exactly 50, 40, which the checks below read back.
  HWND w = popup(50 + adj.left, 40 + adj.top, adj.right - adj.left, adj.bottom - adj.top, WS_CAPTION);
  RECT c;
  GetClientRect(w, &c);
  EXPECT_EQ(c.right, 200);
  EXPECT_EQ(c.bottom, 100);
  POINT o{0, 0};
  ClientToScreen(w, &o);
  EXPECT_EQ(o.x, 50);
  EXPECT_EQ(o.y, 40);
  thalos::detail::Window* rec = thalos::detail::windowFromHandle(w);
  ASSERT_TRUE(rec && rec->store);
  // The backing store covers the whole window with its frame, not just the client area. Drawing in
  // client coordinates therefore has to be shifted by the client origin checked below.
  EXPECT_EQ(rec->store->width, adj.right - adj.left);
  POINT so = thalos::detail::clientOriginInStore(rec);
  EXPECT_EQ(so.x, frame);
  EXPECT_EQ(so.y, frame + GetSystemMetrics(SM_CYCAPTION));

  // A popup moved over the whole screen as the topmost window.
  HWND s = popup(120, 90, 400, 300);
  log().clear();
  // Moves, resizes and raises the window in one call. The flags leave out showing and activating,
  // so no window is active afterwards even though this one is now the last in the bottom-to-top
  // list.
  SetWindowPos(s, HWND_TOPMOST, 0, 0, 1024, 768, SWP_NOCOPYBITS | SWP_NOACTIVATE | SWP_NOREDRAW);
  EXPECT_EQ(messagesOf(WM_SIZE, s).at(0).lParam, MAKELPARAM(1024, 768));
  EXPECT_EQ(messagesOf(WM_MOVE, s).at(0).lParam, MAKELPARAM(0, 0));
  EXPECT_TRUE(GetWindowLongPtr(s, GWL_EXSTYLE) & WS_EX_TOPMOST);
  rec = thalos::detail::windowFromHandle(s);
  EXPECT_EQ(rec->store->width, 1024);
  EXPECT_EQ(rec->store->height, 768);
  EXPECT_EQ(thalos::detail::topLevelWindowsBottomToTop().back(), rec);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  // A later ordinary window stays below the topmost one.
  HWND later = popup(0, 0, 10, 10, WS_VISIBLE);
  EXPECT_EQ(thalos::detail::topLevelWindowsBottomToTop().back(), rec);
  // Being active and being topmost are separate matters: the new window takes the activation but
  // stays below the topmost one.
  EXPECT_EQ(GetActiveWindow(), later);
}

TEST_F(Windows, WindowDataSlotsAndLongs) {
  // The class asks for 24 extra bytes per window, enough for three pointer-sized slots at offsets
  // 0, 8 and 16.
  registerClass("WithExtra", 24);
  HWND w = CreateWindowEx(0, "WithExtra", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(GetWindowLongPtr(w, 16), 0);
  // The setter returns the previous value. That is 0 here because the extra bytes start out
  // cleared, so this 0 does not mean failure.
  EXPECT_EQ(SetWindowLongPtr(w, 16, 0x1234), 0);
  EXPECT_EQ(SetWindowLongPtr(w, 0, -5), 0);
  EXPECT_EQ(GetWindowLongPtr(w, 16), 0x1234);
  EXPECT_EQ(GetWindowLongPtr(w, 0), -5);
  SetLastError(0);
  // A stored zero and a failed read both return 0, so the last error is cleared first and then
  // tells the two apart. Offset 24 is the first one past the end.
  EXPECT_EQ(GetWindowLongPtr(w, 24), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
  // Offset 20 lies inside the 24 bytes, but a pointer-sized value there would end at 28, so the
  // whole value must fit and not just its first byte.
  EXPECT_EQ(SetWindowLongPtr(w, 20, 1), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
  EXPECT_EQ(SetWindowLongPtr(w, -100, 1), 0);
  SetWindowLongPtr(w, GWL_USERDATA, 77);
  EXPECT_EQ(GetWindowLongPtr(w, GWL_USERDATA), 77);
  EXPECT_EQ(GetWindowLongPtr(w, GWL_WNDPROC), (LONG_PTR)recordingProc);
  EXPECT_TRUE(GetWindowLong(w, GWL_STYLE) & WS_POPUP);
  EXPECT_EQ(CallWindowProc(recordingProc, w, WM_USER + 9, 0, 0), 0);
  EXPECT_EQ(log().back().msg, (UINT)WM_USER + 9);
  // EnableWindow reports whether the window was disabled before the call: FALSE for the first
  // call, and nonzero for the second, which enables it again.
  EXPECT_EQ(EnableWindow(w, FALSE), FALSE);
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_NE(EnableWindow(w, TRUE), FALSE);
}

TEST_F(Windows, HostWindowsFromTheEnvironmentAndTheHarness) {
  setenv("THALOS_BACKEND", "headless", 1);
  setenv("THALOS_WINDIR", h::windowsDirectory().c_str(), 1);
  // The value is a decimal window number, a colon, and the size as width by height. It describes a
  // window owned by another program in which this one is to show itself.
  setenv("THALOS_PARENT", "4660:320x200", 1);
  ASSERT_TRUE(thalos::detail::initLayerFromEnvironment());
  unsetenv("THALOS_PARENT");
  // The layer has just been started again from the environment, so the test registers its class
  // before it creates a window of that class.
  registerClass();
  HWND host = (HWND)(uintptr_t)4660;
  ASSERT_TRUE(IsWindow(host));
  RECT r;
  ASSERT_TRUE(GetClientRect(host, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 200);
  HWND preview = CreateWindowEx(0, "CoreTest", "", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, host, nullptr,
                                nullptr, nullptr);
  ASSERT_TRUE(preview);
  EXPECT_EQ(GetParent(preview), host);
  EXPECT_EQ(GetActiveWindow(), nullptr);   // a child of another program's window is not activated
  EXPECT_FALSE(DestroyWindow(host));       // not the program's to destroy
  log().clear();
  // Ending the program also destroys the child placed in the host, with its normal WM_DESTROY, and
  // the host's number stops being valid.
  h::exitAll();
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(preview));
  EXPECT_EQ(messagesOf(WM_DESTROY, preview).size(), 1u);

  // A host may take the number the desktop window would have had.
  setenv("THALOS_PARENT", "65536:10x10", 1);
  ASSERT_TRUE(thalos::detail::initLayerFromEnvironment());
  // The number 65536 now belongs to the host, so the desktop must move to another one. The two
  // sizes below, 1024 and 10 wide, show that each handle reaches its own window.
  HWND desktop = GetDesktopWindow();
  EXPECT_NE(desktop, (HWND)(uintptr_t)65536);
  EXPECT_TRUE(IsWindow((HWND)(uintptr_t)65536));
  EXPECT_TRUE(GetClientRect(desktop, &r));
  EXPECT_EQ(r.right, 1024);
  GetClientRect((HWND)(uintptr_t)65536, &r);
  EXPECT_EQ(r.right, 10);

  // Malformed values are refused.
  for (const char* bad : {"12", "0:10x10", "12:10", "12:0x5", "x:10x10", "12:10x10x"}) {
    setenv("THALOS_PARENT", bad, 1);
    // The bad values lack the size, use window number 0, lack the height, have a zero width, have
    // no number, or carry text after the size. Each must make startup fail instead of being read
    // in part.
    EXPECT_FALSE(thalos::detail::initLayerFromEnvironment()) << bad;
  }
  unsetenv("THALOS_PARENT");
  unsetenv("THALOS_WINDIR");

  start();
  HWND made = h::createHostWindow(64, 48);
  ASSERT_TRUE(made);
  HWND inside = child(made, 0, 0, 64, 48);
  // Imitates the other program closing its window. The child inside must die along with it,
  // although its own program never asked for that.
  h::destroyHostWindow(made);
  EXPECT_FALSE(IsWindow(inside));
}

TEST_F(Windows, EraseFillsWithTheClassBrushOnTheScreen) {
  WNDCLASS wc{};
  wc.lpfnWndProc = recordingProc;
  wc.hbrBackground = CreateSolidBrush(RGB(0, 200, 0));
  wc.lpszClassName = "Green";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND w = CreateWindowEx(0, "Green", "", WS_POPUP | WS_VISIBLE, 100, 100, 50, 40, nullptr, nullptr, nullptr,
                          nullptr);
  ASSERT_TRUE(w);
  pump();
  // The green level 200 is C8 in hexadecimal. The point lies inside the window, which covers 100
  // to 149 across and 100 to 139 down; 99, 99 is just outside its corner and keeps the empty
  // screen's 0.
  EXPECT_EQ(h::screenPixel(120, 120), 0x00C800u);
  EXPECT_EQ(h::screenPixel(99, 99), 0u);
}

}  // namespace
