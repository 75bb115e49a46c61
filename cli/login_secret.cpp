/*
 * Fills RunSettings.pass from one outside source when the login left it empty. FillEmptyPassword
 * picks the source, and its From function fetches the secret, ends the run on failure and passes a
 * good result to Take. The other settings it reads (host, user, source options) must be set before
 * the call.
 */
#include "cli/login_secret.h"

#include <sys/prctl.h>

#include <string>
#include <string_view>

#include "core/quit.h"
#include "core/run_settings.h"
#include "secrets/command.h"
#include "secrets/netrc.h"
#include "secrets/oauth_token.h"
#include "secrets/secret.h"
#include "secrets/terminal.h"
#include "text/ascii.h"

namespace trawlbox {

namespace {

// Moves a fetched secret into RunSettings.pass; `secret` is spent afterwards. The old value is
// wiped first because reserve may free its buffer with the bytes still in it.
void Take(TSecret& secret) {
  WipeString(RunSettings.pass);
  RunSettings.pass.reserve(secret.size());
  RunSettings.pass.assign(secret.View());
  secret.Wipe();
}

void FromToken() {
  const std::string& file = RunSettings.tokenFile;
  TTokenResult r = GetAccessToken(file);
  // The failing cases have no break: they rely on QuitWithReason not returning.
  switch (r.kind) {
    case TTokenResult::TKind::ok: break;
    case TTokenResult::TKind::file_refused: QuitWithReason(TExitCode::config_unreadable, r.reason, file);
    case TTokenResult::TKind::file_corrupted: QuitWithReason(TExitCode::config_corrupted, r.reason, file);
    case TTokenResult::TKind::endpoint_failed: QuitWithReason(TExitCode::token_failed, r.reason, file);
    case TTokenResult::TKind::write_failed: QuitWithReason(TExitCode::config_unwritable, r.reason, file);
  }
  Take(r.token);
}

void FromCommand() {
  TCommandSecret r = RunSecretCommand(RunSettings.evalCmd);
  if (!r.ok) QuitWithReason(TExitCode::eval_failed, r.reason);
  Take(r.secret);
}

void FromNetrc() {
  const std::string file = NetrcFileName();
  TNetrcLookup r = LookUpNetrc(file, RunSettings.host, RunSettings.user);
  switch (r.kind) {
    case TNetrcLookup::TKind::found: break;
    case TNetrcLookup::TKind::refused: QuitWithReason(TExitCode::config_unreadable, r.reason, file);
    case TNetrcLookup::TKind::no_entry: QuitWithReason(TExitCode::login_params, r.reason);
  }
  // A netrc password has not been through ParseLogin's check of the login fields, so the same test
  // is made here.
  if (HoldsLineBreakOrNul(r.secret.View()))
    QuitWithReason(TExitCode::login_params, "the password of the entry in " + file + " holds a line break or NUL");
  Take(r.secret);
}

void FromPrompt() {
  TPromptAnswer r = PromptOnTerminal("Password for " + RunSettings.user + "@" + RunSettings.host + ": ");
  switch (r.kind) {
    case TPromptAnswer::TKind::answered: break;
    case TPromptAnswer::TKind::no_terminal: QuitProgram(TExitCode::login_params);
    case TPromptAnswer::TKind::failed: QuitWithReason(TExitCode::login_params, r.reason);
  }
  // Tested before Take, so a refused answer never reaches RunSettings.pass.
  if (HoldsLineBreakOrNul(r.secret.View())) QuitWithReason(TExitCode::login_params, "the password typed holds a NUL");
  Take(r.secret);
}

}  // namespace

void FillEmptyPassword() {
  // Each source reads secrets (a whole netrc or token file) before one is
  // registered with the mask: no core file or debugger of the same user
  // from here on.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Just one source is tried: with both --token and --netrc, a failing token ends the run and
  // netrc is not consulted.
  if (!RunSettings.tokenFile.empty()) FromToken();
  else if (!RunSettings.evalCmd.empty()) FromCommand();
  else if (RunSettings.netrc) FromNetrc();
  else FromPrompt();
  // Catches a source that succeeded but gave nothing.
  if (RunSettings.pass.empty()) QuitProgram(TExitCode::login_params);
}

}  // namespace trawlbox
