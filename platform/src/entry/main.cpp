// main() for programs written against WinMain: sets the layer up from the
// environment, joins the arguments into the command line and returns
// WinMain's result.
#include "internal.h"

#include <string>

int main(int argc, char** argv) {
  if (!thalos::detail::initLayerFromEnvironment()) return 2;
  std::string cmdLine;
  for (int i = 1; i < argc; i++) {
    if (i > 1) cmdLine += ' ';
    std::string a = argv[i];
    if (a.empty() || a.find_first_of(" \t") != std::string::npos)
      cmdLine += '"' + a + '"';
    else
      cmdLine += a;
  }
  int result = WinMain(GetModuleHandle(nullptr), nullptr, cmdLine.data(), SW_SHOWNORMAL);
  thalos::detail::shutdownLayer();
  return result;
}
