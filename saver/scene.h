// The underwater scene: set up once, then advanced and drawn frame by frame.
#pragma once

// Loads everything the scene needs and creates the drawing surfaces; false
// means the saver cannot run.
bool setUpScene();
// Advances the world by one step and draws and shows one frame.
void renderFrame();
// Releases what the scene set-up made that must go before exit.
void releaseScene();
