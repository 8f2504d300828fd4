// The four operations of the card maker's driver library that Pindeck links when it is loaded.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VELODRV_API __stdcall
#else
#define VELODRV_API
#endif

extern "C" {

// The number of cards; cards 0 to count - 1 exist, and a count of 0 or less means none.
int32_t VELODRV_API GetNumCards(void);

// On success (nonzero) fills the identifier and the name; NameLength goes in as the size of
// Name and comes back as the name's length counting its terminating zero. Reserved is null.
int32_t VELODRV_API QueryCardInfo(int32_t CardNum, uint32_t* DeviceId, void* Reserved, uint32_t* NameLength,
                                  char* Name);

// Reads the byte register at Offset from the card's base; the low 8 bits are its value.
uint16_t VELODRV_API RelInPortB(int32_t CardNum, int32_t Offset);

// Writes the byte register at Offset from the card's base.
int32_t VELODRV_API RelOutPortB(int32_t CardNum, int32_t Offset, uint8_t Value);
}

// Register offsets of the card.
constexpr int32_t LineRegister = 16;
constexpr int32_t DirectionRegister = 17;
