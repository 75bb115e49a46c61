// The password (or, with --bearer, the token) of a login whose password
// field is empty: from --token, --eval, --netrc or the terminal prompt, the
// first of them that the command line names, in that order.
#pragma once

namespace trawlbox {

// Fills RunSettings.pass from the first source the settings name, or from
// the prompt on /dev/tty when they name none. Ends the run when the source
// fails: --token with 18 (file refused), 21 (not a token file), 28 (no
// token from the endpoint) or 19 (the new tokens not written back); --eval
// with 27; --netrc with 18 (file refused) or 22 (no entry); no terminal or
// an empty answer with 22. Each with a reason line but the last.
void FillEmptyPassword();

}  // namespace trawlbox
