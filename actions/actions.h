// The mailbox actions the main sequence runs after parsing: open the
// session, load the UID list, run find/view/delete, close the session.
// Each ends the process through QuitProgram on failure.
#pragma once

namespace trawlbox {

void OpenMailbox();         // connect and log in by the port rule, check CAPA
void LoadUidList();         // fill MessageNumbers / MessageUids from UIDL, MessageSizes from LIST when SizesNeeded
bool SizesNeeded();         // whether the run needs the sizes of LIST: a find with the head cache on, a size
                            // term in --query, or the size column of --out tsv or json
void FindMessages();        // the find action
void ViewMessage();         // the view action
void DeleteMessageByUid();  // the delete action
void CloseMailbox();        // QUIT (CloseSession) and destroy PopClient

}  // namespace trawlbox
