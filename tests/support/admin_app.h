// The whole HTTP interface over a migrated temporary database, real templates
// and a temporary artifact root, with a cookie jar, for tests that go through
// the route table as a signed-in operator or a client would.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "config/config.h"
#include "db/records.h"
#include "db/store.h"
#include "support/cookie_jar.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "web/handler.h"
#include "web/headers.h"
#include "web/response.h"
#include "web/router.h"

namespace tidewell::testing {

using FormFields = std::vector<std::pair<std::string, std::string>>;

class AdminApp {
 public:
  // Settings are the defaults with DATA_DIR in a temporary directory, then
  // settings (environment names to values) on top; a SIGNING_KEY_FILE must
  // exist (nothing is generated). Throws on failure.
  explicit AdminApp(std::map<std::string, std::string> settings = {});

  // One request through the route table from 192.0.2.10, with the jar's
  // cookies; Set-Cookie answers update the jar.
  web::Response Do(std::string_view method, std::string_view target, std::string body = {},
                   std::string contentType = "application/x-www-form-urlencoded", web::Headers extra = {});

  // A GET with the jar's cookies.
  web::Response Get(std::string_view target) { return Do("GET", target); }

  // A URL-encoded POST of fields plus the jar's CSRF token as csrf_token.
  web::Response Post(std::string_view target, const FormFields& fields);

  // Adds an active user with password "correct-horse-battery" and signs in
  // through the sign-in form; the jar then holds both cookies.
  db::User SignIn(std::string email = "ops@example.com", const char* role = db::UserRole::Admin);

  // The jar's CSRF cookie value ("" when none).
  [[nodiscard]] std::string CSRFToken() const;
  [[nodiscard]] std::map<std::string, std::string>& Cookies() { return jar_.cookies; }

  // The route table, to serve it on a real socket.
  [[nodiscard]] const web::Handler& Handler() const { return handler_; }
  // Every route of the table.
  [[nodiscard]] std::vector<web::Route> Routes() const { return router_.Routes(); }
  [[nodiscard]] const db::Store& Store() const { return db_.Store(); }
  [[nodiscard]] const config::Config& Config() const { return cfg_; }
  [[nodiscard]] const LogCapture& Log() const { return log_; }
  [[nodiscard]] const std::filesystem::path& SpoolDir() const { return spool_.Path(); }

 private:
  TempDir data_;
  TempDir spool_;
  TestDatabase db_;
  LogCapture log_;
  config::Config cfg_;
  base::SystemClock clock_;
  web::Router router_;
  web::Handler handler_;
  CookieJar jar_;
};

// A multipart/form-data body with the boundary "TidewellBoundary": the fields,
// then, unless fileField is empty, one file part.
[[nodiscard]] std::string MultipartBody(const FormFields& fields, std::string_view fileField = {},
                                        std::string_view filename = {}, std::string_view fileType = {},
                                        std::string_view content = {});
inline constexpr std::string_view kMultipartType = "multipart/form-data; boundary=TidewellBoundary";

// Percent-encodes text for a URL-encoded form.
[[nodiscard]] std::string FormEscape(std::string_view text);

}  // namespace tidewell::testing
