// An incoming HTTP request as handlers see it. The body is read lazily, only
// when a handler asks for it (Body(), forms, multipart).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/chunk_observer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reader.h"
#include "web/headers.h"

namespace tidewell::web {

class MultipartForm;

// Reported when a body is longer than the limit that its reader was given.
extern const base::Error ErrBodyTooLarge;  // "request body too large"

// Reported by a body read when the client closed or reset its connection
// before the body ended: the client gave up, the server did not fail.
extern const base::Error ErrClientGone;  // "client closed the connection"

// Decoded name/value pairs of a query string or an URL-encoded body, values in order.
using FormValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Asked once per file part of a multipart form, with its form field name,
// before its first byte: the observers that are to see its whole content, each
// piece in order as it is spooled. They are held until the part is spooled.
using FilePartObservers = std::function<std::vector<std::shared_ptr<base::ChunkObserver>>(std::string_view fieldName)>;

class Request {
 public:
  std::string Method;    // as sent, such as "GET"
  std::string Target;    // the raw request target: "/a%20b?x=1"
  std::string Path;      // percent-decoded path: "/a b"
  std::string RawQuery;  // the text after '?', undecoded
  int VersionMajor = 1;  // HTTP/1.x
  int VersionMinor = 1;
  Headers Header;
  std::string RemoteAddr;  // "ip:port" of the peer, or a bare address set by middleware
  std::string Host;        // the Host header

  // Cancelled when the client goes away; carries the server's deadlines.
  base::Context Ctx = base::Context::Background();

  // The path the router matches. Starts equal to Path; middleware (slash
  // stripping) and mounted sub-trees change it without touching Path.
  std::string RoutePath;
  // The number of the route that answered (Router::NumberedRoutes); 0 when no
  // route matched.
  std::uint32_t RouteID = 0;

  // Parameters of the matched route ({name} segments and the trailing "*").
  [[nodiscard]] std::string_view Param(std::string_view name) const;
  void SetParam(std::string name, std::string value);

  // The value of the cookie name, if sent.
  [[nodiscard]] std::optional<std::string> Cookie(std::string_view name) const;

  // The body stream. Ends after the declared length or the last chunk; a body
  // over the limit set with LimitBody fails with ErrBodyTooLarge.
  [[nodiscard]] base::Reader& Body();
  void SetBody(std::unique_ptr<base::Reader> body);
  // Caps the body at limit bytes from now on (the smaller limit wins).
  void LimitBody(std::int64_t limit);
  // The length the client declared, or -1 when it is unknown (chunked).
  std::int64_t ContentLength = 0;

  // Query values, decoded on first use.
  [[nodiscard]] const FormValues& Query() const;
  // The first query value of name; "" if absent.
  [[nodiscard]] std::string QueryValue(std::string_view name) const;

  // Parses an application/x-www-form-urlencoded body (at most 10 MiB) once;
  // also parses the query. Later calls return the first outcome.
  [[nodiscard]] base::Result<void> ParseForm();
  // The first value of name from the body form, then from the query; "" if absent.
  // Needs ParseForm() or ParseMultipartForm() first for body values.
  [[nodiscard]] std::string FormValue(std::string_view name) const;
  [[nodiscard]] const FormValues& PostForm() const { return postForm_; }

  // Parses a multipart/form-data body once: field values (up to maxMemory plus 10 MiB)
  // stay in memory, file parts are spooled to files in the server's spool directory
  // and removed when the request ends.
  [[nodiscard]] base::Result<void> ParseMultipartForm(std::int64_t maxMemory);
  [[nodiscard]] const MultipartForm* Multipart() const { return multipart_.get(); }

  // Typed per-request values for middleware (request id, session, API key).
  template <typename T>
  void SetValue(T value) {
    for (auto& [type, held] : values_) {
      if (type == typeid(T)) {
        held = std::move(value);
        return;
      }
    }
    values_.emplace_back(std::type_index(typeid(T)), std::move(value));
  }
  template <typename T>
  [[nodiscard]] const T* Value() const {
    for (const auto& [type, held] : values_) {
      if (type == typeid(T)) return std::any_cast<T>(&held);
    }
    return nullptr;
  }

  // Where multipart spool files go (set by the server).
  std::string SpoolDir;
  // The observers of the file parts that ParseMultipartForm spools; null: none.
  FilePartObservers ObserveFileParts;

  Request();
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
  std::unique_ptr<base::Reader> body_;
  std::int64_t bodyLimit_ = -1;
  mutable std::optional<FormValues> query_;
  FormValues postForm_;
  std::optional<base::Result<void>> formResult_;
  std::shared_ptr<MultipartForm> multipart_;
  std::optional<base::Result<void>> multipartResult_;
  // A request carries a handful of values: a short list searched in order
  // costs less than hashing their types' names.
  std::vector<std::pair<std::type_index, std::any>> values_;
};

}  // namespace tidewell::web
