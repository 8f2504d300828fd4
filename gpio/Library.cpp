// The GPIO driver library: the card maker's entry points, each one request to velodrvd, the
// owner of the cards' lines. The programs load it in place of the simulated library and change
// nothing: a card whose owner is not running, went away or lost its chip is a card that is not
// there (one line on stderr says why), and it is back when they are, with nothing restarted.
//
// What a card does not decode answers as the simulated library does: a byte read of another
// offset gives 0xFF, a read of an absent card 0xFFFF (a double-word read 0xFFFFFFFF), and the
// watchdog and interrupt entries answer 0, since the lines have neither.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/Velodrv.h"
#include "driver/LineWatch.h"
#include "driver/MaskedWrite.h"
#include "driver/PortMap.h"
#include "gpio/Protocol.h"

#define EXPORT __attribute__((visibility("default")))

namespace {

using velodrvd::Op;
using velodrvd::Reply;
using velodrvd::Request;
using velodrvd::Status;
using velodrvd::WatchReply;
using velodrvd::WatchRequest;

// How long a reply is waited for: an owner that hangs must not freeze a program for good.
constexpr int ReplyWaitMs = 3000;

// The connection is used by one thread at a time, and so is what was last said of each card.
std::mutex Lock;
int Fd = -1;
std::map<int32_t, std::string> Said;  // card (-1 the connection, -2 the count) -> the last line said

// A watch waits on a connection of its own, taken from the idle ones (or made) and given back
// after: the other calls' connection is never held up by a watch, and no two threads' watches
// share one.
std::mutex WatchLock;
std::vector<int> IdleWatches;  // under WatchLock
constexpr size_t MostIdleWatches = 8;

// A child made by fork() without exec inherits the connections: its requests and its parent's
// would share one socket, and each could take the other's replies. The child lets go of its
// copies and makes connections of its own at its first calls; no call is half made across the
// fork on the shared connection, since the lock is held over it, and a watch of the parent's
// that was waiting is not the child's (its thread is not in the child).
void BeforeFork() {
  Lock.lock();
  WatchLock.lock();
}
void InParent() {
  WatchLock.unlock();
  Lock.unlock();
}
void InChild() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  for (int W : IdleWatches) ::close(W);
  IdleWatches.clear();
  WatchLock.unlock();
  Lock.unlock();
}
const int ForkHandlers = ::pthread_atfork(BeforeFork, InParent, InChild);

std::string SocketPath() {
  const char* Env = std::getenv(velodrvd::SocketEnv);
  return Env && *Env ? Env : velodrvd::DefaultSocket;
}

// One line on stderr for each new reason, not one a poll.
// The count and a card's own calls may give the same reason: it is still one line.
void Say(int32_t Card, const std::string& Why) {
  std::string& Last = Said[Card];
  if (Why == Last) return;
  bool Told = false;
  for (const auto& [Other, Text] : Said)
    if (Other != Card && !Why.empty() && Text == Why) Told = true;
  Last = Why;
  if (!Why.empty() && !Told) std::fprintf(stderr, "velodrv (GPIO): %s\n", Why.c_str());
}

void Disconnect() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// A connection to the owner whose replies are waited for up to WaitMs; -1 with Why when none.
int Open(int WaitMs, std::string& Why) {
  const std::string Path = SocketPath();
  sockaddr_un A;
  std::memset(&A, 0, sizeof A);
  A.sun_family = AF_UNIX;
  if (Path.size() >= sizeof A.sun_path) return Why = "the line owner's socket path is too long: " + Path, -1;
  std::memcpy(A.sun_path, Path.data(), Path.size());
  const int S = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (S < 0) return Why = std::string("no socket: ") + std::strerror(errno), -1;
  // The wait for a reply is the socket's own, so that a call is a send and a receive: two
  // system calls, where a poll before the receive would be a third at every one of Pindeck's.
  const timeval Wait{WaitMs / 1000, (WaitMs % 1000) * 1000};
  ::setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
  ::setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);
  if (::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    const int E = errno;
    ::close(S);
    Why = E == ENOENT || E == ECONNREFUSED ? "no line owner (velodrvd) at " + Path + ": " + std::strerror(E)
                                           : "cannot reach the line owner at " + Path + ": " + std::strerror(E);
    return -1;
  }
  return S;
}

bool Connect(std::string& Why) {
  Fd = Open(ReplyWaitMs, Why);
  return Fd >= 0;
}

// Sends R and takes its reply on the connection; false when the connection failed under it.
bool Exchange(const Request& R, Reply& Out, std::string& Why) {
  if (::send(Fd, &R, sizeof R, MSG_NOSIGNAL) != ssize_t(sizeof R)) return Why = "the line owner went away", false;
  ssize_t N;
  do N = ::recv(Fd, &Out, sizeof Out, MSG_TRUNC);
  while (N < 0 && errno == EINTR);
  if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return Why = "the line owner did not answer within " + std::to_string(ReplyWaitMs / 1000) + " s", false;
  if (N <= 0) return Why = "the line owner went away", false;
  if (N != ssize_t(sizeof Out) || Out.Magic != velodrvd::ProtocolMagic)
    return Why = "the line owner at " + SocketPath() + " speaks another protocol", false;
  return true;
}

// One request, answered; false (said on stderr) when there is no answer to go by. A connection
// that breaks before its answer is made again once, so that an owner restarted between two
// calls is not taken for a card that went away.
bool Call(Op Operation, int32_t Card, int32_t Offset, uint32_t Width, uint32_t Value, uint32_t Mask, Reply& Out) {
  const Request R{velodrvd::ProtocolMagic, uint32_t(Operation), Card, Offset, Width, Value, Mask, 0};
  std::lock_guard<std::mutex> L(Lock);
  std::string Why;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    if (Fd < 0 && !Connect(Why)) break;
    if (Exchange(R, Out, Why)) {
      Say(-1, "");
      const auto S = Status(Out.Result);
      if (S == Status::Refused) {
        Disconnect();
        Say(-1, Out.Message);
        return false;
      }
      Out.Message[sizeof Out.Message - 1] = '\0';
      // The count says why a configured card is not counted; the others, why theirs failed.
      if (Operation == Op::Count) Say(-2, Out.Message);
      else if (S == Status::Ok) Say(Card, "");
      else Say(Card, "card " + std::to_string(Card) + ": " + Out.Message);
      return true;
    }
    Disconnect();
  }
  Say(-1, Why);
  return false;
}

uint32_t Read(int32_t Card, int32_t Offset, uint32_t Width) {
  const uint32_t Absent = Width == 4 ? 0xFFFFFFFFu : velodrvd::AbsentValue;
  if (Card < 0) return Absent;
  Reply Out;
  if (!Call(Op::Read, Card, Offset, Width, 0, 0, Out) || Status(Out.Result) != Status::Ok) return Absent;
  return Out.Value;
}

int32_t Write(int32_t Card, int32_t Offset, uint32_t Value, uint32_t Width) {
  if (Card < 0) return 0;
  Reply Out;
  return Call(Op::Write, Card, Offset, Width, Value, 0, Out) && Status(Out.Result) == Status::Ok ? 1 : 0;
}

// What a watch's connection answers: a watch's reply, or the plain reply of an owner that
// refuses the peer or cannot read its request.
enum class Answered { Watch, Plain, Broken, Interrupted };

Answered WatchExchange(int S, const WatchRequest& R, WatchReply& Out, Reply& Plain, std::string& Why) {
  if (::send(S, &R, sizeof R, MSG_NOSIGNAL) != ssize_t(sizeof R)) return Why = "the line owner went away", Answered::Broken;
  union {
    WatchReply W;
    Reply P;
  } In;
  // A signal ends the wait, as it ends a blocking read: the program sees its Ctrl-C at once.
  const ssize_t N = ::recv(S, &In, sizeof In, MSG_TRUNC);
  if (N < 0 && errno == EINTR) return Answered::Interrupted;
  if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return Why = "the line owner did not answer a watch within " + std::to_string(ReplyWaitMs / 1000) + " s", Answered::Broken;
  if (N <= 0) return Why = "the line owner went away", Answered::Broken;
  if (N == ssize_t(sizeof In.W) && In.W.Magic == velodrvd::ProtocolMagic) {
    Out = In.W;
    Out.Message[sizeof Out.Message - 1] = '\0';
    return Answered::Watch;
  }
  if (N == ssize_t(sizeof In.P) && In.P.Magic == velodrvd::ProtocolMagic) {
    Plain = In.P;
    Plain.Message[sizeof Plain.Message - 1] = '\0';
    return Answered::Plain;
  }
  return Why = "the line owner at " + SocketPath() + " speaks another protocol", Answered::Broken;
}

void SayLocked(int32_t Card, const std::string& Why) {
  std::lock_guard<std::mutex> L(Lock);
  Say(Card, Why);
}

// A watch's connection, and whether it was idle (so possibly to an owner since gone).
int TakeWatchConnection(bool& WasIdle, std::string& Why) {
  {
    std::lock_guard<std::mutex> L(WatchLock);
    if (!IdleWatches.empty()) {
      const int S = IdleWatches.back();
      IdleWatches.pop_back();
      return WasIdle = true, S;
    }
  }
  WasIdle = false;
  return Open(velodrvd::MostWatchMs + ReplyWaitMs, Why);
}

void GiveBackWatchConnection(int S) {
  std::lock_guard<std::mutex> L(WatchLock);
  if (IdleWatches.size() < MostIdleWatches) IdleWatches.push_back(S);
  else ::close(S);
}

// One watch request answered: how many changes it gave, -1 (said on stderr) when the card is not
// there or the owner cannot be reached, Interrupted when a signal ended the wait. A connection
// left idle by an earlier watch may have outlived its owner: it is made again once.
constexpr int Interrupted = -2;

int WatchOnce(const WatchRequest& R, WatchReply& Out) {
  std::string Why;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    bool WasIdle = false;
    const int S = TakeWatchConnection(WasIdle, Why);
    if (S < 0) break;
    Reply Plain;
    const Answered A = WatchExchange(S, R, Out, Plain, Why);
    if (A == Answered::Interrupted) {
      // Its answer is still to come on this connection: it goes with it.
      ::close(S);
      return Interrupted;
    }
    if (A == Answered::Broken) {
      ::close(S);
      if (WasIdle) continue;
      break;
    }
    if (A == Answered::Plain) {
      ::close(S);
      SayLocked(Status(Plain.Result) == Status::Refused ? -1 : R.Card, Plain.Message);
      return -1;
    }
    GiveBackWatchConnection(S);
    SayLocked(-1, "");
    if (Status(Out.Result) != Status::Ok) {
      SayLocked(R.Card, "card " + std::to_string(R.Card) + ": " + Out.Message);
      return -1;
    }
    SayLocked(R.Card, "");
    return int(Out.Count);
  }
  SayLocked(-1, Why);
  return -1;
}

}  // namespace

extern "C" {

EXPORT int32_t GetNumCards(void) {
  Reply Out;
  if (!Call(Op::Count, -1, 0, 0, 0, 0, Out) || Status(Out.Result) != Status::Ok) return 0;
  return int32_t(Out.Value);
}

EXPORT int32_t QueryCardInfo(int32_t CardNum, uint32_t* DeviceId, void*, uint32_t* NameLength, char* Name) {
  if (CardNum < 0 || !NameLength) return 0;
  Reply Out;
  if (!Call(Op::Info, CardNum, 0, 0, 0, 0, Out) || Status(Out.Result) != Status::Ok) return 0;
  if (DeviceId) *DeviceId = Out.DeviceId;
  // Never more than the caller's buffer holds; the zero goes in only where it fits.
  const uint32_t Length = std::min<uint32_t>(Out.NameLength, velodrvd::NameCapacity - 1);
  const uint32_t Room = *NameLength;
  const uint32_t Copy = std::min(Length, Room);
  if (Name && Copy > 0) std::memcpy(Name, Out.Name, Copy);
  if (Name && Copy < Room) Name[Copy] = '\0';
  *NameLength = Length + 1;
  return 1;
}

EXPORT int32_t QueryBARBase(int32_t CardNum, int32_t BarIndex, uint32_t* Base) {
  if (CardNum < 0 || BarIndex != 0 || !Base || CardNum >= GetNumCards()) return 0;
  *Base = velodrv::CardBase(CardNum);
  return 1;
}

EXPORT int32_t WaitForIRQ(int32_t) { return 0; }
EXPORT int32_t COSWaitForIRQ(int32_t, uint32_t, void*) { return 0; }
EXPORT int32_t WDGHandleIRQ(int32_t, uint32_t) { return 0; }
EXPORT int32_t AbortRequest(int32_t) { return 1; }
EXPORT int32_t CloseCard(int32_t) { return 1; }
EXPORT int32_t WDGInit(int32_t) { return 0; }
EXPORT int32_t WDGSetTimeout(int32_t, double, double) { return 0; }
EXPORT int32_t WDGSetResetDuration(int32_t, double) { return 0; }
EXPORT int32_t WDGPet(int32_t) { return 0; }
EXPORT double WDGReadTemp(int32_t) { return 0.0; }
EXPORT int32_t WDGReadStatus(int32_t) { return 0; }
EXPORT int32_t WDGStart(int32_t) { return 0; }
EXPORT int32_t WDGStop(int32_t) { return 0; }
EXPORT int32_t EmergencyReboot(void) { return 0; }

EXPORT uint16_t InPortB(uint32_t Port) { return static_cast<uint16_t>(velodrv::PortRead(Port, 1, Read)); }
EXPORT int32_t OutPortB(uint32_t Port, uint8_t Value) { return velodrv::PortWrite(Port, Value, 1, Write); }
EXPORT uint16_t InPort(uint32_t Port) { return static_cast<uint16_t>(velodrv::PortRead(Port, 2, Read)); }
EXPORT int32_t OutPort(uint32_t Port, uint16_t Value) { return velodrv::PortWrite(Port, Value, 2, Write); }
EXPORT uint32_t InPortL(uint32_t Port) { return velodrv::PortRead(Port, 4, Read); }
EXPORT int32_t OutPortL(uint32_t Port, uint32_t Value) { return velodrv::PortWrite(Port, Value, 4, Write); }
EXPORT uint32_t InPortDWord(uint32_t Port) { return velodrv::PortRead(Port, 4, Read); }
EXPORT int32_t OutPortDWord(uint32_t Port, uint32_t Value) { return velodrv::PortWrite(Port, Value, 4, Write); }

EXPORT uint16_t RelInPortB(int32_t CardNum, int32_t Offset) { return static_cast<uint16_t>(Read(CardNum, Offset, 1)); }
EXPORT int32_t RelOutPortB(int32_t CardNum, int32_t Offset, uint8_t Value) { return Write(CardNum, Offset, Value, 1); }
EXPORT uint16_t RelInPort(int32_t CardNum, int32_t Offset) { return static_cast<uint16_t>(Read(CardNum, Offset, 2)); }
EXPORT int32_t RelOutPort(int32_t CardNum, int32_t Offset, uint16_t Value) { return Write(CardNum, Offset, Value, 2); }
EXPORT uint32_t RelInPortL(int32_t CardNum, int32_t Offset) { return Read(CardNum, Offset, 4); }
EXPORT int32_t RelOutPortL(int32_t CardNum, int32_t Offset, uint32_t Value) { return Write(CardNum, Offset, Value, 4); }
EXPORT uint32_t RelInPortDWord(int32_t CardNum, int32_t Offset) { return Read(CardNum, Offset, 4); }
EXPORT int32_t RelOutPortDWord(int32_t CardNum, int32_t Offset, uint32_t Value) { return Write(CardNum, Offset, Value, 4); }

#ifndef VELODRV_GPIO_WITHOUT_WATCH
// The changes of the card's lines as the owner keeps them: asked in slices of at most the owner's
// longest wait, so that an owner that stops answering is noticed however long the watch waits.
EXPORT int32_t WatchLines(int32_t CardNum, uint64_t After, int32_t TimeoutMs, VelodrvChange* Changes, int32_t Max) {
  if (CardNum < 0) return -1;
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  const bool Room = Changes && Max > 0;
  for (;;) {
    int32_t Slice = velodrvd::MostWatchMs;
    if (TimeoutMs >= 0) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      Slice = int32_t(std::clamp<long long>(Left, 0, velodrvd::MostWatchMs));
    }
    if (!Room) Slice = 0;  // nothing to wait for without room
    const WatchRequest R{velodrvd::ProtocolMagic, uint32_t(Op::Watch), CardNum, Slice, After,
                         uint32_t(Room ? std::min<int32_t>(Max, int32_t(velodrvd::WatchCapacity)) : 0), 0};
    WatchReply Out;
    int32_t Got = WatchOnce(R, Out);
    if (Got == Interrupted) return 0;
    if (Got < 0) return -1;
    if (Got > 0) {
      std::memcpy(Changes, Out.Changes, size_t(Got) * sizeof(VelodrvChange));
      // A reply holds a few: as many as are kept, up to Max, are copied, as callers expect
      // (fewer than Max means none are left).
      for (int32_t More = Got; More == int32_t(velodrvd::WatchCapacity) && Got < Max;) {
        const WatchRequest Next{velodrvd::ProtocolMagic, uint32_t(Op::Watch), CardNum, 0, Changes[Got - 1].Sequence,
                                uint32_t(std::min<int32_t>(Max - Got, int32_t(velodrvd::WatchCapacity))), 0};
        More = WatchOnce(Next, Out);
        if (More <= 0) break;  // interrupted, or the card went away: what was had is still handed over
        std::memcpy(Changes + Got, Out.Changes, size_t(More) * sizeof(VelodrvChange));
        Got += More;
      }
      return Got;
    }
    if (Slice == 0) return 0;
    // From now on, as the owner took it when the first slice came.
    if (After == UINT64_MAX) After = Out.Latest;
  }
}
#endif

// The bits of Mask in the register set to those of Value, made by the owner in one step: two
// programs changing different lines never undo each other's changes.
EXPORT int32_t RelMaskOutPortB(int32_t CardNum, int32_t Offset, uint8_t Mask, uint8_t Value) {
  if (CardNum < 0) return 0;
  Reply Out;
  return Call(Op::MaskedWrite, CardNum, Offset, 1, Value, Mask, Out) && Status(Out.Result) == Status::Ok ? 1 : 0;
}
}
