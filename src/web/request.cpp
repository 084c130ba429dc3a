/*
 * Keeps the state a request carries between middleware and handlers: route parameters, cookie
 * lookup and the body stream. Body readers are layered: SetBody installs a stream, LimitBody wraps
 * the current one, and Body hands out the outermost. A stream therefore has to be set before it is
 * limited.
 */
#include "web/request.h"

#include <algorithm>

#include "web/cookies.h"

namespace tidewell::web {

const base::Error ErrBodyTooLarge = base::Error::Sentinel("request body too large");
const base::Error ErrClientGone = base::Error::Sentinel("client closed the connection");

namespace {

class EmptyReader final : public base::Reader {
 public:
  base::Result<std::size_t> Read(std::span<char>) override { return 0; }
};

// Passes at most limit bytes through; one byte more is ErrBodyTooLarge.
class LimitedReader final : public base::Reader {
 public:
  LimitedReader(std::unique_ptr<base::Reader> inner, std::int64_t limit) : inner_(std::move(inner)), left_(limit) {}

  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return 0;
    // Ask for one byte beyond the limit so that an over-long body is noticed.
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), left_ + 1));
    auto n = inner_->Read(buffer.first(want));
    if (!n) return n;
    // The bytes of the failing read are already in buffer, but the caller gets the error instead
    // of a count. With 10 bytes left and a large buffer, 11 are asked for: getting 10 passes,
    // getting 11 fails.
    if (static_cast<std::int64_t>(*n) > left_) {
      left_ = 0;
      return base::Fail(ErrBodyTooLarge);
    }
    left_ -= static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  std::unique_ptr<base::Reader> inner_;
  std::int64_t left_;
};

}  // namespace

Request::Request() = default;
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

// The view points into params_, so a later SetParam can invalidate it. A missing name and an empty
// value look the same.
std::string_view Request::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

void Request::SetParam(std::string name, std::string value) {
  for (auto& [key, existing] : params_) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  params_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  std::vector<web::Cookie> found = ReadCookies(Header, name);
  if (found.empty()) return std::nullopt;
  return std::move(found.front().Value);
}

// Take the reference after LimitBody: one obtained earlier still reads the unwrapped stream.
base::Reader& Request::Body() {
  if (!body_) body_ = std::make_unique<EmptyReader>();
  return *body_;
}

void Request::SetBody(std::unique_ptr<base::Reader> body) { body_ = std::move(body); }

void Request::LimitBody(std::int64_t limit) {
  // A negative bodyLimit_ means no limit yet. After a limit of 50, a call with 100 returns here;
  // after 100, a call with 50 adds a second wrapper around the first.
  if (bodyLimit_ >= 0 && bodyLimit_ <= limit) return;
  bodyLimit_ = limit;
  body_ = std::make_unique<LimitedReader>(body_ ? std::move(body_) : std::make_unique<EmptyReader>(), limit);
}

}  // namespace tidewell::web
