// How register 17 becomes the lines' configuration, and how registers 16 and 17 read back, with
// lines of fixed direction among them.
#include <gtest/gtest.h>

#include <linux/gpio.h>

#include "gpio/Card.h"

using namespace velodrvd;

namespace {

CardConfig WithFixed(std::initializer_list<std::pair<int, Fixed>> Lines) {
  CardConfig C;
  for (const auto& [Bit, F] : Lines) C.Settings[size_t(Bit)].Direction = F;
  return C;
}

}  // namespace

struct DirectionCase {
  const char* Why;
  CardConfig Card;
  uint8_t Direction;
  uint8_t Outputs;
};

class Directions : public testing::TestWithParam<DirectionCase> {};

TEST_P(Directions, MakeTheseLinesOutputs) {
  const auto& P = GetParam();
  EXPECT_EQ(OutputsFor(P.Card, P.Direction), P.Outputs);
  const auto Lines = LineConfigs(P.Card, P.Direction);
  ASSERT_EQ(Lines.size(), 8u);
  for (int I = 0; I < 8; ++I) EXPECT_EQ(Lines[size_t(I)].Output, ((P.Outputs >> I) & 1) != 0) << "line " << I;
}

INSTANTIATE_TEST_SUITE_P(Table, Directions,
                         testing::Values(DirectionCase{"all inputs", {}, 0, 0x00}, DirectionCase{"low group", {}, 1, 0x0F},
                                         DirectionCase{"high group", {}, 2, 0xF0}, DirectionCase{"both", {}, 3, 0xFF},
                                         DirectionCase{"fixed input in an output group", WithFixed({{2, Fixed::Input}}), 3, 0xFB},
                                         DirectionCase{"fixed output in an input group", WithFixed({{6, Fixed::Output}}), 0, 0x40},
                                         DirectionCase{"both fixed", WithFixed({{0, Fixed::Output}, {7, Fixed::Input}}), 2, 0x71}),
                         [](const auto& I) {
                           std::string N = I.param.Why;
                           for (char& C : N)
                             if (!isalnum(static_cast<unsigned char>(C))) C = '_';
                           return N;
                         });

TEST(CardModel, TheLineRegisterIsTheLatchOnOutputsAndTheLevelsOnInputs) {
  EXPECT_EQ(LineRegisterValue(0xAA, 0x0F, 0x33), 0x3A);
  EXPECT_EQ(LineRegisterValue(0xAA, 0x00, 0x33), 0x33);
  EXPECT_EQ(LineRegisterValue(0xAA, 0xFF, 0x33), 0xAA);
}

TEST(CardModel, TheDirectionRegisterReadsWhatTheLinesTook) {
  const CardConfig Plain;
  EXPECT_EQ(DirectionRegisterValue(Plain, 3, 0xFF), 3);
  // A chip that kept line 5 an input: the group is not outputs, and register 17 says so.
  EXPECT_EQ(DirectionRegisterValue(Plain, 3, 0xDF), 1);
  EXPECT_EQ(DirectionRegisterValue(Plain, 0, 0xFF), 0);
  // A fixed input does not stop its group from reading as outputs.
  EXPECT_EQ(DirectionRegisterValue(WithFixed({{2, Fixed::Input}}), 1, 0x0B), 1);
}

TEST(CardModel, ACardOfFourLinesHasNoOthers) {
  CardConfig C;
  C.LineCount = 4;
  EXPECT_EQ(OutputsFor(C, 3), 0x0F);
  EXPECT_EQ(LineConfigs(C, 3).size(), 4u);
  // The group without lines follows what was written, as it has nothing to refuse it.
  EXPECT_EQ(DirectionRegisterValue(C, 3, 0x0F), 3);
  EXPECT_EQ(DirectionRegisterValue(C, 3, 0x07), 2);
}

TEST(CardModel, LineSettingsBecomeTheKernelsFlags) {
  CardConfig C;
  C.Settings[0] = LineSettings{true, Bias::PullUp, Drive::OpenDrain, Fixed::None};
  C.Settings[1] = LineSettings{false, Bias::PullDown, Drive::OpenSource, Fixed::Input};
  const auto Out = LineConfigs(C, 1);
  EXPECT_EQ(Out[0].Flags(), GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                                GPIO_V2_LINE_FLAG_OPEN_DRAIN);
  // The kernel refuses a drive setting on an input: it is left out there.
  EXPECT_EQ(Out[1].Flags(), GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN);
  EXPECT_EQ(LineConfigs(C, 0)[0].Flags(), GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_BIAS_PULL_UP);
}

TEST(CardModel, APlacementNeedsItsChip) {
  CardConfig C;
  C.ChipLabel = "velodrv-card0";
  for (int I = 0; I < 8; ++I) C.Lines[size_t(I)].Name = "DIO" + std::to_string(I);
  Placement P;
  std::string Why;
  EXPECT_FALSE(Place(C, {}, P, Why));
  EXPECT_EQ(Why, "no chip labelled \"velodrv-card0\"");
  C.ChipLabel.clear();
  EXPECT_FALSE(Place(C, {}, P, Why));
  EXPECT_EQ(Why, "no chip has the lines \"DIO0\" to \"DIO7\"");
}
