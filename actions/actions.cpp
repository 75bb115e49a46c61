#include "actions/actions.h"

#include "cli/quit.h"

namespace trawlbox {

// Not connected yet: every mailbox action ends the run with code 13.
void OpenMailbox() { QuitProgram(13); }
void LoadUidList() { QuitProgram(13); }
void FindMessages() { QuitProgram(13); }
void ViewMessage() { QuitProgram(13); }
void DeleteMessageByUid() { QuitProgram(13); }
void CloseMailbox() {}

}  // namespace trawlbox
