// A small S3 client over libcurl: objects, multipart uploads and presigned
// GET URLs for one bucket, every request signed with Signature Version 4.
// Safe to use from several threads: each call has its own curl handle. A
// caller on a pausable stack (a handler fiber) gives its thread back while a
// request runs; the request then runs on a pool thread (base/offload.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reader.h"
#include "s3/sigv4.h"

namespace tidewell::s3 {

// What an answer's S3 error code or status says, wrapped by the failures
// that callers tell apart; the message adds the status, code and S3's text.
extern const base::Error ErrNotFound;            // 404: NoSuchKey, NoSuchBucket, NoSuchUpload
extern const base::Error ErrPreconditionFailed;  // 412: If-None-Match on an existing key
extern const base::Error ErrAccessDenied;        // 403: a wrong key or signature, an expired URL

struct Options {
  std::string Endpoint{};  // "http://127.0.0.1:7480" or "https://s3.example.org"
  std::string Region = "us-east-1";
  std::string Bucket{};
  // "/bucket/key" on the endpoint's host; otherwise "bucket.host/key".
  bool PathStyle = true;
  std::string AccessKeyID{};
  std::string Secret{};
  std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(5);
  // The whole request, body included; 0 means none (long transfers rely on the low-speed limit).
  std::chrono::milliseconds RequestTimeout = std::chrono::minutes(5);
  // A transfer slower than LowSpeedBytes per second for LowSpeedTime fails.
  long LowSpeedBytes = 1024;
  std::chrono::seconds LowSpeedTime = std::chrono::seconds(30);
  const base::Clock* Clock = nullptr;  // the system clock when null
};

// Inclusive byte range; without Last, to the end of the object.
struct ByteRange {
  std::uint64_t First = 0;
  std::optional<std::uint64_t> Last{};
};

struct ObjectInfo {
  long Status = 0;
  std::optional<std::uint64_t> ContentLength{};
  std::string ContentRange{};
  std::string ContentType{};
  std::string ETag{};  // with its quotes, as S3 sends it
  std::string LastModified{};
};

struct PutOptions {
  std::string ContentType{};
  // Sends If-None-Match: * so that an existing key is not replaced (ErrPreconditionFailed).
  bool IfNoneMatch = false;
};

struct CompletedPart {
  int PartNumber = 0;
  std::string ETag{};
};

struct MultipartUpload {
  std::string Key{};
  std::string UploadID{};
};

// Overrides of the answer's headers that a presigned URL signs in.
struct ResponseOverrides {
  std::string ContentDisposition{};
  std::string ContentType{};
};

// Receives the body of a successful GET in chunks; an error stops the transfer.
// It runs on a pool thread while a pausable caller waits (base/offload.h).
using BodySink = std::function<base::Result<void>(std::string_view chunk)>;

class Client {
 public:
  // Fails on an endpoint that is not an http or https URL with a host, or on a missing bucket or key.
  [[nodiscard]] static base::Result<Client> New(Options options);

  [[nodiscard]] base::Result<void> HeadBucket() const;
  [[nodiscard]] base::Result<ObjectInfo> PutObject(std::string_view key, std::string_view bytes,
                                                   const PutOptions& put = {}) const;
  // Streams size bytes from body; the payload is sent unsigned.
  [[nodiscard]] base::Result<ObjectInfo> PutObject(std::string_view key, base::Reader& body, std::uint64_t size,
                                                   const PutOptions& put = {}) const;
  // ctx ends the request early (ErrCanceled, ErrDeadlineExceeded, wrapped).
  [[nodiscard]] base::Result<ObjectInfo> HeadObject(std::string_view key,
                                                    const base::Context& ctx = base::Context::Background()) const;
  [[nodiscard]] base::Result<ObjectInfo> GetObject(std::string_view key, std::optional<ByteRange> range,
                                                   const BodySink& sink,
                                                   const base::Context& ctx = base::Context::Background()) const;
  [[nodiscard]] base::Result<void> DeleteObject(std::string_view key) const;

  [[nodiscard]] base::Result<std::string> CreateMultipartUpload(std::string_view key,
                                                                std::string_view contentType = {}) const;
  // The part's ETag. Every part but the last needs at least 5 MiB.
  [[nodiscard]] base::Result<std::string> UploadPart(std::string_view key, std::string_view uploadID, int partNumber,
                                                     std::string_view bytes) const;
  // The object's ETag (read with a HEAD when the answer leaves it empty, as Ceph RGW 16 does).
  [[nodiscard]] base::Result<std::string> CompleteMultipartUpload(std::string_view key, std::string_view uploadID,
                                                                  const std::vector<CompletedPart>& parts) const;
  [[nodiscard]] base::Result<void> AbortMultipartUpload(std::string_view key, std::string_view uploadID) const;
  // The first page (up to 1000) of unfinished uploads whose keys start with prefix.
  [[nodiscard]] base::Result<std::vector<MultipartUpload>> ListMultipartUploads(std::string_view prefix) const;

  // A GET URL for key valid for ttl (1 second to 7 days).
  [[nodiscard]] base::Result<std::string> PresignGet(std::string_view key, std::chrono::seconds ttl,
                                                     const ResponseOverrides& overrides = {}) const;

 private:
  struct Call;
  struct Answer;
  Client(Options options, std::string scheme, std::string host, std::string basePath);
  [[nodiscard]] base::Result<Answer> perform(Call& call) const;
  [[nodiscard]] base::Result<Answer> transfer(Call& call, std::stop_token stop) const;
  [[nodiscard]] std::string pathOf(std::string_view key) const;
  [[nodiscard]] base::Time now() const;

  Options options_;
  std::string scheme_;
  std::string host_;      // the Host header: "host[:port]", the bucket in front when virtual-hosted
  std::string basePath_;  // the endpoint's own path, without a trailing '/'
  Signer signer_;
};

}  // namespace tidewell::s3
