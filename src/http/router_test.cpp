/*
 * Drives the complete handler from NewRouter in process, without a socket: Build wires the real
 * services together, Do sends one request through the whole middleware chain, and Log reads back
 * what was logged. The tests pin down what clients can observe, such as headers per tree, status
 * rules, exact JSON bodies and log lines. Two tests need no router and call encodeOpenAPIDocument
 * and routeID directly. A test that needs other settings calls Build again before its first
 * request.
 */
#include "http/router.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "http/openapi.h"
#include "storage/local_store.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_settings.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::BodyOf;
using testing::MakeRequest;

// The real route table over a migrated database, the real templates and static
// files, and a logger writing to a file the test can read.
class RouterTest : public ::testing::Test {
 protected:
  // Default settings for every test; a second Build in the test body replaces the router.
  void SetUp() override { Build({}); }

  // Returns void because the ASSERT macros leave the function they stand in with a plain return.
  // They end only Build, not the test that called it.
  void Build(std::map<std::string, std::string> env) {
    // emplace keeps a DATA_DIR the caller has already put into env.
    env.emplace("DATA_DIR", data_.Path().string());
    auto cfg = testing::LoadSettings(env);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto renderer = NewRenderer(cfg->TemplatesDir);
    ASSERT_TRUE(renderer) << renderer.error().Message();
    logPath_ = data_.Path() / "log.txt";
    // O_TRUNC empties the file, so the log starts afresh with each Build.
    logFd_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    logger_ = std::make_unique<base::Logger>(base::LogLevel::Info, logFd_);
    auto artifacts = storage::NewLocal(cfg->ArtifactsDir);
    ASSERT_TRUE(artifacts) << artifacts.error().Message();
    // No metrics are passed, so the router runs here with its default of none. The services share
    // the one test database, which lets a test change it behind the router's back.
    router_ = NewRouter(*logger_, *renderer, db_.Store(), auth::NewService(*cfg, logger_.get(), db_.Store()),
                        apikeys::NewService(db_.Store()),
                        releases::NewService(db_.Store(), std::make_shared<storage::LocalStore>(std::move(*artifacts))),
                        *cfg, *encodeOpenAPIDocument(), std::make_shared<analytics::DownloadCounter>(clock_));
  }

  void TearDown() override {
    if (logFd_ >= 0) ::close(logFd_);
  }

  // RemoteAddr is filled in by hand because there is no connection to take it from, and the log
  // reports a client for each request.
  web::Response Do(std::string_view method, std::string_view target, web::Headers headers = {}) {
    web::Request r = MakeRequest(method, target);
    r.RemoteAddr = "192.0.2.10:5000";
    r.Header = std::move(headers);
    web::Response w;
    router_(w, r);
    return w;
  }

  std::string Log() const { return testing::ReadFile(logPath_); }

  // Members are destroyed from the bottom up: the router goes before the logger it holds by
  // reference, and the temporary directory goes last.
  testing::TempDir data_;
  testing::TestDatabase db_;
  std::filesystem::path logPath_;
  int logFd_ = -1;
  std::unique_ptr<base::Logger> logger_;
  base::SystemClock clock_;
  web::Handler router_;
};

// Strict-Transport-Security is missing on purpose, since it depends on the configured base URL.
constexpr const char* kSecurityHeaders[] = {
    "Content-Security-Policy",
    "Cross-Origin-Opener-Policy",
    "Cross-Origin-Resource-Policy",
    "Permissions-Policy",
    "Referrer-Policy",
    "X-Content-Type-Options",
    "X-Frame-Options",
};

TEST_F(RouterTest, EveryAnswerCarriesTheSecurityHeaders) {
  // One target for each kind of answer: a plain route, an unknown path, a static file, the admin's
  // own not-found page, the API and an HTML page.
  for (const char* target : {"/healthz", "/nowhere", "/static/app.css", "/admin/nowhere", "/api/v1", "/"}) {
    SCOPED_TRACE(target);
    const web::Response w = Do("GET", target);
    for (const char* name : kSecurityHeaders) EXPECT_TRUE(w.Header().Has(name)) << name;
    EXPECT_FALSE(w.Header().Has("Strict-Transport-Security"));
  }
  const web::Response w = Do("GET", "/healthz");
  EXPECT_EQ(w.Header().Get("Content-Security-Policy"),
            "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'; img-src 'self' data:; "
            "object-src 'none'; script-src 'self'; style-src 'self'");
  EXPECT_EQ(w.Header().Get("Permissions-Policy"), "camera=(), geolocation=(), microphone=()");
  EXPECT_EQ(w.Header().Get("X-Frame-Options"), "DENY");
}

TEST_F(RouterTest, HttpsBaseURLAddsHSTS) {
  // The scheme is in capitals to show that https is recognised whatever its case.
  Build({{"APP_BASE_URL", "HTTPS://updates.example.com/"}});
  for (const char* target : {"/healthz", "/nowhere"}) {
    // 31536000 seconds are 365 days of 86400 seconds.
    EXPECT_EQ(Do("GET", target).Header().Get("Strict-Transport-Security"), "max-age=31536000") << target;
  }
}

// Each tree sets its own policy: admin answers must not be stored and vary by cookie, API answers
// are only kept from search engines, and the rest get neither. The status is not checked, so
// /admin counts here even without a session.
TEST_F(RouterTest, TreePoliciesSetCacheAndRobotsHeaders) {
  const struct {
    const char* target;
    bool noStore;
    const char* vary;
    bool robots;
  } cases[] = {
      {"/admin/login", true, "Cookie", true},
      {"/admin", true, "Cookie", true},
      {"/api/v1", false, "", true},
      {"/api/v1/", false, "", true},
      {"/healthz", false, "", false},
      {"/static/app.css", false, "", false},
      {"/api/v1/openapi.json", false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const web::Response w = Do("GET", c.target);
    if (c.noStore) {
      EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
      EXPECT_EQ(w.Header().Get("Pragma"), "no-cache");
      EXPECT_EQ(w.Header().Get("Expires"), "0");
    } else {
      EXPECT_FALSE(w.Header().Has("Cache-Control"));
      EXPECT_FALSE(w.Header().Has("Pragma"));
    }
    // Get gives an empty string for a header that is not set, so "" in the table means absent.
    EXPECT_EQ(w.Header().Get("Vary"), c.vary);
    EXPECT_EQ(w.Header().Get("X-Robots-Tag"), c.robots ? "noindex, nofollow" : "");
  }
}

TEST_F(RouterTest, NotFoundAndMethodRules) {
  const struct {
    const char* method;
    const char* target;
    int status;
    std::vector<std::string_view> allow;
  } cases[] = {
      {"HEAD", "/healthz", 405, {"GET"}}, {"POST", "/", 405, {"GET"}},  {"BREW", "/healthz", 405, {}},
      {"GET", "/api", 404, {}},           {"GET", "/api/", 404, {}},    {"GET", "/api/v2", 404, {}},
      {"GET", "/nowhere", 404, {}},       {"GET", "/static/", 404, {}}, {"GET", "/healthz/", 200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const web::Response w = Do(c.method, c.target);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Header().Values("Allow"), c.allow);
    if (c.status == 404) {
      EXPECT_EQ(BodyOf(w), "404 page not found\n");
      EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == 405) {
      EXPECT_EQ(BodyOf(w), "");
    }
  }
}

TEST_F(RouterTest, HealthIsExactJSON) {
  const web::Response w = Do("GET", "/healthz");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  // A pattern instead of a fixed text because the timestamp changes; everything else, including
  // the member order and the final line break, has to match exactly.
  EXPECT_TRUE(std::regex_match(
      BodyOf(w),
      std::regex(
          R"(\{"database":"ok","service":"Tidewell","status":"ok","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\n)")))
      << BodyOf(w);
}

TEST_F(RouterTest, HealthIsDegradedOnceTheDatabaseIsClosed) {
  // The router's store shares this database, so closing it here makes the router's own ping fail.
  db_.Store().Close();
  const web::Response w = Do("GET", "/healthz");
  EXPECT_EQ(w.Status(), 503);
  // The timestamp is matched loosely by its 20 characters, the length of a form like
  // 2024-01-01T00:00:00Z.
  EXPECT_TRUE(std::regex_match(
      BodyOf(w), std::regex(R"(\{"database":"unavailable","error":"database ping failed","service":"Tidewell",)"
                            R"("status":"degraded","timestamp":"[0-9T:Z-]{20}"\}\n)")))
      << BodyOf(w);
}

TEST_F(RouterTest, APIIndexIsExactJSON) {
  const std::string want =
      R"({"auth":{"header":"Authorization: Bearer \u003capi_key\u003e","type":"bearer"},"routes":[)"
      R"({"description":"List active projects accessible to the API key.","method":"GET","path":"/api/v1/projects"},)"
      R"({"description":"Get the latest active release metadata for an accessible project.","method":"GET",)"
      R"("path":"/api/v1/projects/{projectSlug}/releases/latest"},)"
      R"({"description":"Get release metadata for an accessible release.","method":"GET",)"
      R"("path":"/api/v1/releases/{releaseID}"},)"
      R"({"description":"Download the private artifact for an accessible release.","method":"GET",)"
      R"("path":"/api/v1/releases/{releaseID}/download"}],)"
      R"("service":"Tidewell","status":"client-api-ready","version":"v1"})"
      "\n";
  for (const char* target : {"/api/v1", "/api/v1/"}) {
    SCOPED_TRACE(target);
    const web::Response w = Do("GET", target);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(BodyOf(w), want);
  }
}

TEST_F(RouterTest, OpenAPIDocumentIsServedWithoutAKeyAsEncodedAtStart) {
  const base::Result<std::string> encoded = encodeOpenAPIDocument();
  ASSERT_TRUE(encoded) << encoded.error().Message();
  const nlohmann::json doc = nlohmann::json::parse(*encoded);
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_TRUE(doc["paths"].contains("/api/v1/releases/{releaseID}/download"));

  const web::Response w = Do("GET", "/api/v1/openapi.json");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  // A missing WWW-Authenticate shows that the request was not sent through the key check.
  EXPECT_FALSE(w.Header().Has("WWW-Authenticate"));
  EXPECT_EQ(BodyOf(w), *encoded);
  EXPECT_EQ(Do("POST", "/api/v1/openapi.json").Header().Values("Allow"), std::vector<std::string_view>{"GET"});
}

TEST(EncodeOpenAPIDocument, KeepsMemberOrderAndRefusesWhatIsNotAnObject) {
  // Spaces are dropped and a line break is added, but "paths" stays ahead of "openapi": the
  // members are not sorted.
  const base::Result<std::string> kept = encodeOpenAPIDocument(R"( { "paths": {}, "openapi": "3.1.0" } )");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(*kept, "{\"paths\":{},\"openapi\":\"3.1.0\"}\n");
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"", "openapi document is not valid JSON"},
      {R"({"openapi": )", "openapi document is not valid JSON"},
      {"[]", "openapi document is not a JSON object"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const base::Result<std::string> encoded = encodeOpenAPIDocument(c.text);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().Message(), c.error);
  }
}

TEST_F(RouterTest, HomePageKeepsTheConfiguredBaseURL) {
  Build({{"APP_BASE_URL", "http://updates.example.com/"}});
  const web::Response w = Do("GET", "/");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
  const std::string body = BodyOf(w);
  EXPECT_NE(body.find("Client Update API Ready"), std::string::npos);
  // The trailing slash of the setting must survive on the page.
  EXPECT_NE(body.find("http://updates.example.com/"), std::string::npos);
  EXPECT_NE(body.find("href=\"/admin/api-keys\""), std::string::npos);
}

TEST_F(RouterTest, RequestLogShowsThePathAsReceived) {
  web::Headers headers;
  // The space makes the log put the value in quotes, and shows that an id sent by the client is
  // kept.
  headers.Add("X-Request-Id", "req 1");
  (void)Do("GET", "/healthz/", std::move(headers));
  (void)Do("GET", "/nowhere");
  const std::string log = Log();
  EXPECT_NE(log.find(R"(msg="request completed" request_id="req 1" method=GET path=/healthz/ status=200 bytes=)"),
            std::string::npos)
      << log;
  // Without the header an id is generated: a prefix, a slash, ten letters or digits, and a counter
  // of at least six digits. The 19 bytes are the length of "404 page not found" with its line
  // break.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(
               R"(request_id=[^ /]+/[A-Za-z0-9]{10}-\d{6,} method=GET path=/nowhere status=404 bytes=19 duration=\S+ )"
               R"(client=\S+\n)")))
      << log;
}

TEST(RouteID, AcceptsPositiveDecimalIdentifiersOnly) {
  const struct {
    const char* raw;
    std::optional<std::int64_t> want;
    const char* error;
  } cases[] = {
      {"42", 42, ""},
      {" 7 ", 7, ""},
      {"+3", 3, ""},
      {"9223372036854775807", INT64_C(9223372036854775807), ""},
      {"", std::nullopt, "projectID is required"},
      {"  ", std::nullopt, "projectID is required"},
      {"0", std::nullopt, "invalid projectID"},
      {"-5", std::nullopt, "invalid projectID"},
      {"12a", std::nullopt, "invalid projectID"},
      {"0x10", std::nullopt, "invalid projectID"},
      {"9223372036854775808", std::nullopt, "invalid projectID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    web::Request r = MakeRequest("GET", "/");
    // Sets the parameter directly, so the request's path plays no part.
    r.SetParam("projectID", c.raw);
    auto id = routeID(r, "projectID");
    if (c.want) {
      ASSERT_TRUE(id) << id.error().Message();
      EXPECT_EQ(*id, *c.want);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace tidewell::http
