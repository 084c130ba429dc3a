/*
 * Sends signed S3 requests through libcurl and turns the answers into values or errors. A public
 * operation fills a Call and hands it to perform, which has transfer run where blocking is
 * allowed; transfer signs, sends and sorts the answer by status. The curl callbacks share one
 * Transfer on transfer's stack, through which a failing sink or reader reports its own error.
 * PresignGet signs without sending anything. A Client must come from New, which checks the options
 * that the later code relies on and initialises curl.
 */
#include "s3/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/crypto.h"
#include "base/markup_escape.h"
#include "base/offload.h"
#include "base/url.h"
#include "s3/xml.h"

namespace tidewell::s3 {

// transfer picks these by HTTP status alone (404, 412, 403) and adds the answer's Code and Message
// as detail, so a missing key, bucket or multipart upload all test as ErrNotFound.
const base::Error ErrNotFound = base::Error::Sentinel("not found");
const base::Error ErrPreconditionFailed = base::Error::Sentinel("precondition failed");
const base::Error ErrAccessDenied = base::Error::Sentinel("access denied");

namespace {

// An error answer's body is kept for its Code and Message; a larger one is cut.
constexpr std::size_t kMaxAnswerBody = 8 << 20;

void initCurl() {
  // Global initialisation must happen once, before any handle is used. When the lambda throws,
  // call_once leaves the flag unset, so the next New tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a view into text, so the result lives no longer than its argument. On header lines it
// also takes off the CR LF that curl leaves at the end.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

// One request as an operation describes it. The views and pointers are borrowed from the operation
// and its caller; that holds because perform returns only once the transfer is over.
struct Client::Call {
  std::string_view Step;  // "s3 put object"
  std::string Method;
  // Stays unencoded here, since transfer percent-encodes it for the URL; an encoded key would be
  // encoded twice.
  std::string Path;  // decoded
  Params Query{};
  Params Headers{};  // signed and sent beside host and the x-amz-* ones
  // Separate from Bytes because a body may be present and empty: CreateMultipartUpload sets it
  // without Bytes and so announces a length of 0.
  bool HasBody = false;
  std::string_view Bytes{};
  // Bytes go unsigned, as a streamed Body always does: the gateway then need
  // not hash a large payload a second time to check it.
  bool UnsignedBytes = false;
  base::Reader* Body = nullptr;  // streamed instead of Bytes when set
  // Announced as the content length, so it must be the exact number of bytes that Body will give.
  std::uint64_t BodySize = 0;
  const BodySink* Sink = nullptr;      // takes a successful answer's body
  const base::Context* Ctx = nullptr;  // ends the request early; none when null
};

struct Client::Answer {
  long Status = 0;
  Params Headers{};  // names lower-cased
  // Stays empty for a HEAD and for a successful answer whose bytes went to a Sink.
  std::string Body{};
};

namespace {

// The state the curl callbacks share during one transfer.
struct Transfer {
  // Lets onBody ask for the status while the transfer is still running.
  CURL* Handle = nullptr;
  const BodySink* Sink = nullptr;
  std::string* Body = nullptr;
  Params* Headers = nullptr;
  std::optional<base::Error> Failure{};  // from the sink or the body's reader
  std::string_view Bytes{};
  base::Reader* Reader = nullptr;
  // A default token never asks to stop.
  std::stop_token Stop{};
};

// Gets one header line at a time, without a terminating NUL. Only the first colon splits, so "X-A:
// b:c" is kept as "x-a" and "b:c"; the blank line that ends the headers has no colon and is passed
// over.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.Headers->clear();  // a new answer (after 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.Headers->emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  // The status line has arrived before any body byte, so the status is already known here. It
  // keeps an error document out of the sink, which would otherwise take it for object content.
  long status = 0;
  curl_easy_getinfo(t.Handle, CURLINFO_RESPONSE_CODE, &status);
  if (t.Sink != nullptr && status >= 200 && status < 300) {
    if (auto sunk = (*t.Sink)(chunk); !sunk) {
      t.Failure = sunk.error();
      return 0;  // aborts the transfer
    }
    return chunk.size();
  }
  // With 10 bytes left below the limit, a 16384-byte chunk adds 10 and later ones add nothing. The
  // whole chunk is still reported as taken, since a smaller count would make curl abort and the
  // HTTP status would be lost behind a write error.
  if (t.Body->size() < kMaxAnswerBody) t.Body->append(chunk.substr(0, kMaxAnswerBody - t.Body->size()));
  return chunk.size();
}

// Fills curl's buffer with the next piece of the body; 0 tells curl that the body has ended. Bytes
// shrinks from the front as it is sent, and neither source can be rewound.
std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  if (t.Reader == nullptr) {
    const std::size_t n = std::min(room, t.Bytes.size());
    std::copy_n(t.Bytes.data(), n, buffer);
    t.Bytes.remove_prefix(n);
    return n;
  }
  auto n = t.Reader->Read(std::span<char>(buffer, room));
  if (!n) {
    t.Failure = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// Called by curl at least once a second: a caller that gave up ends the transfer.
int onProgress(void* user, curl_off_t /*dlTotal*/, curl_off_t /*dlNow*/, curl_off_t /*ulTotal*/, curl_off_t /*ulNow*/) {
  const auto& t = *static_cast<const Transfer*>(user);
  return t.Stop.stop_requested() ? 1 : 0;
}

// Compares exactly, so name must be given in lower case, as onHeader stores names. The first match
// wins, and an absent header looks the same as an empty one.
std::string headerOf(const Params& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

// The whole text must be a decimal number that fits 64 bits: "120" gives 120, while "", "-1",
// "12a" and an overflowing value give nullopt.
std::optional<std::uint64_t> parseLength(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace

base::Result<Client> Client::New(Options options) {
  auto url = base::ParseURL(options.Endpoint);
  if (!url) return base::Fail("s3 client: endpoint", url);
  if (url->Scheme != "http" && url->Scheme != "https") {
    return base::Fail("s3 client: endpoint " + options.Endpoint + ": not an http or https URL");
  }
  if (url->Host.empty()) return base::Fail("s3 client: endpoint " + options.Endpoint + ": no host");
  if (!url->RawQuery.empty() || !url->Fragment.empty()) {
    return base::Fail("s3 client: endpoint " + options.Endpoint + ": has a query or fragment");
  }
  if (options.Bucket.empty()) return base::Fail("s3 client: no bucket");
  // transfer's scrub also depends on a non-empty secret: searching for an empty string would match
  // at the same place again and again.
  if (options.AccessKeyID.empty() || options.Secret.empty()) return base::Fail("s3 client: no access key");
  initCurl();
  // Path style keeps the endpoint's host and pathOf adds the bucket to the path; otherwise the
  // bucket becomes the first label of the host.
  std::string host = options.PathStyle ? url->Host : options.Bucket + "." + url->Host;
  // Trailing slashes go because pathOf puts its own in front of what follows: "/s3/" becomes
  // "/s3", and "/" becomes "".
  std::string basePath = url->Path;
  while (basePath.ends_with('/')) basePath.pop_back();
  return Client(std::move(options), url->Scheme, std::move(host), std::move(basePath));
}

// The signer is built from options_, as the parameter has been moved from by then; options_ must
// therefore be declared before signer_ in the class.
Client::Client(Options options, std::string scheme, std::string host, std::string basePath)
    : options_(std::move(options)),
      scheme_(std::move(scheme)),
      host_(std::move(host)),
      basePath_(std::move(basePath)),
      signer_(Credentials{options_.AccessKeyID, options_.Secret}, options_.Region) {}

// With base path "/s3", bucket "b" and key "x/y", path style gives "/s3/b/x/y" and the other style
// "/s3/x/y". An empty key gives the bucket's own path, ending in a slash.
std::string Client::pathOf(std::string_view key) const {
  std::string path = basePath_;
  if (options_.PathStyle) path += "/" + options_.Bucket;
  return path + "/" + std::string(key);
}

base::Time Client::now() const { return options_.Clock != nullptr ? options_.Clock->Now() : base::SystemClock().Now(); }

// On a pool thread when the caller can pause, so that a loop thread never
// sleeps in curl; the call's sink and reader run there too.
base::Result<Client::Answer> Client::perform(Call& call) const {
  // Filled by the lambda through a reference to this frame, so Offload must have finished running
  // it before it returns; the value is then taken without a check.
  std::optional<base::Result<Answer>> result;
  base::Offload(call.Ctx != nullptr ? *call.Ctx : base::Context::Background(),
                [&](std::stop_token stop) { result.emplace(transfer(call, std::move(stop))); });
  return std::move(*result);
}

// Makes one blocking attempt on a handle of its own. Nothing is retried, as a streamed Body is
// used up by the first try.
base::Result<Client::Answer> Client::transfer(Call& call, std::stop_token stop) const {
  // Whatever S3 or curl says goes into an error text; the secret never does.
  const auto scrub = [this](std::string text) {
    for (auto at = text.find(options_.Secret); at != std::string::npos; at = text.find(options_.Secret, at)) {
      text.replace(at, options_.Secret.size(), "[secret]");
    }
    return text;
  };
  const auto fail = [&](base::Error err) { return base::Fail(base::Wrap(call.Step, std::move(err))); };

  Request request{call.Method, call.Path, call.Query, call.Headers, {}};
  request.Headers.emplace_back("host", host_);
  // Hashing a streamed body would mean reading it before sending, and it can be read only once.
  if (call.Body != nullptr || call.UnsignedBytes) {
    request.PayloadHash = kUnsignedPayload;
  } else {
    request.PayloadHash = call.Bytes.empty() ? std::string(kEmptyPayloadHash) : base::Sha256Hex(call.Bytes);
  }
  const std::string authorization = signer_.Authorize(request, now());
  // The gateway recomputes the signature from the request it receives, so path and query must
  // arrive in the encoding that was signed. A change to the encoding here has to match the signer.
  std::string url = scheme_ + "://" + host_ + URIEncode(call.Path, true);
  if (!call.Query.empty()) url += "?" + CanonicalQuery(call.Query);

  HeaderList headers;
  const auto add = [&headers](const std::string& line) {
    // On failure curl returns null and leaves the old list as it was, still owned by headers, so
    // the throw leaks nothing.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)headers.release();
    // Appending to a non-empty list returns the same head. Without the release before it, reset
    // would free the very list it has just been given.
    headers.reset(next);
  };
  // Runs after Authorize and over the same request, so the headers sent are the ones signed.
  // Authorization follows separately, being the result of the signing.
  for (const auto& [name, value] : request.Headers) add(name + ": " + value);
  add("Authorization: " + authorization);
  add("Expect:");  // no 100-continue round trip before a body

  Easy easy(curl_easy_init());
  if (!easy) return fail(base::Error("curl: cannot create a handle"));
  CURL* h = easy.get();
  Answer answer;
  Transfer transfer{.Handle = h,
                    .Sink = call.Sink,
                    .Body = &answer.Body,
                    .Headers = &answer.Headers,
                    .Bytes = call.Bytes,
                    .Reader = call.Body,
                    .Stop = std::move(stop)};
  // Starts empty so that, after a failure, an untouched buffer can be told from a message and
  // curl's general text for the code used instead.
  char curlError[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);    // timeouts without SIGALRM, so threads are safe
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // "./" in a key stays as signed
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
  // curl_easy_setopt is variadic and reads these values as long, hence the casts. A count of 0
  // selects curl's default connect timeout here, and no limit at all for the whole request below.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.ConnectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.RequestTimeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.LowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.LowSpeedTime.count()));
  // curl keeps this pointer and does not copy the list. headers is declared before easy, so it is
  // freed after the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress is off by default, and onProgress would then never run and a stop request go
  // unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (call.Method == "HEAD") {
    // Setting only the method name to HEAD would leave curl waiting for the body that
    // Content-Length speaks of.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (call.HasBody) {
    // Upload mode sends a PUT by itself; a POST goes the same way and only has its method name
    // replaced below.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    const auto size = call.Body != nullptr ? call.BodySize : call.Bytes.size();
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (call.Method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.Method.c_str());
  } else if (call.Method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.Method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // Must come before the look at code: a sink's failure shows there as a mere write error, and a
  // reader's as the same abort code that a stop request gives.
  if (transfer.Failure) return fail(*transfer.Failure);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    const base::Context* ctx = call.Ctx;
    // The context tells why it ended, such as a deadline; without a context, or with one that
    // reports no error, the result is ErrCanceled.
    auto done = ctx != nullptr ? ctx->Err() : base::Result<void>{};
    return fail(done ? base::ErrCanceled : done.error());
  }
  if (code != CURLE_OK) {
    const std::string detail = curlError[0] != '\0' ? curlError : curl_easy_strerror(code);
    return fail(base::Error(scrub("curl: " + detail)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.Status);

  // S3 may answer 200 and still fail (CompleteMultipartUpload): the body is an <Error>.
  const bool errorBody = answer.Body.find("<Error>") != std::string::npos;
  // Bytes given to a sink never reach answer.Body, so a downloaded object that happens to contain
  // "<Error>" does not count as a failure.
  if (answer.Status >= 200 && answer.Status < 300 && !errorBody) return answer;
  // A 200 with an error body and Code InternalError reads "HTTP 200 InternalError: ..." and ends
  // in the default branch. A failed HEAD has no body, so its text is just the status.
  std::string text = "HTTP " + std::to_string(answer.Status);
  if (const auto s3Code = XMLText(answer.Body, "Code")) text += " " + *s3Code;
  if (const auto message = XMLText(answer.Body, "Message"); message && !message->empty()) text += ": " + *message;
  text = scrub(std::move(text));
  switch (answer.Status) {
    case 403:
      return fail(base::Detail(ErrAccessDenied, text));
    case 404:
      return fail(base::Detail(ErrNotFound, text));
    case 412:
      return fail(base::Detail(ErrPreconditionFailed, text));
    // Redirects land here too: curl does not follow them unless told to, and the signature covers
    // the host it was made for.
    default:
      return fail(base::Error(text));
  }
}

namespace {

ObjectInfo infoOf(long status, const Params& headers) {
  // ContentLength is nullopt when the header is missing or malformed, which callers must tell
  // apart from a length of 0.
  return {.Status = status,
          .ContentLength = parseLength(headerOf(headers, "content-length")),
          .ContentRange = headerOf(headers, "content-range"),
          .ContentType = headerOf(headers, "content-type"),
          .ETag = headerOf(headers, "etag"),
          .LastModified = headerOf(headers, "last-modified")};
}

Params putHeaders(const PutOptions& put) {
  Params headers;
  // An empty type must be left out: curl drops a header line with nothing after the colon, so the
  // header would be signed but not sent.
  if (!put.ContentType.empty()) headers.emplace_back("content-type", put.ContentType);
  // Stores the object only if the key is still free; a taken key answers 412, which becomes
  // ErrPreconditionFailed.
  if (put.IfNoneMatch) headers.emplace_back("if-none-match", "*");
  return headers;
}

}  // namespace

base::Result<void> Client::HeadBucket() const {
  Call call{.Step = "s3 head bucket", .Method = "HEAD", .Path = pathOf("")};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return {};
}

// The bytes are hashed into the signature before sending, so they are read twice and must not
// change during the call.
base::Result<ObjectInfo> Client::PutObject(std::string_view key, std::string_view bytes, const PutOptions& put) const {
  Call call{.Step = "s3 put object",
            .Method = "PUT",
            .Path = pathOf(key),
            .Headers = putHeaders(put),
            .HasBody = true,
            .Bytes = bytes};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return infoOf(answer->Status, answer->Headers);
}

// Reads body once from its current position, with the payload left out of the signature. After a
// failure part of it may be consumed, so another try needs a fresh reader.
base::Result<ObjectInfo> Client::PutObject(std::string_view key, base::Reader& body, std::uint64_t size,
                                           const PutOptions& put) const {
  Call call{.Step = "s3 put object",
            .Method = "PUT",
            .Path = pathOf(key),
            .Headers = putHeaders(put),
            .HasBody = true,
            .Body = &body,
            .BodySize = size};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return infoOf(answer->Status, answer->Headers);
}

base::Result<ObjectInfo> Client::HeadObject(std::string_view key, const base::Context& ctx) const {
  Call call{.Step = "s3 head object", .Method = "HEAD", .Path = pathOf(key), .Ctx = &ctx};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return infoOf(answer->Status, answer->Headers);
}

// The sink sees only the body of a 2xx answer, but an error can still come after it has taken some
// chunks; the caller must then discard what it has.
base::Result<ObjectInfo> Client::GetObject(std::string_view key, std::optional<ByteRange> range, const BodySink& sink,
                                           const base::Context& ctx) const {
  Call call{.Step = "s3 get object", .Method = "GET", .Path = pathOf(key), .Sink = &sink, .Ctx = &ctx};
  if (range) {
    // Both ends are inclusive: First 0 and Last 99 ask for "bytes=0-99", which is 100 bytes, and
    // First 100 without Last asks for "bytes=100-", the rest.
    std::string value = "bytes=" + std::to_string(range->First) + "-";
    if (range->Last) value += std::to_string(*range->Last);
    call.Headers.emplace_back("range", value);
  }
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return infoOf(answer->Status, answer->Headers);
}

// S3 also answers with success when the key does not exist, so success does not prove that there
// was an object.
base::Result<void> Client::DeleteObject(std::string_view key) const {
  Call call{.Step = "s3 delete object", .Method = "DELETE", .Path = pathOf(key)};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return {};
}

base::Result<std::string> Client::CreateMultipartUpload(std::string_view key, std::string_view contentType) const {
  Call call{.Step = "s3 create multipart upload",
            .Method = "POST",
            .Path = pathOf(key),
            .Query = {{"uploads", ""}},
            .HasBody = true};
  if (!contentType.empty()) call.Headers.emplace_back("content-type", std::string(contentType));
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  auto id = XMLText(answer->Body, "UploadId");
  // Without the id the upload could be neither continued nor aborted, so a successful status alone
  // is not enough.
  if (!id || id->empty()) return base::Fail("s3 create multipart upload: no UploadId in the answer");
  return *id;
}

base::Result<std::string> Client::UploadPart(std::string_view key, std::string_view uploadID, int partNumber,
                                             std::string_view bytes) const {
  Call call{.Step = "s3 upload part",
            .Method = "PUT",
            .Path = pathOf(key),
            .Query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", std::string(uploadID)}},
            .HasBody = true,
            .Bytes = bytes,
            .UnsignedBytes = true};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  // Returned as the gateway sent it, quotes included; the caller must hand it unchanged to
  // CompleteMultipartUpload with the same part number.
  std::string etag = headerOf(answer->Headers, "etag");
  if (etag.empty()) return base::Fail("s3 upload part: no ETag in the answer");
  return etag;
}

base::Result<std::string> Client::CompleteMultipartUpload(std::string_view key, std::string_view uploadID,
                                                          const std::vector<CompletedPart>& parts) const {
  std::string body = "<CompleteMultipartUpload>";
  // Parts are listed in the order given, and S3 wants ascending part numbers, so the caller has to
  // sort them.
  for (const auto& part : parts) {
    body += "<Part><PartNumber>" + std::to_string(part.PartNumber) + "</PartNumber><ETag>" +
            base::EscapeMarkup(part.ETag) + "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  // Bytes is only a view of body, which must stay unchanged until perform returns.
  Call call{.Step = "s3 complete multipart upload",
            .Method = "POST",
            .Path = pathOf(key),
            .Query = {{"uploadId", std::string(uploadID)}},
            .Headers = {{"content-type", "application/xml"}},
            .HasBody = true,
            .Bytes = body};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  auto etag = XMLText(answer->Body, "ETag");
  if (!etag) return base::Fail("s3 complete multipart upload: no ETag in the answer");
  if (!etag->empty()) return *etag;
  // Ceph RGW 16 answers <ETag></ETag>; the object's own ETag is the same value.
  auto head = HeadObject(key);
  // The parts are already joined at this point, so an error from here does not mean that the
  // object is missing.
  if (!head) return base::Fail("s3 complete multipart upload", head);
  return head->ETag;
}

// An upload that the gateway no longer knows can come back as ErrNotFound, which a caller cleaning
// up may want to accept.
base::Result<void> Client::AbortMultipartUpload(std::string_view key, std::string_view uploadID) const {
  Call call{.Step = "s3 abort multipart upload",
            .Method = "DELETE",
            .Path = pathOf(key),
            .Query = {{"uploadId", std::string(uploadID)}}};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  return {};
}

base::Result<std::vector<MultipartUpload>> Client::ListMultipartUploads(std::string_view prefix) const {
  Call call{.Step = "s3 list multipart uploads",
            .Method = "GET",
            .Path = pathOf(""),
            .Query = {{"uploads", ""}, {"prefix", std::string(prefix)}}};
  auto answer = perform(call);
  if (!answer) return base::Fail(answer.error());
  std::vector<MultipartUpload> uploads;
  for (const auto element : XMLElements(answer->Body, "Upload")) {
    // An element lacking its Key or UploadId still gives an entry, with that field empty.
    uploads.push_back({XMLText(element, "Key").value_or(""), XMLText(element, "UploadId").value_or("")});
  }
  return uploads;
}

base::Result<std::string> Client::PresignGet(std::string_view key, std::chrono::seconds ttl,
                                             const ResponseOverrides& overrides) const {
  // Both bounds are allowed: 604800 seconds passes and 604801 is refused, seven days being the
  // longest life that Signature Version 4 permits.
  if (ttl < std::chrono::seconds(1) || ttl > std::chrono::days(7)) {
    return base::Fail("s3 presign get: the lifetime must be from 1 second to 7 days");
  }
  // Host is the only header signed, so whoever holds the URL can fetch it without adding others.
  // The overrides go into the query before signing and cannot be altered afterwards.
  Request request{"GET", pathOf(key), {}, {{"host", host_}}, {}};
  if (!overrides.ContentDisposition.empty()) {
    request.Query.emplace_back("response-content-disposition", overrides.ContentDisposition);
  }
  if (!overrides.ContentType.empty()) request.Query.emplace_back("response-content-type", overrides.ContentType);
  return scheme_ + "://" + host_ + URIEncode(request.Path, true) + "?" + signer_.PresignQuery(request, now(), ttl);
}

}  // namespace tidewell::s3
