// URL-encoded forms (ParseQuery and Request::ParseForm): parsing a text is
// parsing its '&'-separated halves one after the other, the values encoded
// again parse to the same values, and a form body gives the same values
// however it arrives.
#include <cstdint>
#include <memory>
#include <string>

#include "support/check.h"
#include "support/input.h"
#include "web/request.h"
#include "web/url.h"

namespace {

using tidewell::fuzz::Show;
using tidewell::web::FormValues;
using tidewell::web::ParseQuery;

std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string describe(const FormValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const std::string& v : list) out += Show(name) + "=" + Show(v) + " ";
  }
  return out;
}

struct Parsed {
  FormValues values;
  bool ok = true;
  std::string error;
};

Parsed parse(std::string_view text) {
  Parsed p;
  auto r = ParseQuery(text, p.values);
  p.ok = r.has_value();
  if (!r) p.error = r.error().Message();
  return p;
}

}  // namespace

// Input lines: the pieces in which the body arrives (see Splits), the raw
// query; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  const std::string_view plan = tidewell::fuzz::TakeLine(input);
  const std::string_view rawQuery = tidewell::fuzz::TakeLine(input);
  const std::string_view body = input;

  const Parsed whole = parse(body);
  if (!whole.ok) FUZZ_CHECK(!whole.error.empty(), Show(body));

  // Parsing is pair by pair: both halves around any '&' add up to the whole.
  if (const std::size_t amp = body.find('&', plan.empty() ? 0 : body.size() / (1 + plan.size() % 7));
      amp != std::string_view::npos) {
    Parsed halves = parse(body.substr(0, amp));
    auto r = ParseQuery(body.substr(amp + 1), halves.values);
    FUZZ_CHECK(halves.values == whole.values,
               Show(body) + " gives " + describe(whole.values) + "; halves give " + describe(halves.values));
    FUZZ_CHECK(whole.ok == (halves.ok && r.has_value()), Show(body));
  }

  // The values encoded again parse to the same values.
  std::string again;
  for (const auto& [name, list] : whole.values) {
    for (const std::string& v : list) again += (again.empty() ? "" : "&") + encode(name) + "=" + encode(v);
  }
  const Parsed reparsed = parse(again);
  FUZZ_CHECK(reparsed.ok && reparsed.values == whole.values,
             describe(whole.values) + " encoded as " + Show(again) + " gives " + describe(reparsed.values));

  // The form of a request, its body read in the pieces the plan chooses.
  tidewell::web::Request request;
  request.Method = "POST";
  request.RawQuery = std::string(rawQuery);
  request.Header.Set("Content-Type", plan.size() % 2 == 0 ? "application/x-www-form-urlencoded"
                                                          : " Application/X-WWW-Form-URLEncoded ; charset=UTF-8");
  request.ContentLength = static_cast<std::int64_t>(body.size());
  request.SetBody(std::make_unique<tidewell::fuzz::SplitReader>(body, plan));
  auto result = request.ParseForm();
  const Parsed query = parse(rawQuery);
  FUZZ_CHECK(result.has_value() == (whole.ok && query.ok), Show(body) + " with query " + Show(rawQuery));
  if (!result) FUZZ_CHECK(result.error().Message() == (whole.ok ? query.error : whole.error), result.error().Message());
  FUZZ_CHECK(request.PostForm() == whole.values,
             Show(body) + " gives " + describe(whole.values) + "; the request has " + describe(request.PostForm()));
  FUZZ_CHECK(request.Query() == query.values, Show(rawQuery));
  for (const auto& [name, list] : whole.values) {
    const std::string want = !list.empty() ? list.front() : std::string();
    FUZZ_CHECK(request.FormValue(name) == want, Show(name));
  }
  for (const auto& [name, list] : query.values) {
    if (!whole.values.contains(name)) FUZZ_CHECK(request.FormValue(name) == list.front(), Show(name));
  }
  auto second = request.ParseForm();
  FUZZ_CHECK(second.has_value() == result.has_value(), "a second ParseForm differs");
  return 0;
}
