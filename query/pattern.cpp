/*
 * Compiles one regular expression with PCRE2 and keeps the compiled code, match data and limits
 * together for many searches; a failed compile leaves a message in error_, and MatchesIn then
 * answers false without calling the library.
 */
#include "query/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace trawlbox {

struct TPattern::TImpl {
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  pcre2_match_context* context = nullptr;
  ~TImpl() {
    pcre2_match_data_free(match);
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

TPattern::TPattern(std::string_view pattern, bool caseless, std::uint32_t matchLimit, std::uint32_t depthLimit)
    : impl_(std::make_unique<TImpl>()) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (caseless) options |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  impl_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &offset, nullptr);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR message[256];
    // A negative n means no usable message came back; the bare number then keeps error_ from
    // staying empty, which would read as success.
    const int n = pcre2_get_error_message(code, message, sizeof message);
    error_ = n > 0 ? std::string(reinterpret_cast<const char*>(message), static_cast<std::size_t>(n))
                   : "error " + std::to_string(code);
    errorOffset_ = offset;
    return;
  }
  // Without JIT support the interpreter matches the same.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
  impl_->match = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  impl_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl_->context, matchLimit);
  pcre2_set_depth_limit(impl_->context, depthLimit);
  if (impl_->match == nullptr || impl_->context == nullptr) error_ = "out of memory";
}

TPattern::~TPattern() = default;

// Although const, each call writes to the one match data, so two threads must not use the same
// TPattern at once.
bool TPattern::MatchesIn(std::string_view subject) const {
  if (!error_.empty()) return false;
  // An empty view may hold a null pointer, which PCRE2 can refuse as an error; pointing at "" lets
  // ^$ match empty text.
  if (subject.empty()) subject = std::string_view("", 0);
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             impl_->match, impl_->context);
  return rc >= 0;
}

}  // namespace trawlbox
