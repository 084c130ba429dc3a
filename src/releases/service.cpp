/*
 * Stores uploads and deletes releases, keeping files and database rows in step although the two
 * cannot change together. Upload stages the bytes, hashes and optionally signs them, commits the
 * file to its storage path and then inserts the row. Delete sets the file aside, deletes the row
 * and then removes the file. FinishInterruptedDeletes settles what a stopped delete left aside,
 * and MoveAsideOrphans moves away files that no row names. Upload and the orphan check share the
 * committing set, which marks paths whose row may still be coming; it lives in memory, so it
 * covers this process alone.
 */
#include "releases/service.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "audit/events.h"
#include "base/codec.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "db/errors.h"
#include "releases/content_type.h"
#include "releases/naming.h"
#include "signing/minisign.h"

namespace tidewell::releases {

const base::Error ErrEmptyArtifact = base::Error::Sentinel("uploaded artifact is empty");
const base::Error ErrChecksumMismatch = base::Error::Sentinel("checksum mismatch");

namespace {

constexpr std::string_view kStagingPattern = "upload-*";

// The staging file of one upload. Unless it was committed, it is closed and
// removed when this goes away, on every path out of Upload.
class staging {
 public:
  // Keeps a reference to the store, which must outlive this object; in Upload the service's own
  // shared pointer sees to that.
  staging(const storage::ArtifactStore& store, storage::TempFile file) : store_(store), file_(std::move(file)) {}
  ~staging() {
    if (committed_) return;
    // Assigning an empty descriptor closes the file before its path is removed.
    file_.File = base::UniqueFd();
    (void)store_.RemoveTemp(file_.Path);
  }
  staging(const staging&) = delete;
  staging& operator=(const staging&) = delete;

  [[nodiscard]] const std::string& path() const { return file_.Path; }

  [[nodiscard]] base::Result<void> write(std::string_view data) {
    return base::WriteAll(file_.File.Get(), data, "write " + file_.Path);
  }

  // Flushed before closing: a commit must never expose data still in the page cache.
  [[nodiscard]] base::Result<void> close() { return storage::SyncAndClose(file_.File); }

  // To be called once the commit has succeeded. From then on the destructor does nothing, and
  // taking the file back is up to the caller.
  void committed() { committed_ = true; }

 private:
  const storage::ArtifactStore& store_;
  storage::TempFile file_;
  bool committed_ = false;
};

// Text that can be stored and shown as it came: valid UTF-8 without NUL bytes.
bool isStorableText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && base::IsValidUTF8(text);
}

// Accepts both letter cases, so a caller has to lower-case the text before comparing it with a
// computed digest.
bool isHexSHA256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The name of a directory below ".orphans": the UTC time as 20261221T144501Z.
std::string orphanStamp(base::Time now) {
  std::string stamp = base::formatTimestamp(now);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return stamp;
}

}  // namespace

// The storage paths that uploads are committing, each from before its commit
// until its row is written or its file removed, with the number of uploads at
// each. A file at a path someone else holds may have its row still to come.
class Service::committing {
 public:
  // Holds a path for as long as it lives.
  class entry {
   public:
    // Does not count the path itself: enter has done so already, and the destructor takes that one
    // count back. The set must outlive its entries.
    entry(committing& set, std::string path) : set_(set), path_(std::move(path)) {}
    ~entry() { set_.leave(path_); }
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;

   private:
    committing& set_;
    std::string path_;
  };

  [[nodiscard]] std::unique_ptr<entry> enter(const std::string& path) {
    {
      // The lock covers just the map, since leave takes the same mutex when the entry goes away.
      const std::lock_guard lock(mu_);
      ++holders_[path];
    }
    return std::make_unique<entry>(*this, path);
  }

  // True when only the caller holds path.
  [[nodiscard]] bool alone(const std::string& path) const {
    const std::lock_guard lock(mu_);
    const auto it = holders_.find(path);
    // A count of 1 is the caller's own, so the caller must have entered the path first; a path
    // that nobody holds gives false.
    return it != holders_.end() && it->second == 1;
  }

 private:
  void leave(const std::string& path) {
    const std::lock_guard lock(mu_);
    // The last holder erases the key, so the map does not grow with every path ever uploaded to.
    if (const auto it = holders_.find(path); it != holders_.end() && --it->second == 0) holders_.erase(it);
  }

  mutable std::mutex mu_;
  std::unordered_map<std::string, int> holders_;
};

// Clock and Random fall back to the system clock and the cryptographic generator when the options
// leave them empty. A null signing key turns signing off, and a null logger turns the log lines
// off.
Service::Service(db::Store store, std::shared_ptr<const storage::ArtifactStore> artifacts, const base::Logger* logger,
                 ServiceOptions options)
    : store_(std::move(store)),
      artifacts_(std::move(artifacts)),
      logger_(logger),
      clock_(options.Clock ? std::move(options.Clock) : std::make_shared<base::SystemClock>()),
      afterCommit_(std::move(options.AfterCommit)),
      deleteStepDone_(std::move(options.DeleteStepDone)),
      signingKey_(std::move(options.SigningKey)),
      random_(options.Random ? std::move(options.Random) : std::make_shared<base::CryptoRandom>()),
      committing_(std::make_shared<committing>()) {}

base::Result<std::shared_ptr<UploadSigning>> Service::StartSigning() const {
  // A null result is not an error: it means that uploads go unsigned, and Upload tests the pointer
  // before each use.
  if (!signingKey_) return nullptr;
  return UploadSigning::Start(signingKey_, *random_);
}

Service NewService(db::Store store, std::shared_ptr<const storage::ArtifactStore> artifacts, const base::Logger* logger,
                   ServiceOptions options) {
  return Service(std::move(store), std::move(artifacts), logger, std::move(options));
}

// Moves the file at storagePath aside if no row names it and no other upload holds the path. The
// caller must hold the path in committing_ itself, or the answer is always false. False also means
// that a row owns the file or that there was nothing to move.
base::Result<bool> Service::moveAsideIfOrphan(const base::Context& ctx, const std::string& storagePath,
                                              const std::string& stamp) const {
  // This check has to come before the query. An upload lets go of its path after its row is
  // written, so a row missed by the set is found by the query. In the opposite order an upload
  // could write its row and leave between the two, and its live file would be moved.
  if (!committing_->alone(storagePath)) return false;
  auto named = store_.Releases.StoragePathInUse(ctx, storagePath);
  if (!named) return base::Fail("check artifact owner", named);
  if (*named) return false;
  auto moved = artifacts_->MoveAside(storagePath, stamp);
  if (!moved) return base::Fail("move orphan artifact aside", moved);
  if (!*moved) return false;
  if (logger_ != nullptr) {
    logger_->Warn("orphan artifact moved aside", {{"from", (*moved)->From}, {"to", (*moved)->To}});
  }
  return true;
}

base::Result<std::size_t> Service::MoveAsideOrphans(const base::Context& ctx) const {
  auto files = artifacts_->ListArtifacts();
  if (!files) return base::Fail(files.error());
  // Read after the listing: a file committed before it has its row by now, or is still held.
  auto named = store_.Releases.ListStoragePaths(ctx);
  if (!named) return base::Fail(named.error());
  const std::unordered_set<std::string> owned(named->begin(), named->end());
  // Taken once, so that all files moved by one sweep share the same stamp.
  const std::string stamp = orphanStamp(clock_->Now());
  std::size_t moved = 0;
  for (const std::string& path : *files) {
    if (owned.contains(path)) continue;
    // Needed for moveAsideIfOrphan to count this sweep as the one holder. While it is held, an
    // upload to the same path does not find itself alone and leaves the file to the sweep.
    const auto held = committing_->enter(path);
    // The set read above is just a first filter; this asks the database again for each candidate,
    // because a row may have been added since.
    auto done = moveAsideIfOrphan(ctx, path, stamp);
    // An error ends the sweep, but files moved before it stay moved.
    if (!done) return base::Fail(done.error());
    if (*done) ++moved;
  }
  return moved;
}

bool IsValidPlatform(std::string_view platform) {
  // An empty platform passes, since all_of is true for an empty range; a release need not have
  // one.
  return platform.size() <= kPlatformLimit && std::all_of(platform.begin(), platform.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

base::Result<void> ValidateReleaseNotes(std::string_view notes) {
  if (!isStorableText(notes)) return base::Fail("release notes must be valid UTF-8 text without NUL bytes");
  return {};
}

base::Result<void> ValidateUpload(const UploadParams& params) {
  // The pairs refer to the strings in params instead of copying them, as release notes can be
  // long.
  const std::pair<const std::string&, std::string_view> texts[] = {
      {params.Version, "release version"},
      {params.Build, "release build"},
      {params.OriginalFilename, "uploaded file name"},
      {params.ReleaseNotes, "release notes"},
  };
  for (const auto& [text, field] : texts) {
    if (!isStorableText(text)) return base::Fail(std::string(field) + " must be valid UTF-8 text without NUL bytes");
  }
  if (base::TrimSpace(params.Version).empty()) return base::Fail("release version is required");
  // Run here for its verdict alone: "///" or "." leaves no last element. Upload calls it again for
  // the name and can then rely on a non-empty result.
  if (sanitizeFilename(params.OriginalFilename).empty()) return base::Fail("uploaded file name is invalid");
  if (!params.ExpectedSHA256.empty() && !isHexSHA256(params.ExpectedSHA256)) {
    return base::Fail("release checksum must be 64 hexadecimal digits");
  }
  if (!IsValidPlatform(base::TrimSpace(params.Platform))) return base::Fail("release platform is invalid");
  return {};
}

base::Result<std::optional<db::Release>> Service::existingRelease(const base::Context& ctx, std::int64_t projectID,
                                                                  std::string_view version, std::string_view build,
                                                                  std::string_view platform,
                                                                  std::string_view checksum) const {
  // Three outcomes: nothing when no such release exists, the release when it is active and has the
  // same checksum, and ErrConflict when it is withdrawn or has other content.
  auto existing = store_.Releases.GetByVersion(ctx, projectID, version, build, platform);
  if (!existing) {
    if (base::Is(existing.error(), db::ErrNotFound)) return std::nullopt;
    return base::Fail("check existing release", existing);
  }
  // A withdrawn release stays withdrawn: publishing it again is no retry.
  if (!existing->IsActive || existing->ChecksumSHA256 != checksum) return base::Fail(db::ErrConflict);
  return std::move(*existing);
}

// Takes params by value because the digests and the signing of a received file are moved out of
// it. Cheap checks come first, before any byte is copied. Up to the commit a return merely drops
// the staging file; after it, a failure has to remove the stored file as well.
base::Result<UploadResult> Service::Upload(const base::Context& ctx, UploadParams params) const {
  auto project = store_.Projects.GetByID(ctx, params.ProjectID);
  if (!project) return base::Fail("load upload project", project);
  if (auto valid = ValidateUpload(params); !valid) return base::Fail(valid.error());
  if (!params.Signature.empty() && !signingKey_) return base::Fail(ErrSigningNotConfigured);

  // The trimmed values are used for the lookup and the row alike, so " 1.0 " and "1.0" are the
  // same release.
  const std::string version(base::TrimSpace(params.Version));
  const std::string build(base::TrimSpace(params.Build));
  const std::string platform(base::TrimSpace(params.Platform));
  const std::string filename = sanitizeFilename(params.OriginalFilename);

  // Filled either by adopting a file already received or by copying the stream. From then on every
  // return before the commit removes it.
  std::optional<staging> file;
  std::string checksum;
  std::string sha512;
  std::string head;
  std::int64_t size = 0;
  std::shared_ptr<UploadSigning> signing;
  // A received file is signed only by the signing that saw its bytes.
  if (params.Received && (!signingKey_ || params.Received->Signing)) {
    auto adopted = artifacts_->AdoptTemp(params.Received->Path, kStagingPattern);
    if (adopted) {
      file.emplace(*artifacts_, std::move(*adopted));
      checksum = std::move(params.Received->SHA256);
      sha512 = std::move(params.Received->SHA512);
      head = params.Received->Head.substr(0, kSniffBufferSize);
      size = params.Received->Size;
      signing = std::move(params.Received->Signing);
    } else if (!base::Is(adopted.error(), storage::ErrNotLinkable)) {
      return base::Fail("create temp artifact", adopted);
    }
  }
  if (!file) {
    auto temp = artifacts_->CreateTemp(kStagingPattern);
    if (!temp) return base::Fail("create temp artifact", temp);
    file.emplace(*artifacts_, std::move(*temp));
    auto started = StartSigning();
    if (!started) return base::Fail("start release signing", started);
    signing = std::move(*started);

    // One pass: each chunk goes to the staging file, both digests, the signing and, at the start, the sniff buffer.
    base::Sha256 digest;
    base::Sha512 digest512;
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    head.reserve(kSniffBufferSize);
    // A missing reader skips the loop, leaves size at 0 and so ends as an empty artifact.
    while (params.Reader) {
      auto n = params.Reader->Read(std::span<char>(buffer.get(), kCopyBufferSize));
      if (!n) return base::Fail("read upload stream", n);
      if (*n == 0) break;
      const std::string_view chunk(buffer.get(), *n);
      // Tops the buffer up across chunks, since a read may return less than the sniffer can use;
      // the substr keeps head from passing its limit.
      if (head.size() < kSniffBufferSize) head.append(chunk.substr(0, kSniffBufferSize - head.size()));
      if (auto written = file->write(chunk); !written) return base::Fail("write temp artifact", written);
      digest.Update(chunk);
      digest512.Update(chunk);
      if (signing) signing->Observe(chunk);
      size += static_cast<std::int64_t>(chunk.size());
    }
    checksum = digest.FinishHex();
    sha512 = digest512.FinishHex();
  }
  // Checked for adopted and copied files alike, before anything is signed or committed.
  if (size == 0) return base::Fail(ErrEmptyArtifact);
  if (auto closed = file->close(); !closed) return base::Fail("close temp artifact", closed);
  // The computed digest is lower-case, so the client's is lowered first and "AB12..." can match
  // "ab12...".
  if (!params.ExpectedSHA256.empty() && base::AsciiLower(params.ExpectedSHA256) != checksum) {
    return base::Fail(ErrChecksumMismatch);
  }
  ReleaseSignatures signatures;
  // Without signing, signatures stays as constructed and the row gets those values. A failure here
  // ends the upload before the file reaches its storage path.
  if (signing) {
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch());
    auto made =
        signing->Finish(signing::TrustedComment(unixSeconds.count(), filename, version), params.Signature, version);
    if (!made) return base::Fail(made.error());
    signatures = std::move(*made);
  }

  // KeepIfIdentical makes a repeated upload succeed with the stored release. The lookup is made up
  // to three times: before the commit, after a failed commit and after an insert conflict, because
  // a concurrent upload can get in between.
  const bool keepIdentical = params.Existing == OnExisting::KeepIfIdentical;
  // The staging file goes with file when one of these returns.
  const auto alreadyStored = [&]() -> base::Result<std::optional<UploadResult>> {
    // An empty result tells the caller to carry on. The project is copied, not moved, because the
    // upload may still need it; the final true marks a release that was there before.
    auto existing = existingRelease(ctx, project->ID, version, build, platform, checksum);
    if (!existing) return base::Fail(existing.error());
    if (!*existing) return std::nullopt;
    return UploadResult{*project, std::move(**existing), true};
  };
  if (keepIdentical) {
    auto stored = alreadyStored();
    if (!stored) return base::Fail(stored.error());
    if (*stored) return std::move(**stored);
  }

  const std::string contentType = detectContentType(head, params.DeclaredType);
  // The untrimmed build gives the same segment as the trimmed one: outer blanks become dashes,
  // which sanitizing strips.
  const std::string storagePath = buildStoragePath(project->Slug, version, params.Build, platform, filename);
  // Must come before the commit. Between commit and insert the file has no row, and an orphan
  // sweep would take it for a leftover. The entry lasts until Upload returns, after the row is
  // written or the file removed.
  const auto held = committing_->enter(storagePath);
  auto stored = artifacts_->CommitTemp(file->path(), storagePath);
  if (!stored) {
    // Whatever made the commit fail, an orphan in the way is the one cause this can mend.
    auto movedAside = moveAsideIfOrphan(ctx, storagePath, orphanStamp(clock_->Now()));
    if (!movedAside) return base::Fail("store artifact", movedAside);
    // Tried once more and no further; a second failure is handled below like a first one with no
    // orphan in the way.
    if (*movedAside) stored = artifacts_->CommitTemp(file->path(), storagePath);
    if (!stored && keepIdentical) {
      // Another release has the path, or a concurrent upload (perhaps of this very release) is committing to it.
      auto same = alreadyStored();
      if (!same) return base::Fail(same.error());
      if (*same) return std::move(**same);
      // Different versions can share a path: "1.0 beta" and "1.0-beta" both become "1.0-beta". The
      // lookup by version then finds nothing, but the path is taken.
      auto taken = store_.Releases.StoragePathInUse(ctx, storagePath);
      if (!taken) return base::Fail("store artifact", taken);
      // A path with an owner or another holder is reported as a conflict; otherwise the storage
      // error itself is returned below.
      if (*taken || !committing_->alone(storagePath)) return base::Fail(db::ErrConflict);
    }
    if (!stored) return base::Fail("store artifact", stored);
  }
  // From here the staging object no longer cleans up, so the insert's failure branch must remove
  // the file at storagePath.
  file->committed();
  // Runs while the file is in place and its row is not, with the path still held.
  if (afterCommit_) afterCommit_(storagePath);

  db::CreateReleaseParams row;
  row.ProjectID = project->ID;
  row.Version = version;
  row.Build = build;
  row.Filename = filename;
  row.StoragePath = storagePath;
  row.ChecksumSHA256 = checksum;
  row.ChecksumSHA512 = sha512;
  row.Platform = platform;
  row.SignatureMinisign = std::move(signatures.Minisign);
  row.SignatureEd25519 = std::move(signatures.Ed25519);
  row.SizeBytes = size;
  row.ContentType = contentType;
  row.ReleaseNotes = std::string(base::TrimSpace(params.ReleaseNotes));
  row.UploadedByUserID = params.UploadedByUserID;
  row.UploadedByAPIKeyID = params.UploadedByAPIKeyID;
  row.IsActive = true;
  db::Release release;
  // The row and its audit record share one transaction, so failing to record the upload fails the
  // insert too. release is read after success alone.
  auto inserted = store_.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    auto created = tx.Releases.Create(ctx, row);
    if (!created) return base::Fail(created.error());
    release = std::move(*created);
    return audit::Record(ctx, tx, logger_, params.Actor,
                         audit::ReleaseChanged(audit::ReleaseUpload, *project, release));
  });
  // The file is removed while the path is still held, so other uploads see it as busy until the
  // file is gone.
  if (!inserted) {
    (void)artifacts_->Remove(storagePath);
    // A conflict can mean that another upload of this same release wrote its row first; if the
    // content matches, that release is the answer.
    if (keepIdentical && base::Is(inserted.error(), db::ErrConflict)) {
      auto same = alreadyStored();
      if (!same) return base::Fail(same.error());
      if (*same) return std::move(**same);
    }
    return base::Fail("create release metadata", inserted);
  }
  return UploadResult{std::move(*project), std::move(release)};
}

// The file is set aside rather than removed at first, so it can be put back if deleting the row
// fails. Removing it comes last, once no row needs it.
base::Result<void> Service::Delete(const base::Context& ctx, const db::Release& release, const audit::Actor& by) const {
  // The tag is the release id in decimal, which FinishInterruptedDeletes parses back to find the
  // row.
  const storage::SetAside aside{std::to_string(release.ID), release.StoragePath};
  // Whatever stays aside, FinishInterruptedDeletes settles at the next start.
  const auto leftAside = [&](std::string_view why) {
    if (logger_ == nullptr) return;
    logger_->Warn("deleted artifact left aside",
                  {{"release_id", release.ID}, {"storage_path", release.StoragePath}, {"error", why}});
  };
  // Trouble with putting the file back is logged and does not change what Delete returns. A false
  // result means that something else is at the path now, so the file stays aside.
  const auto putBack = [&] {
    auto restored = artifacts_->RestoreSetAside(aside);
    if (!restored) leftAside(restored.error().Message());
    if (restored && !*restored) leftAside("storage path taken");
  };
  // A release deleted before (its path perhaps taken by a newer one) has no file to set aside.
  if (auto current = store_.Releases.GetByID(ctx, release.ID); !current) {
    if (base::Is(current.error(), db::ErrNotFound)) return base::Fail(db::ErrNotFound);
    return base::Fail("load release", current);
  }
  // False means there was no file to set aside; the row is still deleted, and the file steps below
  // are skipped.
  auto setAside = artifacts_->SetAsideForDelete(aside.StoragePath, aside.Tag);
  if (!setAside) return base::Fail(setAside.error());
  if (deleteStepDone_) deleteStepDone_(DeleteStep::FileSetAside);

  auto deleted = store_.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    if (auto gone = tx.Releases.Delete(ctx, release.ID); !gone) return gone;
    // The project is loaded for the audit event, inside the transaction that deletes the row.
    auto project = tx.Projects.GetByID(ctx, release.ProjectID);
    if (!project) return base::Fail("load release project", project);
    return audit::Record(ctx, tx, logger_, by, audit::ReleaseChanged(audit::ReleaseDelete, *project, release));
  });
  // ErrNotFound is let through here, because the file set aside still has to be settled before
  // that error is returned.
  if (!deleted && !base::Is(deleted.error(), db::ErrNotFound)) {
    if (*setAside) putBack();
    return base::Fail("delete release row", deleted);
  }
  if (deleteStepDone_) deleteStepDone_(DeleteStep::RowDeleted);

  if (*setAside) {
    // A concurrent delete took the row first, and a newer release may own the path by now.
    auto owned = deleted ? base::Result<bool>(false) : store_.Releases.StoragePathInUse(ctx, aside.StoragePath);
    if (owned && *owned) {
      putBack();
    } else if (auto removed = artifacts_->RemoveSetAside(aside); !removed) {
      leftAside(removed.error().Message());
    }
  }
  // A caller that lost to a concurrent delete still gets ErrNotFound, after the file has been
  // dealt with.
  if (!deleted) return base::Fail(deleted.error());
  return {};
}

// The row tells how far a stopped delete got. If release 42 still names the path, the row was not
// deleted and the file tagged "42" goes back; if the row is gone, the file is removed. Returns the
// number of files settled either way.
base::Result<std::size_t> Service::FinishInterruptedDeletes(const base::Context& ctx) const {
  auto pending = artifacts_->ListSetAside();
  if (!pending) return base::Fail(pending.error());
  std::size_t settled = 0;
  for (const storage::SetAside& file : *pending) {
    // Set aside under its release id: the delete did not happen while that row still names the file.
    bool named = false;
    // A tag that does not parse as an id leaves named false, and the file is removed.
    if (const std::optional<std::int64_t> id = base::ParseID(file.Tag)) {
      auto release = store_.Releases.GetByID(ctx, *id);
      if (!release && !base::Is(release.error(), db::ErrNotFound)) return base::Fail("load deleted release", release);
      // The path must match as well as the id, since the file is restored to the path it was set
      // aside from.
      named = release && release->StoragePath == file.StoragePath;
    }
    std::string_view outcome = "interrupted delete finished";
    bool done = true;
    if (named) {
      auto restored = artifacts_->RestoreSetAside(file);
      if (!restored) return base::Fail(restored.error());
      // A path that is taken is no error: the file stays aside, is logged with its own message and
      // is not counted.
      done = *restored;
      outcome = done ? "interrupted delete undone" : "interrupted delete left aside: storage path taken";
    } else if (auto removed = artifacts_->RemoveSetAside(file); !removed) {
      // An error stops the loop, so files later in the list stay aside, while those already
      // settled remain so.
      return base::Fail(removed.error());
    }
    if (logger_ != nullptr) logger_->Warn(outcome, {{"release_id", file.Tag}, {"storage_path", file.StoragePath}});
    if (done) ++settled;
  }
  return settled;
}

base::Result<storage::ArtifactContent> Service::Artifact(std::string_view storagePath,
                                                         const storage::DownloadRequest& asked) const {
  auto content = artifacts_->OpenForDownload(storagePath, asked);
  if (!content) {
    // Translates the store's missing file into the database's not-found error, so callers can
    // treat a missing file and a missing row alike.
    if (base::Is(content.error(), storage::ErrNotExist)) return base::Fail(db::ErrNotFound);
    return base::Fail("open artifact", content);
  }
  return std::move(*content);
}

}  // namespace tidewell::releases
