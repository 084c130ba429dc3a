/*
 * Gathers what admin pages share into one PageData, reading the configuration and the request and
 * changing neither.
 */
#include "http/handler.h"

namespace tidewell::http {

PageData handler::basePageData(const web::Request& r, std::string title, std::string eyebrow, std::string heading,
                               std::string description) const {
  // A copy, because config serves all requests; the loop strips repeated slashes too, so "/app//"
  // becomes "/app" and "/" becomes empty.
  std::string baseURL = config.BaseURL;
  while (baseURL.ends_with('/')) baseURL.pop_back();
  return PageData{.Title = std::move(title),
                  .Eyebrow = std::move(eyebrow),
                  .Heading = std::move(heading),
                  .Description = std::move(description),
                  .BaseURL = std::move(baseURL),
                  .CSRFToken = csrfToken(r),
                  .CurrentUser = currentUser(r),
                  .Flash = std::nullopt};
}

}  // namespace tidewell::http
