// A secret (a password or an access token) in memory: one holder whose
// bytes are overwritten when it is destroyed, emptied or moved from, and
// never copied by accident. What a source hands out is also registered
// with the process's mask (text/secret_mask.h), so that no reason line or
// trace shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/secret_mask.h"  // WipeString

namespace trawlbox {

class TSecret {
 public:
  TSecret() = default;
  // Takes the bytes of `text` and wipes what the argument held.
  explicit TSecret(std::string&& text);
  ~TSecret();
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  TSecret(TSecret&& other) noexcept;
  TSecret& operator=(TSecret&& other) noexcept;

  std::string_view View() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  // Adds bytes at the end. When the storage must grow, the bytes move to
  // a larger one and the old one is wiped, so no copy is left behind.
  void Append(std::string_view bytes);
  // Cuts the secret to its first `n` bytes; the rest is wiped.
  void Truncate(std::size_t n);
  void Wipe() { WipeString(text_); }

 private:
  std::string text_;
};

}  // namespace trawlbox
