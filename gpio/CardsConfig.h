// The owner's configuration, /etc/velodrv/cards.toml: which lines make up each card.
//
//   [cards.0]
//   name = "Bench card"          # what QueryCardInfo answers
//   device_id = 0x0C60
//   chip = "velodrv-card0"       # the chip's label; may be left out when every line is a name
//   lines = ["DIO0", ..., "DIO7"] # card bit i: a line name, or an offset on the labelled chip;
//                                 # fewer than 8 leave the last bits without a line (they read 0)
//   safe_direction = 0           # register 17 at start and whenever the chip comes back
//   safe_lines = 0x00            # the output latch then
//   edges = true                 # changes of inputs from the chip's edge interrupts; false:
//                                # read by the owner every few ms while someone watches
//   [cards.0.line.3]             # one card bit's own settings
//   active_low = true
//   bias = "pull-up"             # as-is, disabled, pull-up, pull-down
//   drive = "open-drain"         # push-pull, open-drain, open-source (outputs only)
//   direction = "input"          # a line of fixed direction, whatever register 17 says
//
// A chip is never chosen by its gpiochipN number alone: numbers change between boots and boards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velodrvd {

constexpr int CardLines = 8;
constexpr int MostCards = 16;

enum class Bias { AsIs, Disabled, PullUp, PullDown };
enum class Drive { PushPull, OpenDrain, OpenSource };
enum class Fixed { None, Input, Output };

struct LineSettings {
  bool ActiveLow = false;
  Bias LineBias = Bias::AsIs;
  Drive LineDrive = Drive::PushPull;
  Fixed Direction = Fixed::None;
};

// A card bit's line: by name on whichever chip is chosen, or by offset on the labelled chip.
struct LineRef {
  std::string Name;
  int Offset = -1;
  bool ByName() const { return Offset < 0; }
  std::string Describe() const { return ByName() ? "\"" + Name + "\"" : "offset " + std::to_string(Offset); }
};

struct CardConfig {
  int Index = 0;
  std::string Name;  // in the cards' 8-bit code page (Windows-1252), as QueryCardInfo hands it out
  uint32_t DeviceId = 0;
  std::string ChipLabel;  // empty: the chip that has every named line
  std::array<LineRef, CardLines> Lines;
  // Card bits 0 to LineCount - 1 have lines. A chip of four lines (a USB adapter's) is still a
  // card: its other bits read 0 and drive nothing.
  int LineCount = CardLines;
  std::array<LineSettings, CardLines> Settings;
  uint8_t SafeDirection = 0;
  uint8_t SafeLines = 0;
  bool Edges = true;
  int SourceLine = 0;  // where the card's table starts, for messages
};

struct CardsConfig {
  std::string File;
  std::vector<CardConfig> Cards;  // Cards[i].Index == i
};

// Reads and checks the whole file. Every fault is put in Errors as "FILE:LINE: what", all of
// them at once, so that one run of --check shows everything to mend; the cards are only to be
// used when Errors is empty.
CardsConfig ReadCardsConfig(const std::string& Path, std::vector<std::string>& Errors);
// The same for text already read (tests, and Path only names it in messages).
CardsConfig ParseCardsConfig(const std::string& Text, const std::string& Path, std::vector<std::string>& Errors);

}  // namespace velodrvd
