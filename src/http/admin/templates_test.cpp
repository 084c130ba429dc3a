// The admin templates render every page from its page record, with full and
// with empty data, and show what an operator needs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/timestamp.h"
#include "http/admin/api_key_pages.h"
#include "http/admin/audit_pages.h"
#include "http/admin/dashboard.h"
#include "http/admin/error_page.h"
#include "http/admin/project_pages.h"
#include "http/admin/tag_pages.h"
#include "http/render/display_text.h"
#include "http/render/record_json.h"
#include "http/render/renderer.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Renders the template files of the source tree with hand-built page records and searches the HTML
// for fragments that must or must not appear. pageCases turns the records into JSON, and one test
// sends every case through a shared renderer, adding checks common to all pages, such as the
// title, the section and the CSRF token. The other tests take single steps of that path: refusing
// incomplete data, converting records and formatting display text. Expected fragments are exact
// strings, so a change to a template's markup or spacing can fail a case here.
const std::filesystem::path kTemplates = std::filesystem::path(TW_SOURCE_DIR) / "web" / "templates";
// The common checks count this string in the whole page, so it must not turn up in any other test
// data.
constexpr const char* kToken = "csrf-token-0123456789abcdefghijklmnopq";

// Builds the renderer on the first call and hands the same one to later callers. If building
// throws, the static stays uninitialised and the next call tries again, so each test that needs it
// reports the cause.
const Renderer& siteRenderer() {
  static const Renderer renderer = [] {
    auto r = NewRenderer(kTemplates);
    if (!r) throw std::runtime_error(r.error().Message());
    return *r;
  }();
  return renderer;
}

// Gives a full hour in March 2026 in UTC: at(2, 10) is 2026-03-02T10:00:00Z. Fixed times let the
// cases spell out both the machine-readable and the readable form.
base::Time at(int day, int hour) { return base::Time(sys_days{2026y / March / day} + hours(hour)); }

// Fills the part shared by all page records as for a signed-in admin. The common checks depend on
// its values: the email must show on every page, and the title must match the document title.
PageData adminPage(const std::string& title) {
  db::User user;
  user.ID = 1;
  user.Email = "ops@example.com";
  // Set only so that the tests can prove it stays out of the HTML; they search for its "$2b$"
  // prefix.
  user.PasswordHash = "$2b$12$secret-hash";
  user.Role = {db::UserRole::Admin};
  user.IsActive = true;
  PageData page;
  page.Title = title;
  page.Eyebrow = "Protected Admin";
  page.Heading = title;
  page.Description = "Lead text of " + title + ".";
  page.BaseURL = "https://updates.example.com";
  page.CSRFToken = kToken;
  page.CurrentUser = user;
  return page;
}

// The creation and update times differ on purpose, so a page that shows the wrong one fails: the
// project list expects 2 March 10:00, the update time, and the project page expects 1 March 09:00,
// the creation time.
db::Project project(std::int64_t id, std::string name, std::string slug, bool active) {
  return {.ID = id,
          .Name = std::move(name),
          .Slug = std::move(slug),
          .Description = "Stream of " + std::to_string(id),
          .IsActive = active,
          .CreatedAt = at(1, 9),
          .UpdatedAt = at(2, 10)};
}

db::Tag tag(std::int64_t id, std::string name, std::string slug) {
  return {.ID = id,
          .Name = std::move(name),
          .Slug = std::move(slug),
          .Description = "",
          .CreatedAt = at(1, 8),
          .UpdatedAt = at(1, 8)};
}

// A release uploaded by uploader (an email), or by the key named in keyName and keyPrefix.
db::ReleaseListItem release(std::int64_t id, std::string version, std::string build, std::int64_t size,
                            std::string uploader, std::string keyName = "", std::string keyPrefix = "") {
  // The ID decides what varies: odd releases are active and have notes, even ones are inactive and
  // have none. A list of 31, 30 and 29 therefore shows both states.
  db::Release r;
  r.ID = id;
  r.ProjectID = 7;
  r.Version = std::move(version);
  r.Build = std::move(build);
  r.Filename = "desktop-" + r.Version + ".tar.gz";
  r.StoragePath = "7/" + std::to_string(id) + "/" + r.Filename;
  // Makes 64 characters, the length of a SHA-256 in hex, ending in the ID's last digit. Release 31
  // ends in "1", so a case can tell whose checksum it found.
  r.ChecksumSHA256 = std::string(63, 'a') + std::to_string(id % 10);
  r.SizeBytes = size;
  r.ContentType = "application/gzip";
  r.ReleaseNotes = id % 2 == 1 ? "Fixes the tray icon." : "";
  r.CreatedAt = at(3, 11);
  r.UpdatedAt = at(3, 11);
  r.IsActive = id % 2 == 1;
  return {.Release = r,
          .UploadedByEmail = std::move(uploader),
          .UploadedByAPIKeyName = std::move(keyName),
          .UploadedByAPIKeyPrefix = std::move(keyPrefix)};
}

// The hash is recognisable text so that a leak can be searched for. Upload and download are
// granted while delete and project management keep their defaults, which lets the list case check
// that no delete badge appears.
db::APIKey apiKey(std::int64_t id, bool active) {
  db::APIKey key;
  key.ID = id;
  key.Name = "Desktop updater";
  key.KeyPrefix = "tw_k3yPr3f";
  key.KeyHash = "hash-that-must-not-show";
  key.Description = "Production updater";
  key.ScopeMode = {db::ScopeMode::TagAllowList};
  key.CanDownload = true;
  key.CanUpload = true;
  key.IsActive = active;
  // Midnight UTC on 31 January 2030. The list case that sets the page's clock to 2031 relies on
  // this being in the past by then.
  key.ExpiresAt = base::Time(sys_days{2030y / January / 31});
  key.CreatedAt = at(4, 12);
  key.UpdatedAt = at(4, 12);
  return key;
}

APIKeyFormData newKeyForm() {
  APIKeyFormData form;
  form.Action = "/admin/api-keys";
  form.SubmitLabel = "Create API key";
  form.ScopeMode = {db::ScopeMode::ProjectAllowList};
  form.CanDownload = true;
  return form;
}

// One page to render: Label names the case in failure output, Page is the template, and Data is
// the record already converted to JSON. Section is the value expected in the site header. Want and
// Absent hold raw HTML fragments, so text with special characters has to be written in its escaped
// form in Want.
struct PageCase {
  std::string Label;
  std::string Page;
  Json Data;
  std::string Section;
  std::vector<std::string> Want;
  std::vector<std::string> Absent;
};

// Each block builds a record, adds a case and often changes the same record for the next one. That
// works because ToJSON takes a snapshot when the case is added, so later changes don't reach
// earlier cases. It also means that whatever a block doesn't reset carries over into its next
// case.
std::vector<PageCase> pageCases() {
  std::vector<PageCase> cases;

  {
    DashboardPageData page{adminPage("Admin Dashboard"), {}, {}};
    page.Metrics = {{"Projects", "12", "Active and archived projects."}, {"API Keys", "3", "Hashed credentials."}};
    page.Links = {{"Manage projects", "/admin/projects", "Open project pages."}};
    cases.push_back({"dashboard",
                     "admin",
                     ToJSON(page),
                     "dashboard",
                     {"<p class=\"metric__value\">12</p>", "API Keys", "href=\"/admin/projects\"", "Manage projects"},
                     {}});
    // Only the signing key is added to the record above; the notice about unsigned releases must
    // give way to the key's ID and its three encodings.
    page.Signing = DashboardSigningKey{
        .KeyID = "C0080558685D9FC4", .Minisign = "RWTEn11oWAUIwLv", .Tauri = "dW50cnVzdGVk", .Sparkle = "u/9ZOGU="};
    cases.push_back({"dashboard with a signing key",
                     "admin",
                     ToJSON(page),
                     "dashboard",
                     {"<code>C0080558685D9FC4</code>", "RWTEn11oWAUIwLv", "dW50cnVzdGVk", "u/9ZOGU="},
                     {"Releases are not signed"}});
    // A record without metrics, links or a key must still render, with the notice in place of the
    // key and no empty metric boxes.
    cases.push_back({"empty dashboard",
                     "admin",
                     ToJSON(DashboardPageData{adminPage("Admin Dashboard"), {}, {}}),
                     "dashboard",
                     {"Admin Dashboard", "Releases are not signed"},
                     {"metric__value", "signed with key"}});
  }

  {
    ProjectsPageData page{adminPage("Projects"), {}};
    // The first name contains markup, so the case can demand the escaped "Desk &lt;App&gt;" and
    // forbid the raw form. The second project is inactive and brings in the "Archived" label.
    page.Projects = {{project(7, "Desk <App>", "desk-app", true), 2, 5},
                     {project(9, "Old Tool", "old-tool", false), 0, 1}};
    cases.push_back(
        {"project list",
         "projects",
         ToJSON(page),
         "projects",
         {"href=\"/admin/projects/7\"", "Desk &lt;App&gt;", "<code class=\"nowrap\">desk-app</code>", "Archived",
          "<td class=\"num\">5</td>", "<time datetime=\"2026-03-02T10:00:00Z\">2 Mar 2026, 10:00 UTC</time>",
          "href=\"/admin/projects/new\""},
         {"No projects yet", "Desk <App>"}});
    // With no rows there is no slug to print, so a "<code>" would mean that a row was rendered
    // from nothing.
    cases.push_back({"empty project list",
                     "projects",
                     ToJSON(ProjectsPageData{adminPage("Projects"), {}}),
                     "projects",
                     {"No projects yet", "Create the first project"},
                     {"<code>"}});
  }

  {
    ProjectFormPageData page{adminPage("New Project"), {}};
    // The values are positional: action, button label, name, slug, description and error. Name and
    // slug are left empty while the description has a line break, which must reach the textarea
    // unchanged.
    page.Form = {"/admin/projects",          "Create project", "", "", "Desktop builds.\nNightly too.",
                 "Project slug is required."};
    // The description fragment runs from the end of the opening tag to the closing one, because
    // whitespace added by the template inside a textarea would become part of the text the next
    // save sends.
    cases.push_back({"project form with error",
                     "project_form",
                     ToJSON(page),
                     "projects",
                     {"action=\"/admin/projects\"", "name=\"name\"", "name=\"slug\"", "name=\"description\"",
                      "Create project", "Project slug is required.", "Leave it empty to derive it from the name.",
                      "rows=\"4\">Desktop builds.\nNightly too.</textarea>"},
                     {}});
  }

  {
    ProjectDetailPageData page;
    // Assigns only the PageData part of the record and leaves the page's own fields as they are.
    // This suits records with many fields, which are then set by name.
    static_cast<PageData&>(page) = adminPage("Desktop App");
    page.Project = project(7, "Desktop App", "desktop-app", true);
    page.Form = {"/admin/projects/7", "Save project", "Desktop App", "desktop-app", "Stream of 7", ""};
    page.Tags = {tag(3, "Beta Channel", "beta-channel")};
    page.AvailableTags = {tag(4, "Stable", "stable")};
    // The three releases cover the kinds of uploader: a user's email, nobody on record, and an API
    // key whose name contains markup. Their sizes cover two units: 13,000,000 bytes divided by
    // 1,048,576 is about 12.4, so "12.4 MB", while 900 stays "900 B".
    page.Releases = {release(31, "1.4.0", "2026.03.03", 13'000'000, "ops@example.com"),
                     release(30, "1.3.9", "", 900, ""),
                     release(29, "1.3.8", "", 900, "", "CI <publisher>", "tdwl_k3yPr3f1x2y3")};
    // HTML escaping alone would fold the line breaks into spaces.
    page.Releases.front().Release.ReleaseNotes = "Fixes the tray icon.\nStarts <faster>.";
    // This is a copy, so it has to come after the notes are changed above; taken earlier, it would
    // hold the old single-line notes.
    page.LatestRelease = page.Releases.front().Release;
    page.AttachTagAction = "/admin/projects/7/tags";
    page.ArchiveAction = "/admin/projects/7/archive";
    page.ArchiveState = "archive";
    page.ArchiveLabel = "Archive project";
    page.ReleasesAction = "/admin/projects/7/releases";
    // Continues below 29, the lowest release ID in the list above.
    page.OlderReleasesURL = "/admin/projects/7?before=29#releases-title";
    // The order is action, version, build, notes, error and the size limit in MB. An empty error
    // means that no upload has failed, so the panel is expected to be folded.
    page.Upload = {"/admin/projects/7/releases", "", "", "", "", 1024};
    // The upload panel's tag is matched up to its closing '>', directly after the id, which proves
    // that it has no "open" attribute. The notes appear twice in the list because the paragraph
    // and the edit field must both keep the line break and the escaping.
    cases.push_back({"project page",
                     "project_detail",
                     ToJSON(page),
                     "projects",
                     {"action=\"/admin/projects/7/releases\"",
                      "enctype=\"multipart/form-data\"",
                      "data-upload-form",
                      "id=\"upload-bar\"",
                      "name=\"artifact\"",
                      "name=\"version\"",
                      "name=\"build\"",
                      "name=\"release_notes\"",
                      "Files up to 1024 MB",
                      std::string(63, 'a') + "1",
                      "data-copy-target=\"sha-31\"",
                      "12.4 MB",
                      "900 B",
                      "build 2026.03.03",
                      "by ops@example.com",
                      "by API key CI &lt;publisher&gt; <code>tdwl_k3yPr3f1x2y3…</code>",
                      "application/gzip",
                      "Fixes the tray icon.",
                      "Inactive",
                      "action=\"/admin/projects/7/tags/3/detach\"",
                      "action=\"/admin/projects/7/tags\"",
                      "<option value=\"4\">Stable (stable)</option>",
                      "action=\"/admin/projects/7/archive\"",
                      "name=\"state\" value=\"archive\"",
                      "Archive project",
                      "value=\"Desktop App\"",
                      "Save project",
                      "https://updates.example.com/api/v1/projects/desktop-app/releases/latest",
                      "<strong>1.4.0</strong>",
                      "action=\"/admin/projects/7/releases/31/withdraw\"",
                      "action=\"/admin/projects/7/releases/31/notes\"",
                      "action=\"/admin/projects/7/releases/31/delete\"",
                      "Confirm: delete release",
                      "href=\"/admin/projects/7?before=29#releases-title\"",
                      "<time datetime=\"2026-03-03T11:00:00Z\">3 Mar 2026, 11:00 UTC</time>",
                      "<time datetime=\"2026-03-01T09:00:00Z\">1 Mar 2026, 09:00 UTC</time>",
                      "<details class=\"panel upload-panel\" id=\"upload\">",
                      "id=\"upload-cancel\"",
                      "<p>Fixes the tray icon.\nStarts &lt;faster&gt;.</p>",
                      "rows=\"4\">Fixes the tray icon.\nStarts &lt;faster&gt;.</textarea>"},
                     {"No releases yet", "No tags attached yet.", "No other tags", "None yet", "upload-error",
                      "id=\"newest-releases\""}});

    // Turns the same project into its opposite: archived, without tags or releases, and with an
    // upload that failed. Each field set above that would contradict this has to be cleared here,
    // or it would carry over.
    page.Project.IsActive = false;
    page.Tags.clear();
    page.AvailableTags.clear();
    page.Releases.clear();
    page.LatestRelease.reset();
    page.OlderReleasesURL.clear();
    // Stands for a page reached by going back through the releases: the link to the newest ones
    // must show even though this page lists none, and the link to older ones must be gone.
    page.NewestReleasesURL = "/admin/projects/7#releases-title";
    page.ArchiveState = "restore";
    page.ArchiveLabel = "Restore project";
    // Version, build and notes come back as typed, so a failed upload doesn't cost the operator
    // that input. The limit of 10 has to show in the field's hint as well as in the error.
    page.Upload = {
        "/admin/projects/7/releases", "1.4.0", "b1", "Notes kept", "Upload exceeds the configured 10 MB limit.", 10};
    cases.push_back(
        {"archived project without releases after a failed upload",
         "project_detail",
         ToJSON(page),
         "projects",
         {"No releases yet", "No tags attached yet.", "No other tags", "None yet", "Restore project",
          "name=\"state\" value=\"restore\"", "Upload exceeds the configured 10 MB limit.", "value=\"1.4.0\"",
          "value=\"b1\"", "Notes kept</textarea>", "Files up to 10 MB", "Archived",
          "href=\"/admin/projects/7#releases-title\"", "<details class=\"panel upload-panel\" id=\"upload\" open>"},
         {"data-copy-target=\"sha-", "id=\"older-releases\""}});

    // A failed upload unfolds the form even when the project has releases.
    page.LatestRelease = release(31, "1.4.0", "", 900, "").Release;
    cases.push_back(
        {"project with releases after a failed upload",
         "project_detail",
         ToJSON(page),
         "projects",
         {"<details class=\"panel upload-panel\" id=\"upload\" open>", "Upload exceeds the configured 10 MB limit."},
         {}});
  }

  {
    TagsPageData page{adminPage("Tags"), {}};
    // The counts decide the last column: 2 appears as a number, while 0 must bring up the word
    // "unused".
    page.Tags = {{tag(3, "Beta Channel", "beta-channel"), 2}, {tag(5, "Nightly", "nightly"), 0}};
    cases.push_back({"tag list",
                     "tags",
                     ToJSON(page),
                     "tags",
                     {"href=\"/admin/tags/3\"", "<code class=\"nowrap\">beta-channel</code>",
                      "<td class=\"num\">2</td>", "unused", "href=\"/admin/tags/new\""},
                     {"No tags yet"}});
    cases.push_back({"empty tag list",
                     "tags",
                     ToJSON(TagsPageData{adminPage("Tags"), {}}),
                     "tags",
                     {"No tags yet", "Create the first tag"},
                     {"<code>"}});
  }

  {
    TagFormPageData page{adminPage("New Tag"), {}, std::nullopt, {}};
    // The last two values are the delete action and whether deleting is offered. A tag that
    // doesn't exist yet has neither, so not even the "/delete" path may appear.
    page.Form = {"/admin/tags", "Create tag", "Beta", "beta", "", "A tag with that slug already exists.", "", false};
    cases.push_back({"tag creation form",
                     "tag_form",
                     ToJSON(page),
                     "tags",
                     {"action=\"/admin/tags\"", "Create tag", "value=\"Beta\"", "A tag with that slug already exists."},
                     {"Delete tag", "Projects with this tag", "/delete"}});

    // Replaces the whole record, which also drops the slug error of the creation form. With a tag
    // present, the template shows the parts about its projects and its deletion.
    page = TagFormPageData{adminPage("Beta Channel"), {}, tag(3, "Beta Channel", "beta-channel"), {}};
    page.Form = {"/admin/tags/3", "Save tag", "Beta Channel", "beta-channel", "", "", "/admin/tags/3/delete", true};
    cases.push_back({"unused tag",
                     "tag_form",
                     ToJSON(page),
                     "tags",
                     {"action=\"/admin/tags/3\"", "Save tag", "action=\"/admin/tags/3/delete\"", "Delete tag",
                      "No project carries this tag yet."},
                     {"delete-blocked"}});

    // The delete action stays filled in, so the case proves that the template goes by CanDelete
    // and not by whether there is an address to post to.
    page.Form.CanDelete = false;
    page.Projects = {project(7, "Desktop App", "desktop-app", true), project(9, "Old Tool", "old-tool", false)};
    cases.push_back({"tag in use",
                     "tag_form",
                     ToJSON(page),
                     "tags",
                     {"href=\"/admin/projects/7\"", "href=\"/admin/projects/9\"", "Archived", "delete-blocked"},
                     {"action=\"/admin/tags/3/delete\"", "No project carries this tag yet."}});
  }

  {
    APIKeysPageData page{adminPage("API Keys"), {}};
    db::APIKey revoked = apiKey(2, false);
    // Between them, the two keys cover a set and an empty expiry and a set and an empty last use,
    // so both the timestamps and "Never" have something to come from.
    revoked.ExpiresAt.reset();
    revoked.LastUsedAt = at(5, 13);
    // The numbers after each key are its project rules and tag rules, in the order that the
    // fragment "0 project rules · 2 tag rules" expects.
    page.APIKeys = {{apiKey(1, true), 0, 2}, {revoked, 1, 0}};
    cases.push_back(
        {"key list",
         "api_keys",
         ToJSON(page),
         "api-keys",
         {"href=\"/admin/api-keys/1\"", "tw_k3yPr3f…", "Revoked", "Projects with selected tags",
          "0 project rules · 2 tag rules", ">download<", ">upload<", "2030-01-31T00:00:00Z", "2026-03-05T13:00:00Z",
          "Never", "<dt>Upload</dt><dd>Publish new releases",
          "<dt>Delete</dt><dd>Withdraw, restore and delete releases", "<dt>Manage projects</dt><dd>Create projects"},
         {"No API keys yet", "hash-that-must-not-show", ">delete<", "Reserved"}});
    // Moves the page's clock past the first key's expiry in January 2030. That key must now read
    // "Expired", while the second has no expiry and stays "Revoked", so no "Active" badge may be
    // left.
    page.Now = base::Time(sys_days{2031y / January / 1});
    cases.push_back(
        {"key list after the expiry",
         "api_keys",
         ToJSON(page),
         "api-keys",
         {"<span class=\"badge badge--expired\">Expired</span>", "<span class=\"badge badge--error\">Revoked</span>"},
         {">Active<"}});
    cases.push_back({"empty key list",
                     "api_keys",
                     ToJSON(APIKeysPageData{adminPage("API Keys"), {}}),
                     "api-keys",
                     {"No API keys yet", "Create the first API key"},
                     {"tw_k3yPr3f"}});
  }

  {
    APIKeyPageData page;
    static_cast<PageData&>(page) = adminPage("New API Key");
    page.Form = newKeyForm();
    page.ProjectChoices = {{project(7, "Desktop App", "desktop-app", true), false}};
    page.TagChoices = {{tag(3, "Beta Channel", "beta-channel"), false}};
    // The '>' directly after value="all_projects" or value="7" is what proves that a box is not
    // ticked, because a ticked one has " checked" before it. Nothing about a finished key, such as
    // its quick start or its activation form, may appear on the creation form.
    cases.push_back(
        {"key creation form",
         "api_key_form",
         ToJSON(page),
         "api-keys",
         {"action=\"/admin/api-keys\"", "Create API key", "value=\"project_allow_list\" checked>",
          "value=\"all_projects\">", "name=\"can_download\" value=\"1\" checked>", "name=\"can_upload\" value=\"1\">",
          "name=\"project_id\" value=\"7\">", "name=\"tag_id\" value=\"3\">", "name=\"expires_at\"",
          "Before you create it", "Publish new releases", "Withdraw, restore and delete releases", "Create projects"},
         {"Your new API key", "Client quick start", "/activate", "Reserved"}});

    // The same form after a refused submit on an installation without projects or tags: each empty
    // choice list must say so instead of leaving a gap.
    page.Form.Error = "Select at least one permission.";
    page.ProjectChoices.clear();
    page.TagChoices.clear();
    cases.push_back({"key creation form with nothing to choose",
                     "api_key_form",
                     ToJSON(page),
                     "api-keys",
                     {"Select at least one permission.", "No projects yet.", "No tags yet."},
                     {}});
  }

  {
    APIKeyPageData page;
    static_cast<PageData&>(page) = adminPage("Desktop updater");
    page.APIKey = apiKey(1, true);
    // RevealKey is what makes this the page shown right after creation. The stored key holds just
    // the prefix and the hash, so the raw value can reach the page from this form field alone.
    page.Form = {.Action = "/admin/api-keys/1",
                 .SubmitLabel = "Save API key",
                 .Name = "Desktop updater",
                 .Description = "Production updater",
                 .ScopeMode = {db::ScopeMode::TagAllowList},
                 .ExpiresAt = "2030-01-31T00:00:00Z",
                 .CanDownload = true,
                 .CanUpload = true,
                 .CanDelete = false,
                 .CanManageProjects = false,
                 .SelectedProjectIDs = {},
                 .SelectedTagIDs = {3},
                 .Error = "",
                 .RevealKey = "tw_k3yPr3f_raw-secret-value"};
    page.ProjectChoices = {{project(7, "Desktop App", "desktop-app", true), false}};
    // The flag marks a choice as ticked and agrees with SelectedTagIDs above: tag 3 is checked and
    // tag 4 is not.
    page.TagChoices = {{tag(3, "Beta Channel", "beta-channel"), true}, {tag(4, "Stable", "stable"), false}};
    // The quick start builds its example address from the first project here, so the case expects
    // "desktop-app" in it; the second one only has to be linked.
    page.AccessibleProjects = {project(7, "Desktop App", "desktop-app", true), project(8, "CLI", "cli", true)};
    page.ToggleAction = "/admin/api-keys/1/activate";
    page.ToggleState = "revoke";
    page.ToggleLabel = "Revoke key";
    // The fragment with the projects address ends in a line break, so the template must keep the
    // line break between the commands, which are copied as a block.
    cases.push_back(
        {"new key revealed once",
         "api_key_form",
         ToJSON(page),
         "api-keys",
         {"id=\"raw-key\">tw_k3yPr3f_raw-secret-value</code>", "data-copy-target=\"raw-key\"",
          "export TIDEWELL_API_KEY='tw_k3yPr3f_raw-secret-value'",
          "Authorization: Bearer $TIDEWELL_API_KEY\" https://updates.example.com/api/v1/projects\n",
          "https://updates.example.com/api/v1/projects/desktop-app/releases/latest",
          "data-copy-target=\"quick-start-commands\"", "value=\"tag_allow_list\" checked>",
          "name=\"tag_id\" value=\"3\" checked>", "name=\"tag_id\" value=\"4\">", "href=\"/admin/projects/8\"",
          "action=\"/admin/api-keys/1/activate\"", "name=\"state\" value=\"revoke\"", "Revoke key",
          "value=\"2030-01-31T00:00:00Z\"", "Save API key"},
         {"hash-that-must-not-show", "Before you create it", "paste-the-key-here"}});

    // The same key after it was revoked and the raw value is gone. The commands fall back to
    // "paste-the-key-here", and with no reachable project there is no address ending in
    // "/releases/latest" to show.
    page.APIKey = apiKey(1, false);
    page.Form.RevealKey.clear();
    page.AccessibleProjects.clear();
    // The form's action stays the same in both directions; only the posted state and the label
    // tell activating from revoking.
    page.ToggleState = "activate";
    page.ToggleLabel = "Activate key";
    cases.push_back({"revoked key page",
                     "api_key_form",
                     ToJSON(page),
                     "api-keys",
                     {"Revoked", "name=\"state\" value=\"activate\"", "Activate key", "paste-the-key-here",
                      "No active project matches", "The key is revoked"},
                     {"Your new API key", "raw-secret-value", "/releases/latest"}});
  }
  {
    // Here the raw key isn't available, so the page can offer only the prefix and a link to the
    // key, and must say that the value cannot be shown again.
    const APIKeyCreatedPageData page{adminPage("API Key Already Created"), apiKey(4, true)};
    cases.push_back({"key created before",
                     "api_key_created",
                     ToJSON(page),
                     "api-keys",
                     {">Desktop updater<", "tw_k3yPr3f…", "href=\"/admin/api-keys/4\"", "cannot be shown again"},
                     {"hash-that-must-not-show", "raw-key"}});
  }
  {
    // An error page belongs to no section, hence the empty value in the header. The record has a
    // signed-in user, so the way out is the dashboard link and not the sign-in link.
    const ErrorPageData page{adminPage("Page not found"), 404};
    cases.push_back({"error page",
                     "error",
                     ToJSON(page),
                     "",
                     {"Error 404", "<h1>Page not found</h1>", "href=\"/admin\">Go to the dashboard"},
                     {"href=\"/admin/login\">Sign in"}});
  }
  {
    AuditPageData page;
    static_cast<PageData&>(page) = adminPage("Audit Trail");
    db::User operatorUser;
    operatorUser.ID = 1;
    operatorUser.Email = "ops@example.com";
    db::APIKeyListItem key{apiKey(4, true), 0, 0};
    const db::AuditLogFilter filter{.ActorAPIKeyID = 4, .Action = "release.upload"};
    // Works out the filter form's choices and which of them are selected. Key 4 and the action
    // come from the filter, so the option "key:4" must be selected while "user:1" is offered
    // unselected.
    fillAuditFilter(page, filter, std::vector<db::User>{operatorUser}, std::vector<db::APIKeyListItem>{key});
    db::AuditLog upload;
    upload.ID = 12;
    upload.CreatedAt = at(6, 9);
    upload.ActorAPIKeyID = 4;
    upload.ActorKeyPrefix = "tw_k3yPr3f";
    upload.Action = "release.upload";
    upload.TargetType = "release";
    upload.TargetID = 31;
    // Plain values in a summary are listed as they are: the string 1.4.0 without quotes and the
    // number 900 unformatted, not as a file size.
    upload.Summary = R"({"project":"desktop-app","version":"1.4.0","size_bytes":900})";
    upload.ClientAddr = "198.51.100.7";
    // Has neither a user nor a key as its actor, which must read "nobody" and not leave the cell
    // empty.
    db::AuditLog refused;
    refused.ID = 11;
    refused.CreatedAt = at(6, 8);
    refused.Action = "auth.sign_in_failed";
    refused.TargetType = "user";
    refused.Summary = R"({"reason":"unknown email"})";
    db::AuditLog renamed;
    renamed.ID = 10;
    renamed.CreatedAt = at(6, 7);
    renamed.ActorUserID = 1;
    renamed.ActorEmail = "ops@example.com";
    renamed.Action = "project.update";
    renamed.TargetType = "project";
    renamed.TargetID = 7;
    // A value with "from" and "to" is shown as a change, with its strings in quotes. The new name
    // contains markup, so the quotes and the angle brackets must all arrive escaped.
    renamed.Summary = R"({"name":{"from":"Desk","to":"Desk <App>"}})";
    // Newest first, with IDs 12, 11 and 10; the link to older entries below continues before 10,
    // the last of them.
    page.Entries = {auditEntryView(upload), auditEntryView(refused), auditEntryView(renamed)};
    // The colon in "key:4" is already percent-encoded here. The template has to escape each '&' as
    // "&amp;" on top of that, as the expected link shows.
    page.OlderHref = "/admin/audit?action=release.upload&actor=key%3A4&before=10";
    page.NewestHref = "/admin/audit?action=release.upload&actor=key%3A4";
    cases.push_back(
        {"audit trail",
         "audit",
         ToJSON(page),
         "audit",
         {"method=\"get\" action=\"/admin/audit\"", "<option value=\"release.upload\" selected>",
          "<option value=\"key:4\" selected>API key Desktop updater (tw_k3yPr3f…)</option>",
          "<option value=\"user:1\">ops@example.com</option>", "<tr data-entry=\"12\">", "<code>tw_k3yPr3f…</code>",
          "<span class=\"muted\">nobody</span>", "<dt>version</dt><dd>1.4.0</dd>", "<dt>size_bytes</dt><dd>900</dd>",
          "<dt>name</dt><dd>&quot;Desk&quot; → &quot;Desk &lt;App&gt;&quot;</dd>", "href=\"/admin/projects/7\"",
          "href=\"/admin/audit?target_type=project&amp;target_id=7\">#7</a>",
          "<time class=\"nowrap\" datetime=\"2026-03-06T09:00:00Z\">6 Mar 2026, 09:00 UTC</time>", "198.51.100.7",
          "id=\"audit-clear\"",
          "href=\"/admin/audit?action=release.upload&amp;actor=key%3A4&amp;before=10\" id=\"audit-older\"",
          "Newest entries"},
         {"No entries", "Desk <App>"}});

    AuditPageData empty;
    static_cast<PageData&>(empty) = adminPage("Audit Trail");
    // An empty filter selects "Anyone" and counts as no filter at all. The page must therefore say
    // that nothing has been recorded yet, not that nothing matches, and must not offer to clear
    // anything.
    fillAuditFilter(empty, {}, {}, {});
    cases.push_back({"empty audit trail",
                     "audit",
                     ToJSON(empty),
                     "audit",
                     {"No entries", "Changes and sign-ins appear here", "<option value=\"\" selected>Anyone</option>"},
                     {"audit-older", "Newest entries", "audit-clear", "Nothing matches"}});
  }
  return cases;
}

// Counts matches that don't overlap, since each search resumes behind the previous match. The
// needle must not be empty: the position would then stop advancing and the loop would not end.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(AdminTemplates, RenderEveryPageWithWhatTheOperatorNeeds) {
  for (const PageCase& c : pageCases()) {
    SCOPED_TRACE(c.Label);
    web::Response w;
    auto rendered = siteRenderer().Render(w, c.Page, 200, c.Data);
    // Ends the test at the first page that fails to render, because the searches below would only
    // add noise about a body that isn't there.
    ASSERT_TRUE(rendered) << rendered.error().Message();
    const std::string body = testing::BodyOf(w);
    for (const std::string& want : c.Want) EXPECT_NE(body.find(want), std::string::npos) << want;
    for (const std::string& absent : c.Absent) EXPECT_EQ(body.find(absent), std::string::npos) << absent;

    // The document title is the page's Title as it is, nothing added.
    EXPECT_NE(body.find("<title>" + c.Data["Title"].get<std::string>() + "</title>"), std::string::npos);
    // Data carries the section as ToJSON filled it in, so this checks the record's own default as
    // well as the header template.
    EXPECT_NE(body.find("<header class=\"site-header\" data-section=\"" + c.Section + "\">"), std::string::npos);
    EXPECT_NE(body.find("ops@example.com"), std::string::npos);
    EXPECT_EQ(body.find("$2b$"), std::string::npos);
    // Every form posts and carries the page's CSRF token, but a filter form,
    // which reads: its fields end up in the address, where no token may go.
    EXPECT_EQ(count(body, "<form"), count(body, "method=\"post\"") + count(body, "method=\"get\""));
    // The whole hidden field is matched, token included, so a form with an empty or different
    // token makes the counts differ. A page with three posting forms must have three such fields.
    EXPECT_EQ(count(body, "method=\"post\""), count(body, std::string("name=\"csrf_token\" value=\"") + kToken + "\""));
    // Together with the line above, this leaves no room for the token anywhere else: if each of
    // three forms has it once and the page has it three times, none is left over for a link or a
    // script.
    EXPECT_EQ(count(body, kToken), count(body, "method=\"post\"")) << "the token outside a posting form";
    // Data never escapes into markup unescaped: no stray markers are left either.
    EXPECT_EQ(body.find("{{"), std::string::npos);
  }
}

TEST(AdminTemplates, FailOnAMissingField) {
  // A page record converted without one of its fields is refused, not rendered blank.
  ProjectDetailPageData page;
  static_cast<PageData&>(page) = adminPage("Desktop App");
  Json data = ToJSON(page);
  // Starts from a complete record so that one absent field is the only possible reason for the
  // refusal. The message has to name it, which lets a maintainer find a field that was added to a
  // template but not to ToJSON.
  data.erase("Upload");
  web::Response w;
  auto rendered = siteRenderer().Render(w, "project_detail", 200, data);
  ASSERT_FALSE(rendered);
  EXPECT_NE(rendered.error().Message().find("Upload"), std::string::npos) << rendered.error().Message();
}

// A page record supplies its own section only while Section is empty; a value set by the handler
// is kept.
TEST(PageRecordsJSON, NameTheirSectionUnlessTheHandlerDid) {
  ProjectsPageData page{adminPage("Projects"), {}};
  EXPECT_EQ(ToJSON(page)["Section"], "projects");
  page.Section = "dashboard";
  EXPECT_EQ(ToJSON(page)["Section"], "dashboard");
  // The cast picks the conversion for plain PageData, which knows no page-specific default and
  // passes on what was set.
  EXPECT_EQ(ToJSON(static_cast<const PageData&>(page))["Section"], "dashboard");
}

// The hash must be absent as a field and also as text anywhere in the output, in case it is copied
// under another name.
TEST(PageRecordsJSON, LeaveOutTheKeyHash) {
  const Json key = ToJSON(apiKey(1, true));
  EXPECT_FALSE(key.contains("KeyHash"));
  EXPECT_EQ(key.dump().find("hash-that-must-not-show"), std::string::npos);
  EXPECT_EQ(key["ExpiresAt"], "2030-01-31T00:00:00Z");
  // Empty optional values are written as null and not left out, since the renderer refuses data in
  // which a field it needs is absent.
  EXPECT_TRUE(key["LastUsedAt"].is_null());
  EXPECT_TRUE(key["CreatedByUserID"].is_null());
}

// The choice follows the order of the list, not the ID: project 8 comes before 7 here and wins.
// Without projects the field is null, which the revoked key's page depends on.
TEST(PageRecordsJSON, QuickStartUsesTheFirstReachableProject) {
  APIKeyPageData page;
  EXPECT_TRUE(ToJSON(page)["QuickStartProject"].is_null());
  page.AccessibleProjects = {project(8, "CLI", "cli", true), project(7, "Desktop App", "desktop-app", true)};
  EXPECT_EQ(ToJSON(page)["QuickStartProject"]["Slug"], "cli");
}

// A unit is 1024 of the one below it. Negative sizes count as 0, and TB is the largest unit, so 3
// × 1024 TB is written "3072 TB". One byte less than 1 MB is 1023.999 KB, which would round to
// "1024.0 KB", so the unit has to be chosen with rounding in mind. The LL suffixes keep products
// such as 5 × 1024³ from overflowing a 32-bit int.
TEST(DisplayText, FormatsByteSizes) {
  const struct {
    std::int64_t Bytes;
    const char* Want;
  } cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1.0 MB"},  // not "1024.0 KB"
      {13'000'000, "12.4 MB"},
      {150LL * 1024 * 1024, "150 MB"},
      {5LL * 1024 * 1024 * 1024, "5.0 GB"},
      {3LL * 1024 * 1024 * 1024 * 1024 * 1024, "3072 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatByteSize(c.Bytes), c.Want) << c.Bytes;
}

TEST(DisplayText, FormatsReadableTimes) {
  // Takes whole seconds, so the case with a fraction adds its microseconds to the result.
  const auto t = [](sys_days day, seconds time) { return base::Time(day + time); };
  const struct {
    base::Time At;
    const char* Want;
  } cases[] = {
      {t(2026y / December / 21, hours(9) + minutes(36) + seconds(37)), "21 Dec 2026, 09:36 UTC"},
      {t(2026y / March / 1, seconds(0)), "1 Mar 2026, 00:00 UTC"},
      // Seconds and fractions are cut off, never rounded into the next minute or day.
      {t(2027y / December / 31, hours(23) + minutes(59) + seconds(59)) + microseconds(999'999),
       "31 Dec 2027, 23:59 UTC"},
      {t(2028y / February / 29, hours(12)), "29 Feb 2028, 12:00 UTC"},
      // Before 1970 the time of day still counts forward from midnight.
      {t(1969y / December / 31, hours(23) + minutes(5)), "31 Dec 1969, 23:05 UTC"},
  };
  // 23:05 on 31 December 1969 is 3300 seconds before the epoch. Cutting that towards zero would
  // land on 1 January 1970, so the day has to be rounded down before the time of day is taken from
  // it.
  for (const auto& c : cases) EXPECT_EQ(formatReadableTime(c.At), c.Want) << base::formatTimestamp(c.At);
}

// Each known mode must have a label that differs from its stored value, and a hint, so a mode
// added to allScopeModes without display text fails here. An unknown mode is shown as it is and
// gets no hint, so a page can still render it.
TEST(DisplayText, NamesScopeModes) {
  for (const std::string_view mode : allScopeModes()) {
    EXPECT_NE(scopeModeLabel(mode), mode);
    EXPECT_FALSE(scopeModeHint(mode).empty());
  }
  EXPECT_EQ(scopeModeLabel("everything"), "everything");
  EXPECT_EQ(scopeModeHint("everything"), "");
}

}  // namespace
}  // namespace tidewell::http
