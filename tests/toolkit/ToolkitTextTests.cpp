/*
 * Checks text handling at two levels: the plain conversions (hex digits, Windows-1252 to and from
 * UTF-8) and two controls on the headless back end (a label's line breaking, a rich text box
 * loading from a stream). The conversions and the label are mostly table-driven: each row of a
 * value list runs through one test body, so a new case is usually just a new row. The tests with
 * controls build the back end before the application, so that the application is destroyed first.
 */
#include <gtest/gtest.h>

#include "toolkit/Application.h"
#include "toolkit/CodePages.h"
#include "toolkit/Hex.h"
#include "toolkit/Label.h"
#include "toolkit/RichEdit.h"
#include "toolkit/Stream.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

struct HexCase {
  uint64_t Value;
  // A minimum, not a limit: with 4, the value 1 is padded to "0001" while 0x12345 keeps its five
  // digits.
  int Digits;
  const char* Text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; otherwise a failure shows the struct's raw bytes.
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

// A hex escape swallows every hex digit after it, so a row whose text goes on with 0-9 or a-f
// needs its literal split; here a space, a "q" or the end stops each one.
INSTANTIATE_TEST_SUITE_P(Texts, CodePageTest,
                         ::testing::Values(CodePageCase{"ABC", "ABC"}, CodePageCase{"Caf\xE9", "Caf\xC3\xA9"},
                                           CodePageCase{"\x80 5", "\xE2\x82\xAC 5"},
                                           CodePageCase{"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
                                           CodePageCase{"\xFF", "\xC3\xBF"}));

TEST(CodePage, UnmappableAndBrokenUtf8BecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // a CJK character
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");         // cut short
  // The bad byte costs one question mark and the character after it survives.
  EXPECT_EQ(Utf8ToCp1252("\xFFz"), "?z");
}

}  // namespace

namespace {

// The headless back end measures six units to a character, so Width / 6 characters fit a line.
struct WrapCase {
  const char* Name;
  std::string Caption;
  bool WordWrap;
  int Width;
  std::vector<std::string> Lines;
};

void PrintTo(const WrapCase& C, std::ostream* Os) { *Os << C.Name; }

class LabelLines : public ::testing::TestWithParam<WrapCase> {};

TEST_P(LabelLines, AreTheParagraphsBrokenBetweenWords) {
  THeadlessWidgetSet Backend;
  TApplication App;
  auto* L = new TLabel(&App);
  // The case's Width has to decide the breaks, so the label must not size itself to its caption.
  L->SetAutoSize(false);
  L->SetWordWrap(GetParam().WordWrap);
  L->SetWidth(GetParam().Width);
  L->SetCaption(GetParam().Caption);
  EXPECT_EQ(L->WrappedLines(), GetParam().Lines);
}

// At six units a character, "the quick" needs 54: width 54 fits it, while 53 leaves room for eight
// characters and puts each word on its own line. Without wrapping only the line feed breaks, so a
// carriage return stays in the text. Row names become test names and must be unique, of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Captions, LabelLines,
    ::testing::Values(
        WrapCase{"empty", "", false, 60, {""}}, WrapCase{"lines", "one\ntwo", false, 6, {"one", "two"}},
        WrapCase{"empty_paragraph", "a\n\nb", true, 60, {"a", "", "b"}},
        WrapCase{"final_line_feed", "line\n", false, 60, {"line"}},
        WrapCase{"unwrapped_keeps_its_spaces", "a  b\r\nc", false, 60, {"a  b\r", "c"}},
        WrapCase{"at_the_width", "the quick brown fox", true, 54, {"the quick", "brown fox"}},
        WrapCase{"wider", "the quick brown fox", true, 90, {"the quick brown", "fox"}},
        WrapCase{"one_unit_less", "the quick brown fox", true, 53, {"the", "quick", "brown", "fox"}},
        WrapCase{"runs_of_space_are_one", " a \t\v b\r\nc ", true, 60, {"a b", "c"}},
        WrapCase{"long_word_stays_whole", "abcdefghijklmno xy", true, 30, {"abcdefghijklmno", "xy"}},
        WrapCase{"blank_paragraph", "   ", true, 60, {""}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RichEditStream, LoadsFromWhereTheStreamStandsToItsEnd) {
  THeadlessWidgetSet Backend;
  TApplication App;
  auto* Box = new TRichEdit(&App);
  // Longer than one read's chunk, so that the loader has to come back for more.
  const std::string Tail(5000, 'x');
  TStringStream Stream("skip{\\rtf1 {\\b Bold} plain " + Tail + "}");
  char Skipped[4];
  // Moves the stream past "skip", which is not RTF and must not turn up in the loaded text.
  ASSERT_EQ(Stream.Read(Skipped, sizeof Skipped), 4u);
  Box->LoadFromStream(Stream);
  EXPECT_EQ(Box->Document().PlainText(), "Bold plain " + Tail + "\n");
  // Fatal on failure, because the next line indexes the first paragraph.
  ASSERT_FALSE(Box->Document().Paragraphs.empty());
  EXPECT_TRUE(Box->Document().Paragraphs[0].Runs[0].Bold);
  EXPECT_EQ(Stream.Position(), Stream.DataString().size());
  char More;
  EXPECT_EQ(Stream.Read(&More, 1), 0u);
}

}  // namespace
