/*
 * Runs the admin application inside the test process, without a socket: the constructor joins
 * settings, renderer, artifact store, optional signing key and services into one route table, and
 * Do hands built requests straight to its handler. Cookies from each answer go into a jar and out
 * again with the next request, which carries the session and the CSRF token from call to call.
 * Tests of signed-in pages call SignIn first. Set-up errors are thrown, so a broken fixture stops
 * the test at once.
 */
#include "support/admin_app.h"

#include <stdexcept>

#include "apikeys/service.h"
#include "auth/password.h"
#include "auth/service.h"
#include "base/codec.h"
#include "base/context.h"
#include "http/openapi.h"
#include "http/render/renderer.h"
#include "http/router.h"
#include "releases/service.h"
#include "signing/key.h"
#include "storage/local_store.h"
#include "support/readers.h"
#include "support/test_settings.h"
#include "support/web_fixture.h"

namespace tidewell::testing {

namespace {
constexpr std::string_view kPassword = "correct-horse-battery";
}

AdminApp::AdminApp(std::map<std::string, std::string> settings) {
  // try_emplace keeps a DATA_DIR given by the test and otherwise uses the fixture's own temporary
  // directory.
  settings.try_emplace("DATA_DIR", data_.Path().string());
  auto cfg = LoadSettings(settings);
  if (!cfg) throw std::runtime_error(cfg.error().Message());
  cfg_ = *cfg;
  auto renderer = http::NewRenderer(cfg_.TemplatesDir);
  if (!renderer) throw std::runtime_error(renderer.error().Message());
  auto artifacts = storage::NewLocal(cfg_.ArtifactsDir);
  if (!artifacts) throw std::runtime_error(artifacts.error().Message());
  releases::ServiceOptions releaseOptions;
  // Without a key file the SigningKey option keeps its default.
  if (!cfg_.SigningKeyFile.empty()) {
    auto key = signing::LoadSecretKeyFile(cfg_.SigningKeyFile);
    if (!key) throw std::runtime_error(key.error().Message());
    releaseOptions.SigningKey = std::make_shared<const signing::SigningKey>(std::move(*key));
  }
  // A low bcrypt cost keeps sign-in fast in tests.
  router_ = http::NewRouteTable(
      log_.Logger(), *renderer, db_.Store(), auth::NewService(cfg_, &log_.Logger(), db_.Store(), {nullptr, nullptr, 4}),
      apikeys::NewService(db_.Store(), &log_.Logger()),
      releases::NewService(db_.Store(), std::make_shared<storage::LocalStore>(std::move(*artifacts)), &log_.Logger(),
                           releaseOptions),
      cfg_, *http::encodeOpenAPIDocument(), std::make_shared<analytics::DownloadCounter>(clock_));
  handler_ = router_.AsHandler();
}

web::Response AdminApp::Do(std::string_view method, std::string_view target, std::string body, std::string contentType,
                           web::Headers extra) {
  web::Request r = MakeRequest(method, target);
  r.RemoteAddr = "192.0.2.10:5000";
  r.SpoolDir = spool_.Path().string();
  // Replaces all headers, so it comes before the two lines below: the jar's cookies then override
  // a Cookie in extra, while a Content-Type in extra wins over the parameter.
  r.Header = std::move(extra);
  if (!jar_.cookies.empty()) r.Header.Set("Cookie", jar_.Header());
  if (!body.empty() && !r.Header.Has("Content-Type")) r.Header.Set("Content-Type", contentType);
  // Taken before the body is moved into the reader, after which its size could not be relied on.
  r.ContentLength = static_cast<std::int64_t>(body.size());
  r.SetBody(std::make_unique<StringReader>(std::move(body)));
  web::Response w;
  handler_(w, r);
  jar_.Take(w);
  return w;
}

web::Response AdminApp::Post(std::string_view target, const FormFields& fields) {
  // The token is empty when no page has set the cookie yet, so a Get normally comes first. Names
  // and values are escaped, so a & or = in them cannot split a field.
  std::string body = "csrf_token=" + FormEscape(CSRFToken());
  for (const auto& [name, value] : fields) body += "&" + FormEscape(name) + "=" + FormEscape(value);
  return Do("POST", target, std::move(body));
}

db::User AdminApp::SignIn(std::string email, const char* role) {
  // Cost 4 is the lowest bcrypt allows.
  auto hash = auth::HashPassword(kPassword, 4);
  if (!hash) throw std::runtime_error(hash.error().Message());
  auto user = db_.Store().Users.Create(base::Context::Background(), {email, *hash, {role}, true});
  if (!user) throw std::runtime_error(user.error().Message());
  // Fetched for its CSRF cookie, which the following Post sends back as a field.
  Get("/admin/login");
  const web::Response w = Post("/admin/login", {{"email", email}, {"password", std::string(kPassword)}});
  // A successful sign-in redirects with 303; any other status is treated as failure.
  if (w.Status() != 303) throw std::runtime_error("sign-in answered " + std::to_string(w.Status()));
  return *user;
}

std::string AdminApp::CSRFToken() const {
  const auto it = jar_.cookies.find(cfg_.CSRFCookieName);
  return it == jar_.cookies.end() ? std::string() : it->second;
}

std::string MultipartBody(const FormFields& fields, std::string_view fileField, std::string_view filename,
                          std::string_view fileType, std::string_view content) {
  // The boundary is fixed, so the caller's Content-Type must name TidewellBoundary and no value
  // may contain it. Names go in unescaped. An empty fileField leaves out the file part, and an
  // empty fileType only that part's Content-Type.
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--TidewellBoundary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (!fileField.empty()) {
    body += "--TidewellBoundary\r\nContent-Disposition: form-data; name=\"" + std::string(fileField) +
            "\"; filename=\"" + std::string(filename) + "\"\r\n";
    if (!fileType.empty()) body += "Content-Type: " + std::string(fileType) + "\r\n";
    body += "\r\n";
    body += content;
    body += "\r\n";
  }
  body += "--TidewellBoundary--\r\n";
  return body;
}

std::string FormEscape(std::string_view text) { return base::PercentEncode(text, base::kFormEncoding); }

}  // namespace tidewell::testing
