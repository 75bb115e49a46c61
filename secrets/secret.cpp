/*
 * Moves and grows secret bytes between string buffers, overwriting each buffer before it is given
 * up.
 */
#include "secrets/secret.h"

#include <string.h>  // explicit_bzero

#include <utility>

namespace trawlbox {

TSecret::TSecret(std::string&& text) {
  // Copied, not moved, so that the argument keeps its buffer and WipeString can overwrite it.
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
  // Checked first because std::string would free its old buffer unwiped. With capacity 15, adding
  // 10 bytes to 10 reserves 40.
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

}  // namespace trawlbox
