/*
 * Clears the shared saver state, then hands over to saverMain.
 */
#include "shell.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow) {
  resetSaverState();
  return saverMain(instance, previous, cmdLine, cmdShow);
}
