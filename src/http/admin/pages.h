// The vocabulary every admin area shares: the common page data, the answers
// with a page or a plain-text error, the URLs of admin pages and the flash
// messages their status codes name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "db/records.h"
#include "http/render/page_data.h"
#include "http/render/renderer.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// The areas under /admin that have pages of their own.
inline constexpr std::string_view kProjectsArea = "projects";
inline constexpr std::string_view kTagsArea = "tags";
inline constexpr std::string_view kAPIKeysArea = "api-keys";

// An admin page's address: "/admin/<Area>", then "/<ID>" and "/<Action>" when
// set, then the query "?status=<Status>" or "?error=<Error>" (a code of the
// page's flash table, sent as it is).
struct AdminURL {
  std::string_view Area{};
  std::optional<std::int64_t> ID{};
  std::string_view Action{};
  std::string_view Status{};
  std::string_view Error{};
};
[[nodiscard]] std::string adminURL(const AdminURL& url);

// One code of a page's "status" (or "error") query and the flash it shows.
struct FlashCode {
  std::string_view Code;
  std::string_view Kind;  // "success" or "error"
  std::string_view Message;
};

// The flash of code in table, compared exactly; none for an unknown code.
[[nodiscard]] std::optional<FlashMessage> flashFor(std::span<const FlashCode> table, std::string_view code);

// The two values of a posted "state" field that switch a record off and on
// (archive and restore, revoke and activate), with the status code each
// redirects with.
struct StateSwitch {
  std::string_view Off;
  std::string_view OffStatus;
  std::string_view On;
  std::string_view OnStatus;
};
struct SwitchedState {
  bool Active = false;
  std::string_view Status;
};
// What value (compared exactly) asks for; none for anything else.
[[nodiscard]] std::optional<SwitchedState> readSwitch(const StateSwitch& choices, std::string_view value);

// A copy of the signed-in user of the request, if any.
[[nodiscard]] std::optional<db::User> currentUser(const web::Request& r);
// The id of the signed-in user of the request, if any.
[[nodiscard]] std::optional<std::int64_t> currentUserID(const web::Request& r);

// A refusal of the admin tree: the plain-text answer every client but a
// browser gets (status and text), and the heading and explanation of the page
// a browser gets instead with the same status.
struct Refusal {
  int Status = 0;
  std::string_view Text;
  std::string_view Heading;
  std::string_view Explanation;
};
extern const Refusal kNotFoundRefusal;  // 404 "404 page not found"
extern const Refusal kCSRFRefusal;      // 403 "csrf validation failed"

// What an admin page needs besides its own services; one per route table.
struct AdminPages {
  const config::Config& config;
  const base::Logger& logger;
  const Renderer& renderer;

  // The common data of an admin page: the four texts, BaseURL without
  // trailing slashes, the request's CSRF token and signed-in user, no flash.
  [[nodiscard]] PageData basePageData(const web::Request& r, std::string title, std::string eyebrow,
                                      std::string heading, std::string description) const;
  // The token that forms of this request must carry: the one adminCSRF
  // expects, else a usable CSRF cookie, else "".
  [[nodiscard]] std::string csrfToken(const web::Request& r) const;

  // renderPageStatus with this renderer and logger.
  void render(web::Response& w, const web::Request& r, std::string_view page, int status,
              const nlohmann::ordered_json& data) const;
  // Answers refusal: the "error" page with its status when the request's
  // Accept prefers text/html (a browser), else exactly its plain text. A page
  // that cannot be rendered falls back to the plain text.
  void refuse(web::Response& w, const web::Request& r, const Refusal& refusal) const;
  // refuse with kNotFoundRefusal: the admin tree's not-found answer.
  void notFound(web::Response& w, web::Request& r) const;

  // Answers 500 with the plain-text message, logging cause (logServerError).
  void serverError(web::Response& w, const web::Request& r, std::string_view message, const base::Error& cause) const;
  // The page of one record (a project, tag or key) from data, with status and
  // flash. When data failed: 404 "404 page not found" for ErrNotFound, else
  // serverError with failure.
  template <typename Data>
  void renderDetailPage(web::Response& w, const web::Request& r, std::string_view page, int status,
                        base::Result<Data> data, std::optional<FlashMessage> flash, std::string_view failure) const {
    if (!data) return renderDetailError(w, r, failure, data.error());
    data->Flash = std::move(flash);
    render(w, r, page, status, ToJSON(*data));
  }

 private:
  void renderDetailError(web::Response& w, const web::Request& r, std::string_view failure,
                         const base::Error& err) const;
};

}  // namespace tidewell::http
