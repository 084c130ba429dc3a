#include "http/api/payload.h"

#include "http/render/json_response.h"

namespace tidewell::http {

apiProjectResponse apiProjectPayload(const db::Project& project) {
  return {
      .ID = project.ID,
      .Name = project.Name,
      .Slug = project.Slug,
      .Description = project.Description,
      .LatestReleaseURL = "/api/v1/projects/" + project.Slug + "/releases/latest",
  };
}

apiReleaseResponse apiReleasePayload(const db::Release& release) {
  const std::string metadataURL = "/api/v1/releases/" + std::to_string(release.ID);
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
      .MetadataURL = metadataURL,
      .DownloadURL = metadataURL + "/download",
  };
}

nlohmann::ordered_json ToJSON(const apiProjectResponse& project) {
  return {
      {"id", project.ID},
      {"name", project.Name},
      {"slug", project.Slug},
      {"description", project.Description},
      {"latest_release_url", project.LatestReleaseURL},
  };
}

nlohmann::ordered_json ToJSON(const apiReleaseResponse& release) {
  return {
      {"id", release.ID},
      {"version", release.Version},
      {"build", release.Build},
      {"filename", release.Filename},
      {"checksum_sha256", release.ChecksumSHA256},
      {"size_bytes", release.SizeBytes},
      {"content_type", release.ContentType},
      {"release_notes", release.ReleaseNotes},
      {"created_at", release.CreatedAt},
      {"metadata_url", release.MetadataURL},
      {"download_url", release.DownloadURL},
  };
}

nlohmann::ordered_json releaseView(const db::Project& project, const db::Release& release) {
  return {
      {"project", ToJSON(apiProjectPayload(project))},
      {"release", ToJSON(apiReleasePayload(release))},
  };
}

}  // namespace tidewell::http
