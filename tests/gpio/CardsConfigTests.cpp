// The owner's configuration: what a good file gives, and every fault found at its line.
#include <gtest/gtest.h>

#include "gpio/CardsConfig.h"

using namespace velodrvd;

namespace {

// A card with the four keys name, device_id, chip and lines and no others, so whatever else the
// first test reads from it is a default.
const char* const Bench = R"([cards.0]
name = "Bench card"
device_id = 0x0C60
chip = "velodrv-card0"
lines = ["DIO0", "DIO1", "DIO2", "DIO3", "DIO4", "DIO5", "DIO6", "DIO7"]
)";

// The file name given here is only the prefix of the messages, which is why the expected faults
// below begin with "cards.toml:". Callers pass an empty Errors, so whatever it holds afterwards
// came from this one text.
CardsConfig Parse(const std::string& Text, std::vector<std::string>& Errors) {
  return ParseCardsConfig(Text, "cards.toml", Errors);
}

}  // namespace

TEST(CardsConfig, TheDocumentedExampleGivesItsCard) {
  std::vector<std::string> Errors;
  const CardsConfig C = Parse(Bench, Errors);
  // Errors.front() is evaluated only when the assertion fails, which is when Errors has an
  // element. The size check that follows guards Cards[0] in the same way.
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  ASSERT_EQ(C.Cards.size(), 1u);
  EXPECT_EQ(C.Cards[0].Name, "Bench card");
  EXPECT_EQ(C.Cards[0].DeviceId, 0x0C60u);
  EXPECT_EQ(C.Cards[0].ChipLabel, "velodrv-card0");
  EXPECT_EQ(C.Cards[0].Lines[7].Name, "DIO7");
  EXPECT_TRUE(C.Cards[0].Lines[7].ByName());
  // Bench has neither safe_direction nor a line table. The defaults are direction 0, which makes
  // both groups of four lines inputs, and no fixed direction on a line.
  EXPECT_EQ(C.Cards[0].SafeDirection, 0);
  EXPECT_EQ(C.Cards[0].Settings[3].Direction, Fixed::None);
}

TEST(CardsConfig, OffsetsLineSettingsAndSafeState) {
  std::vector<std::string> Errors;
  const CardsConfig C = Parse(R"([cards.0]
name = "Caf\u00e9 \u20ac"
device_id = 4294967295
chip = "pci-idio-16"
lines = [0, 1, 2, 3, 16, 17, 18, 19]
safe_direction = 2
safe_lines = 0xA5
edges = false
[cards.0.line.0]
active_low = true
bias = "pull-up"
direction = "input"
[cards.0.line.5]
drive = "open-drain"
direction = "output"
[cards.1]
name = "By names"
device_id = 1
lines = ["a", "b", "c", "d", "e", "f", "g", "h"]
)",
                              Errors);
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  ASSERT_EQ(C.Cards.size(), 2u);
  const CardConfig& P = C.Cards[0];
  // The name as the cards' code page has it: QueryCardInfo hands out 8-bit text.
  EXPECT_EQ(P.Name, "Caf\xE9 \x80");
  // The largest device_id that is accepted; 0x100000000, one more, is a fault in the table below.
  EXPECT_EQ(P.DeviceId, 0xFFFFFFFFu);
  EXPECT_EQ(P.Lines[4].Offset, 16);
  EXPECT_FALSE(P.Lines[4].ByName());
  EXPECT_EQ(P.SafeDirection, 2);
  EXPECT_EQ(P.SafeLines, 0xA5);
  EXPECT_FALSE(P.Edges);
  EXPECT_TRUE(C.Cards[1].Edges) << "edges unless the card says otherwise";
  EXPECT_TRUE(P.Settings[0].ActiveLow);
  EXPECT_EQ(P.Settings[0].LineBias, Bias::PullUp);
  EXPECT_EQ(P.Settings[0].Direction, Fixed::Input);
  EXPECT_EQ(P.Settings[5].LineDrive, Drive::OpenDrain);
  EXPECT_EQ(P.Settings[5].Direction, Fixed::Output);
  EXPECT_EQ(P.Settings[1].LineBias, Bias::AsIs);
  // A card whose lines are all named may omit the chip label. With offsets the same omission is a
  // fault, as the table below shows.
  EXPECT_TRUE(C.Cards[1].ChipLabel.empty());
}

TEST(CardsConfig, NoCardsIsAnEmptyConfiguration) {
  std::vector<std::string> Errors;
  // A text with only a comment is valid: no cards is a result, not an error. This call must come
  // first, as it is what fills Errors for the next check.
  EXPECT_TRUE(Parse("# nothing configured yet\n", Errors).Cards.empty());
  EXPECT_TRUE(Errors.empty());
}

struct Fault {
  const char* Why;
  std::string Text;
  const char* Expected;  // the whole message, with its file and line
};

class CardsConfigFaults : public testing::TestWithParam<Fault> {};

// The messages are joined and searched for the expected part, so a row still passes when its text
// has further faults. A row that leaves out the file and line, such as "offset 6 is given twice",
// does not check the position.
TEST_P(CardsConfigFaults, AreReportedAtTheirLine) {
  std::vector<std::string> Errors;
  Parse(GetParam().Text, Errors);
  ASSERT_FALSE(Errors.empty()) << "accepted: " << GetParam().Text;
  std::string All;
  for (const auto& E : Errors) All += E + "\n";
  EXPECT_NE(All.find(GetParam().Expected), std::string::npos) << All;
}

const std::string Head = "[cards.0]\nname = \"N\"\ndevice_id = 1\nchip = \"c\"\n";
const std::string Lines8 = "lines = [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\"]\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CardsConfigFaults,
    testing::Values(
        Fault{"syntax", "[cards.0\n", "cards.toml:1: "},
        Fault{"nine lines", Head + "lines = [0, 1, 2, 3, 4, 5, 6, 7, 8]\n", "cards.toml:5: card 0: lines must list 1 to 8"},
        Fault{"no line listed", Head + "lines = []\n", "cards.toml:5: card 0: lines must list 1 to 8"},
        Fault{"settings of a bit without a line", Head + "lines = [\"a\", \"b\", \"c\", \"d\"]\n[cards.0.line.4]\nbias = \"pull-up\"\n",
              "cards.toml:6: card 0, line 4: card bit 4 has no line (lines lists 4)"},
        Fault{"no lines", Head, "cards.toml:1: card 0: no lines"},
        Fault{"a name twice", Head + "lines = [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"a\"]\n", "cards.toml:5: card 0: line 7: \"a\" is named twice"},
        Fault{"offset without label", "[cards.0]\nname = \"N\"\ndevice_id = 1\nlines = [0, 1, 2, 3, 4, 5, 6, 7]\n",
              "cards.toml:4: card 0: line 0: an offset needs the chip's label"},
        Fault{"offset twice", Head + "lines = [0, 1, 2, 3, 4, 5, 6, 6]\n", "card 0: line 7: offset 6 is given twice"},
        Fault{"negative offset", Head + "lines = [0, 1, 2, 3, 4, 5, 6, -1]\n", "card 0: line 7: offset -1 is out of range"},
        Fault{"a line neither", Head + "lines = [0, 1, 2, 3, 4, 5, 6, true]\n", "card 0: line 7 must be a line name or an offset"},
        Fault{"id too big", "[cards.0]\nname = \"N\"\ndevice_id = 0x100000000\nchip = \"c\"\n" + Lines8, "cards.toml:3: card 0: device_id must be 0 to 4294967295"},
        Fault{"no name", "[cards.0]\ndevice_id = 1\nchip = \"c\"\n" + Lines8, "cards.toml:1: card 0: no name"},
        Fault{"empty name", "[cards.0]\nname = \"\"\ndevice_id = 1\nchip = \"c\"\n" + Lines8, "cards.toml:2: card 0: name is empty"},
        Fault{"name outside the code page", "[cards.0]\nname = \"\xe2\x9c\x93\"\ndevice_id = 1\nchip = \"c\"\n" + Lines8,
              "cards.toml:2: card 0: name has characters that the cards' code page (Windows-1252) lacks"},
        Fault{"no device id", "[cards.0]\nname = \"N\"\nchip = \"c\"\n" + Lines8, "cards.toml:1: card 0: no device_id"},
        Fault{"misspelt key", Head + Lines8 + "safe_direktion = 1\n", "cards.toml:6: card 0: unknown setting 'safe_direktion'"},
        Fault{"safe direction", Head + Lines8 + "safe_direction = 4\n", "cards.toml:6: card 0: safe_direction must be 0 to 3"},
        Fault{"safe lines", Head + Lines8 + "safe_lines = 256\n", "card 0: safe_lines must be 0 to 255"},
        Fault{"a gap", "[cards.1]\nname = \"N\"\ndevice_id = 1\nchip = \"c\"\n" + Lines8, "cards.toml:1: cards.1: cards are numbered from 0 without gaps"},
        Fault{"card number", "[cards.x]\nname = \"N\"\n", "cards.toml:1: cards.x: a card is numbered 0 to 15"},
        Fault{"bit 8", Head + Lines8 + "[cards.0.line.8]\nbias = \"pull-up\"\n", "cards.toml:6: card 0: line '8' is no card bit"},
        Fault{"bias", Head + Lines8 + "[cards.0.line.2]\nbias = \"up\"\n", "cards.toml:7: card 0, line 2: bias \"up\" is none of as-is, disabled, pull-up, pull-down"},
        Fault{"drive", Head + Lines8 + "[cards.0.line.2]\ndrive = 1\n", "cards.toml:7: card 0, line 2: drive must be a string"},
        Fault{"direction", Head + Lines8 + "[cards.0.line.2]\ndirection = \"out\"\n", "card 0, line 2: direction \"out\" is none of input, output"},
        Fault{"edges", Head + Lines8 + "edges = 1\n", "cards.toml:6: card 0: edges must be true or false"},
        Fault{"active low", Head + Lines8 + "[cards.0.line.2]\nactive_low = \"yes\"\n", "cards.toml:7: card 0, line 2: active_low must be true or false"},
        Fault{"drive of an input", Head + Lines8 + "[cards.0.line.2]\ndirection = \"input\"\ndrive = \"open-drain\"\n",
              "cards.toml:8: card 0, line 2: drive is for outputs"},
        Fault{"line key", Head + Lines8 + "[cards.0.line.2]\npull = \"up\"\n", "cards.toml:7: card 0, line 2: unknown setting 'pull'"},
        Fault{"top level", "card = 1\n", "cards.toml:1: the file: unknown setting 'card'"}),
    [](const testing::TestParamInfo<Fault>& I) {
      // GoogleTest wants parameter names of letters, digits and underscores, so "a name twice"
      // becomes "a_name_twice". Two reasons that differ only in punctuation would give the same
      // name, and names must be unique.
      std::string N = I.param.Why;
      for (char& C : N)
        if (!isalnum(static_cast<unsigned char>(C))) C = '_';
      return N;
    });

TEST(CardsConfig, EveryFaultIsReportedAtOnce) {
  std::vector<std::string> Errors;
  // One fault each: an entry that is neither name nor offset, a value below 0, and a bit above 7.
  // The exact count shows that parsing goes on after a fault and that none is reported twice.
  Parse(Head + "lines = [true]\nsafe_lines = -1\n[cards.0.line.9]\n", Errors);
  EXPECT_EQ(Errors.size(), 3u);
}

TEST(CardsConfig, AFileThatCannotBeReadSaysSo) {
  std::vector<std::string> Errors;
  ReadCardsConfig("/nonexistent/cards.toml", Errors);
  // The message has no line number, since no text was read. Asserting the size first keeps
  // Errors[0] within bounds.
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "/nonexistent/cards.toml: cannot be read");
}
