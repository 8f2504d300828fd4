// What the simulator's parts share about its state file: making and checking one, and what each
// platform provides to put a new one in place (SimStatePosix.cpp, SimStateWindows.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "SimState.h"

namespace velosim::statefile {

extern const char Magic[8];

// Wall-clock nanoseconds, the time stamps of the write log.
uint64_t NowNs();
// CRC-32 of Length bytes, going on from Seed, the checksum of the bytes before them.
uint32_t Checksum(const void* Data, size_t Length, uint32_t Seed = 0);
// What a card's and the table's checksums are for their present contents.
uint32_t CardCheck(const CardState& C);
uint32_t TableCheck(const StateFile& S);
// The checksum of an undo journal entry and its saved bytes, going on from the entry before it.
uint32_t EntryCheck(uint32_t Before, uint32_t Offset, uint32_t Length, const unsigned char* Saved);

// The line register as a read gives it: outputs read the latch, inputs the levels.
uint8_t LineLevels(const CardState& C);

// Why a file that begins with Header (Length bytes) is not of this version, when it is a state
// file of another one ("format 3; this version uses 4"); empty when it is no state file at all.
std::string OtherFormat(const void* Header, size_t Length);

// Card Index as the simulator starts it: its default name and identifier, no faults.
void InitCard(CardState& C, int Index);
void InitCards(StateFile& S, int Cards);
// A whole new file; S starts zeroed.
void InitFile(StateFile& S, int Cards);
// The header only: the rest is checked under the lock or against the checksums.
bool Valid(const StateFile* S);
std::string NotAStateFile(const std::string& Path, const char* Why = nullptr);

// Whether the folder of Path may hold the state (the user's own, not writable by others).
bool CheckFolder(const std::string& Path, std::string& Error);
// Writes a fresh state and puts it at Path; with Replace false an existing file wins.
bool Publish(const std::string& Path, int Cards, bool Replace, std::string& Error);

}  // namespace velosim::statefile
