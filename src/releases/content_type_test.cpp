/*
 * Runs detectContentType over a table of content heads and declared types, covering sniffed
 * results, the fall-back to the declared type and the generic type when neither helps.
 */
#include "releases/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::releases {
namespace {

TEST(DetectContentType, Table) {
  // Leading control bytes keep this from being sniffed as text, so the cases that use it depend on
  // the declared type alone.
  const std::string unknown("\x01\x02\x03\x04 binary", 11);
  const struct {
    std::string name;
    std::string head;
    std::string declared;
    std::string want;
  } cases[] = {
      {"sniffed text wins over the declared type", "plain words\n", "application/zip", "text/plain; charset=utf-8"},
      {"sniffed zip", std::string("PK\x03\x04rest", 8), "", "application/zip"},
      {"unknown content takes the declared type", unknown, " Application/Zip; name=x ", "application/zip"},
      {"malformed declared type", unknown, "application/zip; =", "application/octet-stream"},
      {"declared word without subtype", unknown, "zip", "application/octet-stream"},
      {"nothing declared", unknown, "", "application/octet-stream"},
      {"declared blanks", unknown, "   ", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectContentType(c.head, c.declared), c.want);
  }
}

}  // namespace
}  // namespace tidewell::releases
