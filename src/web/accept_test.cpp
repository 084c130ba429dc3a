/*
 * Checks AcceptPrefers against a table of headers, asking for text/html each time.
 */
#include "web/accept.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tidewell::web {
namespace {

TEST(AcceptPrefers, HTMLOnlyWhenNamedWithTheHighestQuality) {
  struct Case {
    std::string_view accept;
    bool html;
  };
  // In the first header text/html and application/xhtml+xml both have quality 1, ahead of 0.9 and
  // 0.8, so the tie decides. An empty header or bare commas name no type and must give false.
  const Case cases[] = {
      {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8", true},
      {"TEXT/HTML", true},
      {" text/html ; charset=utf-8 ; q=1", true},
      {"application/xhtml+xml, text/html", true},  // a tie still prefers it
      {"", false},
      {"*/*", false},
      {"text/*", false},
      {"application/json", false},
      {"application/json, text/html;q=0.5", false},
      {"*/*, text/html;q=0.9", false},
      {"text/html;q=0", false},
      {"text/html;q=abc", false},
      {"text/html;q=2", false},
      {",,", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(AcceptPrefers(c.accept, "text/html"), c.html);
  }
}

}  // namespace
}  // namespace tidewell::web
