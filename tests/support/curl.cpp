/*
 * Builds one curl command line, runs it through the shell and gathers status, head and body from
 * its output and from files in a scratch directory.
 */
#include "support/curl.h"

#include "base/text.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell::testing {

std::string CurlAnswer::Header(const std::string& name) const {
  const std::string lowered = base::AsciiLower(Head);
  // Lowercasing keeps offsets, so positions found in the copy are valid in Head. The leading
  // newline keeps "Type" from matching inside "Content-Type:".
  const std::string want = "\n" + base::AsciiLower(name) + ":";
  std::string value;
  for (std::size_t pos = lowered.find(want); pos != std::string::npos; pos = lowered.find(want, pos)) {
    pos += want.size();
    const std::size_t end = Head.find('\r', pos);
    value = std::string(base::TrimSpace(std::string_view(Head).substr(pos, end - pos)));
  }
  return value;
}

CurlAnswer Curl(const CurlRequest& request) {
  const TempDir scratch;
  const std::filesystem::path head = scratch.Path() / "head";
  const std::filesystem::path body = request.BodyFile.empty() ? scratch.Path() / "body" : request.BodyFile;
  std::string out;
  const int status = RunShell(
      "curl -sS --max-time " + std::to_string(request.MaxSeconds) +
          (request.BearerKey.empty() ? std::string() : " -H 'Authorization: Bearer " + request.BearerKey + "'") +
          " -D '" + head.string() + "' -o '" + body.string() + "' -w '%{http_code}' " + request.Args + " '" +
          request.URL + "'",
      &out);
  // An HTTP error such as 404 does not come here, as curl still exits with 0.
  if (status != 0) return {0, "", out};
  return {std::stoi(out), std::filesystem::exists(head) ? ReadFile(head) : "",
          request.BodyFile.empty() && std::filesystem::exists(body) ? ReadFile(body) : ""};
}

}  // namespace tidewell::testing
