#include "cli/driver.h"

#include <cstdlib>

#include "actions/actions.h"
#include "actions/run_cache.h"
#include "cli/config_file.h"
#include "cli/options.h"
#include "cli/texts.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "text/secret_mask.h"

namespace trawlbox {

int RunProgram(int argc, char** argv) {
  OpenStandardDescriptors();
  CreateMessageLists();
  if (const char* dir = std::getenv(kCacheDirVariable)) RunSettings.cacheDir = dir;
  parseCmdLine(argc, argv);
  // The password of the command line or the configuration file, as early as
  // it is known: masked in every reason and trace, and no core file of the
  // run (a write of the configuration file included) can hold it.
  RegisterSecret(RunSettings.pass);
  if (RunSettings.verbose) DumpParameters();

  switch (RunSettings.action) {
    case RunAction::help_action: ShowHelp(); break;
    case RunAction::version_action: ShowVersion(); break;
    case RunAction::write_action: WriteConfigFile(); break;
    default:
      OpenMailbox();
      LoadUidList();
      switch (RunSettings.action) {
        case RunAction::find_action: FindMessages(); break;
        case RunAction::view_action: ViewMessage(); break;
        case RunAction::delete_action: DeleteMessageByUid(); break;
        default: QuitProgram(TExitCode::action_out_of_range);
      }
      CloseMailbox();
      break;
  }
  FinishOutput();
  return 0;
}

}  // namespace trawlbox
