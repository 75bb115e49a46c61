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

}  // namespace trawlbox
