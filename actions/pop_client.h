// The one POP3 client of a run, shared by the mailbox actions.
#pragma once

#include <memory>

#include "pop3/pop3_send.h"

namespace trawlbox {

// Created by OpenMailbox, destroyed by CloseMailbox; null otherwise.
extern std::unique_ptr<TPOP3Send> PopClient;

}  // namespace trawlbox
