/*
 * Works on paths purely as text, split at slashes. CleanPath reduces a path to its normal form by
 * keeping a stack of elements, and JoinPath and RelPath rely on that form. RelPath in particular
 * can compare element by element because cleaned paths hold no empty or "." elements in between.
 */
#include "base/path.h"

#include <vector>

namespace tidewell::base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t pos = 0;
  // The <= admits one last, empty element after a trailing slash, which is skipped; pos then lies
  // beyond the end and the loop stops.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // ".." cancels a named element but not another "..", so ../.. survives. With nothing to
      // cancel it is kept in a relative path and dropped at the root.
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elements[i]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return second.empty() ? "" : CleanPath(second);
  if (second.empty()) return CleanPath(first);
  std::string joined(first);
  joined.push_back('/');
  joined.append(second);
  return CleanPath(joined);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> RelPath(std::string_view basePath, std::string_view targetPath) {
  std::string base = CleanPath(basePath);
  const std::string target = CleanPath(targetPath);
  if (base == target) return ".";
  // "." has no element to climb out of; as empty text it counts as used up at once and target is
  // returned whole.
  if (base == ".") base.clear();
  if (IsAbsPath(base) != IsAbsPath(target)) return std::nullopt;

  // Walk both to their first differing elements.
  const std::size_t bl = base.size();
  const std::size_t tl = target.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    // Compares whole elements, so static and static2 differ despite the shared prefix. The loop
    // ends because base and target are not equal.
    if (std::string_view(target).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the directory that ".." left is unknown, so there is no way back down.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 == bl) return target.substr(t0);

  // Climb out of what is left of base, then descend into the rest of target.
  std::string out = "..";
  // One ".." stands for the first element left and one more for each slash: from a/b/c to a/c/d,
  // b/c is left, giving ../.. and then /c/d.
  for (std::size_t i = b0; i < bl; ++i) {
    if (base[i] == '/') out.append("/..");
  }
  if (t0 != tl) out.append("/").append(target.substr(t0));
  return out;
}

}  // namespace tidewell::base
