#include "cli/options.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config_file.h"
#include "cli/login_secret.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/str_helpers.h"
#include "query/query.h"
#include "text/ascii.h"

namespace trawlbox {

namespace {

// What an option does once recognised. Short letters without a long form
// (d, v) and long names without a short form (version, verbose) share it.
enum class TOpt : std::uint8_t {
  help,
  version,
  config,
  login,
  action,
  from,
  to,
  subject,
  uid,
  range,
  write,
  verbose,
  maxsize,
  bearer,
  netrc,
  eval,
  token,
  query,
  out,
  del,
  view,
  uid_letter,
};

struct LongOption {
  const char* name;
  bool takesValue;
  TOpt opt;
};

// In the order the name matching reports them. No typed piece of a name
// added after the first thirteen ("bearer", "netrc", "eval", "token",
// "query", "out") is contained in exactly one of the older names, so no
// abbreviation of them changed its meaning when it came.
constexpr LongOption kLongOptions[] = {
    {"help", false, TOpt::help},      {"version", false, TOpt::version}, {"config", true, TOpt::config},
    {"login", true, TOpt::login},     {"action", true, TOpt::action},    {"from", true, TOpt::from},
    {"to", true, TOpt::to},           {"subject", true, TOpt::subject},  {"uid", true, TOpt::uid},
    {"range", true, TOpt::range},     {"write", true, TOpt::write},      {"verbose", false, TOpt::verbose},
    {"maxsize", true, TOpt::maxsize}, {"bearer", false, TOpt::bearer},   {"netrc", false, TOpt::netrc},
    {"eval", true, TOpt::eval},       {"token", true, TOpt::token},      {"query", true, TOpt::query},
    {"out", true, TOpt::out},
};

// Letters followed by ':' take a value.
constexpr std::string_view kShortOptions = "hc:l:a:f:t:s:u:r:w:dvm:";

constexpr char kDQ = '"';

// The largest maxSize whose byte count (times 1000) still fits 32 bits.
constexpr std::int64_t kMaxSizeLimit = 2147483;

std::string g_argv0;

struct LongMatch {
  const LongOption* option = nullptr;  // the one taken, when matches == 1
  int matches = 0;
};

// A typed name equal to an option's whole name takes it; otherwise every
// option whose name contains it matches. Names match byte for byte:
// "--HELP" is contained in no option name.
LongMatch MatchLong(std::string_view typed) {
  LongMatch m;
  for (const auto& o : kLongOptions) {
    const std::string_view full(o.name);
    if (full == typed) return {&o, 1};
    if (full.find(typed) != std::string_view::npos) {
      ++m.matches;
      m.option = &o;
    }
  }
  if (m.matches != 1) m.option = nullptr;
  return m;
}

// The option parser's own complaint on standard output, then code 2.
[[noreturn]] void Reject(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  QuitProgram(TExitCode::missing_subparm);
}

// Overwrites the password field (the third comma-separated field, commas
// inside apostrophes not counting) of a login value in place.
void WipePassword(char* raw) {
  if (raw == nullptr) return;
  const std::size_t n = std::strlen(raw);
  std::size_t field = 1, start = 0, end = n;
  bool inside = false;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = raw[i];
    if (inside) {
      if (c == '\'') inside = false;
    } else if (c == '\'') {
      inside = true;
    } else if (c == ',') {
      if (field == 3) {
        end = i;
        break;
      }
      ++field;
      if (field == 3) {
        start = i + 1;
        found = true;
      }
    }
  }
  if (!found) return;
  while (start < end && raw[start] == ' ') ++start;
  while (end > start && raw[end - 1] == ' ') --end;
  std::memset(raw + start, 'x', end - start);
}

void ParseLogin(std::string_view value) {
  TStringList fields;
  str_delimit_TSL(value, ",", "'", fields);
  if (fields.size() < 3 || fields.size() > 4) QuitProgram(TExitCode::login_params);
  RunSettings.host = fields[0];
  RunSettings.user = fields[1];
  RunSettings.pass = fields[2];
  if (RunSettings.pass == "'") QuitProgram(TExitCode::login_params);
  // A line break or NUL would end the POP3 command early and let the rest
  // through as a command of its own; it cannot be stored in the file either.
  if (HoldsLineBreakOrNul(RunSettings.host) || HoldsLineBreakOrNul(RunSettings.user) ||
      HoldsLineBreakOrNul(RunSettings.pass))
    QuitProgram(TExitCode::login_params);
  if (fields.size() == 4) {
    if (!str_is_int(fields[3])) QuitProgram(TExitCode::port_not_numeric);
    RunSettings.port = str_to_int(fields[3]);
  }
}

void ParseRange(std::string_view value) {
  const std::string v = str_lower(value);
  if (v == "first") RunSettings.range = RunRange::range_first;
  else if (v == "all") RunSettings.range = RunRange::range_all;
  else QuitProgram(TExitCode::bad_range, value);
}

void ParseAction(std::string_view value) {
  const std::string v = str_lower(value);
  if (v == "view") RunSettings.action = RunAction::view_action;
  else if (v == "find") RunSettings.action = RunAction::find_action;
  else if (v == "delete") RunSettings.action = RunAction::delete_action;
  else QuitProgram(TExitCode::bad_action, value);
}

// The value must be an integer whose byte count (times 1000) fits 32 bits;
// zero and negative values are taken as they are.
void ParseMaxSize(std::string_view value) {
  const std::string t = str_trim(value);
  if (!str_is_int(t)) QuitProgram(TExitCode::bad_maxsize, value);
  // str_is_int lets a lone "-" through: it reads as 0.
  const std::optional<std::int64_t> n = t == "-" ? 0 : ReadDecimal(t, -kMaxSizeLimit, kMaxSizeLimit, {.sign = true});
  if (!n) QuitProgram(TExitCode::bad_maxsize, value);
  RunSettings.maxSize = static_cast<std::int32_t>(*n);
}

// The expression must parse; the reason names the column and what was
// expected there.
void ParseQueryOption(std::string_view value) {
  const TQueryParse parsed = ParseQuery(value, std::time(nullptr));
  if (!parsed.query) QuitWithReason(TExitCode::bad_query, parsed.error.Reason(), value);
  RunSettings.query = std::string(value);
}

void ParseOut(std::string_view value) {
  const std::string v = str_lower(str_trim(value));
  if (v == "uid") RunSettings.out = RunOut::out_uid;
  else if (v == "tsv") RunSettings.out = RunOut::out_tsv;
  else if (v == "json") RunSettings.out = RunOut::out_json;
  else QuitProgram(TExitCode::bad_out, value);
}

// `raw` points at the value inside argv (for the login wipe).
void Apply(TOpt opt, char letter, char* raw) {
  const std::string_view value = raw != nullptr ? std::string_view(raw) : std::string_view();
  switch (opt) {
    case TOpt::help: RunSettings.action = RunAction::help_action; break;
    case TOpt::version: RunSettings.action = RunAction::version_action; break;
    case TOpt::config: RunSettings.configFname = str_trim(value); break;
    case TOpt::login: {
      const std::string copy(value);
      WipePassword(raw);
      ParseLogin(copy);
      break;
    }
    case TOpt::action: ParseAction(value); break;
    case TOpt::from: RunSettings.fromaddr = str_trim(value); break;
    case TOpt::to: RunSettings.toaddr = str_trim(value); break;
    case TOpt::subject: RunSettings.subject = str_trim(value); break;
    case TOpt::uid: break;
    case TOpt::range: ParseRange(value); break;
    case TOpt::write:
      RunSettings.action = RunAction::write_action;
      RunSettings.writeFname = str_trim(value);
      break;
    case TOpt::verbose: RunSettings.verbose = true; break;
    case TOpt::maxsize: ParseMaxSize(value); break;
    case TOpt::bearer: RunSettings.bearer = true; break;
    case TOpt::netrc: RunSettings.netrc = true; break;
    case TOpt::eval: RunSettings.evalCmd = value; break;
    case TOpt::token:
      RunSettings.tokenFile = str_trim(value);
      RunSettings.bearer = true;
      break;
    case TOpt::query: ParseQueryOption(value); break;
    case TOpt::out: ParseOut(value); break;
    case TOpt::del: RunSettings.action = RunAction::delete_action; break;
    case TOpt::view: RunSettings.action = RunAction::view_action; break;
    case TOpt::uid_letter: {
      const auto code = static_cast<unsigned char>(letter);
      QuitProgram(TExitCode::parser_case, std::string(1, letter) + "(" + std::to_string(code) + ")");
    }
  }
}

TOpt ShortOpt(char c) {
  switch (c) {
    case 'h': return TOpt::help;
    case 'c': return TOpt::config;
    case 'l': return TOpt::login;
    case 'a': return TOpt::action;
    case 'f': return TOpt::from;
    case 't': return TOpt::to;
    case 's': return TOpt::subject;
    case 'u': return TOpt::uid_letter;
    case 'r': return TOpt::range;
    case 'w': return TOpt::write;
    case 'd': return TOpt::del;
    case 'v': return TOpt::view;
    default: return TOpt::maxsize;  // 'm', the only letter left
  }
}

// Returns the index of the next argument to look at.
int HandleShortGroup(int argc, char** argv, int i) {
  char* word = argv[i];
  for (std::size_t j = 1; word[j] != '\0'; ++j) {
    const char c = word[j];
    const auto at = c == ':' ? std::string_view::npos : kShortOptions.find(c);
    if (at == std::string_view::npos) Reject(g_argv0 + ": illegal option -- " + std::string(1, c));
    const bool takesValue = at + 1 < kShortOptions.size() && kShortOptions[at + 1] == ':';
    if (!takesValue) {
      Apply(ShortOpt(c), c, nullptr);
      continue;
    }
    if (word[j + 1] != '\0') {
      Apply(ShortOpt(c), c, word + j + 1);
      return i + 1;
    }
    if (i + 1 >= argc) Reject(g_argv0 + ": option requires an argument -- " + std::string(1, c));
    Apply(ShortOpt(c), c, argv[i + 1]);
    return i + 2;
  }
  return i + 1;
}

int HandleLong(int argc, char** argv, int i) {
  char* word = argv[i];
  const std::string_view body(word + 2);
  const auto eq = body.find('=');
  const std::string_view typed = body.substr(0, eq);

  const auto [chosen, matches] = MatchLong(typed);
  if (matches == 0) Reject(g_argv0 + " unrecognized option " + kDQ + "--" + std::string(typed) + kDQ);
  if (matches > 1) Reject(g_argv0 + ": option " + kDQ + std::string(typed) + kDQ + " is ambiguous");

  if (!chosen->takesValue) {
    if (eq != std::string_view::npos)
      Reject(g_argv0 + ": option " + kDQ + "--" + chosen->name + kDQ + " doesn't allow an argument");
    Apply(chosen->opt, '\0', nullptr);
    return i + 1;
  }
  if (eq != std::string_view::npos) {
    Apply(chosen->opt, '\0', word + 2 + eq + 1);
    return i + 1;
  }
  if (i + 1 >= argc) Reject(g_argv0 + ": option " + chosen->name + " requires an argument");
  Apply(chosen->opt, '\0', argv[i + 1]);
  return i + 2;
}

void CheckCombination() {
  const auto& rs = RunSettings;
  if (rs.action == RunAction::help_action || rs.action == RunAction::version_action) return;
  if ((rs.action == RunAction::view_action || rs.action == RunAction::delete_action) && rs.SearchStr.empty())
    QuitProgram(TExitCode::no_search_string);
  if (!rs.host.empty() && !rs.configFname.empty()) QuitProgram(TExitCode::config_and_login);
  // An empty password is filled in below; host and user must be given.
  const bool loginIncomplete = rs.host.empty() || rs.user.empty();
  if (rs.configFname.empty() && loginIncomplete) QuitProgram(TExitCode::login_params);
  if (!rs.writeFname.empty() && loginIncomplete) QuitProgram(TExitCode::login_params);
  if (!rs.configFname.empty()) ReadConfigFile();
  if (rs.pass.empty()) FillEmptyPassword();
}

}  // namespace

std::vector<std::string_view> LongOptionNames() {
  std::vector<std::string_view> names;
  for (const auto& o : kLongOptions) names.emplace_back(o.name);
  return names;
}

std::string_view MatchLongOption(std::string_view typed) {
  const LongMatch m = MatchLong(typed);
  return m.option != nullptr ? std::string_view(m.option->name) : std::string_view();
}

void parseCmdLine(int argc, char** argv) {
  g_argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string_view> positional;
  int i = 1;
  while (i < argc) {
    char* word = argv[i];
    if (std::strcmp(word, "--") == 0) {
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
      break;
    }
    if (word[0] == '-' && word[1] == '-') i = HandleLong(argc, argv, i);
    else if (word[0] == '-' && word[1] != '\0') i = HandleShortGroup(argc, argv, i);
    else positional.emplace_back(argv[i++]);
  }

  std::string search;
  for (auto w : positional) {
    search += w;
    search += ' ';
  }
  RunSettings.SearchStr = str_trim(search);

  CheckCombination();
}

}  // namespace trawlbox
