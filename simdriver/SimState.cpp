#include "SimState.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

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

void InitCards(StateFile& S, int Cards) {
  S.CardCount = std::clamp(Cards, 0, MaxCards);
  S.ReportedCount = 0;
  S.CountOverridden = 0;
  for (int I = 0; I < MaxCards; ++I) InitCard(S.Cards[I], I);
}

// A whole new file; S starts zeroed.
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

std::string NotAStateFile(const std::string& Path, const char* Why = nullptr) {
  return Path + " is not a simulator state file of this version" + (Why ? std::string(" (") + Why + ")" : "") +
         "; 'velodrv-sim reset' replaces it";
}

}  // namespace

std::string DefaultCardName(int Index) { return "Simulated Tarvel-8A #" + std::to_string(Index); }
uint32_t DefaultDeviceId(int Index) { return 0x0C60u + static_cast<uint32_t>(Index); }

#if defined(_WIN32)

namespace {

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

// Every process reaches the file through names made from its full path: one file mapping, so
// that all see the same pages, and one mutex, which tells its next owner when a holder died.
std::wstring SharedName(const std::string& Path, const wchar_t* Kind) {
  std::wstring Full = Wide(Path);
  wchar_t Buf[MAX_PATH * 2];
  if (GetFullPathNameW(Full.c_str(), MAX_PATH * 2, Buf, nullptr)) Full = Buf;
  CharLowerW(Full.data());
  return std::wstring(L"Local\\velodrv-sim-") + Kind + std::to_wstring(std::hash<std::wstring>{}(Full));
}

HANDLE OpenStateFile(const std::string& Path, DWORD Disposition) {
  return CreateFileW(Wide(Path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

StateFile* MapHandle(HANDLE File, const std::string& Path) {
  HANDLE Mapping = CreateFileMappingW(File, nullptr, PAGE_READWRITE, 0, sizeof(StateFile), SharedName(Path, L"").c_str());
  if (!Mapping) return nullptr;
  void* P = MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(StateFile));
  CloseHandle(Mapping);  // the view keeps it
  return static_cast<StateFile*>(P);
}

HANDLE PathMutex(const std::string& Path) { return CreateMutexW(nullptr, FALSE, SharedName(Path, L"lock-").c_str()); }

// A file that programs have mapped cannot be replaced on Windows: it is set back in place, under
// the lock, as one change that readers see whole.
bool ResetInPlace(const std::string& Path, int Cards) {
  HANDLE Existing = OpenStateFile(Path, OPEN_EXISTING);
  if (Existing == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER Size{};
  StateFile* M = GetFileSizeEx(Existing, &Size) && Size.QuadPart == sizeof(StateFile) ? MapHandle(Existing, Path) : nullptr;
  CloseHandle(Existing);
  if (!M) return false;
  HANDLE Mutex = PathMutex(Path);
  if (Mutex) WaitForSingleObject(Mutex, INFINITE);
  std::atomic_ref<uint32_t> Changes(M->ChangeCount);
  const uint32_t Odd = Changes.load() | 1;
  Changes.store(Odd);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memset(M, 0, offsetof(StateFile, ChangeCount));
  std::memset(&M->Replaced, 0, sizeof(StateFile) - offsetof(StateFile, Replaced));
  InitFile(*M, Cards);
  Changes.store(Odd + 1, std::memory_order_release);
  if (Mutex) {
    ReleaseMutex(Mutex);
    CloseHandle(Mutex);
  }
  UnmapViewOfFile(M);
  return true;
}

// Writes a fresh state beside Path and moves it into place, so that no process ever maps a
// half-written file. With Replace false an existing file wins.
bool Publish(const std::string& Path, int Cards, bool Replace, std::string& Error) {
  const std::string Temp = Path + "." + std::to_string(GetCurrentProcessId()) + ".new";
  HANDLE F = OpenStateFile(Temp, CREATE_ALWAYS);
  if (F == INVALID_HANDLE_VALUE) {
    Error = "cannot create " + Temp + ": " + LastError();
    return false;
  }
  std::vector<char> Zero(sizeof(StateFile), 0);
  InitFile(*reinterpret_cast<StateFile*>(Zero.data()), Cards);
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
  if (Replace && ResetInPlace(Path, Cards)) return true;
  SetLastError(Why);
  Error = "cannot create " + Path + ": " + LastError();
  return false;
}

bool CheckFolder(const std::string&, std::string&) { return true; }

}  // namespace

struct Sim::Platform {
  HANDLE Mutex;
};

std::string StatePath() {
  if (const char* P = std::getenv("VELODRV_SIM_STATE"); P && *P) return P;
  if (const char* L = std::getenv("LOCALAPPDATA"); L && *L) return std::string(L) + "\\velodrv-sim.state";
  if (const char* T = std::getenv("TEMP"); T && *T) return std::string(T) + "\\velodrv-sim.state";
  return "velodrv-sim.state";
}

Sim* Sim::OpenExisting(const std::string& Path, std::string& Error, bool CreateMissing) {
  HANDLE F = OpenStateFile(Path, OPEN_EXISTING);
  if (F == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && CreateMissing) {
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
    Error = NotAStateFile(Path, "wrong size");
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
    Error = NotAStateFile(Path);
    return nullptr;
  }
  HANDLE Mutex = PathMutex(Path);
  if (!Mutex) {
    UnmapViewOfFile(S);
    Error = "cannot create the lock of " + Path + ": " + LastError();
    return nullptr;
  }
  return new Sim(S, new Platform{Mutex});
}

Sim::~Sim() {
  UnmapViewOfFile(State);
  CloseHandle(Os->Mutex);
  delete Os;
}

void Sim::Lock() {
  ThreadLock.lock();
  // WAIT_ABANDONED: the holder died; the journal tells what it left half done.
  WaitForSingleObject(Os->Mutex, INFINITE);
}

void Sim::Unlock() {
  ReleaseMutex(Os->Mutex);
  ThreadLock.unlock();
}

// A mapped file cannot be deleted or replaced on Windows while it is mapped.
bool Sim::StillAtPath() { return true; }

#else

namespace {

// A state file cut short while it is mapped would end the process at its next access with
// SIGBUS. A fault inside one of our mappings instead puts zeros in its place, which no check
// takes for a state file: the call that met it sees no card, and the next call opens the file
// anew. Faults elsewhere go to whatever handled them before.
constexpr int MaxMappings = 64;
std::atomic<uintptr_t> Mappings[MaxMappings];
struct sigaction PreviousBusAction;

// A child made by fork shares its parent's open files, and with them their locks: each process
// takes its own file description at its first lock after the fork.
std::atomic<unsigned> Forks{0};

void OnBusError(int, siginfo_t* Info, void*) {
  const auto Address = reinterpret_cast<uintptr_t>(Info->si_addr);
  for (auto& M : Mappings) {
    const uintptr_t Start = M.load(std::memory_order_acquire);
    if (Start && Address >= Start && Address < Start + sizeof(StateFile)) {
      mmap(reinterpret_cast<void*>(Start), sizeof(StateFile), PROT_READ | PROT_WRITE,
           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return;
    }
  }
  sigaction(SIGBUS, &PreviousBusAction, nullptr);  // the faulting access runs again under it
}

void Guard(StateFile* S) {
  static std::once_flag Installed;
  std::call_once(Installed, [] {
    struct sigaction A {};
    A.sa_sigaction = OnBusError;
    A.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&A.sa_mask);
    sigaction(SIGBUS, &A, &PreviousBusAction);
    pthread_atfork(nullptr, nullptr, [] { Forks.fetch_add(1, std::memory_order_relaxed); });
  });
  for (auto& M : Mappings) {
    uintptr_t Free = 0;
    if (M.compare_exchange_strong(Free, reinterpret_cast<uintptr_t>(S))) return;
  }
}

void Unguard(StateFile* S) {
  for (auto& M : Mappings) {
    uintptr_t Mine = reinterpret_cast<uintptr_t>(S);
    if (M.compare_exchange_strong(Mine, 0)) return;
  }
}

StateFile* MapFile(int Fd) {
  void* P = mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  return P == MAP_FAILED ? nullptr : static_cast<StateFile*>(P);
}

std::string Octal(unsigned Mode) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%04o", Mode & 07777);
  return Buf;
}

std::string FallbackStatePath() {
  const char* Tmp = std::getenv("TMPDIR");
  return std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/velodrv-sim-" + std::to_string(geteuid()) + "/state";
}

// The temporary directory is everybody's: the fallback file lives in a folder that is the
// user's alone, so that no other account can plant or read a file there.
bool CheckFolder(const std::string& Path, std::string& Error) {
  if (Path != FallbackStatePath()) return true;
  const std::string Dir = Path.substr(0, Path.rfind('/'));
  if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) {
    Error = "cannot create " + Dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat St {};
  if (lstat(Dir.c_str(), &St) != 0) {
    Error = "cannot look at " + Dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(St.st_mode)) {
    Error = Dir + " refused: it is not a folder";
    return false;
  }
  if (St.st_uid != geteuid() || (St.st_mode & 077) != 0) {
    Error = Dir + " refused: the folder must be yours alone (it belongs to uid " + std::to_string(St.st_uid) +
            ", mode " + Octal(St.st_mode) + ")";
    return false;
  }
  return true;
}

// Writes a fresh state beside Path and moves it into place, so that no process ever maps a
// half-written file. With Replace false an existing file wins. The file is the user's alone
// (mkstemp makes it 0600).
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
    InitFile(*S, Cards);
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

// Why a file at Path may not be used although it opened, or an empty string.
std::string Refusal(const std::string& Path, const struct stat& St) {
  if (!S_ISREG(St.st_mode)) return Path + " refused: it is not a regular file";
  if (St.st_uid != geteuid()) return Path + " refused: it belongs to another user (uid " + std::to_string(St.st_uid) + ")";
  if (St.st_mode & S_IWOTH) return Path + " refused: other users may write it (mode " + Octal(St.st_mode) + ")";
  if (St.st_size != static_cast<off_t>(sizeof(StateFile))) return NotAStateFile(Path, "wrong size");
  return "";
}

}  // namespace

struct Sim::Platform {
  int Fd;  // held open: its lock is the file's lock
  std::string Path;
  dev_t Device;
  ino_t Inode;
  struct timespec LastLook;
  bool AtPath;
  unsigned Forks;  // forks seen when Fd was opened
};

std::string StatePath() {
  if (const char* P = std::getenv("VELODRV_SIM_STATE"); P && *P) return P;
  if (const char* R = std::getenv("XDG_RUNTIME_DIR"); R && *R) return std::string(R) + "/velodrv-sim.state";
  return FallbackStatePath();
}

Sim* Sim::OpenExisting(const std::string& Path, std::string& Error, bool CreateMissing) {
  if (!CheckFolder(Path, Error)) return nullptr;
  // Never through a symbolic link, and never blocking on something that is not a file.
  const int Flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int Fd = open(Path.c_str(), Flags);
  if (Fd < 0 && errno == ENOENT && CreateMissing) {
    if (!Publish(Path, 2, false, Error)) return nullptr;
    Fd = open(Path.c_str(), Flags);
  }
  if (Fd < 0) {
    Error = errno == ELOOP    ? Path + " refused: it is a symbolic link"
            : errno == EISDIR ? Path + " refused: it is not a regular file"
                              : "cannot open " + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat St {};
  if (fstat(Fd, &St) != 0) St.st_mode = 0;
  if (std::string Why = Refusal(Path, St); !Why.empty()) {
    close(Fd);
    Error = Why;
    return nullptr;
  }
  StateFile* S = MapFile(Fd);
  if (!S) {
    close(Fd);
    Error = "cannot map " + Path;
    return nullptr;
  }
  Guard(S);
  if (!Valid(S)) {
    Unguard(S);
    munmap(S, sizeof(StateFile));
    close(Fd);
    Error = NotAStateFile(Path);
    return nullptr;
  }
  auto* P = new Platform{Fd, Path, St.st_dev, St.st_ino, {}, true, Forks.load()};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &P->LastLook);
  return new Sim(S, P);
}

Sim::~Sim() {
  Unguard(State);
  munmap(State, sizeof(StateFile));
  close(Os->Fd);
  delete Os;
}

// The kernel's lock on the open file: a holder that dies lets go at once, a live one is waited
// for however long it takes, and a waiter sleeps.
void Sim::Lock() {
  ThreadLock.lock();
  if (const unsigned Now = Forks.load(std::memory_order_relaxed); Os->Forks != Now) {
    const int Own = open(("/proc/self/fd/" + std::to_string(Os->Fd)).c_str(), O_RDWR | O_CLOEXEC);
    if (Own >= 0) {
      dup3(Own, Os->Fd, O_CLOEXEC);
      close(Own);
    }
    Os->Forks = Now;
  }
  while (flock(Os->Fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void Sim::Unlock() {
  flock(Os->Fd, LOCK_UN);
  ThreadLock.unlock();
}

bool Sim::StillAtPath() {
  struct timespec Now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
  const long long SinceMs = (Now.tv_sec - Os->LastLook.tv_sec) * 1000LL + (Now.tv_nsec - Os->LastLook.tv_nsec) / 1000000;
  if (SinceMs < 200) return Os->AtPath;
  Os->LastLook = Now;
  struct stat St {};
  Os->AtPath = lstat(Os->Path.c_str(), &St) == 0 && St.st_dev == Os->Device && St.st_ino == Os->Inode;
  return Os->AtPath;
}

#endif

Sim::Sim(StateFile* Mapped, Platform* P) : State(Mapped), Os(P) {}

Sim* Sim::Open(const std::string& Path, std::string& Error) { return OpenExisting(Path, Error, true); }

Sim* Sim::Create(const std::string& Path, int Cards, std::string& Error) {
  if (!CheckFolder(Path, Error)) return nullptr;
  std::string Ignored;
  std::unique_ptr<Sim> Old(OpenExisting(Path, Ignored, false));
#if defined(_WIN32)
  Old.reset();  // a file we map ourselves could not be replaced
#endif
  if (!Publish(Path, Cards, true, Error)) return nullptr;
  if (Old) Old->MarkReplaced();
  return Open(Path, Error);
}

bool Sim::Intact() const {
  return std::memcmp(State->Magic, Magic, sizeof Magic) == 0 && State->Version == FormatVersion &&
         State->Size == sizeof(StateFile) && std::atomic_ref<uint32_t>(State->Replaced).load(std::memory_order_relaxed) == 0;
}

// Puts back what a holder that died left half changed. The journal comes from the file: every
// entry is checked to lie inside the file before it is used.
void Sim::Recover() {
  UndoJournal& U = State->Undo;
  const uint32_t Count = std::atomic_ref<uint32_t>(U.Count).load(std::memory_order_acquire);
  if (Count != 0) {
    uint64_t Ends[UndoJournal::MaxEntries];
    uint64_t At = 0;
    const uint32_t N = std::min<uint32_t>(Count, UndoJournal::MaxEntries);
    for (uint32_t I = 0; I < N; ++I) Ends[I] = At += U.Entries[I].Length;
    const auto JournalStart = static_cast<uint64_t>(offsetof(StateFile, Undo));
    const auto JournalEnd = JournalStart + sizeof(UndoJournal);
    for (uint32_t I = N; I-- > 0;) {
      const uint64_t Offset = U.Entries[I].Offset, Length = U.Entries[I].Length;
      const bool Inside = Ends[I] <= UndoJournal::Capacity && Offset + Length <= sizeof(StateFile) &&
                          (Offset + Length <= JournalStart || Offset >= JournalEnd);
      if (Inside) std::memcpy(reinterpret_cast<char*>(State) + Offset, U.Saved + (Ends[I] - Length), Length);
    }
    std::atomic_ref<uint32_t>(U.Count).store(0, std::memory_order_release);
  }
  U.Used = 0;  // the journal is empty now, whatever the file said
  std::atomic_ref<uint32_t> Changes(State->ChangeCount);
  if (Changes.load() & 1) Changes.fetch_add(1, std::memory_order_release);
}

// The lock, with whatever a holder that died left undone put right first.
class Sim::Held {
 public:
  explicit Held(Sim& S) : Owner(S) {
    Owner.Lock();
    Owner.Recover();
  }
  ~Held() { Owner.Unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Sim& Owner;
};

Sim::Change::Change(Sim& S) : Owner(S) {
  Owner.Lock();
  Owner.Recover();
  std::atomic_ref<uint32_t>(Owner.State->ChangeCount).fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The journal entry is complete before it counts, and counts before the field changes: a holder
// that dies at any point leaves either nothing or something that can be undone.
void Sim::Change::SaveBytes(const void* Field, size_t Length) {
  UndoJournal& U = Owner.State->Undo;
  const size_t Offset = static_cast<const char*>(Field) - reinterpret_cast<const char*>(Owner.State);
  const uint32_t Count = U.Count;
  if (Count >= UndoJournal::MaxEntries || U.Used > UndoJournal::Capacity || Length > UndoJournal::Capacity - U.Used ||
      Offset + Length > sizeof(StateFile)) {
    std::fputs("velodrv (simulated): a change too large for the undo journal\n", stderr);
    std::abort();
  }
  std::memcpy(U.Saved + U.Used, Field, Length);
  U.Entries[Count].Offset = static_cast<uint32_t>(Offset);
  U.Entries[Count].Length = static_cast<uint32_t>(Length);
  U.Used += static_cast<uint32_t>(Length);
  std::atomic_ref<uint32_t>(U.Count).store(Count + 1, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

Sim::Change::~Change() {
  UndoJournal& U = Owner.State->Undo;
  std::atomic_ref<uint32_t>(U.Count).store(0, std::memory_order_release);
  U.Used = 0;
  std::atomic_ref<uint32_t>(Owner.State->ChangeCount).fetch_add(1, std::memory_order_release);
  Owner.Unlock();
}

// Reads without the lock while no change is under way; a reader that meets one, or sees one
// happen while it reads, reads again under the lock, so that nobody spins on a holder.
template <class Fn>
auto Sim::Look(Fn&& Read) {
  std::atomic_ref<uint32_t> Changes(State->ChangeCount);
  const uint32_t Before = Changes.load(std::memory_order_acquire);
  if ((Before & 1) == 0) {
    auto Result = Read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (Changes.load(std::memory_order_relaxed) == Before) return Result;
  }
  Held H(*this);
  return Read();
}

template <class T>
bool Sim::SetCardField(int Card, T CardState::*Field, T Value) {
  Change C(*this);
  if (!Exists(Card)) return false;
  C.Save(State->Cards[Card].*Field) = Value;
  return true;
}

void Sim::MarkReplaced() {
  Change C(*this);
  C.Save(State->Replaced) = 1;
}

void Sim::Reset(int Cards) {
  Change C(*this);
  C.Save(State->CardCount);
  C.Save(State->ReportedCount);
  C.Save(State->CountOverridden);
  C.Save(State->Cards);
  InitCards(*State, Cards);
  // The log starts over; sequence numbers go on, so that no two records ever share one.
  C.Save(State->LogStart) = State->NextSequence;
}

int Sim::CardCount() {
  return Look([this] { return Count(); });
}

int Sim::ReportedCount() {
  return Look([this] { return State->CountOverridden ? State->ReportedCount : Count(); });
}

int Sim::AddCard(const std::string& Name, uint32_t DeviceId) {
  Change C(*this);
  const int Index = Count();
  if (Index >= MaxCards) return -1;
  C.Save(State->CardCount) = Index + 1;
  CardState& Card = C.Save(State->Cards[Index]);
  InitCard(Card, Index);
  Card.DeviceId = DeviceId;
  Card.NameLength = static_cast<uint32_t>(std::min<size_t>(Name.size(), NameCapacity));
  std::memcpy(Card.Name, Name.data(), Card.NameLength);
  return Index;
}

bool Sim::SetName(int Card, const std::string& Name) {
  Change C(*this);
  if (!Exists(Card)) return false;
  CardState& S = State->Cards[Card];
  std::memset(C.Save(S.Name), 0, sizeof S.Name);
  C.Save(S.NameLength) = static_cast<uint32_t>(std::min<size_t>(Name.size(), NameCapacity));
  std::memcpy(S.Name, Name.data(), S.NameLength);
  return true;
}

bool Sim::SetDeviceId(int Card, uint32_t DeviceId) { return SetCardField(Card, &CardState::DeviceId, DeviceId); }
bool Sim::SetInput(int Card, uint8_t Levels) { return SetCardField(Card, &CardState::Input, Levels); }
bool Sim::SetQueryFails(int Card, bool Fails) {
  return SetCardField(Card, &CardState::QueryFails, static_cast<uint8_t>(Fails ? 1 : 0));
}
bool Sim::SetReportedNameLength(int Card, int32_t Length) {
  return SetCardField(Card, &CardState::ReportedNameLength, Length);
}

void Sim::SetReportedCount(bool Overridden, int32_t Count) {
  Change C(*this);
  C.Save(State->CountOverridden) = Overridden ? 1 : 0;
  C.Save(State->ReportedCount) = Count;
}

std::vector<CardInfo> Sim::Cards() {
  Held H(*this);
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
  Held H(*this);
  if (!Exists(Card) || !NameLength) return 0;
  const CardState& C = State->Cards[Card];
  if (C.QueryFails) return 0;
  if (DeviceId) *DeviceId = C.DeviceId;
  // Never more than the caller's buffer holds; the zero goes in only where it fits.
  const uint32_t Length = std::min<uint32_t>(C.NameLength, NameCapacity);
  const uint32_t Room = *NameLength;
  const uint32_t Copy = std::min(Length, Room);
  if (Name && Copy > 0) std::memcpy(Name, C.Name, Copy);
  if (Name && Copy < Room) Name[Copy] = '\0';
  *NameLength = C.ReportedNameLength >= 0 ? static_cast<uint32_t>(C.ReportedNameLength) : Length + 1;
  return 1;
}

uint8_t Sim::ReadByte(int32_t Card, int64_t Offset) const {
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

uint32_t Sim::Read(int32_t Card, int32_t Offset, int Width) {
  const uint32_t Absent = Width == 1 ? AbsentCardValue : 0xFFFFFFFFu >> (32 - 8 * Width);
  if (!Exists(Card)) return Absent;
  std::atomic_ref<uint64_t>(State->Cards[Card].ReadCount).fetch_add(1, std::memory_order_relaxed);
  return Look([&] {
    if (!Exists(Card)) return Absent;
    uint32_t Value = 0;
    for (int I = 0; I < Width; ++I) Value |= static_cast<uint32_t>(ReadByte(Card, int64_t{Offset} + I)) << (8 * I);
    return Value;
  });
}

void Sim::Write(int32_t Card, int32_t Offset, uint32_t Value, int Width) {
  Change C(*this);
  // Every write is logged, also one to a card that does not exist, so that it can be seen.
  const uint64_t Seq = C.Save(State->NextSequence)++;
  C.Save(State->Log[Seq % LogCapacity]) = WriteRecord{Seq, NowNs(), Card, Offset, Value, static_cast<uint32_t>(Width)};
  if (!Exists(Card)) return;
  CardState& S = State->Cards[Card];
  for (int I = 0; I < Width; ++I) {
    const int64_t At = int64_t{Offset} + I;
    const auto Byte = static_cast<uint8_t>(Value >> (8 * I));
    if (At == 16) C.Save(S.Latch) = Byte;
    else if (At == 17) C.Save(S.Direction) = Byte;
  }
}

std::vector<WriteRecord> Sim::Writes() {
  Held H(*this);
  std::vector<WriteRecord> List;
  const uint64_t End = State->NextSequence;
  const uint64_t Begin = std::max<uint64_t>({End > LogCapacity ? End - LogCapacity : 1, State->LogStart, 1});
  for (uint64_t S = Begin; S < End; ++S) {
    const WriteRecord& R = State->Log[S % LogCapacity];
    if (R.Sequence == S) List.push_back(R);
  }
  return List;
}

void Sim::ClearWrites() {
  Change C(*this);
  C.Save(State->LogStart) = State->NextSequence;
}

}  // namespace velosim
