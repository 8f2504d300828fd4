// Any simulator state file: refused with a reason, or opened and then used without reading or
// writing outside the file, whatever its fields say.
//
// First byte 0: the rest is the whole file. Otherwise the rest patches a fresh state file,
// five bytes a patch (a little-endian offset into the file, then the byte put there), so
// that the checks past the header are reached too; with an odd first byte the checksums are
// then made to match the patched bytes, so that what lies behind them is reached as well.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "simdriver/SimState.h"
#include "simdriver/SimStateFile.h"

namespace {

std::string Dir() {
  static std::string D = [] {
    char T[] = "/tmp/statefile-fuzz-XXXXXX";
    if (!mkdtemp(T)) std::abort();
    return std::string(T);
  }();
  return D;
}

const std::vector<uint8_t>& Fresh() {
  static std::vector<uint8_t> Bytes = [] {
    std::string Error, Path = Dir() + "/fresh";
    std::unique_ptr<velosim::Sim> S(velosim::Sim::Create(Path, 3, Error));
    if (!S) std::abort();
    S->SetReportedNameLength(1, 700);
    S->Write(0, 16, 0x5A, 1);
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
  }();
  return Bytes;
}

// Gives a patched file the checksums of its contents, as if the library had written it.
void Seal(std::vector<uint8_t>& File) {
  auto* S = reinterpret_cast<velosim::StateFile*>(File.data());
  for (auto& C : S->Cards) C.Check = velosim::statefile::CardCheck(C);
  S->TableCheck = velosim::statefile::TableCheck(*S);
  velosim::UndoJournal& U = S->Undo;
  uint32_t Check = 0;
  for (uint32_t I = 0, At = 0; I < std::min<uint32_t>(U.Count, velosim::UndoJournal::MaxEntries); ++I) {
    const uint32_t Length = U.Entries[I].Length;
    if (Length > velosim::UndoJournal::Capacity - At) break;
    U.Entries[I].Check = Check = velosim::statefile::EntryCheck(Check, U.Entries[I].Offset, Length, U.Saved + At);
    At += Length;
  }
}

// A call that finds the file damaged throws; the others go on.
template <class F>
void Try(F&& Call) {
  try {
    Call();
  } catch (const velosim::Damaged& E) {
    if (!*E.what()) std::abort();  // a refusal always says why
  }
}

void Exercise(velosim::Sim& S) {
  Try([&] { (void)S.CardCount(); });
  Try([&] { (void)S.ReportedCount(); });
  Try([&] {
    for (const auto& C : S.Cards()) (void)C.Name.size();
  });
  for (int32_t Card = -1; Card <= velosim::MaxCards; ++Card) {
    char Name[256];
    uint32_t Length = sizeof Name, Id = 0;
    Try([&] {
      if (S.QueryCardInfo(Card, &Id, &Length, Name) != 0 && Length == 0) (void)Id;
    });
    for (int Width : {1, 2, 4}) {
      Try([&] { (void)S.Read(Card, 15, Width); });
      Try([&] { (void)S.Write(Card, 16, 0xA5u, Width); });
    }
  }
  Try([&] { (void)S.Writes(); });
  Try([&] { (void)S.AddCard("fuzz", 0x0C70); });
  Try([&] { (void)S.SetName(0, std::string(400, 'n')); });
  Try([&] { S.ClearWrites(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  std::vector<uint8_t> File;
  if (Data[0] == 0) {
    File.assign(Data + 1, Data + Size);
  } else {
    File = Fresh();
    for (size_t I = 1; I + 5 <= Size; I += 5) {
      uint32_t Offset;
      std::memcpy(&Offset, Data + I, 4);
      File[Offset % File.size()] = Data[I + 4];
    }
    if (Data[0] & 1) Seal(File);
  }
  const std::string Path = Dir() + "/state";
  {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(File.data()), static_cast<std::streamsize>(File.size()));
  }
  std::string Error;
  std::unique_ptr<velosim::Sim> S(velosim::Sim::Open(Path, Error));
  if (!S) {
    if (Error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  Exercise(*S);
  return 0;
}
