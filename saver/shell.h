// The saver program's shell: command-line modes, settings, the settings
// dialog, the saver window and its message loop.
#pragma once

#include "platform/win32.h"

// The three user settings kept in "Pelago.ini" [Settings].
struct SaverSettings {
  int32_t usesDirectDraw;
  int32_t numFish;
  int32_t usesSound;
};

// Process-wide state of the saver, read by the scene and the creatures.
struct SaverState {
  HINSTANCE instance;
  HWND mainWindow;
  int previewMode;
  int renderWidth;
  int renderHeight;
  SaverSettings settings;
  int renderOffsetX;
  int renderOffsetY;
  int isActive;
  int isInitialised;
  int powerSaveRequested;
  int inputSeen;
  int leftButtonDown;
  int rightButtonDown;
  float pitchRate;
  float yawRate;
  int shutDownDone;
};

extern SaverState saverState;

// Mouse steering: radians per frame per pixel of offset from the centre.
constexpr double kSteeringFactor = 9.587307739257813e-05;

constexpr int kSettingsDialogId = 101;
constexpr int kFishEditId = 1003;
constexpr int kSoundCheckId = 1004;
constexpr int kDirectDrawCheckId = 1002;

int saverMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow);
SaverSettings readSettings();
void writeSettings(SaverSettings settings);
bool matchOption(char letter, const char*& cursor);
void showSettingsDialog();
INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
bool registerWindowClass(HINSTANCE instance);
bool initInstance(HINSTANCE instance, int cmdShow);
LRESULT CALLBACK saverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void shutDownSaver();

// Registers the program's string table and dialog template (idempotent).
void registerSaverResources();
// Puts the process-wide state back to its start values (the program starts
// this way; tests use it between runs).
void resetSaverState();
