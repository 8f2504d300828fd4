// The state file elsewhere: a shared mapping, its lock (flock), the guard against a file cut
// short under the mapping (SIGBUS), and the watch on the path for a file put in its place.
#include "SimState.h"

#include <fcntl.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "SimStateFile.h"

namespace velosim {

using namespace statefile;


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

// A descriptor of ours never lands on 0-2: in a program started with one of them closed, its
// output or its error messages would go into the state file.
int AboveStandard(int Fd) {
  if (Fd < 0 || Fd > 2) return Fd;
  const int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, 3);
  const int Saved = errno;
  close(Fd);
  errno = Saved;
  return Moved;
}

int OpenAboveStandard(const char* Path, int Flags) { return AboveStandard(open(Path, Flags | O_CLOEXEC)); }

StateFile* MapFile(int Fd) {
  void* P = mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  return P == MAP_FAILED ? nullptr : static_cast<StateFile*>(P);
}

std::string Octal(unsigned Mode) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%04o", Mode & 07777);
  return Buf;
}

// Without a runtime folder the file is state of the user's own, kept where such state goes
// ($XDG_STATE_HOME, else ~/.local/state): in a folder shared with every account (/tmp), another
// account could make the folder first and deny the user the cards for good.
std::string FallbackStatePath() {
  if (const char* State = std::getenv("XDG_STATE_HOME"); State && State[0] == '/') return std::string(State) + "/velodrv-sim/state";
  const char* Home = std::getenv("HOME");
  if (!Home || Home[0] != '/') {
    const struct passwd* Pw = getpwuid(geteuid());
    Home = Pw && Pw->pw_dir && Pw->pw_dir[0] == '/' ? Pw->pw_dir : "/";
  }
  return std::string(Home) + "/.local/state/velodrv-sim/state";
}

// The folders on the way to Dir that are missing, made as the user's alone (as a state folder is).
void MakeParents(const std::string& Dir) {
  for (size_t At = Dir.find('/', 1); At != std::string::npos; At = Dir.find('/', At + 1))
    mkdir(Dir.substr(0, At).c_str(), 0700);
}



// What a file of the wrong size is: a state file of another version says which (read from Fd).
std::string WrongSize(const std::string& Path, int Fd) {
  char Header[16];
  const ssize_t Got = Fd >= 0 ? pread(Fd, Header, sizeof Header, 0) : -1;
  const std::string Other = Got > 0 ? OtherFormat(Header, static_cast<size_t>(Got)) : "";
  return NotAStateFile(Path, Other.empty() ? "wrong size" : Other.c_str());
}

// Why a file at Path may not be used although it opened, or an empty string. Fd, when given,
// is read to say what a file of the wrong size is.
std::string Refusal(const std::string& Path, const struct stat& St, int Fd = -1) {
  if (!S_ISREG(St.st_mode)) return Path + " refused: it is not a regular file";
  if (St.st_uid != geteuid()) return Path + " refused: it belongs to another user (uid " + std::to_string(St.st_uid) + ")";
  if (St.st_mode & S_IWOTH) return Path + " refused: other users may write it (mode " + Octal(St.st_mode) + ")";
  // Others could read the cards' names and latches, and hold the file's lock against the user.
  if (St.st_mode & S_IROTH) return Path + " refused: other users may read it (mode " + Octal(St.st_mode) + ")";
  if (St.st_size != static_cast<off_t>(sizeof(StateFile))) return WrongSize(Path, Fd);
  return "";
}

}  // namespace

namespace statefile {

// The fallback file lives in a folder that is the user's alone, so that no other account can
// plant or read a file there.
bool CheckFolder(const std::string& Path, std::string& Error) {
  if (Path != FallbackStatePath()) return true;
  const std::string Dir = Path.substr(0, Path.rfind('/'));
  MakeParents(Dir);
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
  int Fd = AboveStandard(mkostemp(Name.data(), O_CLOEXEC));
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

}  // namespace statefile

struct Sim::Platform {
  int Fd;  // held open: its lock is the file's lock
  std::string Path;
  dev_t Device;
  ino_t Inode;
  unsigned Forks;  // forks seen when Fd was opened
  bool Stalled = false;  // the last wait for the lock ran out, and it has not been had since
};

namespace {


// The process holding a flock on the file, as the kernel lists it, or 0.
long LockHolder(dev_t Device, ino_t Inode) {
  FILE* Locks = std::fopen("/proc/locks", "re");
  if (!Locks) return 0;
  char Line[256];
  long Holder = 0;
  while (!Holder && std::fgets(Line, sizeof Line, Locks)) {
    char Kind[16] = {}, Access[16] = {};
    long Pid = 0;
    unsigned Major = 0, Minor = 0;
    unsigned long long Node = 0;
    if (std::sscanf(Line, "%*d: %15s %*s %15s %ld %x:%x:%llu", Kind, Access, &Pid, &Major, &Minor, &Node) == 6 &&
        std::strcmp(Kind, "FLOCK") == 0 && Major == major(Device) && Minor == minor(Device) && Node == Inode && Pid != getpid())
      Holder = Pid;
  }
  std::fclose(Locks);
  return Holder;
}

}  // namespace

std::string StatePath() {
  if (const char* P = std::getenv("VELODRV_SIM_STATE"); P && *P) return P;
  if (const char* R = std::getenv("XDG_RUNTIME_DIR"); R && *R) return std::string(R) + "/velodrv-sim.state";
  return FallbackStatePath();
}

Sim* Sim::OpenExisting(const std::string& Path, std::string& Error, bool CreateMissing) {
  if (!CheckFolder(Path, Error)) return nullptr;
  // Never through a symbolic link, and never blocking on something that is not a file.
  const int Flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int Fd = OpenAboveStandard(Path.c_str(), Flags);
  if (Fd < 0 && errno == ENOENT && CreateMissing) {
    if (!Publish(Path, 2, false, Error)) return nullptr;
    Fd = OpenAboveStandard(Path.c_str(), Flags);
  }
  if (Fd < 0) {
    Error = errno == ELOOP    ? Path + " refused: it is a symbolic link"
            : errno == EISDIR ? Path + " refused: it is not a regular file"
                              : "cannot open " + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat St {};
  if (fstat(Fd, &St) != 0) St.st_mode = 0;
  if (std::string Why = Refusal(Path, St, Fd); !Why.empty()) {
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
    const std::string Other = OtherFormat(S, sizeof(StateFile));
    Unguard(S);
    munmap(S, sizeof(StateFile));
    close(Fd);
    Error = NotAStateFile(Path, Other.empty() ? nullptr : Other.c_str());
    return nullptr;
  }
  auto* Opened = new Sim(S, new Platform{Fd, Path, St.st_dev, St.st_ino, Forks.load()});
  if (const char* Why = Opened->LooksDamaged()) {
    delete Opened;
    Error = NotAStateFile(Path, Why);
    return nullptr;
  }
  return Opened;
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
    const int Own = OpenAboveStandard(("/proc/self/fd/" + std::to_string(Os->Fd)).c_str(), O_RDWR);
    if (Own >= 0) {
      dup3(Own, Os->Fd, O_CLOEXEC);
      close(Own);
    }
    Os->Forks = Now;
  }
  // Holds last microseconds: a waiter looks again at once a few times, then ever less often.
  const bool Wait = !Os->Stalled;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs);
  for (int Tries = 0, PauseUs = 20;; ++Tries) {
    if (flock(Os->Fd, LOCK_EX | LOCK_NB) == 0) {
      Os->Stalled = false;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || !Wait || std::chrono::steady_clock::now() >= Deadline) break;
    if (Tries < 50) {
      sched_yield();
    } else {
      usleep(static_cast<useconds_t>(PauseUs));
      PauseUs = std::min(PauseUs * 2, 2000);
    }
  }
  const bool First = !Os->Stalled;
  Os->Stalled = true;
  const long Holder = LockHolder(Os->Device, Os->Inode);
  ThreadLock.unlock();
  throw LockHeld(Os->Path + " is locked by " + (Holder ? "process " + std::to_string(Holder) : std::string("another process")) +
                     " for more than " + std::to_string(LockWaitMs / 1000) + " s: no card until it lets go",
                 First);
}

void Sim::Unlock() {
  flock(Os->Fd, LOCK_UN);
  ThreadLock.unlock();
}

// Two system calls per call, a few microseconds: cheap beside what a program does with a card.
bool Sim::StillUsable() {
  struct stat St {};
  if (fstat(Os->Fd, &St) != 0 || !Refusal(Os->Path, St).empty()) return false;
  return lstat(Os->Path.c_str(), &St) == 0 && St.st_dev == Os->Device && St.st_ino == Os->Inode;
}

const std::string& Sim::Path() const { return Os->Path; }

// The word is in a shared mapping of the file and the waiters are other processes: the futex is
// keyed by the file's page, never by one process's address space (no FUTEX_PRIVATE_FLAG).
void Sim::Announce() {
  std::atomic_ref<uint32_t>(State->LineChanges).fetch_add(1, std::memory_order_release);
#if defined(__linux__)
  syscall(SYS_futex, &State->LineChanges, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
#endif
}

// A sleep in the kernel that a waiter killed or stopped meanwhile leaves nothing of. Without a
// futex (not Linux) a short nap instead.
void Sim::AwaitChange(uint32_t Seen, int Ms) {
  Ms = std::max(Ms, 0);
#if defined(__linux__)
  const struct timespec For {Ms / 1000, (Ms % 1000) * 1000000L};
  syscall(SYS_futex, &State->LineChanges, FUTEX_WAIT, Seen, &For, nullptr, 0);
#else
  if (std::atomic_ref<uint32_t>(State->LineChanges).load(std::memory_order_acquire) == Seen)
    usleep(static_cast<useconds_t>(std::min(Ms, 2) * 1000));
#endif
}


}  // namespace velosim
