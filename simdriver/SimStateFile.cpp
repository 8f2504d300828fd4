// Making and checking a state file: what the platforms' parts and the simulator share.
#include "SimStateFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velosim {

namespace statefile {

const char Magic[8] = {'V', 'E', 'L', 'O', 'S', 'I', 'M', '\0'};

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void InitCard(CardState& C, int Index) {
  std::memset(&C, 0, sizeof C);
  std::string Name = DefaultCardName(Index);
  C.NameLength = static_cast<uint32_t>(Name.size());
  std::memcpy(C.Name, Name.data(), Name.size());
  C.DeviceId = DefaultDeviceId(Index);
  C.ReportedNameLength = -1;
}

void InitCards(StateFile& S, int Cards) {
  S.CardCount = std::clamp(Cards, 0, MaxCards);
  S.ReportedCount = 0;
  S.CountOverridden = 0;
  for (int I = 0; I < MaxCards; ++I) InitCard(S.Cards[I], I);
}

void InitFile(StateFile& S, int Cards) {
  std::memcpy(S.Magic, Magic, sizeof Magic);
  S.Version = FormatVersion;
  S.Size = sizeof(StateFile);
  InitCards(S, Cards);
  S.NextSequence = 1;
  S.LogStart = 1;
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
