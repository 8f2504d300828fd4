// linectl's JSON writer: what its strings escape and what they pass on as they are, and the
// commas it puts between members and elements however the values nest.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "linectl/Json.h"

namespace {

using namespace std::string_view_literals;

// Views made with the sv suffix carry their length, so the NUL case keeps both its bytes; a plain
// char pointer would end at the NUL.
struct Escaped {
  const char* Why;
  std::string_view In;
  std::string_view Out;
};

TEST(JsonWriter, AStringEscapesQuotesBackslashesAndControlCharactersOnly) {
  const Escaped Cases[] = {
      {"plain", "Sim 1"sv, R"("Sim 1")"sv},
      {"empty", ""sv, R"("")"sv},
      {"a quote", "a\"b"sv, R"("a\"b")"sv},
      {"a backslash", "C:\\x"sv, R"("C:\\x")"sv},
      {"a slash, as it is", "a/b"sv, R"("a/b")"sv},
      {"line feed, tab and return as \\u00xx", "\n\t\r"sv, R"("\u000a\u0009\u000d")"sv},
      {"NUL and the last control character", "\0\x1f"sv, R"("\u0000\u001f")"sv},
      {"the escape character, in lowercase digits", "\x1b["sv, R"("\u001b[")"sv},
      {"space and DEL, as they are", " \x7f"sv, "\" \x7f\""sv},
      {"UTF-8 of two, three and four bytes, as it is", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C"sv,
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C\""sv},
      {"a byte that is no UTF-8, as it is", "\xFF!"sv, "\"\xFF!\""sv},
  };
  for (const Escaped& C : Cases) {
    // Text() returns everything written so far, so each case needs a fresh writer.
    linectl::JsonWriter J;
    J.String(C.In);
    EXPECT_EQ(J.Text(), C.Out) << C.Why;
  }
}

TEST(JsonWriter, CommasGoBetweenMembersAndElementsOnly) {
  linectl::JsonWriter J;
  // The empty array must still count as a value, so that the next key gets its comma.
  J.BeginObject().Key("a").Number(-1).Key("empty").BeginArray().EndArray();
  J.Key("list").BeginArray().Number(0u).BeginObject().EndObject().String("s");
  // The largest uint64_t must come out digit for digit, which a detour through a double would
  // spoil.
  J.BeginArray().Number(std::numeric_limits<uint64_t>::max()).EndArray().EndArray();
  // NumberText puts its text in unquoted and keeps the trailing zeros. The last key holds a quote,
  // because keys need the same escaping as strings.
  J.Key("inner").BeginObject().Key("x").NumberText("0.250000").EndObject().Key("q\"").String("").EndObject();
  EXPECT_EQ(J.Text(), R"({"a":-1,"empty":[],"list":[0,{},"s",[18446744073709551615]],"inner":{"x":0.250000},"q\"":""})");
}

}  // namespace
