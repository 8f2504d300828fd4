#include "SimState.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

namespace velosim {

namespace {

constexpr char Magic[8] = {'V', 'E', 'L', 'O', 'S', 'I', 'M', '\0'};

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

void InitState(StateFile& S, int Cards) {
  std::memcpy(S.Magic, Magic, sizeof Magic);
  S.Version = FormatVersion;
  S.Size = sizeof(StateFile);
  S.CardCount = std::clamp(Cards, 0, MaxCards);
  S.ReportedCount = 0;
  S.CountOverridden = 0;
  for (int I = 0; I < MaxCards; ++I) InitCard(S.Cards[I], I);
  S.NextSequence = 1;
  std::memset(S.Log, 0, sizeof S.Log);
}

#if defined(_WIN32)

std::wstring Wide(const std::string& S) {
  int N = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), Out.data(), N);
  return Out;
}

std::string LastError() {
  wchar_t* Text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::string Out;
  for (wchar_t* P = Text; P && *P && *P != L'\r'; ++P) Out += static_cast<char>(*P < 128 ? *P : '?');
  if (Text) LocalFree(Text);
  return Out;
}

// Every process maps the file through one named mapping, so that all see the same pages.
std::wstring MappingName(const std::string& Path) {
  std::wstring Full = Wide(Path);
  wchar_t Buf[MAX_PATH * 2];
  if (GetFullPathNameW(Full.c_str(), MAX_PATH * 2, Buf, nullptr)) Full = Buf;
  CharLowerW(Full.data());
  return L"Local\\velodrv-sim-" + std::to_wstring(std::hash<std::wstring>{}(Full));
}

HANDLE OpenStateFile(const std::string& Path, DWORD Disposition) {
  return CreateFileW(Wide(Path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

StateFile* MapHandle(HANDLE File, const std::string& Path) {
  HANDLE Mapping = CreateFileMappingW(File, nullptr, PAGE_READWRITE, 0, sizeof(StateFile), MappingName(Path).c_str());
  if (!Mapping) return nullptr;
  void* P = MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(StateFile));
  CloseHandle(Mapping);  // the view keeps it
  return static_cast<StateFile*>(P);
}

// Writes a fresh state beside Path and moves it into place, so that no process ever maps a
// half-written file. With Replace false an existing file wins. A file that programs have
// mapped cannot be replaced on Windows: it is set back in place instead.
bool Publish(const std::string& Path, int Cards, bool Replace, std::string& Error) {
  const std::string Temp = Path + "." + std::to_string(GetCurrentProcessId()) + ".new";
  HANDLE F = OpenStateFile(Temp, CREATE_ALWAYS);
  if (F == INVALID_HANDLE_VALUE) {
    Error = "cannot create " + Temp + ": " + LastError();
    return false;
  }
  std::vector<char> Zero(sizeof(StateFile), 0);
  auto* S = reinterpret_cast<StateFile*>(Zero.data());
  new (&S->Lock) std::atomic<uint32_t>(0);
  InitState(*S, Cards);
  DWORD Written = 0;
  const bool Ok = WriteFile(F, Zero.data(), static_cast<DWORD>(Zero.size()), &Written, nullptr) && Written == Zero.size();
  CloseHandle(F);
  if (!Ok) {
    DeleteFileW(Wide(Temp).c_str());
    Error = "cannot write " + Temp;
    return false;
  }
  if (MoveFileExW(Wide(Temp).c_str(), Wide(Path).c_str(), Replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
  const DWORD Why = GetLastError();
  DeleteFileW(Wide(Temp).c_str());
  if (!Replace && (Why == ERROR_ALREADY_EXISTS || Why == ERROR_FILE_EXISTS)) return true;
  if (Replace) {
    HANDLE Existing = OpenStateFile(Path, OPEN_EXISTING);
    LARGE_INTEGER Size{};
    if (Existing != INVALID_HANDLE_VALUE && GetFileSizeEx(Existing, &Size) && Size.QuadPart == sizeof(StateFile)) {
      StateFile* M = MapHandle(Existing, Path);
      CloseHandle(Existing);
      if (M) {
        InitState(*M, Cards);
        UnmapViewOfFile(M);
        return true;
      }
    } else if (Existing != INVALID_HANDLE_VALUE) {
      CloseHandle(Existing);
    }
  }
  SetLastError(Why);
  Error = "cannot create " + Path + ": " + LastError();
  return false;
}

#else

StateFile* MapFile(int Fd) {
  void* P = mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  return P == MAP_FAILED ? nullptr : static_cast<StateFile*>(P);
}

// Writes a fresh state beside Path and moves it into place, so that no process ever maps a
// half-written file. With Replace false an existing file wins.
bool Publish(const std::string& Path, int Cards, bool Replace, std::string& Error) {
  std::string Temp = Path + ".XXXXXX";
  std::vector<char> Name(Temp.begin(), Temp.end());
  Name.push_back('\0');
  int Fd = mkstemp(Name.data());
  if (Fd < 0) {
    Error = "cannot create " + Temp + ": " + std::strerror(errno);
    return false;
  }
  bool Ok = ftruncate(Fd, sizeof(StateFile)) == 0;
  StateFile* S = Ok ? MapFile(Fd) : nullptr;
  if (S) {
    new (&S->Lock) std::atomic<uint32_t>(0);
    InitState(*S, Cards);
    munmap(S, sizeof(StateFile));
  }
  close(Fd);
  if (!S) {
    unlink(Name.data());
    Error = "cannot write " + Temp;
    return false;
  }
  int Rc = Replace ? rename(Name.data(), Path.c_str()) : link(Name.data(), Path.c_str());
  int Saved = errno;
  if (!Replace) unlink(Name.data());
  if (Rc != 0 && !(!Replace && Saved == EEXIST)) {
    if (Replace) unlink(Name.data());
    Error = "cannot create " + Path + ": " + std::strerror(Saved);
    return false;
  }
  return true;
}

#endif

}  // namespace

std::string DefaultCardName(int Index) { return "Simulated Tarvel-8A #" + std::to_string(Index); }
uint32_t DefaultDeviceId(int Index) { return 0x0C60u + static_cast<uint32_t>(Index); }

std::string StatePath() {
  if (const char* P = std::getenv("VELODRV_SIM_STATE"); P && *P) return P;
#if defined(_WIN32)
  if (const char* L = std::getenv("LOCALAPPDATA"); L && *L) return std::string(L) + "\\velodrv-sim.state";
  if (const char* T = std::getenv("TEMP"); T && *T) return std::string(T) + "\\velodrv-sim.state";
  return "velodrv-sim.state";
#else
  if (const char* R = std::getenv("XDG_RUNTIME_DIR"); R && *R) return std::string(R) + "/velodrv-sim.state";
  return "/tmp/velodrv-sim-" + std::to_string(getuid()) + ".state";
#endif
}

// A spin lock in the shared file: held for a few instructions only. A process killed while it
// holds it would stop the others, so a lock held for over a second is taken over.
class Sim::Guard {
 public:
  explicit Guard(StateFile* S) : Lock(S->Lock) {
    auto Start = std::chrono::steady_clock::now();
    for (unsigned Spins = 0;; ++Spins) {
      uint32_t Free = 0;
      if (Lock.compare_exchange_weak(Free, 1, std::memory_order_acquire)) return;
      if (Spins > 100) {
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() - Start > std::chrono::seconds(1)) return;
      }
    }
  }
  ~Guard() { Lock.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t>& Lock;
};

static bool Valid(const StateFile* S) {
  return std::memcmp(S->Magic, Magic, sizeof Magic) == 0 && S->Version == FormatVersion &&
         S->Size == sizeof(StateFile) && S->CardCount >= 0 && S->CardCount <= MaxCards;
}

#if defined(_WIN32)

Sim* Sim::Open(const std::string& Path, std::string& Error) {
  HANDLE F = OpenStateFile(Path, OPEN_EXISTING);
  if (F == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    if (!Publish(Path, 2, false, Error)) return nullptr;
    F = OpenStateFile(Path, OPEN_EXISTING);
  }
  if (F == INVALID_HANDLE_VALUE) {
    Error = "cannot open " + Path + ": " + LastError();
    return nullptr;
  }
  LARGE_INTEGER Size{};
  if (!GetFileSizeEx(F, &Size) || Size.QuadPart != static_cast<LONGLONG>(sizeof(StateFile))) {
    CloseHandle(F);
    Error = Path + " is not a simulator state file of this version (wrong size); 'velodrv-sim reset' replaces it";
    return nullptr;
  }
  StateFile* S = MapHandle(F, Path);
  CloseHandle(F);
  if (!S) {
    Error = "cannot map " + Path;
    return nullptr;
  }
  if (!Valid(S)) {
    UnmapViewOfFile(S);
    Error = Path + " is not a simulator state file of this version; 'velodrv-sim reset' replaces it";
    return nullptr;
  }
  return new Sim(S);
}

Sim::~Sim() { UnmapViewOfFile(State); }

#else

Sim* Sim::Open(const std::string& Path, std::string& Error) {
  int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0 && errno == ENOENT) {
    if (!Publish(Path, 2, false, Error)) return nullptr;
    Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (Fd < 0) {
    Error = "cannot open " + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat St {};
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size != static_cast<off_t>(sizeof(StateFile))) {
    close(Fd);
    Error = Path + " is not a simulator state file of this version (wrong size); 'velodrv-sim reset' replaces it";
    return nullptr;
  }
  StateFile* S = MapFile(Fd);
  close(Fd);
  if (!S) {
    Error = "cannot map " + Path;
    return nullptr;
  }
  if (!Valid(S)) {
    munmap(S, sizeof(StateFile));
    Error = Path + " is not a simulator state file of this version; 'velodrv-sim reset' replaces it";
    return nullptr;
  }
  return new Sim(S);
}

Sim::~Sim() { munmap(State, sizeof(StateFile)); }

#endif

Sim* Sim::Create(const std::string& Path, int Cards, std::string& Error) {
  if (!Publish(Path, Cards, true, Error)) return nullptr;
  return Open(Path, Error);
}


void Sim::Reset(int Cards) {
  Guard G(State);
  InitState(*State, Cards);
}

int Sim::CardCount() {
  Guard G(State);
  return Count();
}

int Sim::ReportedCount() {
  Guard G(State);
  return State->CountOverridden ? State->ReportedCount : Count();
}

int Sim::AddCard(const std::string& Name, uint32_t DeviceId) {
  Guard G(State);
  const int Index = Count();
  if (Index >= MaxCards) return -1;
  State->CardCount = Index + 1;
  CardState& C = State->Cards[Index];
  InitCard(C, Index);
  C.DeviceId = DeviceId;
  C.NameLength = static_cast<uint32_t>(std::min<size_t>(Name.size(), NameCapacity));
  std::memcpy(C.Name, Name.data(), C.NameLength);
  return Index;
}

bool Sim::SetName(int Card, const std::string& Name) {
  Guard G(State);
  if (Card < 0 || Card >= Count()) return false;
  CardState& C = State->Cards[Card];
  std::memset(C.Name, 0, sizeof C.Name);
  C.NameLength = static_cast<uint32_t>(std::min<size_t>(Name.size(), NameCapacity));
  std::memcpy(C.Name, Name.data(), C.NameLength);
  return true;
}

bool Sim::SetDeviceId(int Card, uint32_t DeviceId) {
  Guard G(State);
  if (Card < 0 || Card >= Count()) return false;
  State->Cards[Card].DeviceId = DeviceId;
  return true;
}

bool Sim::SetInput(int Card, uint8_t Levels) {
  Guard G(State);
  if (Card < 0 || Card >= Count()) return false;
  State->Cards[Card].Input = Levels;
  return true;
}

bool Sim::SetQueryFails(int Card, bool Fails) {
  Guard G(State);
  if (Card < 0 || Card >= Count()) return false;
  State->Cards[Card].QueryFails = Fails ? 1 : 0;
  return true;
}

bool Sim::SetReportedNameLength(int Card, int32_t Length) {
  Guard G(State);
  if (Card < 0 || Card >= Count()) return false;
  State->Cards[Card].ReportedNameLength = Length;
  return true;
}

void Sim::SetReportedCount(bool Overridden, int32_t Count) {
  Guard G(State);
  State->CountOverridden = Overridden ? 1 : 0;
  State->ReportedCount = Count;
}

std::vector<CardInfo> Sim::Cards() {
  Guard G(State);
  std::vector<CardInfo> List;
  for (int I = 0, N = Count(); I < N; ++I) {
    const CardState& C = State->Cards[I];
    List.push_back(CardInfo{I, C.DeviceId, std::string(C.Name, std::min<uint32_t>(C.NameLength, NameCapacity)),
                            ReadByte(I, 16), C.Direction, C.Input, C.Latch, C.QueryFails != 0,
                            C.ReportedNameLength, C.ReadCount});
  }
  return List;
}

int32_t Sim::QueryCardInfo(int32_t Card, uint32_t* DeviceId, uint32_t* NameLength, char* Name) {
  Guard G(State);
  if (Card < 0 || Card >= Count() || !NameLength) return 0;
  const CardState& C = State->Cards[Card];
  if (C.QueryFails) return 0;
  if (DeviceId) *DeviceId = C.DeviceId;
  // Never more than the caller's buffer holds; the zero goes in only where it fits.
  uint32_t Room = *NameLength;
  uint32_t Copy = std::min<uint32_t>(std::min<uint32_t>(C.NameLength, NameCapacity), Room);
  if (Name && Copy > 0) std::memcpy(Name, C.Name, Copy);
  if (Name && Copy < Room) Name[Copy] = '\0';
  *NameLength = C.ReportedNameLength >= 0 ? static_cast<uint32_t>(C.ReportedNameLength) : C.NameLength + 1;
  return 1;
}

uint8_t Sim::ReadByte(int32_t Card, int32_t Offset) const {
  const CardState& C = State->Cards[Card];
  switch (Offset) {
    case 16: {
      uint8_t Outputs = static_cast<uint8_t>(((C.Direction & 1) ? 0x0F : 0) | ((C.Direction & 2) ? 0xF0 : 0));
      return static_cast<uint8_t>((C.Latch & Outputs) | (C.Input & ~Outputs));
    }
    case 17:
      return C.Direction;
    default:
      return static_cast<uint8_t>(UnusedRegisterValue);
  }
}

void Sim::WriteByte(int32_t Card, int32_t Offset, uint8_t Value) {
  CardState& C = State->Cards[Card];
  if (Offset == 16) C.Latch = Value;
  else if (Offset == 17) C.Direction = Value;
}

uint32_t Sim::Read(int32_t Card, int32_t Offset, int Width) {
  Guard G(State);
  if (Card < 0 || Card >= Count()) return Width == 1 ? AbsentCardValue : 0xFFFFFFFFu >> (32 - 8 * Width);
  ++State->Cards[Card].ReadCount;
  uint32_t Value = 0;
  for (int I = 0; I < Width; ++I) Value |= static_cast<uint32_t>(ReadByte(Card, Offset + I)) << (8 * I);
  return Value;
}

void Sim::Write(int32_t Card, int32_t Offset, uint32_t Value, int Width) {
  Guard G(State);
  // Every write is logged, also one to a card that does not exist, so that it can be seen.
  uint64_t Seq = State->NextSequence++;
  WriteRecord& R = State->Log[Seq % LogCapacity];
  R = WriteRecord{Seq, NowNs(), Card, Offset, Value, static_cast<uint32_t>(Width)};
  if (Card < 0 || Card >= Count()) return;
  for (int I = 0; I < Width; ++I) WriteByte(Card, Offset + I, static_cast<uint8_t>(Value >> (8 * I)));
}

std::vector<WriteRecord> Sim::Writes() {
  Guard G(State);
  std::vector<WriteRecord> List;
  uint64_t End = State->NextSequence;
  uint64_t Begin = End > LogCapacity ? End - LogCapacity : 1;
  for (uint64_t S = Begin; S < End; ++S) {
    const WriteRecord& R = State->Log[S % LogCapacity];
    if (R.Sequence == S) List.push_back(R);
  }
  return List;
}

void Sim::ClearWrites() {
  Guard G(State);
  std::memset(State->Log, 0, sizeof State->Log);
}

}  // namespace velosim
