// The installer of the video screen saver: asks for a directory and the
// picture sets, copies them and the program, and records the choices.
#pragma once

#include <string>

#include "platform/win32.h"

struct InstallerState {
  std::string sourceDirectory;
  std::string language;
  std::string targetDirectory;
  unsigned char install256;
  unsigned char install32k;
};

extern InstallerState installerState;

constexpr int kIntroTextId = 101;
constexpr int kDirectoryEditId = 102;
constexpr int kHighColourCheckId = 103;
constexpr int kPaletteCheckId = 104;
constexpr int kVersionGroupId = 105;

int installerMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow);
INT_PTR CALLBACK installDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK copyingDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
void copyFiles(const std::string& pattern, const std::string& destination);
void pumpMessages();

// Registers the four dialog templates (idempotent).
void registerInstallerResources();
