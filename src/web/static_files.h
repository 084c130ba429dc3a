// A directory file server for the route "/static/*".
#pragma once

#include <string>

#include "web/handler.h"

namespace tidewell::web {

// Serves the files below root for request paths under "/static/" (the
// percent-decoded Request::Path, so routing-path rewrites do not matter); any
// method is answered alike.
//
// - A path without the "/static/" prefix, and "/static/" itself (the root is
//   never listed), answer 404.
// - The rest of the path is cleaned lexically as a rooted path before it is
//   joined to root, so ".." never climbs above root; symbolic links are
//   followed only to places within root (resolved), others answer 404.
// - A path ending in "/index.html" redirects 301 to "./"; a directory without a
//   trailing slash redirects 301 to "name/"; a file with one to "../name".
// - A directory answers with its index.html, or else with an HTML list of its
//   entries (sorted by name, directories with a trailing slash) and its
//   Last-Modified.
// - Files go through ServeContent (type by extension or sniffing, Last-Modified,
//   conditional requests, ranges) and are sent with sendfile, never read whole.
// - Errors: missing, or a name no file can have (a NUL byte, too long), 404
//   "404 page not found"; not readable 403 "403 Forbidden"; others 500
//   "500 Internal Server Error".
[[nodiscard]] Handler StaticFiles(std::string root);

}  // namespace tidewell::web
