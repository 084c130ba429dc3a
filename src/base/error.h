// Errors as values: an Error carries a message, an optional wrapped cause or a
// list of joined errors, and an identity so that sentinels survive wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::base {

class Error {
 public:
  // A plain error with a fixed message.
  explicit Error(std::string message);

  // A sentinel: an error compared by identity with Is(). Copies share the identity.
  static Error Sentinel(std::string message);

  // The full text: a wrapped error prints "prefix: cause", a joined error prints
  // its members' messages on separate lines.
  [[nodiscard]] const std::string& Message() const;

  // The wrapped cause, or nullptr when this error wraps nothing.
  [[nodiscard]] const Error* Cause() const;

  // The members of a joined error (empty otherwise).
  [[nodiscard]] const std::vector<Error>& Joined() const;

  // True when both name the same error object (copies of one error count as the same).
  [[nodiscard]] bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  friend Error Wrap(std::string_view prefix, Error cause);
  friend Error Detail(Error cause, std::string_view detail);
  friend Error Join(std::vector<Error> errors);

  std::shared_ptr<const Node> node_;
};

// "prefix: <cause message>", keeping the cause reachable for Is().
[[nodiscard]] Error Wrap(std::string_view prefix, Error cause);

// "<cause message>: detail", keeping the cause reachable for Is(): a sentinel
// that names the kind of failure, followed by what exactly failed.
[[nodiscard]] Error Detail(Error cause, std::string_view detail);

// The errors' messages on separate lines; Is() looks into every member.
[[nodiscard]] Error Join(std::vector<Error> errors);
[[nodiscard]] Error Join(Error first, Error second);

// True when err is target, or wraps or joins it at any depth.
[[nodiscard]] bool Is(const Error& err, const Error& target);

template <typename T>
using Result = std::expected<T, Error>;

// Turns an Error into the unexpected value of any Result.
[[nodiscard]] inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Wraps the error of a failed result; returns the unexpected value to return as is.
template <typename T>
[[nodiscard]] std::unexpected<Error> Fail(std::string_view prefix, const Result<T>& failed) {
  return std::unexpected<Error>(Wrap(prefix, failed.error()));
}

}  // namespace tidewell::base
