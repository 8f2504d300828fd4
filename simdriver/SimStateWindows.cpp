// The state file on Windows: a named mapping of the file, a named mutex for its lock, and two
// named events on which its watchers sleep.
#include "SimState.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SimStateFile.h"

namespace velosim {

using namespace statefile;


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

// A watcher that read the count of announcements C sleeps on event C % 2, which the announcement
// that ends C sets and the one that begins C + 2 resets. So a change between the watcher's look
// and its sleep still wakes it; only two of them in that moment go unnoticed until the sleep's
// bound (WatchSliceMs), as does a watcher taken off its wait by the system for a moment.
struct WatchEvents {
  HANDLE Of[2];
};

// Manual-reset events, made not set: by the first process of the file that asks for them.
WatchEvents PathEvents(const std::string& Path) {
  return WatchEvents{{CreateEventW(nullptr, TRUE, FALSE, SharedName(Path, L"watch0-").c_str()),
                      CreateEventW(nullptr, TRUE, FALSE, SharedName(Path, L"watch1-").c_str())}};
}

void CloseEvents(WatchEvents& E) {
  for (HANDLE& H : E.Of) {
    if (H) CloseHandle(H);
    H = nullptr;
  }
}

constexpr DWORD WatchSliceMs = 5;

// Under the file's lock, so that the events follow the count in its order.
void AnnounceTo(StateFile* M, const WatchEvents& E) {
  std::atomic_ref<uint32_t> Count(M->LineChanges);
  const uint32_t Was = Count.load(std::memory_order_relaxed);
  if (E.Of[(Was + 1) & 1]) ResetEvent(E.Of[(Was + 1) & 1]);
  Count.store(Was + 1, std::memory_order_release);
  if (E.Of[Was & 1]) SetEvent(E.Of[Was & 1]);
}

// What a file of the wrong size is: a state file of another version says which.
std::string WrongSize(const std::string& Path, HANDLE F) {
  char Header[16];
  DWORD Got = 0;
  LARGE_INTEGER Start{};
  const bool Read = SetFilePointerEx(F, Start, nullptr, FILE_BEGIN) && ReadFile(F, Header, sizeof Header, &Got, nullptr);
  const std::string Other = Read ? OtherFormat(Header, Got) : "";
  return NotAStateFile(Path, Other.empty() ? "wrong size" : Other.c_str());
}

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
  // Its watchers find their cards numbered anew, and end their watches.
  WatchEvents Events = PathEvents(Path);
  AnnounceTo(M, Events);
  CloseEvents(Events);
  if (Mutex) {
    ReleaseMutex(Mutex);
    CloseHandle(Mutex);
  }
  UnmapViewOfFile(M);
  return true;
}



}  // namespace

namespace statefile {

bool CheckFolder(const std::string&, std::string&) { return true; }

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

}  // namespace statefile

struct Sim::Platform {
  HANDLE Mutex;
  WatchEvents Events;
  std::string Path;
  bool Stalled = false;  // the last wait for the lock ran out, and it has not been had since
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
    Error = WrongSize(Path, F);
    CloseHandle(F);
    return nullptr;
  }
  StateFile* S = MapHandle(F, Path);
  CloseHandle(F);
  if (!S) {
    Error = "cannot map " + Path;
    return nullptr;
  }
  if (!Valid(S)) {
    const std::string Other = OtherFormat(S, sizeof(StateFile));
    UnmapViewOfFile(S);
    Error = NotAStateFile(Path, Other.empty() ? nullptr : Other.c_str());
    return nullptr;
  }
  HANDLE Mutex = PathMutex(Path);
  if (!Mutex) {
    UnmapViewOfFile(S);
    Error = "cannot create the lock of " + Path + ": " + LastError();
    return nullptr;
  }
  WatchEvents Events = PathEvents(Path);
  if (!Events.Of[0] || !Events.Of[1]) {
    CloseEvents(Events);
    UnmapViewOfFile(S);
    CloseHandle(Mutex);
    Error = "cannot create the watch events of " + Path + ": " + LastError();
    return nullptr;
  }
  auto* Opened = new Sim(S, new Platform{Mutex, Events, Path});
  if (const char* Why = Opened->LooksDamaged()) {
    delete Opened;
    Error = NotAStateFile(Path, Why);
    return nullptr;
  }
  return Opened;
}

Sim::~Sim() {
  UnmapViewOfFile(State);
  CloseHandle(Os->Mutex);
  CloseEvents(Os->Events);
  delete Os;
}

void Sim::Lock() {
  ThreadLock.lock();
  // WAIT_ABANDONED: the holder died; the journal tells what it left half done.
  const DWORD Got = WaitForSingleObject(Os->Mutex, Os->Stalled ? 0 : static_cast<DWORD>(LockWaitMs));
  if (Got == WAIT_OBJECT_0 || Got == WAIT_ABANDONED) {
    Os->Stalled = false;
    return;
  }
  const bool First = !Os->Stalled;
  Os->Stalled = true;
  ThreadLock.unlock();
  throw LockHeld(Os->Path + " is locked by another process for more than " + std::to_string(LockWaitMs / 1000) +
                     " s: no card until it lets go",
                 First);
}

void Sim::Unlock() {
  ReleaseMutex(Os->Mutex);
  ThreadLock.unlock();
}

// A mapped file cannot be deleted, replaced or cut short on Windows while it is mapped.
bool Sim::StillUsable() { return true; }

const std::string& Sim::Path() const { return Os->Path; }

void Sim::Announce() { AnnounceTo(State, Os->Events); }

void Sim::AwaitChange(uint32_t Seen, int Ms) {
  if (std::atomic_ref<uint32_t>(State->LineChanges).load(std::memory_order_acquire) != Seen) return;
  WaitForSingleObject(Os->Events.Of[Seen & 1], std::min(static_cast<DWORD>(std::max(Ms, 0)), WatchSliceMs));
}


}  // namespace velosim
