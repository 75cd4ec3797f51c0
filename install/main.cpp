/*
 * Windows entry point that hands its arguments unchanged to installerMain.
 */
#include "installer.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow) {
  return installerMain(instance, previous, cmdLine, cmdShow);
}
