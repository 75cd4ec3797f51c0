/*
 * Runs the saver once from fresh state and returns its exit code.
 */
#include "video_saver.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow) {
  resetVideoSaverState();
  return videoSaverMain(instance, previous, cmdLine, cmdShow);
}
