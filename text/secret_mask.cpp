#include "text/secret_mask.h"

#include <sys/prctl.h>

#include <cstring>
#include <vector>

#include "text/ascii.h"
#include "text/codecs.h"

namespace trawlbox {

namespace {

bool IsWordByte(char c) { return IsAsciiDigit(c) || static_cast<unsigned char>(AsciiLowerChar(c) - 'a') < 26; }

// The Base64 characters of `secret` placed after `lead` bytes (0, 1 or 2)
// of a longer text: those that depend on the secret's bytes alone, not on
// what comes before or after it.
std::string AlignedBase64(std::string_view secret, std::size_t lead) {
  std::string bytes(lead, '\0');
  bytes.append(secret);
  std::string b64 = Base64Encode(bytes);
  WipeString(bytes);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  // Leading characters that share bits with the bytes before the secret.
  const std::size_t head = lead == 0 ? 0 : lead + 1;
  // A trailing character that shares bits with the bytes after it.
  const std::size_t tail = (lead + secret.size()) % 3 == 0 ? 0 : 1;
  std::string pure = b64.size() > head + tail ? b64.substr(head, b64.size() - head - tail) : std::string();
  WipeString(b64);
  return pure;
}

TSecretMask& Process() {
  static TSecretMask mask;
  return mask;
}

void NotDumpable() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace

void WipeString(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

TSecretMask::~TSecretMask() { Clear(); }

void TSecretMask::Clear() {
  pieces_.clear();
  for (std::string& form : forms_) WipeString(form);
  forms_.clear();
}

void TSecretMask::AddForm(std::string_view form) {
  if (form.empty()) return;
  for (const std::string& known : forms_)
    if (known == form) return;
  const std::string& kept = forms_.emplace_back(form);
  if (kept.size() < kMinMaskedPiece) return;
  const std::string_view view(kept);
  for (std::size_t at = 0; at + kMinMaskedPiece <= view.size(); ++at) pieces_.insert(view.substr(at, kMinMaskedPiece));
}

void TSecretMask::AddSecret(std::string_view secret) {
  if (secret.empty()) return;
  AddForm(secret);
  std::string b64 = Base64Encode(secret);
  AddForm(b64);
  WipeString(b64);
  // Inside a longer Base64 text, only forms long enough to mask as pieces:
  // a few characters of it are no sign of the secret.
  for (std::size_t lead = 0; lead < 3; ++lead) {
    std::string aligned = AlignedBase64(secret, lead);
    if (aligned.size() >= kMinMaskedPiece) AddForm(aligned);
    WipeString(aligned);
  }
}

std::string TSecretMask::Mask(std::string_view text) const {
  if (forms_.empty() || text.empty()) return std::string(text);
  std::vector<bool> masked(text.size(), false);
  bool any = false;
  const auto mark = [&](std::size_t at, std::size_t size) {
    for (std::size_t i = at; i < at + size; ++i) masked[i] = true;
    any = true;
  };
  if (!pieces_.empty()) {
    for (std::size_t at = 0; at + kMinMaskedPiece <= text.size(); ++at)
      if (pieces_.count(text.substr(at, kMinMaskedPiece)) != 0) mark(at, kMinMaskedPiece);
  }
  for (const std::string& form : forms_) {
    if (form.size() >= kMinMaskedPiece) continue;  // its pieces cover it
    for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      const std::size_t end = at + form.size();
      const bool alone = (at == 0 || !IsWordByte(text[at - 1])) && (end == text.size() || !IsWordByte(text[end]));
      if (alone) mark(at, form.size());
    }
  }
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!masked[i]) {
      out += text[i++];
      continue;
    }
    out += kMaskText;
    while (i < text.size() && masked[i]) ++i;
  }
  return out;
}

void RegisterSecret(std::string_view secret) {
  if (secret.empty()) return;
  NotDumpable();
  Process().AddSecret(secret);
}

void RegisterSecretForm(std::string_view form) {
  if (form.empty()) return;
  NotDumpable();
  Process().AddForm(form);
}

std::string MaskSecrets(std::string_view text) { return Process().Mask(text); }

}  // namespace trawlbox
