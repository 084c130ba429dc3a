/*
 * Wrappers that run around the next handler and pass data along through the request. requestID
 * stores the id that requestLogger reads, and realIP replaces the RemoteAddr from which clientIP
 * takes the logged client. requestLogger catches nothing, so an exception that passes through it
 * skips its log line; recoverer has to sit inside it for a failed request to be logged.
 * stripSlashes must run before the routing that reads RoutePath.
 */
#include "http/middleware/global.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "apikeys/auth_state.h"
#include "auth/session_state.h"
#include "base/crypto.h"
#include "base/stack_trace.h"
#include "base/text.h"
#include "http/middleware/client_ip.h"
#include "http/server_error.h"

namespace tidewell::http {
namespace {

// "<host>/<10 random letters and digits>", fixed for the life of the process.
std::string requestIDPrefix() {
  // Zero-filled and read one byte short, so even a truncated host name stays terminated.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof host, "localhost");
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  base::CryptoRandom random;
  std::string suffix;
  while (suffix.size() < 10) {
    auto bytes = base::RandomBytes(random, 16);
    if (!bytes) break;
    for (unsigned char b : *bytes) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (b < 248 && suffix.size() < 10) suffix.push_back(kAlphabet[b % 62]);
    }
  }
  return std::string(host) + "/" + suffix;
}

bool isIPAddress(const std::string& text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

web::Handler requestID(web::Handler next) {
  // Both statics are shared by every handler wrapped here, so generated numbers do not repeat
  // within the process.
  static const std::string prefix = requestIDPrefix();
  static std::atomic<std::uint64_t> counter{0};
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    std::string id(r.Header.Get("X-Request-Id"));
    if (id.empty()) {
      char number[24];
      // Pads to six digits, as in "-000001", and grows beyond that; the sign, 20 digits at most
      // and the terminator fit in 24 bytes.
      std::snprintf(number, sizeof number, "-%06llu", static_cast<unsigned long long>(++counter));
      id = prefix + number;
    }
    r.SetValue(RequestID{std::move(id)});
    next(w, r);
  };
}

// The first non-empty header decides alone: if its value is not an address, later headers are not
// tried and RemoteAddr stays.
web::Handler realIP(web::Handler next) {
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    std::string ip;
    if (std::string_view trueClient = r.Header.Get("True-Client-IP"); !trueClient.empty()) {
      ip = trueClient;
    } else if (std::string_view realIP = r.Header.Get("X-Real-IP"); !realIP.empty()) {
      ip = realIP;
    } else if (std::string_view forwarded = r.Header.Get("X-Forwarded-For"); !forwarded.empty()) {
      ip = forwarded.substr(0, forwarded.find(','));
    }
    if (!ip.empty() && isIPAddress(ip)) r.RemoteAddr = std::move(ip);
    next(w, r);
  };
}

// Keeps a reference to logger, which must outlive the handlers built here.
web::Middleware requestLogger(const base::Logger& logger) {
  return [&logger](web::Handler next) -> web::Handler {
    return [&logger, next = std::move(next)](web::Response& w, web::Request& r) {
      const auto start = std::chrono::steady_clock::now();
      // Logged as received: routing may strip a trailing slash later.
      const std::string path = r.Path;
      next(w, r);
      // Read after next returns, so values that inner handlers put into the same request are
      // visible.
      const RequestID* id = r.Value<RequestID>();
      const std::string client = clientIP(r);
      std::vector<base::LogAttr> attrs = {{"request_id", id ? std::string_view(id->Value) : std::string_view()},
                                          {"method", r.Method},
                                          {"path", path},
                                          {"status", w.Status()},
                                          {"bytes", w.BodyBytes()},
                                          {"duration", std::chrono::steady_clock::now() - start},
                                          {"client", client}};
      // Who the guards let in, when they did: the ids only, never a key or its prefix.
      if (const auth::SessionState* session = auth::FromContext(r)) attrs.push_back({"user_id", session->User.ID});
      if (const auto* key = r.Value<apikeys::contextKey>()) attrs.push_back({"api_key_id", key->State.APIKey.ID});
      logger.Log(base::LogLevel::Info, "request completed", attrs);
    };
  };
}

web::Middleware recoverer(const base::Logger& logger) {
  return [&logger](web::Handler next) -> web::Handler {
    return [&logger, next = std::move(next)](web::Response& w, web::Request& r) {
      base::ThrowTraceScope trace;
      try {
        next(w, r);
      } catch (const web::AbortResponse&) {
        // Passed on untouched: an aborted response is neither reported nor turned into a 500 here.
        throw;
      } catch (...) {
        std::string what = "unknown exception";
        try {
          // Rethrown only to find its type; anything not derived from std::exception keeps
          // "unknown exception".
          throw;
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        const std::string report = "panic: " + what + "\n" + base::LastThrowTrace();
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
        logServerError(logger, r, "handler failed", base::Error(what));
        // A request asking for an upgrade, in any letter case, gets no 500, as its connection may
        // no longer carry HTTP.
        if (!base::EqualFold(r.Header.Get("Connection"), "upgrade")) w.WriteHeader(500);
      }
    };
  };
}

web::Handler stripSlashes(web::Handler next) {
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    // Removes one slash only, so "/a//" becomes "/a/"; the size check keeps the root "/" intact.
    if (r.RoutePath.size() > 1 && r.RoutePath.back() == '/') r.RoutePath.pop_back();
    next(w, r);
  };
}

}  // namespace tidewell::http
