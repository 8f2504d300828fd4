/*
 * Checks the toolkit's text helpers with tables of values: hexadecimal formatting, and conversion
 * between code page 1252 and UTF-8 in both directions. Input that can't be converted must give
 * question marks, not an error.
 */
#include <gtest/gtest.h>

#include "toolkit/SysUtils.h"

using namespace tk;

namespace {

struct HexCase {
  // Digits is a minimum width: 1 is padded to 0001, while 12345 keeps all five digits.
  uint64_t Value;
  int Digits;
  const char* Text;
};

void PrintTo(const HexCase& C, std::ostream* Os) { *Os << C.Text; }

class IntToHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(IntToHexTest, PadsAndGrows) { EXPECT_EQ(IntToHex(GetParam().Value, GetParam().Digits), GetParam().Text); }

INSTANTIATE_TEST_SUITE_P(Values, IntToHexTest,
                         ::testing::Values(HexCase{1, 4, "0001"}, HexCase{0xC60, 4, "0C60"}, HexCase{0x12345, 4, "12345"},
                                           HexCase{0xFFFFFFFF, 4, "FFFFFFFF"}, HexCase{0, 4, "0000"}, HexCase{0xab, 1, "AB"}));

struct CodePageCase {
  std::string Cp1252;
  std::string Utf8;
};

void PrintTo(const CodePageCase& C, std::ostream* Os) { *Os << C.Cp1252.size() << " bytes"; }

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, RoundTrips) {
  EXPECT_EQ(Cp1252ToUtf8(GetParam().Cp1252), GetParam().Utf8);
  EXPECT_EQ(Utf8ToCp1252(GetParam().Utf8), GetParam().Cp1252);
}

// Bytes 80, 93 and 94 are where code page 1252 departs from Latin-1: 80 is the euro sign, three
// bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(Texts, CodePageTest,
                         ::testing::Values(CodePageCase{"ABC", "ABC"}, CodePageCase{"Caf\xE9", "Caf\xC3\xA9"},
                                           CodePageCase{"\x80 5", "\xE2\x82\xAC 5"},
                                           CodePageCase{"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
                                           CodePageCase{"\xFF", "\xC3\xBF"}));

TEST(CodePage, UnmappableAndBrokenUtf8BecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // a CJK character
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");         // cut short
  // Only the bad byte is replaced; decoding goes on with the z after it.
  EXPECT_EQ(Utf8ToCp1252("\xFFz"), "?z");
}

}  // namespace
