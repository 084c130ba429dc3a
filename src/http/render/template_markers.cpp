/*
 * Turns the text of one template into a tree of markers in a single pass from left to right. A
 * stack of open sections decides which list the next marker joins: a section start pushes its own
 * child list, and a section end must name the section on top before it is popped. The first
 * problem ends the parse, so the caller gets a whole tree or an error.
 */
#include "http/render/template_markers.h"

#include <algorithm>

#include "base/text.h"

namespace tidewell::http {
namespace {

bool validName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

base::Result<std::vector<TemplateMarker>> ParseTemplateMarkers(std::string_view path, std::string_view text) {
  const auto fail = [&](int line, const std::string& message) {
    return base::Fail(std::string(path) + ":" + std::to_string(line) + ": " + message);
  };
  if (!text.starts_with(kAutoescapePragma)) {
    return fail(1, "the file must start with " + std::string(kAutoescapePragma));
  }

  // open.back() is the list being filled; each open section sits below it.
  struct Open {
    // Pointers into the tree stay valid while a section is open, because only the innermost list
    // grows; its parent gets no new element until the section is popped.
    std::vector<TemplateMarker>* list;
    const TemplateMarker* section;  // null for the top level
  };
  std::vector<TemplateMarker> top;
  std::vector<Open> open{{&top, nullptr}};
  int line = 1;
  std::size_t pos = kAutoescapePragma.size();
  while (true) {
    const std::size_t start = text.find("{{", pos);
    const std::size_t textEnd = start == std::string_view::npos ? text.size() : start;
    line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                        text.begin() + static_cast<std::ptrdiff_t>(textEnd), '\n'));
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find("}}", start + 2);
    if (end == std::string_view::npos) return fail(line, "marker is not closed");
    const std::string_view body = text.substr(start + 2, end - start - 2);
    // Kept before the newlines inside the marker are counted, so a marker spanning lines is
    // reported where it opens.
    const int markerLine = line;
    line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    pos = end + 2;
    if (body.empty()) return fail(markerLine, "empty marker");

    const char sigil = body.front();
    if (sigil == '!') continue;
    if (sigil == '%') return fail(markerLine, "a pragma is only allowed at the start of the file");
    if (sigil == '=') return fail(markerLine, "changing the marker delimiters is not supported");

    const bool named = sigil == '#' || sigil == '/' || sigil == '>';
    std::string_view name = named ? body.substr(1) : body;
    // Cuts modifiers, so "Title:h" is read as "Title". Section names are not cut, and a colon
    // there is an illegal name.
    if (sigil != '#' && sigil != '/') name = name.substr(0, name.find(':'));
    if (!validName(name)) return fail(markerLine, "illegal name " + base::Quote(name));

    if (sigil == '/') {
      const TemplateMarker* section = open.back().section;
      if (section == nullptr) return fail(markerLine, base::Quote(name) + " closes no open section");
      if (section->Name != name) {
        return fail(markerLine, base::Quote(name) + " closes section " + base::Quote(section->Name) +
                                    " opened on line " + std::to_string(section->Line));
      }
      open.pop_back();
      continue;
    }
    TemplateMarker marker;
    marker.Name = std::string(name);
    marker.Line = markerLine;
    marker.MarkerKind = sigil == '#'   ? TemplateMarker::Kind::Section
                        : sigil == '>' ? TemplateMarker::Kind::Include
                                       : TemplateMarker::Kind::Variable;
    std::vector<TemplateMarker>& list = *open.back().list;
    list.push_back(std::move(marker));
    if (sigil == '#') open.push_back({&list.back().Children, &list.back()});
  }
  // The top level is always on the stack, so more than one entry means an open section; the
  // innermost is reported.
  if (open.size() > 1) {
    const TemplateMarker* section = open.back().section;
    return fail(section->Line, "section " + base::Quote(section->Name) + " is not closed");
  }
  return top;
}

}  // namespace tidewell::http
