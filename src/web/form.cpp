// URL-encoded forms and query values of a Request.
#include <string>

#include "base/text.h"
#include "web/request.h"
#include "web/url.h"

namespace tidewell::web {

namespace {

// 10 << 20 is 10485760 bytes; a body of exactly that size still passes, as readAll() fails past
// it.
constexpr std::int64_t kMaxFormBytes = 10 << 20;

// The media type of a Content-Type value, lower-cased, without parameters.
std::string mediaType(std::string_view contentType) {
  // Without a ';', find() gives npos and substr() takes the whole value. "Text/Plain ; charset=x"
  // becomes "text/plain".
  return base::AsciiLower(base::TrimSpace(contentType.substr(0, contentType.find(';'))));
}

// Reads the whole body, failing with ErrBodyTooLarge past limit bytes.
base::Result<std::string> readAll(base::Reader& body, std::int64_t limit) {
  std::string out;
  char buffer[32 << 10];
  for (;;) {
    auto n = body.Read(buffer);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    // Checked before the append, so out never holds more than limit bytes.
    if (static_cast<std::int64_t>(out.size() + *n) > limit) return base::Fail(ErrBodyTooLarge);
    out.append(buffer, *n);
  }
}

}  // namespace

const FormValues& Request::Query() const {
  // Parsed on first use and kept, so a later change of RawQuery does not show here.
  if (!query_) {
    query_.emplace();
    // Malformed pairs are left out; ParseForm() reports them.
    (void)ParseQuery(RawQuery, *query_);
  }
  return *query_;
}

std::string Request::QueryValue(std::string_view name) const {
  const FormValues& query = Query();
  const auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

base::Result<void> Request::ParseForm() {
  // The body can be consumed once, so a repeated call gets the stored outcome.
  if (formResult_) return *formResult_;
  base::Result<void> result;
  if (Method == "POST" || Method == "PUT" || Method == "PATCH") {
    if (mediaType(Header.Get("Content-Type")) == "application/x-www-form-urlencoded") {
      auto body = readAll(Body(), kMaxFormBytes);
      if (!body) {
        result = base::Fail(body.error());
      } else {
        // Pairs that parsed stay in postForm_ even when another pair makes the result an error.
        result = ParseQuery(*body, postForm_);
      }
    }
  }
  // Parsed into a local that is dropped: the error is what matters here, and an error from the
  // body takes precedence.
  FormValues query;
  auto queryResult = ParseQuery(RawQuery, query);
  if (result && !queryResult) result = queryResult;
  formResult_ = result;
  return result;
}

std::string Request::FormValue(std::string_view name) const {
  if (auto it = postForm_.find(name); it != postForm_.end() && !it->second.empty()) return it->second.front();
  const FormValues& query = Query();
  if (auto it = query.find(name); it != query.end() && !it->second.empty()) return it->second.front();
  return {};
}

}  // namespace tidewell::web
