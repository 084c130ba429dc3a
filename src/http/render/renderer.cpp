/*
 * Loads a directory of ctemplate files once, then renders named pages from JSON data. NewRenderer
 * parses the files into one cache, gives each page a table of include names, checks the includes
 * and freezes the cache. Render walks the markers from the base layout, building ctemplate's
 * dictionaries and failing on names the data lacks, and only then expands the template. The
 * response is touched after all that has succeeded, so a failed render can still be answered with
 * an error. Frames and names point into the loaded files, which the shared state keeps alive.
 */
#include "http/render/renderer.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "http/render/template_markers.h"
#include "http/server_error.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kExtension = ".tpl";
// ctemplate looks templates up by key and strip mode together, so storing and expanding must use
// the same mode.
constexpr ctemplate::Strip kStrip = ctemplate::STRIP_BLANK_LINES;
// CONTENT is bound to a different file in each page's set, which is how one shared layout can
// surround every page. BASE is where expansion starts.
constexpr std::string_view kPageInclude = "CONTENT";
constexpr std::string_view kEntryInclude = "BASE";

struct TemplateFile {
  std::string Key;   // ctemplate cache key: the path below the templates directory
  std::string Path;  // for messages
  std::vector<TemplateMarker> Markers;
};

// The pointers do not own their files; State::Files does. The transparent comparison allows
// lookups by string_view.
struct PageSet {
  const TemplateFile* Entry = nullptr;
  std::map<std::string, const TemplateFile*, std::less<>> Includes;
};

}  // namespace

struct Renderer::State {
  ctemplate::TemplateCache Cache;
  // Each file sits behind its own pointer, so the addresses held by Pages stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<TemplateFile>> Files;
  std::map<std::string, PageSet, std::less<>> Pages;
};

namespace {

// The *.tpl files of dir in ascending name order; none when dir does not exist.
base::Result<std::vector<fs::path>> listTemplates(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A missing directory counts as an empty one, and the caller decides what that means:
    // NewRenderer accepts it for partials but not for layouts or pages.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return found;
    return base::Fail("read directory " + dir.string() + ": " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The size must be greater, not equal, so a file named just ".tpl" is skipped and baseName
    // does not yield an empty name.
    if (name.size() > kExtension.size() && name.ends_with(kExtension)) found.push_back(it->path());
  }
  // A failed increment may leave the end iterator, which ends the loop before the test inside it,
  // so the error is tested again here.
  if (ec) return base::Fail("read directory " + dir.string() + ": " + ec.message());
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return found;
}

// Expects a path from listTemplates, whose name is longer than the extension: "home.tpl" gives
// "home".
std::string baseName(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.substr(0, name.size() - kExtension.size());
}

base::Result<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  // Tested before opening because on some platforms a directory can be opened as a stream and
  // fails only when read.
  if (!fs::is_regular_file(path, ec)) return base::Fail("read " + path.string() + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return base::Fail("read " + path.string() + ": cannot open the file");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return base::Fail("read " + path.string() + ": cannot read the file");
  return text;
}

// ctemplate reports parse errors on std::cerr only; catch them for the error
// value. Runs during start-up, before other threads write to std::cerr.
bool parseIntoCache(ctemplate::TemplateCache& cache, const std::string& key, const std::string& text,
                    std::string& message) {
  std::ostringstream captured;
  std::streambuf* const previous = std::cerr.rdbuf(captured.rdbuf());
  const bool ok = cache.StringToTemplateCache(key, text, kStrip);
  // Must come before captured is destroyed, or std::cerr would go on writing to a buffer that no
  // longer exists.
  std::cerr.rdbuf(previous);
  std::string log = captured.str();
  // Keeps the first line only, then what follows the last "ERROR: " in it; 7 is the length of that
  // prefix. A log of "x ERROR: bad tag" gives "bad tag".
  log = log.substr(0, log.find('\n'));
  if (const std::size_t last = log.rfind("ERROR: "); last != std::string::npos) log = log.substr(last + 7);
  message = log.empty() ? "the template engine cannot parse the file" : log;
  return ok;
}

base::Result<const TemplateFile*> loadFile(ctemplate::TemplateCache& cache,
                                           std::vector<std::unique_ptr<TemplateFile>>& files, const fs::path& root,
                                           const fs::path& path) {
  auto text = readFile(path);
  if (!text) return base::Fail(text.error());
  // The text is parsed twice: here into markers with line numbers, for checking and filling, and
  // below by ctemplate for expansion. Both must see the same text.
  auto markers = ParseTemplateMarkers(path.string(), *text);
  if (!markers) return base::Fail(markers.error());
  auto file = std::make_unique<TemplateFile>();
  // generic_string writes forward slashes on every platform, so templates/pages/home.tpl below
  // templates has the key "pages/home.tpl".
  file->Key = path.lexically_relative(root).generic_string();
  file->Path = path.string();
  file->Markers = std::move(*markers);
  std::string message;
  if (!parseIntoCache(cache, file->Key, *text, message)) return base::Fail(file->Path + ": " + message);
  files.push_back(std::move(file));
  return files.back().get();
}

// Makes the name by which other templates include the file: "base.tpl" gives "BASE" and
// "nav_2.tpl" gives "NAV_2". Only ASCII letters are handled, so the result does not depend on the
// locale.
base::Result<std::string> includeName(const fs::path& path) {
  std::string name = baseName(path);
  for (char& c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') {
      return base::Fail(path.string() + ": a layout or partial name may use only letters, digits and underscores");
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string markerError(const TemplateFile& file, const TemplateMarker& marker, const std::string& message) {
  return file.Path + ":" + std::to_string(marker.Line) + ": " + message;
}

// Every include reachable from file names a template of the set and none includes itself.
base::Result<void> checkIncludes(const PageSet& set, const TemplateFile& file,
                                 const std::vector<TemplateMarker>& markers, std::vector<const TemplateFile*>& stack,
                                 std::set<const TemplateFile*>& checked) {
  for (const TemplateMarker& marker : markers) {
    // A section's markers belong to the same file, so the stack does not change. Includes inside a
    // section are checked too, whatever the data would later show.
    if (marker.MarkerKind == TemplateMarker::Kind::Section) {
      if (auto r = checkIncludes(set, file, marker.Children, stack, checked); !r) return r;
      continue;
    }
    if (marker.MarkerKind != TemplateMarker::Kind::Include) continue;
    const auto it = set.Includes.find(marker.Name);
    if (it == set.Includes.end()) {
      return base::Fail(markerError(file, marker, "no template for include " + base::Quote(marker.Name)));
    }
    const TemplateFile* target = it->second;
    // The stack holds the files on the way from the entry to this marker. If A includes B and B
    // includes A, then A is still on the stack when B's marker is read. Filling follows includes
    // without a depth limit, so it relies on this refusal.
    if (std::find(stack.begin(), stack.end(), target) != stack.end()) {
      return base::Fail(markerError(file, marker, "include " + base::Quote(marker.Name) + " includes itself"));
    }
    // A file that has been walked fully need not be walked again when another template includes
    // it. It is added only after its own includes passed.
    if (checked.contains(target)) continue;
    stack.push_back(target);
    if (auto r = checkIncludes(set, *target, target->Markers, stack, checked); !r) return r;
    stack.pop_back();
    checked.insert(target);
  }
  return {};
}

// One ctemplate dictionary being filled, with the data in scope there.
struct Frame {
  Frame(ctemplate::TemplateDictionary* dict, const Frame* parent, std::vector<const Json*> scopes,
        std::string_view section)
      : Dict(dict), Parent(parent), Scopes(std::move(scopes)), Section(section) {}

  ctemplate::TemplateDictionary* Dict;
  const Frame* Parent;              // the dictionary ctemplate falls back to; null at an include
  std::vector<const Json*> Scopes;  // innermost last
  std::string_view Section;         // the section this dictionary is one showing of
  // An entry with no frames means that the section was met and is hidden. The keys view marker
  // names in the loaded files, which outlive the frames.
  std::map<std::string_view, std::vector<std::unique_ptr<Frame>>, std::less<>> Sections;
  std::set<std::string_view, std::less<>> Included;
  std::vector<std::unique_ptr<Frame>> Includes;
  std::unique_ptr<Json> Element;  // a list element that is not an object, as {list name: element}
};

// Decides whether a section is shown and whether its _none counterpart is. Null, false, zero,
// empty text, [] and {} are empty; the text "0" is not.
bool isEmpty(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return true;
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return v.get<double>() == 0;
    case Json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case Json::value_t::binary:
      return v.get_binary().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return v.empty();
  }
  return true;
}

base::Result<std::string> textOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return std::string();
    case Json::value_t::string:
      // Strings are taken as they are, since dump() would put quotes around them; for numbers
      // dump() gives the plain digits, so 7 becomes "7".
      return v.get<std::string>();
    case Json::value_t::boolean:
      return std::string(v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.dump();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return base::Fail("is a list or an object, not a value");
}

ctemplate::TemplateString templateString(std::string_view text) { return {text.data(), text.size()}; }

// Fills dictionaries by walking the markers the way ctemplate will expand
// them, so that every name is checked against the data in scope there.
class Filler {
 public:
  explicit Filler(const PageSet& set) : set_(set) {}

  // Calls itself through section and include, so the recursion follows the nesting of the
  // templates. The first error stops the walk and leaves the dictionaries partly filled, so they
  // must not be expanded then.
  base::Result<void> Fill(Frame& frame, const TemplateFile& file, const std::vector<TemplateMarker>& markers) {
    for (const TemplateMarker& marker : markers) {
      base::Result<void> r;
      switch (marker.MarkerKind) {
        case TemplateMarker::Kind::Variable:
          r = variable(frame, file, marker);
          break;
        case TemplateMarker::Kind::Section:
          r = section(frame, file, marker);
          break;
        case TemplateMarker::Kind::Include:
          r = include(frame, marker);
          break;
      }
      if (!r) return r;
    }
    return {};
  }

  // ctemplate looks a section up in enclosing dictionaries when the current one
  // lacks it, so a section hidden here would show the enclosing one's content.
  [[nodiscard]] base::Result<void> CheckHidden() const {
    for (const Hidden& h : hidden_) {
      // The search ends at an include, whose Parent is null. For example, a project with "Tags":
      // [] inside a page that shows a Tags section of its own would display the page's tags, so
      // rendering fails instead.
      for (const Frame* p = h.At->Parent; p != nullptr; p = p->Parent) {
        const auto it = p->Sections.find(h.Marker->Name);
        if (it != p->Sections.end() && !it->second.empty()) {
          return base::Fail(markerError(*h.File, *h.Marker,
                                        "section " + base::Quote(h.Marker->Name) +
                                            " is empty here but shown around it; ctemplate would show the outer one"));
        }
      }
    }
    return {};
  }

 private:
  // Holds addresses only, so CheckHidden must run while the root frame still exists.
  struct Hidden {
    const Frame* At;
    const TemplateFile* File;
    const TemplateMarker* Marker;
  };

  static const Json* resolve(const Frame& frame, std::string_view name) {
    // The innermost scope wins, and a member that is present but null or empty still ends the
    // search: an element with "Description": "" hides the page's Description.
    for (auto it = frame.Scopes.rbegin(); it != frame.Scopes.rend(); ++it) {
      const auto member = (*it)->find(name);
      if (member != (*it)->end()) return &*member;
    }
    return nullptr;
  }

  static base::Result<void> unknown(const TemplateFile& file, const TemplateMarker& marker, std::string_view name) {
    return base::Fail(markerError(file, marker, "no value named " + base::Quote(name)));
  }

  base::Result<void> variable(Frame& frame, const TemplateFile& file, const TemplateMarker& marker) {
    if (marker.Name == "BI_SPACE" || marker.Name == "BI_NEWLINE") return {};  // ctemplate's built-ins
    const Json* value = resolve(frame, marker.Name);
    if (value == nullptr) return unknown(file, marker, marker.Name);
    auto text = textOf(*value);
    if (!text) return base::Fail(markerError(file, marker, base::Quote(marker.Name) + " " + text.error().Message()));
    // ctemplate copies the value into the dictionary, so the local text may end with this call.
    frame.Dict->SetValue(templateString(marker.Name), templateString(*text));
    return {};
  }

  static std::unique_ptr<Frame> showing(Frame& frame, std::string_view name, std::vector<const Json*> scopes) {
    // Adding the dictionary is what makes ctemplate show the section, once per dictionary, so this
    // is called only for content that should appear.
    return std::make_unique<Frame>(frame.Dict->AddSectionDictionary(templateString(name)), &frame, std::move(scopes),
                                   name);
  }

  base::Result<void> section(Frame& frame, const TemplateFile& file, const TemplateMarker& marker) {
    const std::string_view name = marker.Name;
    if (const auto it = frame.Sections.find(name); it != frame.Sections.end()) {
      // The same section again in this dictionary: ctemplate shows the same
      // dictionaries, so fill them with what this body uses as well.
      for (const auto& child : it->second) {
        if (auto r = Fill(*child, file, marker.Children); !r) return r;
      }
      return {};
    }
    // ctemplate itself shows NAME_separator between showings of NAME, with the dictionary of the
    // current showing. Its body is therefore filled into this frame and its name is not looked up
    // in the data. Inside "Tags", "Tags_separator" has 14 characters, the 4 of the name plus the
    // 10 of the suffix.
    if (!frame.Section.empty() && name.size() == frame.Section.size() + 10 && name.starts_with(frame.Section) &&
        name.ends_with("_separator")) {
      return Fill(frame, file, marker.Children);
    }

    std::vector<std::unique_ptr<Frame>> children;
    const Json* value = resolve(frame, name);
    if (value == nullptr) {
      // A member with the full name comes first; only without one is the suffix cut off.
      // "Flash_none" then looks up "Flash" and shows its body once if that is empty. A misspelt
      // subject is an error, not an empty value.
      constexpr std::string_view kNone = "_none";
      if (!name.ends_with(kNone)) return unknown(file, marker, name);
      const std::string_view subject = name.substr(0, name.size() - kNone.size());
      const Json* flag = resolve(frame, subject);
      if (flag == nullptr) return unknown(file, marker, subject);
      if (isEmpty(*flag)) children.push_back(showing(frame, name, frame.Scopes));
    } else if (value->is_array()) {
      // One showing per element, so an empty list shows nothing. An object's members become the
      // innermost scope.
      for (const Json& element : *value) {
        auto child = showing(frame, name, frame.Scopes);
        if (element.is_object()) {
          child->Scopes.push_back(&element);
        } else {
          // Wrapping lets the body name the element by the list's own name: for "Names": ["a",
          // "b"], the variable Names is "a" in the first showing and "b" in the second. The child
          // owns the wrapper because its scope points to it.
          child->Element = std::make_unique<Json>(Json::object({{std::string(name), element}}));
          child->Scopes.push_back(child->Element.get());
        }
        children.push_back(std::move(child));
      }
    } else if (!isEmpty(*value)) {
      auto child = showing(frame, name, frame.Scopes);
      // An object adds its members to the scope, while a plain value such as true only switches
      // the section on.
      if (value->is_object()) child->Scopes.push_back(value);
      children.push_back(std::move(child));
    }
    // Noted now but judged later by CheckHidden, because an enclosing section of that name may
    // come further on in the template.
    if (children.empty()) hidden_.push_back({&frame, &file, &marker});

    // Stored even when empty, so a repeat of the section takes the early path above and is not
    // decided a second time.
    const auto& shown = frame.Sections.emplace(name, std::move(children)).first->second;
    for (const auto& child : shown) {
      if (auto r = Fill(*child, file, marker.Children); !r) return r;
    }
    return {};
  }

  base::Result<void> include(Frame& frame, const TemplateMarker& marker) {
    // One include dictionary per name: ctemplate expands all of them at every marker of that name.
    if (!frame.Included.insert(marker.Name).second) return {};
    const TemplateFile& target = *set_.Includes.find(marker.Name)->second;  // checked at load
    ctemplate::TemplateDictionary* dict = frame.Dict->AddIncludeDictionary(templateString(marker.Name));
    // The file name must equal the key used at loading, or ctemplate would not find the parsed
    // template in the cache.
    dict->SetFilename(target.Key);
    // An include dictionary does not fall back to the one around it for ordinary values, hence no
    // parent. The data scopes are still passed on, so the names the included file uses are
    // resolved again and set in its own dictionary.
    auto child = std::make_unique<Frame>(dict, nullptr, frame.Scopes, std::string_view());
    // Taken before the move, after which child is null; the frame itself stays where it is.
    Frame& filled = *child;
    frame.Includes.push_back(std::move(child));
    return Fill(filled, target, target.Markers);
  }

  const PageSet& set_;
  std::vector<Hidden> hidden_;
};

}  // namespace

bool Renderer::Has(std::string_view page) const { return state_->Pages.find(page) != state_->Pages.end(); }

base::Result<void> Renderer::Render(web::Response& w, std::string_view page, int status, const Json& data) const {
  const auto it = state_->Pages.find(page);
  if (it == state_->Pages.end()) return base::Fail("unknown template " + base::Quote(page));
  const PageSet& set = it->second;
  const std::string step = "render page " + base::Quote(page);
  if (!data.is_object()) return base::Fail(step + ": the page data is not an object");

  ctemplate::TemplateDictionary dict("page");
  Frame root(&dict, nullptr, {&data}, std::string_view());
  Filler filler(set);
  if (auto r = filler.Fill(root, *set.Entry, set.Entry->Markers); !r) return base::Fail(step, r);
  // Must follow the complete fill: earlier, sections still to be met in outer frames would be
  // missed.
  if (auto r = filler.CheckHidden(); !r) return base::Fail(step, r);

  std::string out;
  // Expands from the cache alone and loads no file, which works because NewRenderer has parsed
  // every template in the page's set.
  if (!state_->Cache.ExpandNoLoad(set.Entry->Key, kStrip, &dict, nullptr, &out)) {
    return base::Fail(step + ": the template engine failed to expand " + set.Entry->Path);
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  // Headers are set before this line because it sends them with the status. A status of 0 or less
  // means 200.
  w.WriteHeader(status > 0 ? status : 200);
  w.Write(out);
  return {};
}

base::Result<Renderer> NewRenderer(const fs::path& templatesDir) {
  const fs::path layoutsDir = templatesDir / "layouts";
  const fs::path partialsDir = templatesDir / "partials";
  const fs::path pagesDir = templatesDir / "pages";

  auto layouts = listTemplates(layoutsDir);
  if (!layouts) return base::Fail("find layouts", layouts);
  // Layouts and pages are required, while partials may be absent, so only these two lists are
  // tested for being empty.
  if (layouts->empty()) return base::Fail("no layout templates found in " + layoutsDir.string());
  auto partials = listTemplates(partialsDir);
  if (!partials) return base::Fail("find partials", partials);
  auto pages = listTemplates(pagesDir);
  if (!pages) return base::Fail("find pages", pages);
  if (pages->empty()) return base::Fail("no page templates found in " + pagesDir.string());

  const auto setError = [](const fs::path& page, const base::Error& cause) {
    return base::Fail(base::Wrap("parse template set for " + page.string(), cause));
  };

  // Layouts and partials are the same in every set, so they are parsed once;
  // a broken one breaks every set and is reported with the first page.
  auto state = std::make_shared<Renderer::State>();
  std::vector<std::pair<std::string, const TemplateFile*>> shared;
  // Layouts come before partials, and later names replace earlier ones in each set, so a partial
  // wins over a layout with the same include name.
  for (const auto* list : {&*layouts, &*partials}) {
    for (const fs::path& path : *list) {
      auto name = includeName(path);
      if (!name) return setError(pages->front(), name.error());
      auto file = loadFile(state->Cache, state->Files, templatesDir, path);
      if (!file) return setError(pages->front(), file.error());
      shared.emplace_back(std::move(*name), *file);
    }
  }

  for (const fs::path& path : *pages) {
    auto file = loadFile(state->Cache, state->Files, templatesDir, path);
    if (!file) return setError(path, file.error());
    PageSet set;
    for (const auto& [name, shared_file] : shared) set.Includes.insert_or_assign(name, shared_file);
    // Bound after the shared files, so the page takes CONTENT even if a layout or partial has that
    // name.
    set.Includes.insert_or_assign(std::string(kPageInclude), *file);
    const auto entry = set.Includes.find(kEntryInclude);
    if (entry == set.Includes.end()) {
      return setError(path, base::Error("no " + std::string(kEntryInclude) + " template (layouts/base.tpl)"));
    }
    set.Entry = entry->second;
    // The stack starts with the entry itself, so a page or partial that includes BASE is refused
    // as a cycle.
    std::vector<const TemplateFile*> stack{set.Entry};
    std::set<const TemplateFile*> checked;
    if (auto r = checkIncludes(set, *set.Entry, set.Entry->Markers, stack, checked); !r)
      return setError(path, r.error());
    // Pages are known by file name without the extension: pages/home.tpl is rendered as "home".
    state->Pages.insert_or_assign(baseName(path), std::move(set));
  }
  // Comes after the last parse, since a frozen cache takes no further templates; from here on
  // renders only read it.
  state->Cache.Freeze();
  return Renderer(std::move(state));
}

void renderPageStatus(web::Response& w, const web::Request& r, const base::Logger& logger, const Renderer& renderer,
                      std::string_view page, int status, const nlohmann::ordered_json& data) {
  if (auto rendered = renderer.Render(w, page, status, data); !rendered) {
    logServerError(logger, r, "template rendering failed", rendered.error());
    // Render has written nothing when it fails, so the status can still be 500. The cause goes to
    // the log and the client gets the fixed text.
    web::TextError(w, 500, "template rendering failed");
  }
}

}  // namespace tidewell::http
