// How a card is shown where the cards are listed, by Pindeck and by linectl alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velodrv {

// The size of the name buffer QueryCardInfo is given, and the length passed in with it.
constexpr uint32_t NameBufferSize = 256;

// The card numbers a listing asks about, at most: no machine holds more cards, and a driver that
// counts two thousand million (a corrupt count) would keep the listing going for hours, the
// program without a window. Cards past it are not listed.
constexpr int32_t MostCards = 256;

// The number of card numbers to ask about for a count GetNumCards reported.
inline int32_t CardsToList(int32_t Reported) { return Reported < MostCards ? Reported : MostCards; }

// The name QueryCardInfo filled in, as UTF-8. ReportedLength counts the terminating zero; it is
// not trusted beyond the buffer, and a zero that the library put earlier ends the name there.
// The bytes are in the system's 8-bit code page.
std::string CardName(const char* Buffer, size_t BufferSize, uint32_t ReportedLength);

// The list entry: the name, "[", the identifier in four or more upper-case hexadecimal digits,
// "] @", the card number.
std::string CardEntry(const std::string& Name, uint32_t DeviceId, int32_t Card);

// UTF-8 text with its control characters (C0, DEL and C1) made harmless, for a terminal: each
// written as an escape ("\x1b", "\u009b"), so that a name from the driver cannot retitle the
// terminal, move its cursor or hide text, and still shows what it holds.
std::string EscapeControls(const std::string& Utf8);
// The same for a window: each control character becomes the replacement mark (U+FFFD).
std::string ReplaceControls(const std::string& Utf8);

}  // namespace velodrv
