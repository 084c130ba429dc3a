/*
 * Turns database records into the JSON text of the client API in two steps: the payload functions
 * pick and derive the members, and the AppendJSON overloads write them to a JSONWriter. The
 * document functions put the enclosing object or array around those calls and return what Finish
 * gives. They build each payload as a temporary inside the AppendJSON call, so its views never
 * outlast the record. projectStats has no payload type and writes straight from the counts.
 */
#include "http/api/payload.h"

#include <array>
#include <charconv>
#include <initializer_list>

#include "analytics/download_counter.h"
#include "http/render/json_response.h"

namespace tidewell::http {

namespace {

// The parts joined with one allocation.
std::string concat(std::initializer_list<std::string_view> parts) {
  // The first pass adds up the lengths for reserve: "/api/v1/releases/", "42" and "/download" need
  // 17 + 2 + 9 = 28 characters.
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

}  // namespace

// A project with the slug "demo" gets the URL /api/v1/projects/demo/releases/latest.
apiProjectResponse apiProjectPayload(const db::Project& project) {
  return {
      .ID = project.ID,
      .Name = project.Name,
      .Slug = project.Slug,
      .Description = project.Description,
      .LatestReleaseURL = concat({"/api/v1/projects/", project.Slug, "/releases/latest"}),
  };
}

apiReleaseResponse apiReleasePayload(const db::Release& release) {
  // A 64-bit integer takes at most 20 characters with its sign, so 24 always suffice and the error
  // code of to_chars needs no check.
  std::array<char, 24> digits{};
  // to_chars writes no terminating zero, so the view ends at the returned pointer. It looks into
  // the local digits; concat copies it before they go away.
  const std::string_view id(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), release.ID).ptr);
  return {
      .ID = release.ID,
      .Version = release.Version,
      .Build = release.Build,
      .Filename = release.Filename,
      .ChecksumSHA256 = release.ChecksumSHA256,
      .SizeBytes = release.SizeBytes,
      .ContentType = release.ContentType,
      .ReleaseNotes = release.ReleaseNotes,
      .CreatedAt = FormatRFC3339(release.CreatedAt),
      .MetadataURL = concat({"/api/v1/releases/", id}),
      .DownloadURL = concat({"/api/v1/releases/", id, "/download"}),
      .Platform = release.Platform,
      .ChecksumSHA512 = release.ChecksumSHA512,
  };
}

// The order of the calls is the order of the members in the text, and each Key must be followed by
// exactly one value.
void AppendJSON(JSONWriter& out, const apiProjectResponse& project) {
  out.BeginObject()
      .Key("id")
      .Int(project.ID)
      .Key("name")
      .String(project.Name)
      .Key("slug")
      .String(project.Slug)
      .Key("description")
      .String(project.Description)
      .Key("latest_release_url")
      .String(project.LatestReleaseURL)
      .EndObject();
}

// Times and URLs arrive here as finished text, so this function only fixes names and order.
void AppendJSON(JSONWriter& out, const apiReleaseResponse& release) {
  out.BeginObject()
      .Key("id")
      .Int(release.ID)
      .Key("version")
      .String(release.Version)
      .Key("build")
      .String(release.Build)
      .Key("filename")
      .String(release.Filename)
      .Key("checksum_sha256")
      .String(release.ChecksumSHA256)
      .Key("size_bytes")
      .Int(release.SizeBytes)
      .Key("content_type")
      .String(release.ContentType)
      .Key("release_notes")
      .String(release.ReleaseNotes)
      .Key("created_at")
      .String(release.CreatedAt)
      .Key("metadata_url")
      .String(release.MetadataURL)
      .Key("download_url")
      .String(release.DownloadURL)
      .Key("platform")
      .String(release.Platform)
      .Key("checksum_sha512")
      .String(release.ChecksumSHA512)
      .EndObject();
}

std::string projectDocument(const db::Project& project) {
  JSONWriter out;
  AppendJSON(out, apiProjectPayload(project));
  return out.Finish();
}

std::string projectList(const std::vector<db::Project>& projects) {
  JSONWriter out;
  // Without projects the array is still opened and closed, so clients get an empty list and not
  // null.
  out.BeginObject().Key("projects").BeginArray();
  for (const db::Project& project : projects) AppendJSON(out, apiProjectPayload(project));
  out.EndArray().EndObject();
  return out.Finish();
}

std::string releaseView(const db::Project& project, const db::Release& release) {
  JSONWriter out;
  out.BeginObject().Key("project");
  AppendJSON(out, apiProjectPayload(project));
  out.Key("release");
  AppendJSON(out, apiReleasePayload(release));
  out.EndObject();
  return out.Finish();
}

std::string releasePage(const db::Project& project, const std::vector<db::Release>& releases,
                        std::optional<std::int64_t> nextBefore) {
  JSONWriter out;
  out.BeginObject().Key("project");
  AppendJSON(out, apiProjectPayload(project));
  out.Key("releases").BeginArray();
  for (const db::Release& release : releases) AppendJSON(out, apiReleasePayload(release));
  // The key is written even on the last page, where its value is null.
  out.EndArray().Key("next_before");
  if (nextBefore) {
    out.Int(*nextBefore);
  } else {
    out.Null();
  }
  out.EndObject();
  return out.Finish();
}

std::string projectStats(const db::Project& project, int days, const db::DayWindow& window,
                         const std::vector<db::DailyDownloads>& daily,
                         const std::vector<db::ReleaseDownloads>& releases) {
  // The totals come from the daily rows and not from releases, so they match the daily list as
  // long as each row belongs to a day of window.
  std::int64_t totalDownloads = 0;
  std::int64_t totalBytes = 0;
  for (const db::DailyDownloads& d : daily) {
    totalDownloads += d.Downloads;
    totalBytes += d.Bytes;
  }
  JSONWriter out;
  out.BeginObject()
      .Key("project")
      .String(project.Slug)
      .Key("days")
      .Int(days)
      .Key("from")
      .String(window.From)
      .Key("to")
      .String(window.To)
      .Key("total")
      .BeginObject()
      .Key("downloads")
      .Int(totalDownloads)
      .Key("bytes")
      .Int(totalBytes)
      .EndObject()
      .Key("daily")
      .BeginArray();
  // Walks the rows alongside the days of the window. The rows must come in the order of DaysOf, at
  // most one a day and with the day spelled the same way. For days D1 to D3 with rows for D1 and
  // D3, D2 is written as zeros while next waits at D3. A row that matches no remaining day would
  // hold next in place and turn all later days into zeros.
  auto next = daily.begin();
  for (const std::string& day : analytics::DaysOf(window)) {
    std::int64_t downloads = 0;
    std::int64_t bytes = 0;
    if (next != daily.end() && next->Day == day) {
      downloads = next->Downloads;
      bytes = next->Bytes;
      ++next;
    }
    out.BeginObject().Key("date").String(day).Key("downloads").Int(downloads).Key("bytes").Int(bytes).EndObject();
  }
  out.EndArray().Key("releases").BeginArray();
  // Releases keep the order the caller passes, and one without a row is left out, not filled with
  // zeros as a day is.
  for (const db::ReleaseDownloads& r : releases) {
    out.BeginObject()
        .Key("id")
        .Int(r.ReleaseID)
        .Key("version")
        .String(r.Version)
        .Key("build")
        .String(r.Build)
        .Key("downloads")
        .Int(r.Downloads)
        .Key("bytes")
        .Int(r.Bytes)
        .EndObject();
  }
  out.EndArray().EndObject();
  return out.Finish();
}

}  // namespace tidewell::http
