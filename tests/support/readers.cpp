/*
 * Serves a string piece by piece as a reader, and drains readers into a string.
 */
#include "support/readers.h"

#include <algorithm>
#include <cstring>

namespace tidewell::testing {

base::Result<std::size_t> StringReader::Read(std::span<char> buffer) {
  // At the end of the data this is 0, which ReadAll takes as the end.
  const std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
  std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Result<std::string> ReadAll(base::Reader& reader) {
  std::string out;
  char buffer[16384];
  for (;;) {
    auto n = reader.Read(buffer);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

}  // namespace tidewell::testing
