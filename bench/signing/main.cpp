// Raw Ed25519 signing benchmark: signs a file with signing::SignFile (two read
// passes, fixed buffers) and sets its time against one BLAKE2b-512 and one
// SHA-512 pass over the same file. Prints MB/s of each and the peak resident
// memory growth of the signing; then one read feeding both digests and the
// signer's first pass, as an upload would, and the signer's second pass alone;
// then checks the signature with OpenSSL over a mapping of the file.
//
// Usage: signing_bench <input file>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/unique_fd.h"
#include "signing/digest.h"
#include "signing/ed25519.h"
#include "signing/key.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tidewell;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "signing_bench: %s\n", message.c_str());
  std::exit(1);
}

long statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  die("no " + field + " in /proc/self/status");
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds to read the file once in 64 KiB chunks, each given to sink.
double readPass(const std::string& path, const std::function<void(std::string_view)>& sink) {
  const auto start = Clock::now();
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) die("open " + path);
  std::vector<char> buf(1 << 16);
  for (ssize_t n; (n = ::read(fd.Get(), buf.data(), buf.size())) > 0;) sink({buf.data(), std::size_t(n)});
  return seconds(start);
}

double hashPass(const std::string& path, signing::DigestKind kind) {
  signing::Digest digest(kind);
  const double took = readPass(path, [&](std::string_view chunk) { digest.Update(chunk); });
  (void)digest.Finish();
  return took;
}

class FdReader final : public base::Reader {
 public:
  explicit FdReader(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n < 0) return base::Fail("read failed");
    return static_cast<std::size_t>(n);
  }

 private:
  base::UniqueFd fd_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: signing_bench <input file>");
  const std::string path = argv[1];
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) die("stat " + path);
  const double mb = static_cast<double>(st.st_size) / 1e6;

  base::CryptoRandom random;
  auto key = signing::GenerateKey(random);
  if (!key) die(key.error().Message());

  const double blake = hashPass(path, signing::DigestKind::Blake2b512);
  const double sha = hashPass(path, signing::DigestKind::Sha512);

  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKiB("VmRSS");
  const auto start = Clock::now();
  auto signature = signing::SignFile(key->SeedBytes(), path);
  const double sign = seconds(start);
  const long growth = statusKiB("VmHWM") - before;
  if (!signature) die(signature.error().Message());

  // What an upload can do: both digests and the signer's first pass in its one
  // read, then the signer's second pass alone.
  signing::Digest blakeDigest(signing::DigestKind::Blake2b512), shaDigest(signing::DigestKind::Sha512);
  signing::StreamSigner signer(key->SeedBytes());
  const double combined = readPass(path, [&](std::string_view chunk) {
    blakeDigest.Update(chunk);
    shaDigest.Update(chunk);
    signer.Update(chunk);
  });
  const auto finishStart = Clock::now();
  auto finished = signer.Finish([&]() -> base::Result<std::unique_ptr<base::Reader>> {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return base::Fail("open " + path);
    return std::make_unique<FdReader>(std::move(fd));
  });
  const double finish = seconds(finishStart);
  if (!finished || *finished != *signature) die("the two signers disagree");

  std::printf("file             %.0f MB\n", mb);
  std::printf("BLAKE2b-512 pass %.0f MB/s\n", mb / blake);
  std::printf("SHA-512 pass     %.0f MB/s\n", mb / sha);
  std::printf("raw Ed25519 sign %.2f s, %.0f MB/s of file (two SHA-512 passes)\n", sign, mb / sign);
  std::printf("peak RSS growth  %.2f MiB\n", static_cast<double>(growth) / 1024.0);
  std::printf("one pass, BLAKE2b-512 + SHA-512 + signer first pass: %.0f MB/s\n", mb / combined);
  std::printf("signer second pass alone: %.2f s, %.0f MB/s\n", finish, mb / finish);

  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  void* mapped = ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
  if (mapped == MAP_FAILED) die("mmap " + path);
  const bool ok = signing::VerifyMessage(key->Public().key, {static_cast<const char*>(mapped), std::size_t(st.st_size)},
                                         *signature);
  ::munmap(mapped, st.st_size);
  std::printf("openssl verify   %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
