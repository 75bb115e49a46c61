/*
 * Holds the run's settings and message lists as globals, empties the lists together and spells the
 * enumeration values as text.
 */
#include "core/run_settings.h"

namespace trawlbox {

TRunSettings RunSettings;
TStringList MessageNumbers;
TStringList MessageUids;
std::vector<std::int64_t> MessageSizes;
std::string SizeListFailure;

// MessageSizes is indexed like MessageNumbers, so clearing one without the other would pair sizes
// with the wrong messages.
void CreateMessageLists() {
  MessageNumbers.clear();
  MessageUids.clear();
  MessageSizes.clear();
  SizeListFailure.clear();
}

const char* RunActionName(RunAction a) {
  switch (a) {
    case RunAction::find_action: return "find_action";
    case RunAction::view_action: return "view_action";
    case RunAction::delete_action: return "delete_action";
    case RunAction::help_action: return "help_action";
    case RunAction::version_action: return "version_action";
    case RunAction::write_action: return "write_action";
  }
  // Reached only by a value that is no enumerator; the result is never null.
  return "";
}

const char* RunRangeName(RunRange r) { return r == RunRange::range_first ? "range_first" : "range_all"; }

const char* RunOutName(RunOut o) {
  switch (o) {
    case RunOut::out_uid: return "uid";
    case RunOut::out_tsv: return "tsv";
    case RunOut::out_json: return "json";
  }
  return "";
}

}  // namespace trawlbox
