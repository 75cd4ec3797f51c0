/*
 * Installs the saver from the directory of the running module into one the user picks.
 * installerMain reads the edition letter from the medium's settings, runs a modal dialog whose
 * procedure leaves the answers in installerState, then creates directories, copies files and
 * records the choices. The dialog templates must be registered first, since both dialogs are
 * looked up by a name ending in that letter. No directory, file or setting is written until at
 * least one picture set has been chosen.
 */
#include "installer.h"

#include <cstring>

InstallerState installerState;

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
// Longest directory in characters, without the terminator. The profile reads and the edit field
// share it, so a stored path is not cut when it is shown again.
constexpr size_t kDirectoryRoom = 128;

// Both editions share this layout and differ only in texts. The item order is also the Tab order:
// directory, two check boxes, OK, Cancel. The tests count Tabs by it.
#define INSTALL_ITEMS(intro, directory, group, highColour, palette, cancel)                                     \
  {                                                                                                            \
    {kIntroTextId, "EDIT", kChild | WS_BORDER | ES_MULTILINE | ES_READONLY | ES_CENTER, 7, 8, 181, 22, intro, 0}, \
        {kDirectoryEditId, "EDIT", kChild | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 7, 36, 181, 12,   \
         directory, 0},                                                                                        \
        {kVersionGroupId, "BUTTON", kChild | BS_GROUPBOX, 7, 52, 123, 34, group, 0},                            \
        {kHighColourCheckId, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 61, 110, 12, highColour, 0},  \
        {kPaletteCheckId, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 72, 107, 12, palette, 0},        \
        {IDOK, "BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 137, 54, 50, 14, "OK", 0},                        \
        {IDCANCEL, "BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 137, 73, 50, 14, cancel, 0},                  \
  }

// Accented letters are UTF-8 bytes. A literal is split after an escape where the next letter is a
// hex digit, as in "\xA9" "der", because the escape would otherwise swallow the d. The directory
// given here is replaced when the dialog starts.
const DialogItemTemplate kInstallF[] = INSTALL_ITEMS(
    "Ce programme va proc\xC3\xA9" "der \xC3\xA0 l'installation de l'\xC3\xA9" "conomiseur d'\xC3\xA9" "cran OKU 4 "
    "dans le r\xC3\xA9pertoire suivant",
    "C:\\Oku 4 Screen Saver", "Choix de la version \xC3\xA0 installer", "16 millions de couleurs (4,8Mo)",
    "256 couleurs (3,5Mo)", "Cancel");

const DialogItemTemplate kInstallG[] = INSTALL_ITEMS(
    "Dieses Programm wird den Bildschirmschoner OKKU 4 im folgendem Verzeichnis installieren.",
    "C:\\Okku 4 Screen Saver", "Auswahl der zu installierenden Version", "16 Millionen Farben (4,8MB)",
    "256 Farben (3,5MB)", "Abbrechen");

const DialogItemTemplate kCopyingF[] = {
    {-1, "STATIC", kChild | SS_CENTER, 5, 2, 189, 22,
     "Installation de l'\xC3\xA9" "conomiseur d'\xC3\xA9" "cran OKU 4 en cours ! Patientez quelques instants !", 0},
};
const DialogItemTemplate kCopyingG[] = {
    {-1, "STATIC", kChild | SS_CENTER, 5, 2, 189, 22,
     "Der Bildschirmschoner OKKU 4 wird installiert. Bitte haben Sie einen Augenblick Geduld !", 0},
};

// N is deduced from the array, so the item count follows when a control is added.
template <size_t N>
constexpr DialogTemplate makeTemplate(DWORD style, short cx, short cy, const DialogItemTemplate (&items)[N]) {
  return DialogTemplate{style, 0, 0, 0, cx, cy, "Installation", "MS Sans Serif", 8, items, N};
}

const DialogTemplate kInstallDialogF = makeTemplate(kDialogStyle, 196, 92, kInstallF);
const DialogTemplate kInstallDialogG = makeTemplate(kDialogStyle, 196, 92, kInstallG);
// Unlike the modal dialog, a modeless one is not shown by its creation call alone, hence
// WS_VISIBLE here.
const DialogTemplate kCopyingDialogF = makeTemplate(kDialogStyle | WS_VISIBLE, 199, 26, kCopyingF);
const DialogTemplate kCopyingDialogG = makeTemplate(kDialogStyle | WS_VISIBLE, 199, 26, kCopyingG);

std::string profileString(const char* file, const char* section, const char* key, const char* fallback,
                          size_t room) {
  // One byte more than room for the terminator. The call returns the length without it, so the
  // resize drops the unused tail; with room 20, a longer value is cut to 20 characters.
  std::string buffer(room + 1, '\0');
  DWORD n = GetPrivateProfileString(section, key, fallback, buffer.data(), static_cast<DWORD>(buffer.size()), file);
  buffer.resize(n);
  return buffer;
}

// The directory of a path: everything up to and including its last '\' or ':'.
std::string directoryPart(const std::string& path, bool colonToo) {
  // With colonToo, "D:SETUP.EXE" gives "D:"; without it the result is empty. The separator is
  // kept, so callers append a file name directly.
  size_t cut = path.find_last_of(colonToo ? "\\:" : "\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A name found on the medium that would lead out of the destination
// directory is not copied.
bool safeEntryName(const char* name) {
  // The dot test drops the "." and ".." entries of a search, and with them names such as
  // ".hidden".
  return name[0] != '.' && std::strpbrk(name, "\\/:") == nullptr;
}

}  // namespace

void registerInstallerResources() {
  static bool done = false;
  if (done) return;
  done = true;
  // Registered in capitals but requested as "Install_F" or "Copying_F", so the lookup depends on
  // case being ignored.
  RegisterDialogTemplate("INSTALL_F", &kInstallDialogF);
  RegisterDialogTemplate("INSTALL_G", &kInstallDialogG);
  RegisterDialogTemplate("COPYING_F", &kCopyingDialogF);
  RegisterDialogTemplate("COPYING_G", &kCopyingDialogG);
}

// Answers are stored before EndDialog, while the controls can still be read. FALSE is returned
// even for WM_INITDIALOG, because TRUE would let the dialog manager override the focus set here.
INT_PTR CALLBACK installDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, kDirectoryEditId));
      SetDlgItemText(dialog, kDirectoryEditId, installerState.targetDirectory.c_str());
      CheckDlgButton(dialog, kHighColourCheckId, BST_CHECKED);
      CheckDlgButton(dialog, kPaletteCheckId, BST_CHECKED);
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        installerState.install256 = IsDlgButtonChecked(dialog, kPaletteCheckId) == BST_CHECKED;
        installerState.install32k = IsDlgButtonChecked(dialog, kHighColourCheckId) == BST_CHECKED;
        char text[kDirectoryRoom + 1] = {};
        GetDlgItemText(dialog, kDirectoryEditId, text, sizeof text);
        installerState.targetDirectory = text;
        EndDialog(dialog, 1);
      } else if (LOWORD(wParam) == IDCANCEL) {
        // installerMain ignores the dialog's result and tests these two flags, so cancelling has
        // to clear both.
        installerState.install256 = 0;
        installerState.install32k = 0;
        EndDialog(dialog, 0);
      }
      break;
    default:
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK copyingDialogProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// Handles messages for half a second so that the modeless copying window gets painted before the
// copying occupies the thread.
void pumpMessages() {
  DWORD start = GetTickCount();
  MSG msg;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
  // it is 512, which ends the loop.
  while (GetTickCount() - start < 500) {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
}

// The destination must end in a backslash, since file names are appended as they are.
// Subdirectories are skipped, and a pattern without a match copies nothing.
void copyFiles(const std::string& pattern, const std::string& destination) {
  const std::string sourceDirectory = directoryPart(pattern, false);
  WIN32_FIND_DATA found;
  HANDLE search = FindFirstFile(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue still evaluates the condition, so the search moves on to the
    // next entry.
    if (!safeEntryName(found.cFileName)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string target = destination + found.cFileName;
    const std::string source = sourceDirectory + found.cFileName;
    // CopyFile cannot overwrite a read-only file, so an earlier copy is made normal first. The
    // second call clears the attributes CopyFile carries over from the source, such as read-only
    // on a CD.
    SetFileAttributes(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    CopyFile(source.c_str(), target.c_str(), FALSE);
    SetFileAttributes(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  } while (FindNextFile(search, &found));
  FindClose(search);
}

int installerMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int) {
  if (previous) return 1;
  registerInstallerResources();

  char modulePath[MAX_PATH] = {};
  GetModuleFileName(nullptr, modulePath, sizeof modulePath);
  installerState.sourceDirectory = directoryPart(modulePath, true);

  const std::string mediumIni = installerState.sourceDirectory + "SCRNSAVE.INI";
  installerState.language = profileString(mediumIni.c_str(), "ScreenSaver", "Language", "F", 20);
  const std::string proposed = profileString(mediumIni.c_str(), "ScreenSaver",
                                             ("Directory_" + installerState.language).c_str(),
                                             "C:\\OKU 4 Screen Saver", kDirectoryRoom);
  // A directory recorded by an earlier installation wins over the medium's proposal, which in turn
  // wins over the built-in path.
  installerState.targetDirectory =
      profileString("OKU4.INI", "ScreenSaver", "Directory", proposed.c_str(), kDirectoryRoom);
  // Cleared before the dialog: if the language has no template, the dialog procedure never runs
  // and the test below ends the installation.
  installerState.install256 = 0;
  installerState.install32k = 0;

  DialogBoxParam(instance, ("Install_" + installerState.language).c_str(), nullptr, installDialogProc, 0);
  if (!installerState.install256 && !installerState.install32k) return 0;

  const std::string& target = installerState.targetDirectory;
  // CreateDirectory makes one level at a time, so the parent comes first. Both subdirectories are
  // made whichever sets were chosen.
  CreateDirectory(target.c_str(), nullptr);
  CreateDirectory((target + "\\256").c_str(), nullptr);
  CreateDirectory((target + "\\32K").c_str(), nullptr);

  HWND copying =
      CreateDialogParam(instance, ("Copying_" + installerState.language).c_str(), nullptr, copyingDialogProc, 0);
  pumpMessages();

  if (installerState.install256)
    copyFiles(installerState.sourceDirectory + "DATA\\256\\*.*", target + "\\256\\");
  if (installerState.install32k)
    copyFiles(installerState.sourceDirectory + "DATA\\32K\\*.*", target + "\\32K\\");

  const bool german = installerState.language[0] == 'G';
  char windowsDirectory[MAX_PATH] = {};
  GetWindowsDirectory(windowsDirectory, sizeof windowsDirectory);
  const std::string program = std::string(windowsDirectory) + (german ? "\\Okku4.SCR" : "\\Oku4.SCR");
  // Both editions copy the same program file; only the installed name differs.
  CopyFile((installerState.sourceDirectory + "DATA\\OKU4.SCR").c_str(), program.c_str(), FALSE);
  SetFileAttributes(program.c_str(), FILE_ATTRIBUTE_NORMAL);

  WritePrivateProfileString("ScreenSaver", "Directory", target.c_str(), "OKU4.INI");
  // Windows takes the active screen saver from this SYSTEM.INI entry, so the new one is selected
  // at once.
  WritePrivateProfileString("boot", "SCRNSAVE.EXE", program.c_str(), "SYSTEM.INI");
  WritePrivateProfileString("ScreenSaver", "Language", installerState.language.c_str(), "OKU4.INI");

  if (copying) DestroyWindow(copying);

  if (german)
    MessageBox(nullptr, "Installation beendet !", "Bildschirmschoner Okku 4", MB_ICONWARNING);
  else if (installerState.language[0] == 'F')
    MessageBox(nullptr, "Installation termin\xC3\xA9" "e !", "Economiseur d'\xC3\xA9" "cran Oku 4", MB_ICONWARNING);
  return 0;
}
