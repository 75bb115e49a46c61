// The run settings and the run-wide message lists.
//
// RunSettings is set by the command-line parser and the configuration-file
// reader only; everything after parsing just reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/string_list.h"

namespace trawlbox {

enum class RunAction : std::uint8_t {
  find_action,
  view_action,
  delete_action,
  help_action,
  version_action,
  write_action,
};

enum class RunRange : std::uint8_t { range_first, range_all };

// How find writes each match: its UID alone, a tab-separated line, or a
// JSON object (JSON Lines).
enum class RunOut : std::uint8_t { out_uid, out_tsv, out_json };

// Fields in the order of the verbose parameter dump.
struct TRunSettings {
  std::string SearchStr;
  std::string configFname;
  std::string host;
  std::string user;
  std::string pass;
  std::int32_t port = 110;
  RunAction action = RunAction::find_action;
  std::string fromaddr;
  std::string toaddr;
  std::string subject;
  RunRange range = RunRange::range_first;
  std::string writeFname;
  bool verbose = false;
  std::int32_t maxSize = 10;
  // The password is an OAuth 2.0 access token: log in by SASL.
  bool bearer = false;
  // The --query expression as typed (checked by the option parser); empty
  // when none was given.
  std::string query;
  RunOut out = RunOut::out_uid;
  // Not options (and not in the dump): taken from the environment by the
  // driver, once, before parsing.
  std::string cacheDir;  // the head cache folder (TRAWLBOX_CACHE_DIR); empty: no cache

  // Where an empty password field of the login is filled from (cli/
  // login_secret.h), tried in this order. Not in the parameter dump: the
  // command may itself hold a secret.
  std::string tokenFile;  // --token FILE (implies bearer)
  std::string evalCmd;    // --eval CMD
  bool netrc = false;     // --netrc
};

extern TRunSettings RunSettings;

// Entry i of one belongs to entry i of the other (UIDL order).
extern TStringList MessageNumbers;
extern TStringList MessageUids;

// Entry i is the size in octets that LIST gave for MessageNumbers[i], or
// kSizeUnknown where it gave none (or gave two). Empty when LIST was not
// sent or failed; SizeListFailure then says why LIST failed (empty when it
// was not sent).
inline constexpr std::int64_t kSizeUnknown = -1;
extern std::vector<std::int64_t> MessageSizes;
extern std::string SizeListFailure;

// Empties the message lists.
void CreateMessageLists();

// The spelling of the enumeration values, as the parameter dump prints them.
const char* RunActionName(RunAction a);
const char* RunRangeName(RunRange r);
const char* RunOutName(RunOut o);

}  // namespace trawlbox
