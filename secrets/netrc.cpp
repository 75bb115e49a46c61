#include "secrets/netrc.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "secrets/private_file.h"
#include "text/ascii.h"

namespace trawlbox {

namespace {

// Splits the text into tokens; every call to Next gives the next one.
class TTokens {
 public:
  explicit TTokens(std::string_view text) : text_(text) {}

  // The next token, unquoted; nullopt at the end of the text.
  std::optional<std::string> Next() {
    for (;;) {
      SkipBlanks();
      if (at_ >= text_.size()) return std::nullopt;
      // A comment: "#" as the first thing on a line, up to the line end.
      if (text_[at_] == '#' && lineStart_) {
        SkipLine();
        continue;
      }
      lineStart_ = false;
      return text_[at_] == '"' ? Quoted() : Bare();
    }
  }

  // Skips the rest of the current line and every line after it up to and
  // including the next empty one (the body of a macdef).
  void SkipMacro() {
    SkipLine();
    while (at_ < text_.size()) {
      if (text_[at_] == '\n') {
        ++at_;
        break;
      }
      if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
        at_ += 2;
        break;
      }
      SkipLine();
    }
    lineStart_ = true;
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsAsciiBlank(text_[at_])) {
      if (text_[at_] == '\n') lineStart_ = true;
      ++at_;
    }
  }
  void SkipLine() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    if (at_ < text_.size()) ++at_;
    lineStart_ = true;
  }
  std::string Bare() {
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsAsciiBlank(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  // "..." with \" and \\ (a backslash before any other byte stands for
  // that byte); an unclosed quote runs to the end of the text.
  std::string Quoted() {
    std::string value;
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return value;
      }
      if (c == '\\' && at_ + 1 < text_.size()) ++at_;
      value += text_[at_];
    }
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool lineStart_ = true;
};

}  // namespace

std::vector<TNetrcEntry> ReadNetrc(std::string_view text) {
  std::vector<TNetrcEntry> entries;
  TTokens tokens(text);
  TNetrcEntry* current = nullptr;
  while (auto word = tokens.Next()) {
    if (*word == "machine" || *word == "default") {
      entries.emplace_back();
      current = &entries.back();
      current->isDefault = *word == "default";
      if (!current->isDefault) current->machine = tokens.Next().value_or("");
    } else if (*word == "macdef") {
      tokens.Next();  // its name
      tokens.SkipMacro();
      current = nullptr;
    } else if (current == nullptr) {
      // A word outside any entry.
    } else if (*word == "login") {
      current->login = tokens.Next().value_or("");
    } else if (*word == "password") {
      std::optional<std::string> value = tokens.Next();
      current->password = TSecret(value ? std::move(*value) : std::string());
      current->hasPassword = value.has_value();
      if (value) WipeString(*value);
    } else if (*word == "account") {
      if (auto value = tokens.Next()) WipeString(*value);
    }
    if (word) WipeString(*word);
  }
  return entries;
}

const TNetrcEntry* FindNetrcEntry(const std::vector<TNetrcEntry>& entries, std::string_view host,
                                  std::string_view user) {
  for (const TNetrcEntry& e : entries) {
    if (!e.isDefault && e.hasPassword && EqualsIgnoreAsciiCase(e.machine, host) && e.login == user) return &e;
  }
  for (const TNetrcEntry& e : entries) {
    if (e.isDefault && e.hasPassword && (e.login.empty() || e.login == user)) return &e;
  }
  return nullptr;
}

std::string NetrcFileName() {
  if (const char* named = std::getenv("NETRC"); named != nullptr && *named != '\0') return named;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const struct passwd* pw = ::getpwuid(::geteuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  const std::string folder = home != nullptr ? home : "";
  return folder.empty() || folder.back() != '/' ? folder + "/.netrc" : folder + ".netrc";
}

TNetrcLookup LookUpNetrc(const std::string& fileName, std::string_view host, std::string_view user,
                         const TNetrcSettings& settings) {
  TNetrcLookup result;
  TSecret text;
  if (!ReadPrivateFile(fileName, settings.maxFileBytes, text, result.reason)) return result;
  const std::vector<TNetrcEntry> entries = ReadNetrc(text.View());
  const TNetrcEntry* entry = FindNetrcEntry(entries, host, user);
  if (entry == nullptr) {
    result.kind = TNetrcLookup::TKind::no_entry;
    result.reason = fileName + " has no entry with a password for machine " + std::string(host) + " and login " +
                    std::string(user) + ", and no default one";
    return result;
  }
  result.kind = TNetrcLookup::TKind::found;
  result.secret.Append(entry->password.View());
  RegisterSecret(result.secret.View());
  return result;
}

}  // namespace trawlbox
