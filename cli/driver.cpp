#include "cli/driver.h"

#include <cstdio>

#include "actions/actions.h"
#include "cli/config_file.h"
#include "cli/options.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "cli/texts.h"

namespace trawlbox {

int RunProgram(int argc, char** argv) {
  CreateMessageLists();
  parseCmdLine(argc, argv);
  if (RunSettings.verbose) DumpParameters();

  switch (RunSettings.action) {
    case RunAction::help_action:
      ShowHelp();
      break;
    case RunAction::version_action:
      ShowVersion();
      break;
    case RunAction::write_action:
      WriteConfigFile();
      break;
    default:
      OpenMailbox();
      LoadUidList();
      switch (RunSettings.action) {
        case RunAction::find_action: FindMessages(); break;
        case RunAction::view_action: ViewMessage(); break;
        case RunAction::delete_action: DeleteMessageByUid(); break;
        default: QuitProgram(13);
      }
      CloseMailbox();
      break;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace trawlbox
