// The dialog manager driven as a user drives it: templates laid out in
// dialog units, the modal loop with the dialog keyboard, mouse clicks on
// controls, the edit control's editing keys, GetDlgItemInt, message boxes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "platform/win32.h"

namespace {

namespace h = thalos::harness;

// Runs dialogs built from templates in memory and checks their results, control states, positions
// and pixels. A shared record passes data both ways: a test puts its actions and the return value
// for WM_INITDIALOG there, and the dialog procedure writes back the commands and control values it
// saw. Modal tests set a script of user input before the dialog opens, because the call returns
// only once the dialog has ended. Other tests create a dialog without the modal loop and drive it
// step by step. The fixture resets the harness and the record and registers the templates before
// each test.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// WS_VISIBLE is left out, so a test that creates its dialog with CreateDialogParam has to show it
// before it relies on keyboard input or on pixels.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// A settings-like dialog: default OK, Cancel, a static, an edit, two check
// boxes (one disabled tab stop in between), a group box.
const DialogItemTemplate kItems[] = {
    {IDOK, "BUTTON", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 130, 130, 50, 14, "OK", 0},
    {IDCANCEL, "BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 130, 145, 50, 14, "Cancel", 0},
    {-1, "STATIC", kChild | SS_LEFT, 5, 129, 50, 8, "Number:", 0},
    {10, "EDIT", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60, 127, 40, 14, "", 0},
    {11, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 142, 70, 10, "First", 0},
    {12, "BUTTON", kChild | WS_TABSTOP | WS_DISABLED | BS_AUTOCHECKBOX, 5, 152, 70, 10, "Disabled", 0},
    {13, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 162, 70, 10, "Second", 0},
    {-1, "BUTTON", kChild | BS_GROUPBOX, 5, 5, 175, 120, "Group", 0},
};
// The item count is computed from the array, so controls can be added without touching it. The
// size test, however, keeps a fixed array of eight results that must grow along with it.
const DialogTemplate kDialog = {kDialogStyle, 0, 0, 0, 186, 175, "Test", "MS Sans Serif", 8, kItems,
                                sizeof kItems / sizeof kItems[0]};
const DialogTemplate kCentred = {kDialogStyle | DS_CENTER, 0, 0, 0, 186, 175, "Centred", "MS Sans Serif", 8,
                                 kItems, sizeof kItems / sizeof kItems[0]};

// What the dialog procedure saw, and what it does on each message.
struct Seen {
  // The text and the two check states are copied when OK or Cancel arrives, because the controls
  // no longer exist once the modal call has returned.
  std::string text;
  UINT first = 0, second = 0;
  // Holds the control numbers of click notifications in the order they came, so a test can notice
  // an extra or a missing press as well as a wrong result.
  std::vector<int> commands;
  std::function<void(HWND)> onInit;
  // Runs just before EndDialog, while the dialog is still fully modal. The owner test uses this
  // moment to see that the owner is disabled.
  std::function<void(HWND)> onEnd;
  // Returning true from WM_INITDIALOG lets the dialog manager place the focus. Returning false
  // keeps the focus that the procedure set itself.
  bool initResult = true;
};
// The dialog procedure is a plain function and cannot capture a test's locals, so the two share
// this object. It has to be reset between runs, or old commands and callbacks would carry over.
Seen seen;

INT_PTR CALLBACK testProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      // The edit gets its text before the test's own action runs, so that action can still replace
      // it.
      SetDlgItemText(dlg, 10, "old");
      if (seen.onInit) seen.onInit(dlg);
      return seen.initResult;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      // The high word holds the notification code. Messages from the edit use nonzero codes and
      // are left out, while Enter and Escape in the dialog arrive with code 0, the same as a
      // click, and are recorded.
      if (HIWORD(wParam) == BN_CLICKED) seen.commands.push_back(id);
      if (id == IDOK || id == IDCANCEL) {
        char buf[64];
        GetDlgItemText(dlg, 10, buf, sizeof buf);
        seen.text = buf;
        seen.first = IsDlgButtonChecked(dlg, 11);
        seen.second = IsDlgButtonChecked(dlg, 13);
        if (seen.onEnd) seen.onEnd(dlg);
        // The control number becomes the result of the modal call, so a test can tell OK from
        // Cancel by the return value alone.
        EndDialog(dlg, id);
        return TRUE;
      }
      return FALSE;
    }
    default:
      // FALSE hands the message back to the dialog manager for its default handling, so the
      // procedure needs to answer only what it cares about.
      return FALSE;
  }
}

// Multiplies before dividing and rounds to the nearest whole number, with halves going up. Five
// units across at a base width of 6 give (30 + 2) / 4 = 8, where plain division would give 7. The
// rounding suits the values used here, none of which is negative.
int mulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

// Base units of "MS Sans Serif" 8 as the dialog manager must compute them:
// the font made for 8 points at 96 DPI, the average width of the 52 letters
// rounded, and the font's height.
// "MS Sans Serif" 8 lays dialogs out in its own base units, 6 x 13 pixels,
// whatever face draws the text.
void expectedBaseUnits(int* bx, int* by) {
  *bx = 6;
  *by = 13;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    h::reset();
    seen = Seen{};
    RegisterDialogTemplate("TestDialog", &kDialog);
    // This template is registered under a number instead of a name, so both kinds of lookup are
    // covered.
    RegisterDialogTemplate(MAKEINTRESOURCE(77), &kCentred);
  }
  INT_PTR run(const std::vector<std::string>& script, LPCSTR name = "TestDialog") {
    // The script must be in place before the modal call, which does not return until the dialog
    // ends. A test that needs control positions passes an empty script and sets the real one while
    // the dialog is being initialised.
    h::setScript(script);
    return DialogBoxParam(GetModuleHandle(nullptr), name, nullptr, testProc, 0);
  }
};

TEST_F(Dialogs, ControlsLandOnTheRectanglesTheirDialogUnitsGive) {
  int bx, by;
  expectedBaseUnits(&bx, &by);
  ASSERT_GE(bx, 4);
  ASSERT_LE(bx, 9);
  ASSERT_GE(by, 11);
  ASSERT_LE(by, 16);
  struct Got {
    RECT item[8];
    RECT client;
    POINT origin;
    RECT window;
    RECT mapped;
    LONG baseUnits;
  } got{};
  seen.onInit = [&](HWND dlg) {
    HWND child = nullptr;
    int i = 0;
    for (const DialogItemTemplate& it : kItems) {
      // Items with the number -1 cannot be looked up, as several controls share it. Their slot
      // stays empty, but the index still advances, so the results keep matching the template by
      // position.
      child = it.id == -1 ? nullptr : GetDlgItem(dlg, it.id);
      if (child) GetWindowRect(child, &got.item[i]);
      ++i;
    }
    GetClientRect(dlg, &got.client);
    ClientToScreen(dlg, &got.origin);
    GetWindowRect(dlg, &got.window);
    // Four horizontal units make one base width and eight vertical units one base height, so this
    // rectangle should come back as 6, 13, 12, 26.
    got.mapped = RECT{4, 8, 8, 16};
    MapDialogRect(dlg, &got.mapped);
    // Ending the dialog during its initialisation must work. The modal call then returns 5 without
    // any user input, after all the measurements have been taken.
    EndDialog(dlg, 5);
  };
  EXPECT_EQ(run({}, MAKEINTRESOURCE(77)), 5);
  // With a base of 6 by 13 the client area comes to 279 by 284 pixels: 186 * 6 / 4 is exactly 279,
  // and 175 * 13 / 8 is 284.375, which rounds down. The frame and caption lie outside it.
  EXPECT_EQ(got.client.right, mulDiv(186, bx, 4));
  EXPECT_EQ(got.client.bottom, mulDiv(175, by, 8));
  EXPECT_EQ(got.mapped.left, bx);
  EXPECT_EQ(got.mapped.top, by);
  EXPECT_EQ(got.mapped.right, 2 * bx);
  EXPECT_EQ(got.mapped.bottom, 2 * by);
  int i = 0;
  for (const DialogItemTemplate& it : kItems) {
    if (it.id != -1) {
      const RECT& r = got.item[i];
      EXPECT_EQ(r.left - got.origin.x, mulDiv(it.x, bx, 4)) << it.text;
      EXPECT_EQ(r.top - got.origin.y, mulDiv(it.y, by, 8)) << it.text;
      EXPECT_EQ(r.right - r.left, mulDiv(it.cx, bx, 4)) << it.text;
      EXPECT_EQ(r.bottom - r.top, mulDiv(it.cy, by, 8)) << it.text;
    }
    ++i;
  }
  // DS_CENTER: the window is centred on the 1024 x 768 screen.
  EXPECT_LE(std::abs((got.window.left + got.window.right) - 1024), 1);
  // Top plus bottom is twice the centre, so it is compared with the full height of 768. An odd
  // window height cannot be centred exactly, hence the tolerance of 1.
  EXPECT_LE(std::abs((got.window.top + got.window.bottom) - 768), 1);
}

TEST_F(Dialogs, TypingIntoTheEditAndEnterEndsWithOkAndTheText) {
  // Focus starts on OK (first tab stop); two Tabs reach the edit, which then
  // has all its text selected, so typing replaces "old".
  EXPECT_EQ(run({"key TAB", "key TAB", "type 42x", "key BACK", "key RETURN"}), IDOK);
  // The last character typed, x, is removed by Backspace before Enter. That the old text is gone
  // shows that tabbing into the edit selected all of it.
  EXPECT_EQ(seen.text, "42");
  EXPECT_EQ(seen.commands, std::vector<int>{IDOK});
}

TEST_F(Dialogs, EnterPressesTheFocusedPushButtonAndEscapeCancels) {
  struct Case {
    std::vector<std::string> script;
    INT_PTR result;
  } cases[] = {
      {{"key RETURN"}, IDOK},                               // default button
      {{"key TAB", "key RETURN"}, IDCANCEL},                // Cancel has the focus
      {{"key TAB", "key TAB", "type 7", "key ESCAPE"}, IDCANCEL},
      {{"key TAB", "key SPACE"}, IDCANCEL},                 // Space presses a focused button
      {{"wait 100"}, IDCANCEL},                             // the script's end closes the dialog
  };
  for (const Case& c : cases) {
    // The cases share one fixture setup, so the record is cleared by hand before each run.
    seen = Seen{};
    EXPECT_EQ(run(c.script), c.result) << c.script.back();
  }
}

TEST_F(Dialogs, TabOrderSkipsDisabledAndNonTabStopsBothWays) {
  // OK, Cancel, edit, First, (Disabled skipped), Second, then round to OK.
  std::vector<int> order;
  seen.onInit = [&](HWND) {};
  HWND dlg = CreateDialogParam(nullptr, "TestDialog", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  // Sends one Tab, with or without Shift, handles what it caused, and notes which control has the
  // focus afterwards.
  auto press = [&](int vk, bool shift) {
    if (shift) h::key(VK_SHIFT, true);
    h::key(vk, true);
    h::key(vk, false);
    if (shift) h::key(VK_SHIFT, false);
    MSG msg;
    // There is no modal loop here, so the test has to offer each message to IsDialogMessage
    // itself. Without that the Tab would go to the focused control as an ordinary key and the
    // focus would not move.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessage(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    order.push_back(GetDlgCtrlID(GetFocus()));
  };
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDOK);
  for (int i = 0; i < 5; ++i) press(VK_TAB, false);
  for (int i = 0; i < 2; ++i) press(VK_TAB, true);
  // Five forward steps visit Cancel, the edit, First and Second and then wrap round to OK. Two
  // backward steps from OK wrap to Second and then reach First, again passing over the disabled
  // box.
  EXPECT_EQ(order, (std::vector<int>{IDCANCEL, 10, 11, 13, IDOK, 13, 11}));
  DestroyWindow(dlg);
}

TEST_F(Dialogs, InitDialogReturningFalseKeepsTheFocusTheProcedureSet) {
  seen.initResult = false;
  seen.onInit = [](HWND dlg) { SetFocus(GetDlgItem(dlg, 10)); };
  // The edit has the focus without a selection: typing goes before "old".
  EXPECT_EQ(run({"type ab", "key RETURN"}), IDOK);
  // The caret stands at the start with nothing selected, so "ab" goes in front of "old". Had the
  // dialog manager set the focus itself, OK would hold it and the typing would not reach the edit.
  EXPECT_EQ(seen.text, "abold");
}

TEST_F(Dialogs, CheckBoxesToggleByClickAndSpace) {
  seen.onInit = [](HWND dlg) {
    RECT first, second;
    GetWindowRect(GetDlgItem(dlg, 11), &first);
    GetWindowRect(GetDlgItem(dlg, 13), &second);
    // Aims 5 pixels in from the left edge and halfway down, which is on the box itself. The script
    // can be built only here, because the screen positions are not known before the dialog exists.
    auto at = [](const RECT& r) {
      return "move " + std::to_string(r.left + 5) + " " + std::to_string((r.top + r.bottom) / 2);
    };
    // Click First (on), click Second (on), Space on Second (off again), OK.
    h::setScript({at(first), "click left", at(second), "click left", "key SPACE", "key RETURN"});
  };
  EXPECT_EQ(run({}), IDOK);
  EXPECT_EQ(seen.first, (UINT)BST_CHECKED);
  EXPECT_EQ(seen.second, (UINT)BST_UNCHECKED);
  // Second appears twice, once for the mouse click and once for Space. Enter with the focus on a
  // check box goes to the default button, so OK comes last.
  EXPECT_EQ(seen.commands, (std::vector<int>{11, 13, 13, IDOK}));
}

TEST_F(Dialogs, ClickOnAPushButtonPressesItOnlyWhenReleasedInside) {
  seen.onInit = [](HWND dlg) {
    RECT ok, cancel;
    GetWindowRect(GetDlgItem(dlg, IDOK), &ok);
    GetWindowRect(GetDlgItem(dlg, IDCANCEL), &cancel);
    auto at = [](const RECT& r) {
      return "move " + std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
    };
    // Press on OK, slide off before releasing (nothing), then click Cancel.
    h::setScript({at(ok), "down left", "move 0 0", "up left", at(cancel), "click left"});
  };
  EXPECT_EQ(run({}), IDCANCEL);
  // The press on OK leaves no trace, neither a command nor a result. Letting go outside the button
  // has to cancel the click completely.
  EXPECT_EQ(seen.commands, std::vector<int>{IDCANCEL});
}

TEST_F(Dialogs, EditKeysLimitAndSelection) {
  HWND dlg = CreateDialogParam(nullptr, "TestDialog", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  HWND edit = GetDlgItem(dlg, 10);
  // Runs the input and returns the edit's whole text afterwards, so the checks below form a chain
  // in which each one starts from the text and caret the previous one left.
  auto keys = [&](const std::vector<std::string>& lines) {
    h::runScript(lines);
    char buf[128];
    GetWindowText(edit, buf, sizeof buf);
    return std::string(buf);
  };
  SetFocus(edit);
  SetWindowText(edit, "");
  EXPECT_EQ(keys({"type hello"}), "hello");
  EXPECT_EQ(keys({"key HOME", "type >", "key END", "type <"}), ">hello<");
  // Two steps left put the caret before the o of ">hello<". Backspace removes the second l in
  // front of it, and Delete then removes the o behind it.
  EXPECT_EQ(keys({"key LEFT", "key LEFT", "key BACK", "key DELETE"}), ">hel<");
  // Shift+Left selects; typing replaces the selection.
  h::key(VK_SHIFT, true);
  // The caret is between l and < at this point, so two steps with Shift held select "el". Typing X
  // replaces both letters.
  keys({"key LEFT", "key LEFT"});
  h::key(VK_SHIFT, false);
  EXPECT_EQ(keys({"type X"}), ">hX<");
  DWORD a = 0, b = 0;
  // The range from 0 to -1 means the whole text, and reading it back must give the real end, 4 for
  // ">hX<", and not the -1.
  SendMessage(edit, EM_SETSEL, 0, -1);
  SendMessage(edit, EM_GETSEL, (WPARAM)&a, (LPARAM)&b);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 4u);
  SendMessage(edit, EM_LIMITTEXT, 3, 0);
  // All the text is still selected, so the first letter typed replaces it. The limit of 3 then
  // lets in b and c and refuses the rest.
  EXPECT_EQ(keys({"type abcdef"}), "abc");
  // Non-ASCII text moves and deletes by whole characters.
  SendMessage(edit, EM_LIMITTEXT, 0, 0);
  // The text is UTF-8, and both accented letters take two bytes. Backspace removes the last
  // letter, Left steps over the j, and Backspace removes the first accented letter. Deleting
  // single bytes would leave broken text instead of "dj".
  SetWindowText(edit, "d\xC3\xA9j\xC3\xA0");
  SendMessage(edit, EM_SETSEL, 5, 5);   // after the last character
  EXPECT_EQ(keys({"key BACK", "key LEFT", "key BACK"}), "dj");
  DestroyWindow(dlg);
}

TEST_F(Dialogs, EditWithoutAutoScrollRefusesTextWiderThanItself) {
  static const DialogItemTemplate items[] = {
      {10, "EDIT", kChild | WS_BORDER | WS_TABSTOP, 5, 5, 30, 12, "", 0},
      {11, "EDIT", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 5, 25, 30, 12, "", 0},
  };
  static const DialogTemplate tmpl = {kDialogStyle, 0, 0, 0, 60, 50, "Edits", "MS Sans Serif", 8, items, 2};
  RegisterDialogTemplate("Edits", &tmpl);
  HWND dlg = CreateDialogParam(nullptr, "Edits", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  // Sixty wide letters are far more than fit into an edit of 30 units, which is 45 pixels.
  const std::string longText(60, 'W');
  char buf[128];
  SetFocus(GetDlgItem(dlg, 10));
  h::runScript({"type " + longText});
  GetDlgItemText(dlg, 10, buf, sizeof buf);
  EXPECT_GT(std::string(buf).size(), 0u);
  // The edit without ES_AUTOHSCROLL takes letters until its width is used up and refuses the rest,
  // so the length lies between none and all. The exact number depends on the font and is not
  // checked.
  EXPECT_LT(std::string(buf).size(), longText.size());
  SetFocus(GetDlgItem(dlg, 11));
  h::runScript({"type " + longText});
  GetDlgItemText(dlg, 11, buf, sizeof buf);
  // With ES_AUTOHSCROLL the same text goes in completely, although the control has the same size.
  EXPECT_EQ(std::string(buf), longText);
  DestroyWindow(dlg);
}

TEST_F(Dialogs, GetDlgItemIntReadsAsWindowsDoes) {
  HWND dlg = CreateDialogParam(nullptr, "TestDialog", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  struct Case {
    const char* text;
    BOOL isSigned;
    UINT value;
    BOOL translated;
  } cases[] = {
      {"120", FALSE, 120, TRUE},          {"  42", FALSE, 42, TRUE},        {"-5", TRUE, (UINT)-5, TRUE},
      {"-5", FALSE, 0, FALSE},            {"+7", TRUE, 7, TRUE},            {"12a", FALSE, 0, FALSE},
      {"12 ", FALSE, 0, FALSE},           {"", FALSE, 0, FALSE},            {"abc", TRUE, 0, FALSE},
      {"4294967295", FALSE, 4294967295u, TRUE}, {"4294967296", FALSE, 0, FALSE},
      {"2147483647", TRUE, 2147483647u, TRUE}, {"2147483648", TRUE, 0, FALSE},
      {"-2147483648", TRUE, 0x80000000u, TRUE}, {"- 1", TRUE, 0, FALSE},
  };
  // Leading blanks are accepted, but text after the digits is not, not even one blank. Limits
  // depend on the signed flag: 2147483648 fails as signed, while -2147483648 still fits. A refused
  // text gives 0.
  for (const Case& c : cases) {
    SetDlgItemText(dlg, 10, c.text);
    // The value 2 is neither TRUE nor FALSE, so the comparison below also fails if the call does
    // not write its answer at all.
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(dlg, 10, &translated, c.isSigned), c.value) << c.text;
    EXPECT_EQ(translated, c.translated) << c.text;
  }
  SetDlgItemInt(dlg, 10, (UINT)-12, TRUE);
  // The pointer for the success flag may be null. The value comes back as unsigned and has to be
  // cast to show -12 again.
  EXPECT_EQ((int)GetDlgItemInt(dlg, 10, nullptr, TRUE), -12);
  SetDlgItemInt(dlg, 10, 4000000000u, FALSE);
  EXPECT_EQ(GetDlgItemInt(dlg, 10, nullptr, FALSE), 4000000000u);
  DestroyWindow(dlg);
}

TEST_F(Dialogs, MissingTemplatesFailAndNamesIgnoreCase) {
  // A dialog that cannot be created gives -1, which no button returns, so the caller can tell the
  // failure from a cancelled dialog. CreateDialogParam reports the same failure as null.
  EXPECT_EQ(DialogBoxParam(nullptr, "NoSuchDialog", nullptr, testProc, 0), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(78), nullptr, testProc, 0), -1);
  EXPECT_EQ(CreateDialogParam(nullptr, "NoSuchDialog", nullptr, testProc, 0), nullptr);
  seen.onInit = [](HWND dlg) { EndDialog(dlg, 9); };
  EXPECT_EQ(DialogBoxParam(nullptr, "TESTDIALOG", nullptr, testProc, 0), 9);
  // The text "#77" names the same template as the number 77, so both spellings must lead to one
  // entry.
  EXPECT_EQ(DialogBoxParam(nullptr, "#77", nullptr, testProc, 0), 9);
}

TEST_F(Dialogs, ProcedureGetsTheMessagesItSendsItselfWhileHandlingOne) {
  // The message is sent from inside WM_INITDIALOG, so the procedure is entered a second time
  // before the first call has returned, and it ends the dialog from there.
  seen.onInit = [](HWND dlg) { SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); };
  EXPECT_EQ(run({"wait 1000"}), IDOK);
  // One command means that the dialog ended with the nested call. Had it stayed open, the end of
  // the script would have closed it with Cancel.
  EXPECT_EQ(seen.commands, std::vector<int>{IDOK});
}

TEST_F(Dialogs, DefaultIdAndDialogDataSlots) {
  seen.onInit = [](HWND dlg) {
    EXPECT_EQ(GetWindowLongPtr(dlg, DWLP_USER), 0);
    SetWindowLongPtr(dlg, DWLP_USER, 1234);
    EXPECT_EQ(GetWindowLongPtr(dlg, DWLP_USER), 1234);
    // The low word holds the number of the default button; the high word is a flag and must be
    // masked off before comparing.
    EXPECT_EQ(LOWORD(SendMessage(dlg, DM_GETDEFID, 0, 0)), IDOK);
    // The focus has to be in the edit for this to show. A focused push button answers Enter
    // itself, whatever the default is.
    SendMessage(dlg, DM_SETDEFID, IDCANCEL, 0);
  };
  // Enter in the edit now presses Cancel, the new default.
  EXPECT_EQ(run({"key TAB", "key TAB", "key RETURN"}), IDCANCEL);
}

TEST_F(Dialogs, AutoScrollingEditKeepsTheCaretInView) {
  HWND dlg = CreateDialogParam(nullptr, "TestDialog", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  HWND edit = GetDlgItem(dlg, 10);
  SetFocus(edit);
  SetWindowText(edit, "");
  RECT r;
  GetWindowRect(edit, &r);
  // The 3 pixels left out at the top and bottom keep the border from being counted as text.
  const int y0 = r.top + 3, y1 = r.bottom - 3;
  // Dark pixels in a column of the edit's inside.
  auto inkIn = [&](int x) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      if ((h::screenPixel(x, y) & 0xFF) < 0x80) ++n;
    return n;
  };
  // Counts dark pixels in a strip 20 columns wide just inside the left edge, which shows whether
  // letters are in view there.
  auto inkLeft = [&] {
    int n = 0;
    for (int x = r.left + 4; x < r.left + 24; ++x) n += inkIn(x);
    return n;
  };
  // Wide letters, then many blanks and a full stop: once the caret is at the
  // end, only blanks are left in view at the left.
  h::runScript({"type MMMMMMMM" + std::string(40, ' ') + "."});
  // The caret stands behind the full stop, so the text must have scrolled far enough to push all
  // the wide letters out at the left. Only then is the strip blank.
  EXPECT_EQ(inkLeft(), 0);
  h::runScript({"key HOME"});
  EXPECT_GT(inkLeft(), 20);   // back at the start: the M's are in view again
  DestroyWindow(dlg);
}

TEST_F(Dialogs, AutomaticRadioButtonsClearTheirGroupOnly) {
  static const DialogItemTemplate items[] = {
      {21, "BUTTON", kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 5, 5, 50, 10, "A", 0},
      {22, "BUTTON", kChild | BS_AUTORADIOBUTTON, 5, 15, 50, 10, "B", 0},
      {31, "BUTTON", kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 5, 30, 50, 10, "C", 0},
      {32, "BUTTON", kChild | BS_AUTORADIOBUTTON, 5, 40, 50, 10, "D", 0},
  };
  static const DialogTemplate tmpl = {kDialogStyle, 0, 0, 0, 60, 55, "Radios", "MS Sans Serif", 8, items, 4};
  RegisterDialogTemplate("Radios", &tmpl);
  HWND dlg = CreateDialogParam(nullptr, "Radios", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  // The order matters: the click on 22 comes last and must clear 21 but leave 31 alone. Button 31
  // carries WS_GROUP, which starts a new group and ends the search there.
  for (int id : {21, 31, 22}) SendDlgItemMessage(dlg, id, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 21), (UINT)BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 22), (UINT)BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 31), (UINT)BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 32), (UINT)BST_UNCHECKED);
  DestroyWindow(dlg);
}

TEST_F(Dialogs, ModalDialogDisablesItsOwnerUntilItEnds) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "DialogOwner";
  RegisterClass(&wc);
  HWND owner = CreateWindow("DialogOwner", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                            nullptr, nullptr);
  BOOL enabledInside = TRUE;
  // Looks at the owner while the dialog is still open. The second check, after the call has
  // returned, shows that the owner was enabled again.
  seen.onEnd = [&](HWND) { enabledInside = IsWindowEnabled(owner); };
  h::setScript({"key ESCAPE"});
  EXPECT_EQ(DialogBoxParam(nullptr, "TestDialog", owner, testProc, 0), IDCANCEL);
  EXPECT_FALSE(enabledInside);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(Dialogs, ControlsAreDrawnWhereTheyAre) {
  // The edit's inside is white, the face around it grey; the default button
  // has a black outer frame, the checked box a black mark.
  HWND dlg = CreateDialogParam(nullptr, "TestDialog", nullptr, testProc, 0);
  ASSERT_NE(dlg, nullptr);
  CheckDlgButton(dlg, 11, BST_CHECKED);
  ShowWindow(dlg, SW_SHOW);
  // Gives the dialog time to paint before pixels are read from the screen.
  h::runScript({"wait 20"});
  const uint32_t face = 0xC0C0C0, white = 0xFFFFFF;
  ASSERT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  RECT e, ok, check;
  GetWindowRect(GetDlgItem(dlg, 10), &e);
  GetWindowRect(GetDlgItem(dlg, IDOK), &ok);
  GetWindowRect(GetDlgItem(dlg, 11), &check);
  // The text "old" is drawn at the left, so a point near the lower right corner shows plain
  // background.
  EXPECT_EQ(h::screenPixel(e.right - 4, e.bottom - 4), white);
  EXPECT_EQ(h::screenPixel(e.left - 2, e.top - 2), face);
  EXPECT_EQ(h::screenPixel(e.left, e.top), 0x808080u);   // sunken edge
  EXPECT_EQ(h::screenPixel(ok.left, (ok.top + ok.bottom) / 2), 0x000000u);
  EXPECT_EQ(h::screenPixel(ok.left + 1, ok.top + 1), white);   // raised edge inside the frame
  int cy = (check.top + check.bottom) / 2;
  // Thirteen rows centred on the middle row reach from 6 above it to 6 below, so the top is the
  // middle minus 6.
  int boxTop = cy - 6;   // the 13-pixel box is centred
  EXPECT_EQ(h::screenPixel(check.left + 3 + 2, boxTop + 3 + 4), 0x000000u);   // inside the check mark
  EXPECT_EQ(h::screenPixel(check.left + 3, boxTop + 3), white);
  DestroyWindow(dlg);
}

TEST_F(Dialogs, MessageBoxRecordsPrintsAndRunsModally) {
  struct Case {
    UINT type;
    std::vector<std::string> script;
    int result;
  } cases[] = {
      {MB_OK | MB_ICONWARNING, {"key RETURN"}, IDOK},
      {MB_OK, {"key ESCAPE"}, IDOK},
      {MB_OKCANCEL | MB_ICONHAND, {"key ESCAPE"}, IDCANCEL},
      {MB_OKCANCEL, {"key TAB", "key SPACE"}, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, {"key ESCAPE", "key RETURN"}, IDYES},   // Escape does nothing here
      {MB_OK | MB_ICONINFORMATION, {"wait 50"}, IDOK},                      // the script's end closes it
  };
  for (const Case& c : cases) {
    // Clears the recorded message boxes, so that each case must find exactly one.
    h::reset();
    h::setScript(c.script);
    // The message box also writes its caption and text to the error output. Capturing it lets the
    // test check that line and keeps it out of the test log.
    testing::internal::CaptureStderr();
    int r = MessageBox(nullptr, "Unable to initialize Instance", "Init Error", c.type);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << c.type;
    EXPECT_NE(err.find("Init Error: Unable to initialize Instance"), std::string::npos) << err;
    ASSERT_EQ(h::messageBoxCalls().size(), 1u);
    EXPECT_EQ(h::messageBoxCalls()[0].text, "Unable to initialize Instance");
    EXPECT_EQ(h::messageBoxCalls()[0].caption, "Init Error");
    EXPECT_EQ(h::messageBoxCalls()[0].type, c.type);
  }
}

}  // namespace
