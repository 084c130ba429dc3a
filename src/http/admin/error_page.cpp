/*
 * Answers the admin tree's refusals, choosing between an HTML page and plain text by the request's
 * Accept header. Both forms carry the same status, and the plain text also serves when the page
 * cannot be rendered.
 */
#include "http/admin/error_page.h"

#include "http/admin/pages.h"
#include "http/server_error.h"
#include "web/accept.h"
#include "web/text_error.h"

namespace tidewell::http {

const Refusal kNotFoundRefusal{
    .Status = 404,
    .Text = "404 page not found",
    .Heading = "Page not found",
    .Explanation = "There is nothing at this address. The link may be mistyped, or what it named no longer exists.",
};

const Refusal kCSRFRefusal{
    .Status = 403,
    .Text = "csrf validation failed",
    .Heading = "This form has expired",
    .Explanation =
        "The form was sent from a page that is too old, from another site, or after signing out, so "
        "nothing was changed. Go back, reload the page and send the form again.",
};

nlohmann::ordered_json ToJSON(const ErrorPageData& page) {
  // The cast selects the PageData overload; without it this function would call itself without
  // end.
  nlohmann::ordered_json j = ToJSON(static_cast<const PageData&>(page));
  j["Status"] = page.Status;
  return j;
}

void AdminPages::refuse(web::Response& w, const web::Request& r, const Refusal& refusal) const {
  if (web::AcceptPrefers(r.Header.Get("Accept"), "text/html")) {
    ErrorPageData page{basePageData(r, std::string(refusal.Heading), "Tidewell Admin", std::string(refusal.Heading),
                                    std::string(refusal.Explanation)),
                       refusal.Status};
    auto rendered = renderer.Render(w, "error", refusal.Status, ToJSON(page));
    // Returning here keeps the plain text from being written after a finished page. A failed
    // render is logged and falls through, so the client still gets the refusal's status.
    if (rendered) return;
    logServerError(logger, r, "error page failed", rendered.error());
  }
  web::TextError(w, refusal.Status, refusal.Text);
}

void AdminPages::notFound(web::Response& w, web::Request& r) const { refuse(w, r, kNotFoundRefusal); }

}  // namespace tidewell::http
