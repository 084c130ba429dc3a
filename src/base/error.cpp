/*
 * Builds errors as immutable nodes held by shared pointers, so copying an Error copies a pointer
 * and keeps its identity. Wrap, Detail and Join compose the message once and store the errors
 * beneath the new node. Is walks down those links and compares node pointers, not texts.
 */
#include "base/error.h"

namespace tidewell::base {

struct Error::Node {
  std::string message;
  std::vector<Error> causes;  // one for a wrap, several for a join
  // Tells a join of one member from a wrap, as both hold a single cause.
  bool joined = false;
};

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), {}, false})) {}

Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

const std::string& Error::Message() const { return node_->message; }

const Error* Error::Cause() const {
  if (node_->joined || node_->causes.empty()) return nullptr;
  return &node_->causes.front();
}

const std::vector<Error>& Error::Joined() const {
  // Returned by reference, so the empty list must outlive the call.
  static const std::vector<Error> none;
  return node_->joined ? node_->causes : none;
}

Error Wrap(std::string_view prefix, Error cause) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.Message().size());
  // The text is read before cause is moved, which leaves it without a node.
  message.append(prefix).append(": ").append(cause.Message());
  std::vector<Error> causes;
  causes.push_back(std::move(cause));
  return Error(std::make_shared<Error::Node>(Error::Node{std::move(message), std::move(causes), false}));
}

Error Detail(Error cause, std::string_view detail) {
  std::string message = cause.Message();
  message.append(": ").append(detail);
  std::vector<Error> causes;
  causes.push_back(std::move(cause));
  return Error(std::make_shared<Error::Node>(Error::Node{std::move(message), std::move(causes), false}));
}

Error Join(std::vector<Error> errors) {
  std::string message;
  for (const Error& e : errors) {
    if (!message.empty()) message.push_back('\n');
    message += e.Message();
  }
  return Error(std::make_shared<Error::Node>(Error::Node{std::move(message), std::move(errors), true}));
}

Error Join(Error first, Error second) {
  std::vector<Error> errors;
  errors.push_back(std::move(first));
  errors.push_back(std::move(second));
  return Join(std::move(errors));
}

bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  // A wrap has no joined members, so its cause alone decides the answer.
  if (const Error* cause = err.Cause()) return Is(*cause, target);
  for (const Error& member : err.Joined()) {
    if (Is(member, target)) return true;
  }
  return false;
}

}  // namespace tidewell::base
