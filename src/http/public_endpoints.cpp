/*
 * Serves two kinds of answer: health and home build theirs on each request, from a database probe
 * or from configuration and fixed links, while the API index and the OpenAPI route send strings
 * encoded beforehand. The struct holds references to its config, logger, renderer and store, so
 * these must outlive it. Its string fields are const, so encodeAPIIndex has to run before the
 * struct is built.
 */
#include "http/public_endpoints.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/timestamp.h"
#include "http/render/json_response.h"
#include "http/render/page_data.h"

namespace tidewell::http {

void PublicEndpoints::health(web::Response& w, web::Request& r) const {
  // A plain (sorted) map: members come out as database, error, service, status, timestamp.
  nlohmann::json doc = {
      {"status", "ok"},
      {"database", "ok"},
      {"service", config.AppName},
      {"timestamp", base::formatTimestamp(base::SystemClock().Now())},
  };
  // Empty means healthy. The missing database is tested first, so HealthCheck is not called
  // without one.
  std::string failure;
  if (!store.DB) {
    failure = "database store is not initialized";
  } else if (!store.HealthCheck(r.Ctx)) {
    // The cause stays in the server: it may name paths or internals.
    failure = "database ping failed";
  }
  if (failure.empty()) {
    writeJSON(w, r, logger, 200, doc);
    return;
  }
  // The first two assignments replace values set above; error is a new member, so it appears only
  // in the 503 answer.
  doc["status"] = "degraded";
  doc["database"] = "unavailable";
  doc["error"] = failure;
  writeJSON(w, r, logger, 503, doc);
}

void PublicEndpoints::home(web::Response& w, web::Request& r) const {
  const PageData page{
      .Title = "Client Update API Ready",
      .Eyebrow = "Usable Product Flow",
      .Heading = config.AppName,
      .Description =
          "Protected admin flows now connect all the way through to bearer-authenticated client endpoints "
          "for project discovery, latest-release metadata, release metadata, and private artifact "
          "downloads.",
      .BaseURL = config.BaseURL,
      .CSRFToken = "",
      .CurrentUser = std::nullopt,
      .Flash = std::nullopt,
  };
  const std::vector<PageLink> links = {
      {"Health check", "/healthz", "JSON readiness endpoint covering both the HTTP server and SQLite connectivity."},
      {"Admin login", "/admin/login", "Server-rendered login form for the protected admin workspace."},
      {"Projects", "/admin/projects",
       "Create projects, attach tags, upload releases, and inspect the client-facing metadata paths from the "
       "protected admin UI."},
      {"Tags", "/admin/tags", "Manage reusable tags that projects can use from day one."},
      {"API keys", "/admin/api-keys",
       "Generate hashed API keys, reveal the raw key once, preview accessible projects, and copy the client API "
       "quick-start flow."},
      {"Client API", "/api/v1",
       "Versioned JSON API entrypoint documenting the bearer-authenticated project, metadata, and download "
       "endpoints."},
  };
  // Links is added beside the page's own fields, so "home" gets both in one object.
  nlohmann::ordered_json data = ToJSON(page);
  data["Links"] = ToJSON(links);
  renderPageStatus(w, r, logger, renderer, "home", 200, data);
}

std::string encodeAPIIndex(const std::string& appName) {
  // Returns the sorted json type, so a route's members come out as description, method, path,
  // whatever order is written here.
  const auto route = [](const char* path, const char* description) {
    return nlohmann::json{{"method", "GET"}, {"path", path}, {"description", description}};
  };
  // In these brace lists, a list made up only of pairs that start with a string becomes an object.
  // The elements of "routes" are finished objects and not such pairs, so that list stays an array.
  const nlohmann::json doc = {
      {"service", appName},
      {"version", "v1"},
      {"status", "client-api-ready"},
      {"auth", {{"type", "bearer"}, {"header", "Authorization: Bearer <api_key>"}}},
      {"routes",
       {
           route("/api/v1/projects", "List active projects accessible to the API key."),
           route("/api/v1/projects/{projectSlug}/releases/latest",
                 "Get the latest active release metadata for an accessible project."),
           route("/api/v1/releases/{releaseID}", "Get release metadata for an accessible release."),
           route("/api/v1/releases/{releaseID}/download", "Download the private artifact for an accessible release."),
       }},
  };
  // Plain text and fixed members: the encoding cannot fail.
  return EncodeJSON(doc).value_or("");
}

// The member is const and writeEncodedJSON takes its text by value, so each request sends its own
// copy.
void PublicEndpoints::apiIndex(web::Response& w, web::Request&) const { writeEncodedJSON(w, 200, apiIndexJSON); }

void PublicEndpoints::openAPI(web::Response& w, web::Request&) const { writeEncodedJSON(w, 200, openAPIJSON); }

}  // namespace tidewell::http
