/*
 * Gets an OAuth access token from a JSON token file, renewing it over HTTPS when the stored one is
 * missing or about to expire. GetAccessToken takes the file lock, reads and checks the file, and
 * returns the stored token while it has enough life left. Otherwise AskEndpoint posts the refresh
 * token, ReadTokenReply judges the answer, and the changed JSON object is written back before the
 * new token is handed out. The lock spans this whole sequence, and the field checks must come
 * first because later steps dereference those fields unchecked. Buffers and JSON trees that hold
 * tokens are wiped after use.
 */
#include "secrets/oauth_token.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "secrets/private_file.h"
#include "text/ascii.h"

namespace trawlbox {

namespace {

using TJson = nlohmann::json;

// Overwrites every string held in `j`, at any depth.
void WipeJson(TJson& j) {
  if (j.is_string()) {
    WipeString(j.get_ref<std::string&>());
  } else if (j.is_structured()) {
    // For an object this loop visits the member values; the key names are left as they are.
    for (auto& item : j) WipeJson(item);
  }
}

// A parsed JSON value whose strings are wiped when it goes.
struct TWipedJson {
  TJson value;
  TWipedJson() = default;
  // With exceptions turned off, malformed text gives a discarded value instead of a throw. That
  // value is not an object, so the callers' is_object tests catch it.
  explicit TWipedJson(std::string_view text) : value(TJson::parse(text.begin(), text.end(), nullptr, false)) {}
  ~TWipedJson() { WipeJson(value); }
  TWipedJson(const TWipedJson&) = delete;
  TWipedJson& operator=(const TWipedJson&) = delete;
};

// The string member `key` of object `j`; nullptr when absent or not a string.
const std::string* StringField(const TJson& j, const char* key) {
  // On a value that is not an object, find returns end(), so this gives nullptr there too.
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A lifetime in seconds: a JSON number, or a string of digits as some
// endpoints send it.
std::optional<std::int64_t> Seconds(const TJson& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Casting a double outside the range of int64 is undefined, hence the bounds; NaN fails both
    // comparisons and ends as nullopt. The fraction is cut off: 3599.9 becomes 3599.
    if (d > -1e15 && d < 1e15) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    if (auto n = ReadDecimal(s, 0, 1'000'000'000'000LL)) return *n;
  }
  return std::nullopt;
}

// The endpoint's reply body, kept below a size.
struct TReplyBody {
  TSecret bytes;
  std::size_t max = 0;
  bool tooLarge = false;
};

// Curl's write callback, which may run many times for one reply. Returning less than it was given
// makes curl abort the transfer. With max 100 and 60 bytes held, a chunk of 40 still fits, while
// one of 41 sets tooLarge and nothing of it is stored.
std::size_t OnReplyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<TReplyBody*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > body->max) {
    body->tooLarge = true;
    return 0;
  }
  body->bytes.Append(std::string_view(data, n));
  return n;
}

// Appends "&name=value", the value form-encoded.
void AddField(CURL* curl, TSecret& form, const char* name, std::string_view value) {
  // Curl takes a length of 0 to mean "use strlen", so an empty value must still point at a NUL.
  // The callers' literals and std::string values do.
  char* escaped = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
  if (!form.empty()) form.Append("&");
  form.Append(name);
  form.Append("=");
  if (escaped != nullptr) {
    form.Append(escaped);
    ::explicit_bzero(escaped, std::strlen(escaped));
    curl_free(escaped);
  }
}

// Whole seconds are shown as such: 30000 gives "30 s", 1500 gives "1500 ms".
std::string TimeText(long ms) { return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"; }

// Here ok means that the transfer completed, whatever the HTTP status: a 400 with a body has ok
// true and status 400, and ReadTokenReply decides what it means.
struct TExchange {
  bool ok = false;
  long status = 0;
  TReplyBody body;
  std::string reason;
};

// POSTs the refresh request to `endpoint`.
TExchange AskEndpoint(const std::string& endpoint, const TJson& file, const TTokenSettings& settings) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  TExchange ex;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    ex.reason = "cannot set up an HTTP request";
    return ex;
  }
  TSecret form;
  AddField(curl, form, "grant_type", "refresh_token");
  // The dereferences here rely on NotATokenFile having accepted the object; client_secret and
  // scope are optional and so are tested.
  AddField(curl, form, "refresh_token", *StringField(file, "refresh_token"));
  AddField(curl, form, "client_id", *StringField(file, "client_id"));
  if (const std::string* s = StringField(file, "client_secret")) AddField(curl, form, "client_secret", *s);
  if (const std::string* s = StringField(file, "scope")) AddField(curl, form, "scope", *s);

  char errorText[CURL_ERROR_SIZE] = "";
  // The limit starts at 0, which would refuse any byte of a body, so it has to be set before the
  // transfer.
  ex.body.max = settings.maxReplyBytes;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so the form with its secrets goes to the configured endpoint
  // alone. A 3xx answer comes back as an ordinary status.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which would affect the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store of the POP3 connection: OpenSSL's defaults, which
  // SSL_CERT_FILE and SSL_CERT_DIR replace.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0')
    curl_easy_setopt(curl, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0')
    curl_easy_setopt(curl, CURLOPT_CAPATH, d);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.endpointTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "trawlbox");
  // Curl keeps this pointer and does not copy the data, so form must stay unchanged until the
  // transfer is over. The size set next spares it from looking for a terminating NUL.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.View().data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnReplyBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  // Tested before rc, since the abort by OnReplyBytes also shows up there, as a plain write error.
  if (ex.body.tooLarge) {
    ex.reason = "the reply is larger than " + std::to_string(settings.maxReplyBytes) + " bytes";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    ex.reason = "no reply within " + TimeText(settings.endpointTimeoutMs);
  } else if (rc != CURLE_OK) {
    ex.reason = *errorText != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(rc));
  } else {
    ex.ok = true;
  }
  return ex;
}

// Why `j` is not a token file; empty when it is one.
std::string NotATokenFile(const TJson& j) {
  if (!j.is_object()) return "not a JSON object";
  for (const char* key : {"token_endpoint", "client_id", "refresh_token"}) {
    const std::string* s = StringField(j, key);
    if (s == nullptr || s->empty()) return std::string("no \"") + key + "\" string";
  }
  for (const char* key : {"client_secret", "scope", "access_token"}) {
    // The contains test has to come first: operator[] on a const object must not be given an
    // absent key.
    if (j.contains(key) && !j[key].is_string()) return std::string("\"") + key + "\" is not a string";
  }
  if (!StartsWithUpper(*StringField(j, "token_endpoint"), "HTTPS://")) return "token_endpoint is not an https URL";
  return {};
}

// Holds an exclusive lock on FILE.lock from construction to destruction.
class TFileLock {
 public:
  // A failure does not throw but leaves a text in reason(), which the caller must check before
  // relying on the lock.
  explicit TFileLock(const std::string& file) {
    const std::string name = file + ".lock";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd_ < 0) {
      reason_ = "cannot open the lock file " + name + ": " + std::strerror(errno);
      return;
    }
    // Waits without a time limit while another process holds the lock; a signal that interrupts
    // the wait just starts it again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      reason_ = "cannot lock " + name + ": " + std::strerror(errno);
      return;
    }
  }
  ~TFileLock() {
    // Closing the descriptor gives up the lock. The lock file itself stays on disk for the next
    // run.
    if (fd_ >= 0) ::close(fd_);
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  const std::string& reason() const { return reason_; }

 private:
  int fd_ = -1;
  std::string reason_;
};

}  // namespace

// Turns a status and body into tokens or a reason. The endpoint's own error is looked at before
// the status, as it says more: a 400 with error "invalid_grant" and description "expired" gives
// "invalid_grant: expired". Tokens are stored after the last check, so a failed reply carries
// none.
TTokenReply ReadTokenReply(long httpStatus, std::string_view body) {
  TTokenReply reply;
  const TWipedJson parsed(body);
  const TJson& j = parsed.value;
  const std::string statusText = "HTTP status " + std::to_string(httpStatus);
  if (!j.is_object()) {
    reply.reason = statusText + ", and the reply is not a JSON object";
    return reply;
  }
  if (const std::string* error = StringField(j, "error"); error != nullptr && !error->empty()) {
    reply.reason = *error;
    if (const std::string* text = StringField(j, "error_description"); text != nullptr && !text->empty())
      reply.reason += ": " + *text;
    return reply;
  }
  if (httpStatus != 200) {
    reply.reason = statusText + " without an \"error\"";
    return reply;
  }
  const std::string* access = StringField(j, "access_token");
  if (access == nullptr || access->empty()) {
    reply.reason = "the reply has no \"access_token\" string";
    return reply;
  }
  // A reply without a token_type is accepted; one that names another type is not.
  if (const std::string* type = StringField(j, "token_type");
      type != nullptr && !EqualsIgnoreAsciiCase(*type, "bearer")) {
    reply.reason = "the reply's token_type is \"" + *type + "\", not Bearer";
    return reply;
  }
  if (HoldsLineBreakOrNul(*access)) {
    reply.reason = "the access token holds a line break or NUL";
    return reply;
  }
  reply.accessToken.Append(*access);
  // Left empty when the endpoint did not rotate the refresh token, which tells GetAccessToken to
  // keep the old one.
  if (const std::string* rotated = StringField(j, "refresh_token"); rotated != nullptr && !rotated->empty())
    reply.refreshToken.Append(*rotated);
  if (const auto s = Seconds(j, "expires_in")) reply.expiresIn = *s;
  reply.ok = true;
  return reply;
}

TTokenResult GetAccessToken(const std::string& file, const TTokenSettings& settings) {
  TTokenResult result;
  // Held until the file is rewritten: a second run reads what this one
  // wrote, and so never sends a refresh token that the endpoint rotated out.
  const TFileLock lock(file);
  if (!lock.reason().empty()) {
    result.reason = lock.reason();
    return result;
  }
  TSecret text;
  if (!ReadPrivateFile(file, settings.maxFileBytes, text, result.reason)) return result;
  TWipedJson parsed(text.View());
  // The parsed tree has its own copies of the strings, so the raw text can go at once.
  text.Wipe();
  TJson& j = parsed.value;
  if (result.reason = NotATokenFile(j); !result.reason.empty()) {
    result.kind = TTokenResult::TKind::file_corrupted;
    return result;
  }

  // Whatever the endpoint or the server says is masked where it quotes one.
  for (const char* key : {"refresh_token", "access_token", "client_secret"}) {
    if (const std::string* s = StringField(j, key)) RegisterSecret(*s);
  }

  // Taken before the request, so an expiry computed from it errs on the early side by the time the
  // exchange took.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string* kept = StringField(j, "access_token");
  // With a leeway of 60, a token with 61 seconds left is reused and one with exactly 60 is
  // renewed. Without a readable expires_at the token is renewed as well.
  if (const auto expiresAt = Seconds(j, "expires_at");
      kept != nullptr && !kept->empty() && expiresAt && *expiresAt - now > settings.leewaySeconds) {
    result.kind = TTokenResult::TKind::ok;
    result.token.Append(*kept);
    return result;
  }

  result.refreshed = true;
  // Set ahead for the two failure returns below; later outcomes overwrite it.
  result.kind = TTokenResult::TKind::endpoint_failed;
  const std::string endpoint = *StringField(j, "token_endpoint");
  TExchange ex = AskEndpoint(endpoint, j, settings);
  if (!ex.ok) {
    result.reason = ex.reason;
    return result;
  }
  TTokenReply reply = ReadTokenReply(ex.status, ex.body.bytes.View());
  RegisterSecret(reply.accessToken.View());
  RegisterSecret(reply.refreshToken.View());
  if (!reply.ok) {
    result.reason = reply.reason;
    return result;
  }

  // Assigning would release the old string without overwriting it, so it is wiped first. As kept
  // points into this member, it must not be used from here on.
  if (kept != nullptr) WipeJson(j["access_token"]);
  j["access_token"] = std::string(reply.accessToken.View());
  // At time 1000000 an expires_in of 3600 is stored as 1003600. With no lifetime given, the old
  // expires_at must go, or it would be taken for that of the new token.
  if (reply.expiresIn >= 0) j["expires_at"] = now + reply.expiresIn;
  else j.erase("expires_at");
  if (!reply.refreshToken.empty()) {
    WipeJson(j["refresh_token"]);
    j["refresh_token"] = std::string(reply.refreshToken.View());
  }
  // The whole object is written, so members this code does not know survive. The replace handler
  // keeps dump from throwing on bytes that are not UTF-8.
  std::string content = j.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
  const bool written = ReplacePrivateFile(file, content, result.reason);
  // Wiped before the result is looked at, so that both outcomes are covered.
  WipeString(content);
  if (!written) {
    result.kind = TTokenResult::TKind::write_failed;
    return result;
  }
  result.kind = TTokenResult::TKind::ok;
  result.token = std::move(reply.accessToken);
  return result;
}

}  // namespace trawlbox
