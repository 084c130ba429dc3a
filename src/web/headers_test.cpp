#include "web/headers.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::web {
namespace {

// A constant line and a copied one replace each other like any two lines of a name.
TEST(Headers, SetReplacesOwnedAndConstantLinesAlike) {
  Headers h;
  std::string copied = "max-age=60";
  h.Set("Cache-Control", copied);
  h.Add("cache-control", "private");
  h.SetConstant("Cache-Control", "no-store");
  copied.assign("overwritten");
  ASSERT_EQ(h.Fields().size(), 1u);
  EXPECT_EQ(h.Fields()[0].first, "Cache-Control");
  EXPECT_EQ(h.Get("cache-control"), "no-store");

  std::string later = "max-age=0, must-revalidate";
  h.Set("CACHE-CONTROL", later);
  later.clear();
  ASSERT_EQ(h.Fields().size(), 1u);
  // The replaced line keeps its name's spelling and no longer borrows.
  EXPECT_EQ(h.Fields()[0].first, "Cache-Control");
  EXPECT_EQ(h.Get("Cache-Control"), "max-age=0, must-revalidate");
}

TEST(Headers, LinesSurviveTheListGrowing) {
  Headers h;
  h.SetConstant("X-Frame-Options", "DENY");
  for (int i = 0; i < 40; ++i) h.Add("X-Line-" + std::to_string(i), std::string(i, 'v'));
  EXPECT_EQ(h.Get("x-frame-options"), "DENY");
  EXPECT_EQ(h.Get("X-Line-0"), "");
  EXPECT_EQ(h.Get("X-Line-39"), std::string(39, 'v'));
  EXPECT_EQ(h.Values("X-Line-7"), std::vector<std::string_view>{std::string(7, 'v')});
}

}  // namespace
}  // namespace tidewell::web
