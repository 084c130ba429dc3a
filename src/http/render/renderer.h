// Page rendering with ctemplate, one template set per page, and the answer
// every page handler gives with it (renderPageStatus).
//
// Layout of the templates directory: layouts/*.tpl, partials/*.tpl and
// pages/*.tpl; other files are ignored. Every file starts with
// {{%AUTOESCAPE context="HTML"}}, so values are escaped for the HTML,
// attribute, URL, script or style context they land in.
//
// The set of page P is every layout, every partial and pages/P.tpl. Each file
// can be included by name: a layout or partial under its base name in upper
// case (partials/flash.tpl is {{>FLASH}}; such names are letters, digits and
// underscores), the page file as {{>CONTENT}}. When two files claim a name the
// later one in the order layouts, partials, page wins. The set is rendered
// from the file named BASE (normally layouts/base.tpl), which includes
// {{>CONTENT}} and whatever partials it wants.
//
// Data: the page's JSON object. A {{Name}} variable is looked up in the
// object, and inside sections first in the section's own object and then
// outwards, like ctemplate's dictionaries; includes see the data where they
// are included. Scalars print as text (booleans as "true"/"false", null as
// nothing). A section {{#X}} repeats once per element of a list (an element
// that is not an object is itself reachable as {{X}}), once for a non-empty
// object (its members in scope), and once for any other value that is not
// empty. Empty means null, false, 0, "", [] or {}; {{#X_none}} is shown
// exactly when X is empty; {{#X_separator}} inside {{#X}} is ctemplate's list
// separator. A marker whose name is found nowhere in scope makes Render fail,
// so a typo is an error rather than a blank field.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

class Renderer {
 public:
  // Whether a page of that name was loaded.
  [[nodiscard]] bool Has(std::string_view page) const;

  // Renders page with data (a JSON object) into a buffer; on success sets
  // Content-Type "text/html; charset=utf-8", the status (200 when status <= 0)
  // and the body. On failure nothing is written. Errors: "unknown template %q",
  // a name of the page's templates missing from data, data that is not an object.
  [[nodiscard]] base::Result<void> Render(web::Response& w, std::string_view page, int status,
                                          const nlohmann::ordered_json& data) const;

 private:
  struct State;
  explicit Renderer(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  friend base::Result<Renderer> NewRenderer(const std::filesystem::path& templatesDir);

  std::shared_ptr<const State> state_;  // read-only after load; copies share it
};

// Reads and parses every template set under templatesDir once. Errors:
// "find layouts: %w" / "find partials: %w" / "find pages: %w" (the directory
// cannot be listed), "no layout templates found in %s", "no page templates
// found in %s" (the directory path), "parse template set for %s: %w" (the
// page file's path; a missing pragma, a syntax error, an include of an
// unknown or enclosing file, no BASE template).
[[nodiscard]] base::Result<Renderer> NewRenderer(const std::filesystem::path& templatesDir);

// Renders page with status (200 when <= 0) as the answer to r. When rendering
// fails the client gets 500 "template rendering failed" as plain text and
// nothing of the page, and the cause goes to logger (logServerError).
void renderPageStatus(web::Response& w, const web::Request& r, const base::Logger& logger, const Renderer& renderer,
                      std::string_view page, int status, const nlohmann::ordered_json& data);

}  // namespace tidewell::http
