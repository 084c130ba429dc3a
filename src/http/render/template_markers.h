// The marker tree of one ctemplate file, read by the renderer to know which
// names a template uses and where, so that a name missing from the page data
// is an error instead of silently blank output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidewell::http {

// The first bytes of every template file.
inline constexpr std::string_view kAutoescapePragma = "{{%AUTOESCAPE context=\"HTML\"}}";

struct TemplateMarker {
  enum class Kind { Variable, Section, Include };
  Kind MarkerKind = Kind::Variable;
  std::string Name;  // without modifiers
  int Line = 0;
  std::vector<TemplateMarker> Children;  // the body of a section
};

// Reads the markers of a template's text in order, sections with their bodies;
// comments and the leading pragma are skipped. Fails, naming path and line,
// when the text does not start with kAutoescapePragma, a marker is not closed,
// sections do not nest, a name is not letters, digits and underscores, or the
// text changes the marker delimiters or has another pragma.
[[nodiscard]] base::Result<std::vector<TemplateMarker>> ParseTemplateMarkers(std::string_view path,
                                                                             std::string_view text);

}  // namespace tidewell::http
