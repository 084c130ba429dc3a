// Upload benchmark: streams a file through releases::Service::Upload into a
// temporary artifact root, against a plain loop on the same disk that reads the
// same file in 32 KiB chunks, hashes it (OpenSSL EVP) and writes and fsyncs a
// staging file. Prints the throughput of both, their ratio and the peak
// resident-memory growth of the uploads.
//
// Usage: upload_bench <input file> <work dir> <migrations dir> [rounds]
// The work dir must exist and be empty; bench/upload/run sets everything up.
//
//        upload_bench loop <input file> <output file>
// Runs the plain loop once and prints its MB/s alone, for bench/upload/e2e to
// set against uploads through the real server.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/context.h"
#include "base/reader.h"
#include "base/unique_fd.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db/store.h"
#include "releases/service.h"
#include "storage/local_store.h"

namespace {

using namespace tidewell;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 32 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "upload_bench: %s\n", message.c_str());
  std::exit(1);
}

base::UniqueFd openInput(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) die("open " + path);
  return fd;
}

class fdReader final : public base::Reader {
 public:
  explicit fdReader(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Fail("read failed");
    }
  }

 private:
  base::UniqueFd fd_;
};

// A kB figure from /proc/self/status ("VmHWM", "VmRSS").
long statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  die("no " + field + " in /proc/self/status");
}

// Starts a new peak at the current resident size.
void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// What an upload does, without the service: read, hash, write, fsync.
double plainLoop(const std::string& input, const std::string& stagingPath) {
  const auto start = Clock::now();
  const base::UniqueFd in = openInput(input);
  const base::UniqueFd out(::open(stagingPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.Valid()) die("create " + stagingPath);
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md || sha == nullptr || EVP_DigestInit_ex(md.get(), sha, nullptr) != 1) die("sha256 init");
  std::vector<char> buf(kChunk);
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0) die("read input");
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.Get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) die("write staging file");
      done += w;
    }
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  EVP_MD_free(sha);
  if (::fsync(out.Get()) != 0) die("fsync staging file");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::unlink(stagingPath.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "loop") {
    if (argc != 4) die("usage: upload_bench loop <input file> <output file>");
    std::error_code ec;
    const auto bytes = static_cast<double>(std::filesystem::file_size(argv[2], ec));
    if (ec) die(std::string("size of ") + argv[2] + ": " + ec.message());
    std::printf("%.1f\n", bytes / plainLoop(argv[2], argv[3]) / 1e6);
    return 0;
  }
  if (argc < 4) die("usage: upload_bench <input file> <work dir> <migrations dir> [rounds]");
  const std::string input = argv[1];
  const std::filesystem::path work = argv[2];
  const std::string migrations = argv[3];
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  const auto size = static_cast<double>(std::filesystem::file_size(input));
  const base::Context ctx = base::Context::Background();

  auto opened = db::Open(ctx, (work / "db.sqlite").string());
  if (!opened) die(opened.error().Message());
  if (auto migrated = db::Migrate(ctx, **opened, migrations); !migrated) die(migrated.error().Message());
  const db::Store store = db::NewStore(std::move(*opened));
  auto project = store.DB->ExecContext(ctx, "INSERT INTO projects (name, slug, description) VALUES ('B', 'bench', '')");
  if (!project) die(project.error().Message());
  auto artifacts = storage::NewLocal((work / "artifacts").string());
  if (!artifacts) die(artifacts.error().Message());
  const releases::Service service =
      releases::NewService(store, std::make_shared<storage::LocalStore>(std::move(*artifacts)));

  // Alternate the two so that neither gets a warmer page cache or a quieter disk.
  std::vector<double> plain, upload;
  long peakGrowthKiB = 0;
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(plainLoop(input, (work / "artifacts/.tmp/plain-loop").string()));

    releases::UploadParams params;
    params.ProjectID = project->LastInsertId;
    params.Version = "1.0." + std::to_string(round);
    params.OriginalFilename = "big.bin";
    params.Reader = std::make_unique<fdReader>(openInput(input));
    resetPeak();
    const long before = statusKiB("VmRSS");
    const auto start = Clock::now();
    auto got = service.Upload(ctx, std::move(params));
    upload.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    peakGrowthKiB = std::max(peakGrowthKiB, statusKiB("VmHWM") - before);
    if (!got) die(got.error().Message());
    if (got->Release.SizeBytes != static_cast<std::int64_t>(size)) die("stored size differs from the input");
    // Keep the disk from filling up over many rounds.
    std::filesystem::remove(work / "artifacts" / got->Release.StoragePath);
    std::printf("round %d: plain %.0f MB/s, upload %.0f MB/s\n", round + 1, size / plain.back() / 1e6,
                size / upload.back() / 1e6);
  }

  std::sort(plain.begin(), plain.end());
  std::sort(upload.begin(), upload.end());
  const double plainMBs = size / plain[plain.size() / 2] / 1e6;
  const double uploadMBs = size / upload[upload.size() / 2] / 1e6;
  std::printf("input            %.0f MiB, %d rounds (medians below)\n", size / 1048576.0, rounds);
  std::printf("plain loop       %.0f MB/s\n", plainMBs);
  std::printf("Upload           %.0f MB/s\n", uploadMBs);
  std::printf("ratio            %.3f (target >= 0.9)\n", uploadMBs / plainMBs);
  std::printf("peak RSS growth  %.2f MiB (target < 16 MiB)\n", static_cast<double>(peakGrowthKiB) / 1024.0);
  store.Close();
  return 0;
}
