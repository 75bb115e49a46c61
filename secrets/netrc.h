// The netrc file: the reader of its text (it never fails) and the lookup of
// the entry for a host and a user, with the checks on the file itself.
//
// The text is a sequence of tokens separated by blanks and line ends. An
// entry starts at "machine NAME" or "default" and holds "login", "password"
// and "account" values; "macdef NAME" and the lines after it up to the next
// empty line are skipped, as is a line whose first token starts with "#". A
// value may be quoted ("a b\"c" is the value a b"c). Unknown words are
// skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/secret.h"
#include "text/limits.h"

namespace trawlbox {

struct TNetrcEntry {
  bool isDefault = false;
  std::string machine;
  std::string login;
  TSecret password;
  bool hasPassword = false;
};

// The entries of `text`, in file order.
std::vector<TNetrcEntry> ReadNetrc(std::string_view text);

// The entry to use for `host` and `user`, among those with a password: the
// first "machine" entry whose name is the host (letter case folded) and
// whose login is the user, else the first "default" entry whose login is
// the user or absent; nullptr when there is none.
const TNetrcEntry* FindNetrcEntry(const std::vector<TNetrcEntry>& entries, std::string_view host,
                                  std::string_view user);

// The file to read: $NETRC when set and not empty, else ~/.netrc ($HOME,
// else the home folder of the user database).
std::string NetrcFileName();

struct TNetrcLookup {
  enum class TKind : unsigned char {
    found,     // secret holds the password
    refused,   // the file cannot be read or is not safe to read: reason
    no_entry,  // no entry for the host and the user: reason
  };
  TKind kind = TKind::refused;
  TSecret secret;
  std::string reason;
};

struct TNetrcSettings {
  // A bigger file is refused.
  std::size_t maxFileBytes = limits::kMaxNetrcFileBytes;
};

// Reads `fileName` and looks up host and user. Refused: a file that is not
// a regular one (a link is followed), that others may read or write (as a
// private key is refused), that belongs to another user, or that is larger
// than the setting; the reason names the mode or what is wrong.
TNetrcLookup LookUpNetrc(const std::string& fileName, std::string_view host, std::string_view user,
                         const TNetrcSettings& settings = {});

}  // namespace trawlbox
