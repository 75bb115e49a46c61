// Masking of secrets (a password, an OAuth token) in text that quotes a
// server. A server may echo what it was sent: in a refusal, in a SASL error,
// whole, cut short, or in the Base64 the client sent it in. Every reason line
// and every trace passes through MaskSecrets, so what a secret source
// registers here never reaches the user's screen or a log.
//
// A text is masked where it holds:
// - a registered form whole: a form of kMinMaskedPiece bytes or more
//   anywhere; a shorter one only where it stands alone (no ASCII letter or
//   digit right before or after it), so that a short password such as "p"
//   does not mask the letter in every word;
// - any piece of kMinMaskedPiece bytes or more of a form (a server that cut
//   the secret, or quoted its start).
// The forms of a secret: the secret itself, its Base64 as the secret alone,
// and its Base64 inside a longer Base64 text at each of the three byte
// alignments (the characters that depend on the secret's bytes alone).
// Further forms, such as the Base64 of a whole SASL client response, are
// added as they stand. Each masked run becomes kMaskText once.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace trawlbox {

// The shortest piece of a secret that is masked on its own: shorter pieces
// are common words and Base64 runs; longer ones are what a server that cuts
// an echoed token (at 256 bytes, at a line limit) leaves of it.
inline constexpr std::size_t kMinMaskedPiece = 12;

inline constexpr std::string_view kMaskText = "********";

class TSecretMask {
 public:
  TSecretMask() = default;
  ~TSecretMask();  // Clear()
  TSecretMask(const TSecretMask&) = delete;
  TSecretMask& operator=(const TSecretMask&) = delete;

  // Adds `secret` in its plain and Base64 forms; nothing for an empty one.
  void AddSecret(std::string_view secret);
  // Adds `form` as it stands (a Base64 client response that holds a secret).
  void AddForm(std::string_view form);
  bool Empty() const { return forms_.empty(); }
  // Forgets every form, overwriting its bytes first.
  void Clear();

  // `text` with every masked run replaced by kMaskText.
  std::string Mask(std::string_view text) const;

 private:
  // Each form once; a deque, so that the views of pieces_ stay valid.
  std::deque<std::string> forms_;
  // Every kMinMaskedPiece-byte piece of each form at least that long.
  std::unordered_set<std::string_view> pieces_;
};

// Adds `secret` (RegisterSecretForm: one form as it stands) to the mask of
// the process, and makes the process not dumpable from then on
// (PR_SET_DUMPABLE 0: no core file, no debugger of the same user can read
// its memory), since the secret is now in memory.
void RegisterSecret(std::string_view secret);
void RegisterSecretForm(std::string_view form);

// The mask of the process (every reason line and trace passes it) applied
// to `text`.
std::string MaskSecrets(std::string_view text);

// Overwrites the bytes of `s` in a way the compiler keeps, then empties it.
void WipeString(std::string& s);

}  // namespace trawlbox
