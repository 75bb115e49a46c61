#include "secrets/secret.h"

#include <string.h>  // explicit_bzero

#include <utility>

namespace trawlbox {

void WipeString(std::string& s) {
  // The whole buffer, so that bytes left by an earlier, longer content go too.
  s.resize(s.capacity());
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

TSecret::TSecret(std::string&& text) {
  text_.reserve(text.size());
  text_.assign(text);
  WipeString(text);
}

TSecret::~TSecret() { Wipe(); }

TSecret::TSecret(TSecret&& other) noexcept {
  // A move of a short string copies its bytes; the source is wiped either way.
  text_ = std::move(other.text_);
  other.Wipe();
}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
  }
  return *this;
}

void TSecret::Append(std::string_view bytes) {
  if (text_.size() + bytes.size() > text_.capacity()) {
    std::string larger;
    larger.reserve(2 * (text_.size() + bytes.size()));
    larger.assign(text_);
    Wipe();
    text_ = std::move(larger);
  }
  text_.append(bytes);
}

void TSecret::Truncate(std::size_t n) {
  if (n >= text_.size()) return;
  ::explicit_bzero(text_.data() + n, text_.size() - n);
  text_.resize(n);
}

std::string MaskSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  static constexpr std::string_view kMask = "********";
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
    text.replace(at, secret.size(), kMask);
  return text;
}

}  // namespace trawlbox
