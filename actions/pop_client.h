// The one POP3 client of a run, shared by the mailbox actions.
#pragma once

#include <memory>

#include "pop3/pop3_send.h"

namespace trawlbox {

// Created by OpenMailbox, destroyed by CloseMailbox; null otherwise.
extern std::unique_ptr<TPOP3Send> PopClient;

// Whether commands may be sent ahead of their replies: the server announced
// PIPELINING (and the build does not leave pipelining out).
bool Pipelining();

// Whether a search may probe a server that did not announce PIPELINING
// (TTopWindow): yes unless the build leaves pipelining out or
// TRAWLBOX_PIPELINING is "announced".
bool MayProbePipelining();

// A new connection and login after the search gave the first up, with the
// listing of LoadUidList asked for again: true when it is unchanged; false,
// with PopClient's failure saying why, otherwise.
bool ReopenMailbox();

}  // namespace trawlbox
