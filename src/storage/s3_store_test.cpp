/*
 * Runs the S3 store against a real gateway and checks what ends up in the bucket and in the
 * staging directory. The fixture gives each test a key prefix of its own and a bare client, so a
 * test can plant or inspect objects without going through the store under test. Stores are built
 * on demand over one staging directory and one prefix, so two of them stand for two servers or for
 * a restart. Most tests stage a patterned file, commit it, read it back through a proxied
 * download, and then check that no multipart upload is still open. Without gateway settings the
 * tests are skipped.
 */
#include "storage/s3_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "storage/move_to_bucket.h"
#include "support/s3_gateway.h"
#include "support/temp_dir.h"

namespace tidewell::storage {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Against the gateway that TW_S3_ENV names (the s3_gateway fixture), each test below a prefix of its own.
class S3StoreTest : public ::testing::Test {
 protected:
  // The skip and the fatal assertions return from here before client_ is set, and GoogleTest then
  // doesn't run the test body, so the bodies can dereference client_ unchecked.
  void SetUp() override {
    const auto gateway = testing::S3GatewaySettings();
    if (!gateway) GTEST_SKIP() << "TW_S3_ENV is not set: no S3 gateway to test against";
    ASSERT_TRUE(gateway->contains("S3_ENDPOINT")) << "no S3_ENDPOINT in the TW_S3_ENV file";
    options_ = testing::S3GatewayOptions(*gateway);
    // Tests list uploads by this prefix and expect an empty list, so a prefix shared with another
    // run would make them see uploads that aren't theirs.
    prefix_ = testing::UniqueS3Prefix("store-test");
    auto client = s3::Client::New(options_);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    client_.emplace(std::move(*client));
  }

  // Each call makes fresh clients and a new store, but over the same staging directory and prefix.
  // The default is Proxy because downloaded() needs the bytes themselves; options replaces the
  // gateway settings, for instance with an endpoint that can't be reached.
  [[nodiscard]] S3Store store(S3Download download = S3Download::Proxy, std::size_t partSize = 5 * kMiB,
                              std::optional<s3::Options> options = std::nullopt) const {
    const s3::Options o = options.value_or(options_);
    auto client = s3::Client::New(o);
    auto presigner = s3::Client::New(o);
    EXPECT_TRUE(client && presigner);
    auto made = NewS3(std::move(*client), std::move(*presigner),
                      {.StagingDir = (dir_.Path() / "artifacts").string(),
                       .Prefix = prefix_,
                       .Download = download,
                       .PresignTTL = 60s,
                       .PartSize = partSize});
    EXPECT_TRUE(made.has_value()) << made.error().Message();
    return std::move(*made);
  }

  // A closed staging file of size bytes of a pattern that differs per seed.
  [[nodiscard]] std::string staged(const S3Store& s, std::size_t size, char seed = 'a') const {
    auto temp = s.CreateTemp("upload-*");
    EXPECT_TRUE(temp.has_value());
    std::string bytes(size, '\0');
    // The first byte is the seed itself, which the race test uses to tell whose bytes won. The
    // period of 23 doesn't divide a part: 5 MiB leaves a remainder of 7, so with seed 'a' the
    // second part starts with 'h', and swapped or repeated parts change the content.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 23);
    EXPECT_TRUE(base::WriteAll(temp->File.Get(), bytes, "write").has_value());
    // CommitTemp gets only the path, so all the bytes have to be in the file and the descriptor
    // closed before the path is handed out.
    EXPECT_TRUE(SyncAndClose(temp->File).has_value());
    return temp->Path;
  }

  // Works only on a Proxy store: a Redirect store answers with a URL, which fails the check here
  // and gives "". A failure also gives "" so that the calling test goes on to its own comparison.
  [[nodiscard]] std::string downloaded(const S3Store& s, std::string_view storagePath) const {
    auto content = s.OpenForDownload(storagePath, {});
    EXPECT_TRUE(content.has_value()) << content.error().Message();
    if (!content) return "";
    auto* remote = std::get_if<StreamedFile>(&*content);
    EXPECT_NE(remote, nullptr);
    if (remote == nullptr) return "";
    auto bytes = read(*remote, {0, remote->Size});
    EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
    return bytes.value_or("");
  }

  // The bytes of span, as a proxied download reads them.
  [[nodiscard]] static base::Result<std::string> read(const StreamedFile& file, ByteSpan span) {
    std::string bytes;
    // The bytes arrive in chunks of whatever size the client delivers; returning success from the
    // callback asks for the next one.
    auto got = file.Read(base::Context::Background(), span, [&](std::string_view chunk) -> base::Result<void> {
      bytes.append(chunk);
      return {};
    });
    if (!got) return base::Fail(got.error());
    return bytes;
  }

  // Asks the bucket directly, so the claim of an unfinished upload counts as an object too. An
  // error other than "not found" fails the test instead of passing for an absent object.
  [[nodiscard]] bool objectExists(std::string_view storagePath) const {
    auto head = client_->HeadObject(prefix_ + std::string(storagePath));
    EXPECT_TRUE(head || base::Is(head.error(), s3::ErrNotFound)) << head.error().Message();
    return head.has_value();
  }

  testing::TempDir dir_;
  s3::Options options_;
  // Optional because it can only be built in SetUp, once the gateway's settings are known.
  std::optional<s3::Client> client_;
  std::string prefix_;
};

TEST_F(S3StoreTest, CommitsSinglePutsAndMultipartUploadsAndRemovesTheStagingFile) {
  const S3Store s = store();
  // The sizes sit around the part size of 5 MiB: 1 byte and exactly one part go up as a single
  // PUT, while 11 MiB + 7 takes three parts of 5 MiB, 5 MiB and 1 MiB + 7 bytes.
  for (const std::size_t size : {std::size_t{1}, 5 * kMiB, 11 * kMiB + 7}) {
    SCOPED_TRACE(size);
    const std::string path = "acme/" + std::to_string(size) + "/app.bin";
    const std::string temp = staged(s, size);
    // Read before the commit, which deletes the staging file.
    auto want = base::ReadWholeFile(temp);
    ASSERT_TRUE(want.has_value());
    ASSERT_TRUE(s.CommitTemp(temp, path).has_value());
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(downloaded(s, path), *want);
  }
  // A completed upload is no longer listed, so an entry here would be one left open.
  auto uploads = client_->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value());
  EXPECT_TRUE(uploads->empty());
}

TEST_F(S3StoreTest, NeverReplacesAnObjectWhenCommitsRace) {
  // One store and two, as two servers sharing the bucket: nothing in the process keeps them apart.
  const S3Store shared = store();
  const S3Store other = store();
  // With parts of 5 MiB, 1000 bytes go up as one PUT and 6 MiB as two parts, so both ways of
  // guarding a key are raced: the conditional PUT of the object and the claim.
  const struct {
    std::string name;
    std::size_t size;
    const S3Store* second;
  } cases[] = {
      {"single put, one store", 1000, &shared},
      {"multipart, one store", 6 * kMiB, &shared},
      {"single put, two stores", 1000, &other},
      {"multipart, two stores", 6 * kMiB, &other},
  };
  // Rounds, so that the two commits overlap at different steps.
  for (int round = 0; round < 4; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", round " + std::to_string(round));
      // The round and the case's index make each key new, such as race/0/2/app.bin for the third
      // case of the first round. On a reused key both commits would lose to the earlier object.
      const std::string path = "race/" + std::to_string(round) + "/" + std::to_string(&c - cases) + "/app.bin";
      const std::string first = staged(shared, c.size, 'a');
      const std::string second = staged(*c.second, c.size, 'b');
      base::Result<void> results[2];
      // Each thread writes only its own element of results, and both are joined before either is
      // read, so no lock is needed.
      std::thread a([&] { results[0] = shared.CommitTemp(first, path); });
      std::thread b([&] { results[1] = c.second->CommitTemp(second, path); });
      a.join();
      b.join();
      // Exactly one commit may succeed. This has to be fatal, because the lines below take the
      // error of the loser.
      ASSERT_NE(results[0].has_value(), results[1].has_value());
      const base::Result<void>& lost = results[0] ? results[1] : results[0];
      EXPECT_EQ(lost.error().Message(), "artifact already exists at " + path);
      // The winner's seed is the first byte of its file, so this shows that the object holds the
      // bytes of the commit that reported success.
      EXPECT_EQ(downloaded(shared, path)[0], results[0] ? 'a' : 'b');
      // The loser's staging file stays for its caller.
      EXPECT_TRUE(std::filesystem::exists(results[0] ? second : first));
    }
  }
  // Covers winners and losers alike: neither may leave an upload open.
  auto uploads = client_->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value());
  EXPECT_TRUE(uploads->empty());
}

TEST_F(S3StoreTest, AFailedMultipartUploadIsAbortedAndLeavesNoObject) {
  // Parts below the gateway's 5 MiB least make the complete fail.
  const S3Store s = store(S3Download::Proxy, kMiB);
  // Three parts of 1 MiB each: S3 lets only the last part of an upload be under 5 MiB.
  const std::string temp = staged(s, 3 * kMiB);
  auto committed = s.CommitTemp(temp, "acme/1.0/app.bin");
  ASSERT_FALSE(committed.has_value());
  EXPECT_TRUE(committed.error().Message().starts_with("upload artifact: ")) << committed.error().Message();
  auto uploads = client_->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value());
  EXPECT_TRUE(uploads->empty());
  // The claim would show up here as an object, so this also proves that it was deleted and the key
  // is free for another try.
  EXPECT_FALSE(objectExists("acme/1.0/app.bin"));
  EXPECT_TRUE(std::filesystem::exists(temp));
}

// Sets up the three states a marker can point at: a claim with an open upload, a finished object,
// and a key with nothing there.
TEST_F(S3StoreTest, AStartUndoesTheMultipartUploadsAKilledProcessLeft) {
  const S3Store s = store();
  const std::string claimed = prefix_ + "acme/1.0/app.bin";
  const std::string finished = prefix_ + "acme/2.0/app.bin";
  const std::string nothing = prefix_ + "acme/3.0/app.bin";
  // An empty body together with this content type is what claimState takes for a claim; either one
  // alone would count as an object.
  ASSERT_TRUE(client_->PutObject(claimed, "", {.ContentType = std::string(kUnfinishedUploadType)}).has_value());
  ASSERT_TRUE(client_->CreateMultipartUpload(claimed).has_value());
  ASSERT_TRUE(client_->PutObject(finished, "the artifact").has_value());
  // The markers as the killed process left them.
  const std::string keys[] = {claimed, finished, nothing};
  // Writes claim-0, claim-1 and claim-2, each with the full key, prefix included, as its whole
  // content.
  for (const std::string& key : keys) (void)dir_.Write("artifacts/.tmp/claim-" + std::to_string(&key - keys), key);

  auto undone = s.FinishInterruptedCommits();
  ASSERT_TRUE(undone.has_value()) << undone.error().Message();
  // Only the key whose claim was deleted is reported. The third key is cleaned up as well, but
  // there was no claim to drop.
  EXPECT_EQ(*undone, std::vector<std::string>{claimed});
  EXPECT_FALSE(objectExists("acme/1.0/app.bin"));
  EXPECT_TRUE(objectExists("acme/2.0/app.bin")) << "a finished object stays";
  auto uploads = client_->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value());
  EXPECT_TRUE(uploads->empty());
  // All three markers are gone, whatever their key's state, so the next start has nothing to redo.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() / "artifacts/.tmp"));
}

TEST_F(S3StoreTest, DeletesInTwoStepsThatARestartCanFinish) {
  const S3Store s = store();
  for (const char* path : {"acme/1.0/app.bin", "acme/2.0/app.bin"}) ASSERT_TRUE(s.CommitTemp(staged(s, 10), path));

  // A missing object is an answer of false, not an error. The list compared below has no tag 3, so
  // no marker was written for it either.
  auto missing = s.SetAsideForDelete("acme/3.0/app.bin", "3");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(*missing);
  for (const auto& [path, tag] : {std::pair{"acme/1.0/app.bin", "1"}, std::pair{"acme/2.0/app.bin", "2"}}) {
    auto aside = s.SetAsideForDelete(path, tag);
    ASSERT_TRUE(aside.has_value()) << aside.error().Message();
    EXPECT_TRUE(*aside);
  }
  // A new store on the same directory sees what is pending, as a restart does.
  const S3Store restarted = store();
  auto pending = restarted.ListSetAside();
  ASSERT_TRUE(pending.has_value());
  const std::vector<SetAside> want = {{"1", "acme/1.0/app.bin"}, {"2", "acme/2.0/app.bin"}};
  EXPECT_EQ(*pending, want);
  // Setting aside only records the intent; the object can still be read under its key until
  // RemoveSetAside.
  EXPECT_TRUE(objectExists("acme/1.0/app.bin"));

  // Restoring drops just the marker, which is why the first object still exists below while the
  // second is gone.
  auto restored = restarted.RestoreSetAside(want[0]);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(*restored);
  ASSERT_TRUE(restarted.RemoveSetAside(want[1]).has_value());
  EXPECT_TRUE(objectExists("acme/1.0/app.bin"));
  EXPECT_FALSE(objectExists("acme/2.0/app.bin"));
  pending = restarted.ListSetAside();
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->empty());

  ASSERT_TRUE(s.Remove("acme/1.0/app.bin").has_value());
  EXPECT_FALSE(objectExists("acme/1.0/app.bin"));
  // The second Remove finds no object and still succeeds, so a delete can be repeated after an
  // interruption.
  EXPECT_TRUE(s.Remove("acme/1.0/app.bin").has_value());
}

TEST_F(S3StoreTest, DownloadsTellMissingObjectsFromAStorageOutOfReach) {
  const S3Store proxy = store(S3Download::Proxy);
  const S3Store redirect = store(S3Download::Redirect);
  ASSERT_TRUE(proxy.CommitTemp(staged(proxy, 10), "acme/1.0/app.bin"));

  auto url = redirect.OpenForDownload("acme/1.0/app.bin", {"attachment; filename=app.bin", "application/zip"});
  ASSERT_TRUE(url.has_value()) << url.error().Message();
  const auto* away = std::get_if<Redirect>(&*url);
  ASSERT_NE(away, nullptr);
  // The endpoint is followed directly by a slash, so the bucket is named in the path and not in
  // the host.
  EXPECT_TRUE(away->URL.starts_with(options_.Endpoint + "/")) << away->URL;
  // The asked content type travels as a query parameter of the URL, with its slash encoded as %2F.
  EXPECT_NE(away->URL.find("response-content-type=application%2Fzip"), std::string::npos) << away->URL;

  s3::Options unreachable = options_;
  // Nothing is expected to listen on port 1 of the loopback address, so connecting fails; the
  // timeout bounds the wait if it doesn't fail at once.
  unreachable.Endpoint = "http://127.0.0.1:1";
  unreachable.ConnectTimeout = 2s;
  // Both modes look the object up before answering, so a redirect too must report a missing object
  // or an outage itself instead of sending the client to a URL that fails.
  for (const S3Download mode : {S3Download::Proxy, S3Download::Redirect}) {
    SCOPED_TRACE(mode == S3Download::Proxy ? "proxy" : "redirect");
    auto missing = store(mode).OpenForDownload("acme/2.0/app.bin", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(base::Is(missing.error(), ErrNotExist)) << missing.error().Message();
    auto out = store(mode, 5 * kMiB, unreachable).OpenForDownload("acme/1.0/app.bin", {});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(base::Is(out.error(), ErrUnavailable)) << out.error().Message();
    // An outage that tested as ErrNotExist would make a caller treat an existing artifact as gone.
    EXPECT_FALSE(base::Is(out.error(), ErrNotExist));
  }
  EXPECT_FALSE(proxy.OpenForDownload("../x", {}).has_value());
}

TEST_F(S3StoreTest, AProxiedDownloadReadsEachSpanWithItsOwnRequest) {
  const S3Store s = store();
  const std::string bytes = "0123456789abcdefghij";
  const std::string temp = s.CreateTemp("upload-*")->Path;
  std::filesystem::resize_file(temp, 0);
  (void)dir_.Write("artifacts/.tmp/" + std::filesystem::path(temp).filename().string(), bytes);
  ASSERT_TRUE(s.CommitTemp(temp, "acme/1.0/app.bin").has_value());
  auto content = s.OpenForDownload("acme/1.0/app.bin", {});
  ASSERT_TRUE(content.has_value()) << content.error().Message();
  const auto& remote = std::get<StreamedFile>(*content);
  ASSERT_EQ(remote.Size, 20);
  // A span is an offset and a length: {5, 3} covers bytes 5 to 7 and {19, 1} the last of the 20.
  // The empty span has its own case because an HTTP range can't express zero bytes, and it must
  // not turn into a read of the whole object.
  const struct {
    std::string name;
    ByteSpan span;
    std::string want;
  } cases[] = {
      {"everything", {0, 20}, bytes},
      {"one range", {5, 3}, "567"},
      {"the last byte", {19, 1}, "j"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read(remote, c.span);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }

  // The reader is the answer's: it holds what it needs once the store is gone,
  // and an object deleted meanwhile fails the read instead of sending other bytes.
  std::optional<StreamedFile> kept;
  {
    const S3Store other = store();
    auto opened = other.OpenForDownload("acme/1.0/app.bin", {});
    ASSERT_TRUE(opened.has_value());
    // Moved out of the result so that the reader outlives both the result and the store, which are
    // destroyed at the closing brace.
    kept = std::get<StreamedFile>(std::move(*opened));
  }
  auto again = read(*kept, {2, 3});
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, "234");
  // Deleted through the bare client, so the reader gets no notice and only its next request can
  // find out.
  ASSERT_TRUE(client_->DeleteObject(prefix_ + "acme/1.0/app.bin").has_value());
  auto gone = read(*kept, {0, 20});
  ASSERT_FALSE(gone.has_value());
  // The read reports the client's own error kind, s3::ErrNotFound, unlike OpenForDownload, whose
  // missing object tests as ErrNotExist.
  EXPECT_TRUE(base::Is(gone.error(), s3::ErrNotFound)) << gone.error().Message();
}

TEST_F(S3StoreTest, MovesLocalArtifactsIntoTheBucketOnceAndChecksThem) {
  const S3Store bucket = store();
  // The local store opens the directory that the bucket store stages in, so the files under
  // artifacts/.tmp are shared by both.
  auto local = NewLocal((dir_.Path() / "artifacts").string());
  ASSERT_TRUE(local.has_value());
  const std::string bytes = "the artifact's bytes";
  const std::string sum = base::Sha256Hex(bytes);
  (void)dir_.Write("artifacts/acme/1.0/app.zip", bytes);
  (void)dir_.Write("artifacts/acme/2.0/app.zip", bytes);
  ASSERT_TRUE(client_->PutObject(prefix_ + "acme/2.0/app.zip", "other bytes").has_value());
  // What a copy killed in the middle of its multipart upload leaves.
  (void)dir_.Write("artifacts/acme/4.0/app.zip", bytes);
  ASSERT_TRUE(client_->PutObject(prefix_ + "acme/4.0/app.zip", "", {.ContentType = std::string(kUnfinishedUploadType)})
                  .has_value());

  auto moved = MoveToBucket(*local, bucket, "acme/1.0/app.zip", sum);
  ASSERT_TRUE(moved.has_value()) << moved.error().Message();
  EXPECT_EQ(*moved, MoveOutcome::Copied);
  EXPECT_EQ(downloaded(bucket, "acme/1.0/app.zip"), bytes);
  // The move copies: the local file stays, and the staging directory is left without staging files
  // or claim markers.
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "artifacts/acme/1.0/app.zip"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() / "artifacts/.tmp"));
  moved = MoveToBucket(*local, bucket, "acme/1.0/app.zip", sum);
  ASSERT_TRUE(moved.has_value()) << moved.error().Message();
  EXPECT_EQ(*moved, MoveOutcome::AlreadyThere);
  // A claim doesn't count as the artifact being there, so the outcome is Copied and the real bytes
  // replace the empty object.
  moved = MoveToBucket(*local, bucket, "acme/4.0/app.zip", sum);
  ASSERT_TRUE(moved.has_value()) << moved.error().Message();
  EXPECT_EQ(*moved, MoveOutcome::Copied);
  EXPECT_EQ(downloaded(bucket, "acme/4.0/app.zip"), bytes);

  // The first two fail because the object already at the key doesn't hash to the given sum, once
  // through its content and once through the sum passed in. The third has no object and no local
  // file to copy.
  const struct {
    std::string name;
    std::string path;
    std::string sum;
    std::string error;
  } failures[] = {
      {"another object there", "acme/2.0/app.zip", sum, "object differs from the release's checksum"},
      {"local file changed since its upload", "acme/1.0/app.zip", base::Sha256Hex("x"),
       "object differs from the release's checksum"},
      {"no local file", "acme/3.0/app.zip", sum, "read local artifact: open artifact: "},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto failed = MoveToBucket(*local, bucket, c.path, c.sum);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().Message().starts_with(c.error)) << failed.error().Message();
  }
  // The refused move left the foreign object as it was.
  EXPECT_EQ(downloaded(bucket, "acme/2.0/app.zip"), "other bytes");
}

}  // namespace
}  // namespace tidewell::storage
