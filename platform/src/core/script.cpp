// The input script: parsing its lines and running its steps.
#include "core/core.h"

#include <cstdio>
#include <cstring>

namespace thalos::detail {

namespace {

// The cast to unsigned char matters because std::toupper is undefined for negative char values,
// which bytes above 127 may give.
std::string upper(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

// An all-blank string returns early, so the length arithmetic below never sees npos.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A run of spaces or tabs counts as one separator, so no empty word is produced. Trimmed,
// non-empty text therefore yields at least one word, and parseScriptLine relies on that when it
// reads w[0].
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') i++;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Writes out only on success. The range is checked after the sign is applied, so "-1" fails for lo
// = 0, but "-0" passes as 0. Callers pass bounds that fit an int, which keeps the final cast
// exact.
bool parseInt(const std::string& s, long lo, long hi, int& out) {
  if (s.empty() || s.size() > 12) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  // A sign with no digits after it is refused.
  if (i >= s.size()) return false;
  long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 10000000000L) return false;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  out = (int)v;
  return true;
}

// Returns -1 for a name that is no button. LEFT and RIGHT are key names as well, so the caller
// decides which table is asked first.
int buttonFromName(const std::string& name) {
  std::string n = upper(name);
  if (n == "LEFT") return 0;
  if (n == "RIGHT") return 1;
  if (n == "MIDDLE") return 2;
  return -1;
}

// A character's key on a US keyboard: virtual key and whether Shift is held.
bool keyForChar(uint32_t ch, int& vk, bool& shift) {
  // Shift is cleared up front, so the branches only set it when needed. On a false result vk is
  // left as the caller had it.
  shift = false;
  if (ch >= 'a' && ch <= 'z') {
    // The virtual key of a letter is its capital's character code, so 'c' becomes 'C' without
    // Shift.
    vk = (int)(ch - 'a' + 'A');
    return true;
  }
  if (ch >= 'A' && ch <= 'Z') {
    vk = (int)ch;
    shift = true;
    return true;
  }
  if (ch >= '0' && ch <= '9') {
    vk = (int)ch;
    return true;
  }
  // The index in this string is the digit that makes the character with Shift: '%' stands at index
  // 5, so it becomes key '5' plus Shift.
  static const char shiftedDigits[] = ")!@#$%^&*(";
  for (int i = 0; i < 10; i++)
    if (ch == (uint32_t)(unsigned char)shiftedDigits[i]) {
      vk = '0' + i;
      shift = true;
      return true;
    }
  // One key with the two characters it gives, without and with Shift.
  struct Punct { char plain, shifted; int vk; };
  static const Punct table[] = {
      {';', ':', VK_OEM_1}, {'=', '+', VK_OEM_PLUS},  {',', '<', VK_OEM_COMMA}, {'-', '_', VK_OEM_MINUS},
      {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2}, {'`', '~', VK_OEM_3},     {'[', '{', VK_OEM_4},
      {'\\', '|', VK_OEM_5}, {']', '}', VK_OEM_6},  {'\'', '"', VK_OEM_7},
  };
  for (const Punct& p : table) {
    if (ch == (uint32_t)(unsigned char)p.plain) {
      vk = p.vk;
      return true;
    }
    if (ch == (uint32_t)(unsigned char)p.shifted) {
      vk = p.vk;
      shift = true;
      return true;
    }
  }
  switch (ch) {
    case ' ': vk = VK_SPACE; return true;
    case '\t': vk = VK_TAB; return true;
    case '\r':
    case '\n': vk = VK_RETURN; return true;
    case 8: vk = VK_BACK; return true;
    case 27: vk = VK_ESCAPE; return true;
    default: return false;
  }
}

// Decodes one UTF-8 sequence; malformed bytes give U+FFFD and move on by one.
uint32_t nextCodePoint(const std::string& s, size_t& i) {
  // The caller must pass i below the size. Each path moves i forward by at least one, so a loop
  // over the text ends.
  unsigned char c = (unsigned char)s[i];
  if (c < 0x80) {
    i++;
    return c;
  }
  // n is the number of continuation bytes: 1 for 0xC3, 2 for 0xE2, 3 for 0xF0. Stray continuation
  // bytes and 0xC0 or 0xC1, which could only start overlong forms, give -1.
  int n = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  // Needed because bytes from 0xF5 up fail the first test above and would otherwise count as
  // three-byte leads.
  if (c >= 0xF5) n = -1;
  if (n < 0 || i + (size_t)n >= s.size()) {
    i++;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n = 1, 2 or 3. For C3
  // A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; k++) {
    unsigned char cc = (unsigned char)s[i + (size_t)k];
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is read again as a
      // possible start.
      i++;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest code point that needs n continuation bytes. Anything below it is an overlong form
  // and is refused, as are surrogates and values above 0x10FFFF.
  static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i++;
    return 0xFFFD;
  }
  i += (size_t)n + 1;
  return cp;
}

}  // namespace

// Returns 0 for an unknown name, which the parser takes as failure. Letter case does not matter.
int virtualKeyFromName(const std::string& name) {
  std::string n = upper(name);
  if (n.size() == 1 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= '0' && n[0] <= '9'))) return n[0];
  struct Named { const char* name; int vk; };
  static const Named table[] = {
      {"SPACE", VK_SPACE}, {"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"TAB", VK_TAB},
      {"BACK", VK_BACK},   {"DELETE", VK_DELETE}, {"HOME", VK_HOME},     {"END", VK_END},
      {"LEFT", VK_LEFT},   {"RIGHT", VK_RIGHT},   {"UP", VK_UP},         {"DOWN", VK_DOWN},
      {"SHIFT", VK_SHIFT}, {"CONTROL", VK_CONTROL}, {"MENU", VK_MENU},
  };
  for (const Named& k : table)
    if (n == k.name) return k.vk;
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'F') {
    int f = 0;
    // parseInt would accept a sign or a leading zero, so "F+1" and "F01" are ruled out by the
    // character after the F. "F12" gives VK_F1 + 11.
    if (parseInt(n.substr(1), 1, 12, f) && n[1] != '0' && n[1] != '+' && n[1] != '-') return VK_F1 + f - 1;
  }
  return 0;
}

// A blank line or a comment returns true with isStep false. A bad line returns false with error
// filled. Only when the result and isStep are both true does step hold something to run.
bool parseScriptLine(const std::string& rawLine, int lineNumber, ScriptStep& step, bool& isStep,
                     std::string& error) {
  isStep = false;
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  std::string t = trim(line);
  if (t.empty() || t[0] == '#') return true;
  // Clears whatever the caller's step held, so fields that a command does not set keep their
  // defaults.
  step = ScriptStep();
  step.line = lineNumber;
  // Returns false so that a branch can report and leave in one statement.
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  std::vector<std::string> w = words(t);
  std::string cmd = w[0];
  // Only this copy is lowered; w[0] keeps the script's spelling for the error message.
  for (char& c : cmd) c = (char)std::tolower((unsigned char)c);
  auto noArgs = [&](ScriptStep::Kind kind) {
    if (w.size() != 1) return fail("'" + cmd + "' takes no argument");
    step.kind = kind;
    isStep = true;
    return true;
  };
  if (cmd == "wait") {
    // The sign is tested separately because parseInt takes "+5" and "-0", which are not accepted
    // as a wait.
    if (w.size() != 2 || !parseInt(w[1], 0, 0x7FFFFFFF, step.a) || w[1][0] == '-' || w[1][0] == '+')
      return fail("'wait' needs a number of milliseconds");
    step.kind = ScriptStep::Wait;
  } else if (cmd == "move") {
    if (w.size() != 3 || !parseInt(w[1], -1000000, 1000000, step.a) || !parseInt(w[2], -1000000, 1000000, step.b))
      return fail("'move' needs a screen position X Y");
    step.kind = ScriptStep::Move;
  } else if (cmd == "down" || cmd == "up" || cmd == "click") {
    // A mouse button; `down` and `up` also hold and release a key (a key
    // name that is not a button name), e.g. `down SHIFT`.
    if (w.size() == 2 && cmd != "click" && buttonFromName(w[1]) < 0 && (step.b = virtualKeyFromName(w[1])) != 0) {
      // A negative a marks a key step, with the key in b; runStep branches on it. Button names are
      // tried first, so `down LEFT` presses the mouse button, while `key LEFT` presses the arrow
      // key.
      step.a = -1;
    } else if (w.size() != 2 || (step.a = buttonFromName(w[1])) < 0) {
      return fail("'" + cmd + "' needs a button: left, right or middle" +
                  (cmd == "click" ? std::string() : std::string(", or a key name")));
    }
    step.kind = cmd == "down" ? ScriptStep::Down : cmd == "up" ? ScriptStep::Up : ScriptStep::Click;
  } else if (cmd == "key") {
    if (w.size() != 2 || (step.a = virtualKeyFromName(w[1])) == 0)
      return fail("'key' needs a key name (A-Z, 0-9, SPACE, RETURN, ESCAPE, TAB, BACK, DELETE, HOME, END, "
                  "LEFT, RIGHT, UP, DOWN, SHIFT, CONTROL, MENU, F1-F12)");
    step.kind = ScriptStep::Key;
  } else if (cmd == "type") {
    // The rest of the line after the one space that follows the step's name.
    size_t at = line.find_first_not_of(" \t");
    // 4 is the length of "type". The text is cut from the untrimmed line, so extra blanks survive:
    // `type`, two spaces, `a` and a space types " a ". A bare `type` leaves the text empty.
    size_t after = at + 4;
    if (after < line.size() && (line[after] == ' ' || line[after] == '\t'))
      step.text = line.substr(after + 1);
    else if (after < line.size())
      return fail("unknown step '" + w[0] + "'");
    step.kind = ScriptStep::Type;
  } else if (cmd == "capture") {
    size_t at = line.find_first_not_of(" \t");
    // 7 is the length of "capture". Taking the rest of the line, not w[1], lets a file name
    // contain spaces.
    std::string rest = trim(line.substr(at + 7));
    if (rest.empty() || (line.size() > at + 7 && line[at + 7] != ' ' && line[at + 7] != '\t'))
      return fail("'capture' needs a file name");
    step.text = rest;
    step.kind = ScriptStep::Capture;
  } else if (cmd == "deactivate") {
    return noArgs(ScriptStep::Deactivate);
  } else if (cmd == "activate") {
    return noArgs(ScriptStep::Activate);
  } else if (cmd == "power") {
    return noArgs(ScriptStep::Power);
  } else if (cmd == "exit") {
    return noArgs(ScriptStep::Exit);
  } else {
    return fail("unknown step '" + w[0] + "'");
  }
  isStep = true;
  return true;
}

// All or nothing: one bad line empties steps and stops. Blank and comment lines still count, so
// the number in an error is the position in the file, starting from 1.
bool parseScript(const std::vector<std::string>& lines, std::vector<ScriptStep>& steps, std::string& error) {
  steps.clear();
  for (size_t i = 0; i < lines.size(); i++) {
    ScriptStep s;
    bool isStep = false;
    if (!parseScriptLine(lines[i], (int)i + 1, s, isStep, error)) {
      steps.clear();
      return false;
    }
    if (isStep) steps.push_back(s);
  }
  return true;
}

// Turns text into key presses where a US keyboard has the character: "A" gives Shift down, A down,
// A up, Shift up. Shift must enclose the key, since the key's own code is the same for both cases.
void typeTextInput(const std::string& utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = nextCodePoint(utf8, i);
    int vk = 0;
    bool shift = false;
    if (keyForChar(cp, vk, shift)) {
      if (shift) inputKey(VK_SHIFT, true);
      inputKey(vk, true);
      inputKey(vk, false);
      if (shift) inputKey(VK_SHIFT, false);
    } else {
      // A character with no key, including the U+FFFD that replaces malformed bytes, is passed on
      // as a code point.
      inputChar(cp);
    }
  }
}

// Runs one parsed step and trusts the fields that parseScriptLine filled for its kind.
void runStep(const ScriptStep& step) {
  CoreState& c = core();
  switch (step.kind) {
    case ScriptStep::Wait:
      // A wait does not block here; it only notes its end time and returns.
      c.inWait = true;
      // The sum is unsigned and wraps as the clock does: from 0xFFFFFF00, a wait of 1000 ends at
      // 0x2E8.
      c.waitEnd = nowMs() + (uint32_t)step.a;
      break;
    case ScriptStep::Move: inputMouseMove(step.a, step.b); break;
    case ScriptStep::Down:
      if (step.a < 0)
        inputKey(step.b, true);
      else
        inputMouseButton(step.a, true);
      break;
    case ScriptStep::Up:
      if (step.a < 0)
        inputKey(step.b, false);
      else
        inputMouseButton(step.a, false);
      break;
    case ScriptStep::Click:
      inputMouseButton(step.a, true);
      inputMouseButton(step.a, false);
      break;
    case ScriptStep::Key:
      inputKey(step.a, true);
      inputKey(step.a, false);
      break;
    case ScriptStep::Type: typeTextInput(step.text); break;
    case ScriptStep::Deactivate: inputActivateApp(false); break;
    case ScriptStep::Activate: inputActivateApp(true); break;
    case ScriptStep::Power: inputPowerRequest(); break;
    case ScriptStep::Capture:
      // A failed capture is reported with its script line, but it does not stop the script.
      if (!captureScreenPng(step.text))
        std::fprintf(stderr, "thalos: script line %d: cannot write the capture %s\n", step.line, step.text.c_str());
      break;
    case ScriptStep::Exit: doExitAction(); break;
  }
}

}  // namespace thalos::detail
