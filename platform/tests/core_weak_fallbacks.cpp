// Temporary stand-ins, for the test binary only, of layer parts that are
// still being written elsewhere; each gives way to the real definition as
// soon as that is linked.
#include "internal.h"

namespace thalos::detail {
__attribute__((weak)) void resetDialogs() {}
}  // namespace thalos::detail
