#include "slug/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::slug {
namespace {

TEST(Make, Table) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Hello, World!", "hello-world"},
      {"Über Café 2", "über-café-2"},
      {"  --My   Project--  ", "my-project"},
      {"a - b", "a-b"},
      {"snake_case.name", "snake-case-name"},
      {"!!!", ""},
      {"", ""},
      {"ΑΒΓ Δ", "αβγ-δ"},                   // simple lower-case mapping beyond Latin
      {"٣ items", "٣-items"},               // Arabic-Indic digit three is Nd
      {"x²", "x"},                          // superscript two is No, not Nd
      {"a\377b", "a-b"},                    // an invalid byte is U+FFFD, neither letter nor digit
      {"\u00a0tab\tend\u2003", "tab-end"},  // Unicode blanks are trimmed and separate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Make(c.in), c.want);
  }
}

}  // namespace
}  // namespace tidewell::slug
