#include "cli/quit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/run_settings.h"

namespace trawlbox {

// Placeholder until the message table lands: code and argument only.
void QuitProgram(unsigned code, std::string_view arg) {
  if (code > kLastExitCode) QuitProgram(3, std::to_string(code));
  std::fflush(stdout);
  std::fprintf(stderr, "\nexit %u %.*s\n\n", code, static_cast<int>(arg.size()), arg.data());
  std::fflush(stderr);
  std::_Exit(static_cast<int>(code));
}

}  // namespace trawlbox
