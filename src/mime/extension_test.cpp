/*
 * Checks that TypeByExtension maps a file extension to its full media type, charset included for
 * text types, and returns an empty string for an extension it does not know.
 */
#include "mime/extension.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::mime {
namespace {

// The argument is the extension with its leading dot, in upper or lower case; "css", "." and the
// two-part ".tar.gz" all come back empty.
TEST(TypeByExtensionTest, Table) {
  const struct {
    std::string extension;
    std::string want;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".Htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".JPG", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".svg", "image/svg+xml"},
      {".map", "application/json"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".gz", "application/gzip"},
      {".tar", "application/x-tar"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
      {"css", ""},
      {".tar.gz", ""},
      {".exe", ""},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(TypeByExtension(c.extension), c.want);
  }
}

}  // namespace
}  // namespace tidewell::mime
