/*
 * Turns the Authorization header into an authenticated key kept in the request, or writes the 401,
 * 403 or 500 that refuses it. requireAPIKey puts the key there and requireAPIKeyPermission reads
 * it back, so the first must run before the second. A helper that takes the response and returns
 * null, false or no token has already answered, and its caller must stop without writing more.
 */
#include "http/api/key_check.h"

#include <array>

#include "apikeys/auth_state.h"
#include "base/text.h"
#include "http/api/errors.h"
#include "http/render/json_response.h"

namespace tidewell::http {
namespace {

// The first words of the text split at runs of Unicode white space, up to
// kWords of them; three tell a two-word header from a longer one.
constexpr std::size_t kWords = 3;
// The words are views into the text given, which must outlive them; entries from count on are
// empty.
struct words {
  std::array<std::string_view, kWords> word;
  std::size_t count = 0;
};

// A word is added when the white space after it is reached, or after the loop if the text ends
// first: in "Bearer abc" the space closes "Bearer" and the last line adds "abc".
words firstWords(std::string_view text) {
  words out;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size() && out.count < kWords;) {
    // A header is ASCII but for a stray byte: its bytes need no decoding.
    const auto b = static_cast<unsigned char>(text[pos]);
    const base::DecodedRune d = b < 0x80 ? base::DecodedRune{b, 1} : base::DecodeRune(text, pos);
    if (b < 0x80 ? b == ' ' || (b >= '\t' && b <= '\r') : base::IsSpace(d.rune)) {
      if (start != std::string_view::npos) out.word[out.count++] = text.substr(start, pos - start);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += d.size;
  }
  if (start != std::string_view::npos && out.count < kWords) out.word[out.count++] = text.substr(start);
  return out;
}

}  // namespace

std::optional<std::string> bearerToken(std::string_view header) {
  const words found = firstWords(base::TrimSpace(header));
  // "Bearer a b" yields three words and is refused, not cut down to "a".
  if (found.count != 2 || !base::EqualFold(found.word[0], "Bearer") || found.word[1].empty()) return std::nullopt;
  return std::string(found.word[1]);
}

void writeAPIKeyAuthError(web::Response& w, int status, std::string_view message) {
  if (status == 401) w.Header().Set("WWW-Authenticate", kAPIKeyChallenge);
  writeJSONError(w, status, message);
}

const db::APIKey* authenticatedKey(web::Response& w, const web::Request& r) {
  const apikeys::contextKey* slot = r.Value<apikeys::contextKey>();
  if (slot == nullptr) {
    writeAPIKeyAuthError(w, 401, "api key authentication required");
    return nullptr;
  }
  return &slot->State.APIKey;
}

std::optional<std::string> APIKeyCheck::presentedToken(web::Response& w, const web::Request& r) {
  std::optional<std::string> token = bearerToken(r.Header.Get("Authorization"));
  if (!token) writeAPIKeyAuthError(w, 401, "missing bearer api key");
  return token;
}

const db::APIKey* APIKeyCheck::admit(web::Response& w, web::Request& r, base::Result<apikeys::AuthState> state) const {
  if (!state) {
    // Only this error blames the key; any other is a failed lookup, logged and answered as a
    // server error.
    if (base::Is(state.error(), apikeys::ErrUnauthenticated)) {
      writeAPIKeyAuthError(w, 401, "invalid api key");
    } else {
      apiServerError(logger, w, r, "api key lookup failed", state.error());
    }
    return nullptr;
  }
  apikeys::NewContext(r, std::optional(std::move(*state)));
  // Points into the state held by the request, not into the argument, which ends with this call.
  return &r.Value<apikeys::contextKey>()->State.APIKey;
}

bool APIKeyCheck::permitted(web::Response& w, const db::APIKey& key, apikeys::Permission permission) {
  if (apikeys::HasPermission(key, permission)) return true;
  writeAPIKeyAuthError(w, 403, "api key permission denied");
  return false;
}

web::Handler APIKeyCheck::requireAPIKey(web::Handler next) const {
  // The handler keeps this pointer, so the APIKeyCheck must outlive the routes built from it.
  return [this, next = std::move(next)](web::Response& w, web::Request& r) {
    const std::optional<std::string> token = presentedToken(w, r);
    if (token && admit(w, r, apiKeys.Authenticate(r.Ctx, *token)) != nullptr) next(w, r);
  };
}

web::Middleware APIKeyCheck::requireAPIKeyPermission(apikeys::Permission permission) const {
  return [permission](web::Handler next) -> web::Handler {
    // Captures the permission but not the object, as the key comes from the request.
    return [permission, next = std::move(next)](web::Response& w, web::Request& r) {
      const db::APIKey* key = authenticatedKey(w, r);
      if (key != nullptr && permitted(w, *key, permission)) next(w, r);
    };
  };
}

}  // namespace tidewell::http
