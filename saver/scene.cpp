#include "scene.h"

#include "shell.h"

// The world itself is not built yet: the scene set-up succeeds with nothing
// to load, and a frame only validates the window so that WM_PAINT stops
// (the window stays black, painted by its class brush).
bool setUpScene() { return true; }

void renderFrame() {
  if (saverState.mainWindow) ValidateRect(saverState.mainWindow, nullptr);
}

void releaseScene() {}
