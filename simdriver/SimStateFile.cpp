// Making and checking a state file: what the platforms' parts and the simulator share.
#include "SimStateFile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <chrono>
#include <cstring>

namespace velosim {

namespace statefile {

const char Magic[8] = {'V', 'E', 'L', 'O', 'S', 'I', 'M', '\0'};

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The table is built on the first call and kept; C++ makes that initialization safe when several
// threads arrive together.
uint32_t Checksum(const void* Data, size_t Length, uint32_t Seed) {
  static const auto Table = [] {
    std::array<uint32_t, 256> T{};
    for (uint32_t I = 0; I < 256; ++I) {
      uint32_t C = I;
      for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      T[I] = C;
    }
    return T;
  }();
  // Undoes the final inversion of the call before, so checking A and then B with A's result as
  // Seed equals checking AB in one run.
  uint32_t Crc = ~Seed;
  for (const auto* P = static_cast<const unsigned char*>(Data), *End = P + Length; P != End; ++P)
    Crc = Table[(Crc ^ *P) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

// What a reader takes from the card: its fields and the name's bytes up to its length (the
// rest of the name's room is never read). The read count is left out: every read adds to it
// without the lock.
uint32_t CardCheck(const CardState& C) {
  uint32_t Check = Checksum(&C, offsetof(CardState, Name));
  // NameLength comes from the shared file and may hold anything: a stored 5000 is cut to 320, so
  // the read stays inside Name.
  Check = Checksum(C.Name, std::min<uint32_t>(C.NameLength, NameCapacity), Check);
  // Covers every byte from Latch up to Check, so a field added between them is included without a
  // change here.
  return Checksum(&C.Latch, offsetof(CardState, Check) - offsetof(CardState, Latch), Check);
}

uint32_t TableCheck(const StateFile& S) {
  const int32_t Fields[3] = {S.CardCount, S.ReportedCount, static_cast<int32_t>(S.CountOverridden)};
  return Checksum(Fields, sizeof Fields);
}

uint32_t EntryCheck(uint32_t Before, uint32_t Offset, uint32_t Length, const unsigned char* Saved) {
  // Offset and Length go in ahead of the bytes, so an altered position fails the check too. Length
  // is not bounded here; the caller must do that before Saved is read.
  const uint32_t Where[2] = {Offset, Length};
  return Checksum(Saved, Length, Checksum(Where, sizeof Where, Before));
}

uint8_t LineLevels(const CardState& C) {
  const auto Outputs = static_cast<uint8_t>(((C.Direction & 1) ? 0x0F : 0) | ((C.Direction & 2) ? 0xF0 : 0));
  return static_cast<uint8_t>((C.Latch & Outputs) | (C.Input & ~Outputs));
}

std::string OtherFormat(const void* Header, size_t Length) {
  constexpr size_t At = offsetof(StateFile, Version);
  uint32_t Version = 0;
  if (Length < At + sizeof Version || std::memcmp(Header, Magic, sizeof Magic) != 0) return "";
  std::memcpy(&Version, static_cast<const char*>(Header) + At, sizeof Version);
  if (Version == FormatVersion) return "";
  return "format " + std::to_string(Version) + "; this version uses " + std::to_string(FormatVersion);
}

void InitCard(CardState& C, int Index) {
  std::memset(&C, 0, sizeof C);
  std::string Name = DefaultCardName(Index);
  C.NameLength = static_cast<uint32_t>(Name.size());
  std::memcpy(C.Name, Name.data(), Name.size());
  C.DeviceId = DefaultDeviceId(Index);
  C.ReportedNameLength = -1;
  // Comes last, because it covers the fields set above.
  C.Check = CardCheck(C);
}

void InitCards(StateFile& S, int Cards) {
  // A request for 20 cards gives 16, and -3 gives 0.
  S.CardCount = std::clamp(Cards, 0, MaxCards);
  S.ReportedCount = 0;
  S.CountOverridden = 0;
  // Slots beyond CardCount are filled as well, so they too hold a matching checksum.
  for (int I = 0; I < MaxCards; ++I) InitCard(S.Cards[I], I);
  S.TableCheck = TableCheck(S);
}

void InitFile(StateFile& S, int Cards) {
  std::memcpy(S.Magic, Magic, sizeof Magic);
  S.Version = FormatVersion;
  S.Size = sizeof(StateFile);
  InitCards(S, Cards);
  S.NextSequence = 1;
  S.LogStart = 1;
  for (int K = 0; K < MaxCards; ++K) {
    S.Watch[K].Next = 1;
    S.Watch[K].Visible = K < S.CardCount ? LineLevels(S.Cards[K]) : AbsentCardValue;
  }
}

bool Valid(const StateFile* S) {
  return std::memcmp(S->Magic, Magic, sizeof Magic) == 0 && S->Version == FormatVersion &&
         S->Size == sizeof(StateFile) && S->CardCount >= 0 && S->CardCount <= MaxCards;
}

std::string NotAStateFile(const std::string& Path, const char* Why) {
  return Path + " is not a simulator state file of this version" + (Why ? std::string(" (") + Why + ")" : "") +
         "; 'velodrv-sim reset' replaces it";
}

}  // namespace statefile

std::string DefaultCardName(int Index) { return "Simulated Tarvel-8A #" + std::to_string(Index); }
uint32_t DefaultDeviceId(int Index) { return 0x0C60u + static_cast<uint32_t>(Index); }

}  // namespace velosim
