// Placeholder until the SDL2 backend lands: no display backend yet, so the
// layer falls back to the headless one.
#include "internal.h"

namespace thalos::detail {
std::unique_ptr<Backend> createSdlBackend() { return nullptr; }
}  // namespace thalos::detail
