/*
 * Owns the GPIO cards and answers clients over a local SOCK_SEQPACKET socket, all from one poll
 * loop. Run must follow a successful Listen, since it polls the descriptor Listen made. Each turn
 * of the loop takes in signals, chip changes, edges and polled inputs first, then client requests,
 * then held watches, and accepts new clients last. A plain request goes through Serve to Answer
 * and is replied to at once, while a watch is stored in its Client and tried again each turn until
 * it has something to say or its time is up. Cards, Clients and PollUntil are shared by these
 * steps without locks because one thread runs them all.
 */
#include "Server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace velodrvd {

namespace {

// How often the cards are looked after when nothing in the device folder says so: a chip whose
// node did not change (a driver that keeps it) is still noticed.
constexpr int LookAfterMs = 1000;
// How often the inputs of a watched card whose chip gives no edges are read, and for how long
// after its last watch ended: a watcher that takes its changes between two waits misses none.
constexpr int PollInputsMs = 2;
constexpr auto PollAfterWatch = std::chrono::seconds(10);

// Card::CheckDue times are compared with this value, so both must stay on CLOCK_MONOTONIC.
int64_t MonotonicNs() {
  timespec T{};
  ::clock_gettime(CLOCK_MONOTONIC, &T);
  return int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
}

WatchReply EmptyWatchReply() {
  WatchReply Out;
  // The struct is sent as raw bytes, so unused change entries and the tail of the message must be
  // zero rather than leftover stack content.
  std::memset(&Out, 0, sizeof Out);
  Out.Magic = ProtocolMagic;
  return Out;
}

// Cuts text that does not fit: with a Capacity of 8, ten characters become seven and a terminator.
// Capacity must be at least 1, because Capacity - 1 would wrap round at 0.
void CopyText(char* To, size_t Capacity, const std::string& From) {
  const size_t N = std::min(From.size(), Capacity - 1);
  std::memcpy(To, From.data(), N);
  To[N] = '\0';
}

bool SetUnixPath(sockaddr_un& A, const std::string& Path) {
  std::memset(&A, 0, sizeof A);
  A.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused too, so the zeroed array keeps a terminator
  // behind the text.
  if (Path.empty() || Path.size() >= sizeof A.sun_path) return false;
  std::memcpy(A.sun_path, Path.data(), Path.size());
  return true;
}

}  // namespace

void NotifySystemd(const char* State) {
  const char* Where = std::getenv("NOTIFY_SOCKET");
  if (!Where || !*Where) return;
  sockaddr_un A;
  if (!SetUnixPath(A, Where)) return;
  // The exact length matters for an abstract name, where trailing zero bytes would count as part
  // of the name. It is taken from Where, since the copy in A may lose its first character to a
  // zero on the next line.
  socklen_t Length = socklen_t(offsetof(sockaddr_un, sun_path) + std::strlen(Where));
  if (A.sun_path[0] == '@') A.sun_path[0] = '\0';  // an abstract socket
  const int Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return;
  ::sendto(Fd, State, std::strlen(State), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&A), Length);
  ::close(Fd);
}

Server::Server(const CardsConfig& Config, ServerOptions Options) : Opts(std::move(Options)), ConfigFile(Config.File) {
  for (const CardConfig& C : Config.Cards)
    Cards.push_back(std::make_unique<Card>(C, [this](const std::string& Line) { Log(Line); }));
  // New entries hold the clock's epoch, which is already past, so no card's inputs are polled
  // until StartWatch sets a time.
  PollUntil.resize(Cards.size());
  // An unknown group leaves GroupId at -1: Listen then skips the chown, and PeerAllowed admits
  // just root and the owner's own account.
  if (const group* G = ::getgrnam(Opts.Group.c_str())) GroupId = G->gr_gid;
}

Server::~Server() {
  for (Client& C : Clients) ::close(C.Fd);
  for (auto& C : Cards) C->Release("the owner stopped");
  // ListenFd is still -1 when Listen gave up because another owner answered or the path was no
  // socket, so that file is not removed here.
  if (ListenFd >= 0) {
    ::close(ListenFd);
    ::unlink(Opts.SocketPath.c_str());
  }
  if (WatchFd >= 0) ::close(WatchFd);
  if (SignalFd >= 0) ::close(SignalFd);
}

void Server::Log(const std::string& Line) const {
  std::fprintf(stderr, "velodrvd: %s\n", Line.c_str());
  std::fflush(stderr);
}

bool Server::Listen(std::string& Error) {
  sockaddr_un A;
  if (!SetUnixPath(A, Opts.SocketPath)) return Error = "socket path too long or empty: " + Opts.SocketPath, false;
  struct stat St;
  // lstat does not follow links, so a symbolic link at the path counts as no socket and is left in
  // place.
  if (::lstat(Opts.SocketPath.c_str(), &St) == 0) {
    if (!S_ISSOCK(St.st_mode)) return Error = Opts.SocketPath + " exists and is no socket", false;
    // A socket left by an owner that died is taken over; one that answers is another owner's.
    const int Probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool Answered = Probe >= 0 && ::connect(Probe, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    if (Probe >= 0) ::close(Probe);
    if (Answered) return Error = "another owner serves " + Opts.SocketPath, false;
    ::unlink(Opts.SocketPath.c_str());
  }
  ListenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (ListenFd < 0) return Error = std::string("socket: ") + std::strerror(errno), false;
  // Read and write for the owner's account and its group only, from the moment it exists.
  const mode_t Old = ::umask(0117);
  // bind creates the file with mode 0777 & ~0117 = 0660.
  const int Bound = ::bind(ListenFd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  const int BindError = errno;
  ::umask(Old);
  if (Bound != 0) return Error = Opts.SocketPath + ": " + std::strerror(BindError), false;
  // The owner uid of -1 means unchanged. A failure here is logged and serving goes on, with the
  // socket left in the group it was created with.
  if (GroupId != gid_t(-1) && ::chown(Opts.SocketPath.c_str(), uid_t(-1), GroupId) != 0)
    Log("cannot give " + Opts.SocketPath + " to group " + Opts.Group + ": " + std::strerror(errno));
  // Nobody can connect before this call, so the group is already set when the first client
  // arrives.
  if (::listen(ListenFd, 64) != 0) return Error = std::string("listen: ") + std::strerror(errno), false;
  return true;
}

// Who is filled in on refusal as well, because the log line and the refusal sent to the client
// both quote it.
bool Server::PeerAllowed(int Fd, std::string& Who) const {
  ucred Cred{};
  socklen_t Length = sizeof Cred;
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Length) != 0) return Who = "a peer of unknown credentials", false;
  Who = "uid " + std::to_string(Cred.uid) + " (pid " + std::to_string(Cred.pid) + ")";
  if (Cred.uid == 0 || Cred.uid == ::geteuid()) return true;
  if (GroupId == gid_t(-1)) return false;
  if (Cred.gid == GroupId) return true;
  // The peer's supplementary groups as they were when it connected, not as a name lookup says.
  std::vector<gid_t> Groups(64);
  Length = socklen_t(Groups.size() * sizeof(gid_t));
  // When 64 groups are too few the kernel fails with ERANGE and puts the size it needs, in bytes,
  // into Length; the second call uses that size.
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERGROUPS, Groups.data(), &Length) != 0 && errno == ERANGE) {
    Groups.resize(Length / sizeof(gid_t));
    if (::getsockopt(Fd, SOL_SOCKET, SO_PEERGROUPS, Groups.data(), &Length) != 0) return false;
  }
  // Length now holds the bytes filled in, so 12 bytes mean 3 groups. Without the trim, the unused
  // zero entries would pass for group 0.
  Groups.resize(Length / sizeof(gid_t));
  return std::find(Groups.begin(), Groups.end(), GroupId) != Groups.end();
}

void Server::Accept() {
  for (;;) {
    const int Fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Fd < 0) return;
    // A client over the limit is accepted and closed rather than left queued, since a waiting
    // connection would keep ListenFd readable and poll would return at once every turn.
    if (int(Clients.size()) >= Opts.MostClients) {
      ::close(Fd);
      continue;
    }
    Client C;
    C.Fd = Fd;
    C.Allowed = PeerAllowed(Fd, C.Who);
    if (!C.Allowed) Log("refused " + C.Who + ": not root, not in group " + Opts.Group);
    // A refused client is kept as well: Serve answers its first message with the reason and then
    // drops it.
    Clients.push_back(C);
  }
}

bool Server::Serve(Client& C) {
  Request R;
  // With MSG_TRUNC, recv returns the message's true length even when it exceeds R, so an overlong
  // message fails the size test below instead of passing as a whole one.
  const ssize_t N = ::recv(C.Fd, &R, sizeof R, MSG_TRUNC);
  if (N < 0) return errno == EAGAIN || errno == EINTR;
  if (N == 0) return false;
  // A client asks again only once answered: one that does not is no library of ours.
  if (C.Watching) return false;
  Reply Out;
  if (!C.Allowed) {
    std::memset(&Out, 0, sizeof Out);
    Out.Magic = ProtocolMagic;
    Out.Result = int32_t(Status::Refused);
    CopyText(Out.Message, sizeof Out.Message, "the line owner refuses " + C.Who + ": not root, not in group " + Opts.Group);
  } else if (N != ssize_t(sizeof R) || R.Magic != ProtocolMagic) {
    std::memset(&Out, 0, sizeof Out);
    Out.Magic = ProtocolMagic;
    Out.Result = int32_t(Status::BadRequest);
    CopyText(Out.Message, sizeof Out.Message, "the line owner speaks another protocol (a library of another build?)");
  } else if (R.Operation == uint32_t(Op::Watch)) {
    WatchRequest W;
    // A watch request comes in a message of Request's size and is read again here as a
    // WatchRequest, which therefore must not be larger than Request.
    std::memcpy(&W, &R, sizeof W);
    // LookAtWatch sends the watch's reply, now or on a later turn, so the send below is skipped.
    return StartWatch(C, W);
  } else {
    Out = Answer(R);
    if (Opts.Verbose) LogWrite(C, R, Out);
  }
  // A client that does not take its reply is not waited for: the others are served meanwhile.
  if (::send(C.Fd, &Out, sizeof Out, MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(sizeof Out)) return false;
  // A refused client or a bad request ends the connection once the reply is out; other failures,
  // such as an absent card, leave it open.
  return C.Allowed && Out.Result != int32_t(Status::BadRequest);
}

void Server::LogWrite(const Client& C, const Request& R, const Reply& Out) const {
  const auto Op = static_cast<velodrvd::Op>(R.Operation);
  if (Op != Op::Write && Op != Op::MaskedWrite) return;
  char Line[160];
  // The value is padded to two hex digits for each byte of width, so 5 written with width 2 shows
  // as 0005. The width is capped at 4 because rejected requests are logged too, with whatever
  // width the client sent.
  if (Op == Op::Write)
    std::snprintf(Line, sizeof Line, "%s: card %d register %d = %0*X: status %d", C.Who.c_str(), R.Card, R.Offset,
                  int(2 * std::min<uint32_t>(R.Width, 4)), R.Value, Out.Result);
  else
    std::snprintf(Line, sizeof Line, "%s: card %d register %d bits %02X = %02X: status %d", C.Who.c_str(), R.Card, R.Offset,
                  R.Mask & 0xFF, R.Value & 0xFF, Out.Result);
  Log(Line);
}

// The checks run in order, and each one shields what follows: the card number is checked before it
// indexes Cards, and the width before it reaches a card.
Reply Server::Answer(const Request& R) {
  Reply Out;
  std::memset(&Out, 0, sizeof Out);
  Out.Magic = ProtocolMagic;
  std::string Message;
  Status S = Status::Ok;
  const auto Op = static_cast<velodrvd::Op>(R.Operation);
  if (Op == Op::Count) {
    // Card numbers are the configuration's: the count ends at the last card that is there, and
    // a card before it that is not there answers as absent.
    int32_t Count = 0;
    // With cards 0 to 2 configured, card 1 absent still gives 3, while card 2 absent gives 2. The
    // message keeps the reason of the first absent card, and the status stays Ok.
    for (const auto& C : Cards) {
      if (C->Present()) Count = C->Config().Index + 1;
      else if (Message.empty()) Message = "card " + std::to_string(C->Config().Index) + ": " + C->Why();
    }
    Out.Value = uint32_t(Count);
  } else if (Op != Op::Info && Op != Op::Read && Op != Op::Write && Op != Op::MaskedWrite) {
    S = Status::BadRequest;
    Message = "unknown request " + std::to_string(R.Operation);
  } else if (R.Card < 0 || size_t(R.Card) >= Cards.size()) {
    S = Status::NoCard;
    Message = "no card " + std::to_string(R.Card) + " in " + ConfigFile;
  } else if ((Op == Op::Read || Op == Op::Write) && R.Width != 1 && R.Width != 2 && R.Width != 4) {
    S = Status::BadRequest;
    Message = "a register is read or written 1, 2 or 4 bytes at a time";
  } else {
    Card& C = *Cards[size_t(R.Card)];
    switch (Op) {
      case Op::Info:
        if (!C.Present()) {
          S = Status::NoCard;
          Message = C.Why();
          break;
        }
        Out.DeviceId = C.Config().DeviceId;
        // The length is capped like the text, leaving room for the terminator.
        Out.NameLength = uint32_t(std::min(C.Config().Name.size(), NameCapacity - 1));
        CopyText(Out.Name, sizeof Out.Name, C.Config().Name);
        break;
      case Op::Read: S = C.Read(R.Offset, R.Width, Out.Value, Message); break;
      case Op::Write: S = C.Write(R.Offset, R.Width, R.Value, Message); break;
      // Just the low eight bits of mask and value are used: a mask of 0x1FF acts as 0xFF.
      case Op::MaskedWrite: S = C.MaskedWrite(R.Offset, uint8_t(R.Mask), uint8_t(R.Value), Message); break;
      default: break;
    }
    if (S == Status::NoCard && Message.empty()) Message = C.Why();
  }
  Out.Result = int32_t(S);
  CopyText(Out.Message, sizeof Out.Message, Message);
  return Out;
}

WatchReply Server::AnswerWatch(const WatchRequest& R) {
  WatchReply Out = EmptyWatchReply();
  std::string Message;
  Status S = Status::Ok;
  if (R.Card < 0 || size_t(R.Card) >= Cards.size()) {
    S = Status::NoCard;
    Message = "no card " + std::to_string(R.Card) + " in " + ConfigFile;
  } else if (!Cards[size_t(R.Card)]->Present()) {
    S = Status::NoCard;
    Message = Cards[size_t(R.Card)]->Why();
  } else {
    const Card& C = *Cards[size_t(R.Card)];
    // Max comes from the client, so it is capped at WatchCapacity before it limits what is written
    // into Out.Changes.
    const int Got = C.Changes(R.After, Out.Changes, int(std::min<uint32_t>(R.Max, WatchCapacity)));
    Out.Latest = C.Latest();
    if (Got < 0) {
      S = Status::NoCard;
      Message = "card " + std::to_string(R.Card) + " has made no change " + std::to_string(R.After) +
                " since the line owner started (it was restarted)";
    } else Out.Count = uint32_t(Got);
  }
  Out.Result = int32_t(S);
  CopyText(Out.Message, sizeof Out.Message, Message);
  return Out;
}

bool Server::StartWatch(Client& C, WatchRequest R) {
  // From now on means from where the card stands as the request comes, whenever it is answered.
  if (R.After == UINT64_MAX && R.Card >= 0 && size_t(R.Card) < Cards.size()) R.After = Cards[size_t(R.Card)]->Latest();
  C.Watch = R;
  C.Watching = true;
  // A negative timeout becomes 0, which gets an answer at once even without a change; a long one
  // is cut to MostWatchMs.
  C.Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::clamp(R.TimeoutMs, 0, MostWatchMs));
  if (R.Card >= 0 && size_t(R.Card) < Cards.size()) PollUntil[size_t(R.Card)] = C.Until + PollAfterWatch;
  return LookAtWatch(C, std::chrono::steady_clock::now());
}

bool Server::LookAtWatch(Client& C, std::chrono::steady_clock::time_point Now) {
  if (!C.Watching) return true;
  const WatchReply Out = AnswerWatch(C.Watch);
  // Only a good answer with no changes is held, and only while time is left. An absent card or an
  // unknown After is reported immediately.
  if (Out.Result == int32_t(Status::Ok) && Out.Count == 0 && Now < C.Until) return true;
  // Cleared before the send, so that the client's next request is not taken for one made during a
  // watch.
  C.Watching = false;
  return ::send(C.Fd, &Out, sizeof Out, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(sizeof Out);
}

int Server::WatchWaitMs(std::chrono::steady_clock::time_point Now) const {
  // -1 means that nothing here limits the sleep, and Run then keeps its own limit.
  int Ms = -1;
  // Keeps the smallest wait offered, with overdue ones counted as 0: 1500 and then 2 gives 2.
  const auto Sooner = [&](int Left) { Ms = Ms < 0 ? std::max(Left, 0) : std::min(Ms, std::max(Left, 0)); };
  // Rounded up, so 0.4 ms left becomes 1 ms; rounding down to 0 would make Run spin until the
  // deadline.
  for (const Client& C : Clients)
    if (C.Watching) Sooner(int(std::chrono::ceil<std::chrono::milliseconds>(C.Until - Now).count()));
  for (size_t I = 0; I < Cards.size(); ++I)
    if (Cards[I]->Polled() && Now < PollUntil[I]) Sooner(PollInputsMs);
  // A due time of 0 means no check is pending. Nanoseconds are rounded up to milliseconds as well:
  // 2000001 ns gives 3 ms.
  for (const auto& C : Cards)
    if (const uint64_t Due = C->CheckDue())
      Sooner(int((std::max<int64_t>(int64_t(Due) - MonotonicNs(), 0) + 999999) / 1000000));
  return Ms;
}

void Server::PollWatchedInputs(std::chrono::steady_clock::time_point Now) {
  for (size_t I = 0; I < Cards.size(); ++I)
    if (Cards[I]->Polled() && Now < PollUntil[I]) Cards[I]->PollInputs();
  for (const auto& C : Cards)
    if (const uint64_t Due = C->CheckDue(); Due && int64_t(Due) <= MonotonicNs()) C->Check();
}

void Server::LookAfterCards() {
  bool AnyAbsent = false;
  for (auto& C : Cards)
    if (!C->StillThere()) AnyAbsent = true;
  if (!AnyAbsent) return;
  // The device folder is scanned only when a card is absent, so the regular look stays cheap while
  // all are present.
  const std::vector<ChipInfo> Chips = ListChips(Opts.DeviceDir);
  for (auto& C : Cards)
    if (!C->Present()) C->Acquire(Chips);
}

int Server::Run() {
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTERM);
  sigaddset(&Stop, SIGINT);
  sigaddset(&Stop, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &Stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // The signals are blocked above so that they arrive through this descriptor. Run can then return
  // normally and the destructor releases the lines, which the signals' default action would
  // prevent.
  SignalFd = ::signalfd(-1, &Stop, SFD_CLOEXEC | SFD_NONBLOCK);
  // Chips come and go as their nodes do; no line-info watch is kept (a watch on a line whose
  // chip is removed while held crashes some kernels).
  WatchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (WatchFd >= 0 && ::inotify_add_watch(WatchFd, Opts.DeviceDir.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO) < 0) {
    ::close(WatchFd);
    // poll ignores a negative descriptor, so without inotify the cards are still looked after
    // every LookAfterMs.
    WatchFd = -1;
  }
  LookAfterCards();
  NotifySystemd("READY=1");
  auto Next = std::chrono::steady_clock::now() + std::chrono::milliseconds(LookAfterMs);
  // Must match the number of entries that open Fds below, since the edge descriptors are found by
  // this offset.
  constexpr size_t Fixed = 3;
  for (;;) {
    std::vector<pollfd> Fds{{SignalFd, POLLIN, 0}, {ListenFd, POLLIN, 0}, {WatchFd, POLLIN, 0}};
    std::vector<Card*> EdgesOf;  // the card whose edges each pollfd after the fixed ones waits for
    for (auto& C : Cards)
      if (C->EdgeDescriptor() >= 0) Fds.push_back({C->EdgeDescriptor(), POLLIN, 0}), EdgesOf.push_back(C.get());
    const size_t FirstClient = Fds.size();
    // Added in the order of Clients, so Fds[FirstClient + K] belongs to Clients[K] until one is
    // erased.
    for (const Client& C : Clients) Fds.push_back({C.Fd, POLLIN, 0});
    auto Now = std::chrono::steady_clock::now();
    long long Wait = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Next - Now).count());
    if (const int Watches = WatchWaitMs(Now); Watches >= 0) Wait = std::min<long long>(Wait, Watches);
    const int N = ::poll(Fds.data(), Fds.size(), int(Wait));
    // After an interrupted poll the turn goes on with no descriptor marked ready, so just the
    // timed work is done.
    if (N < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (Fds[0].revents & POLLIN) {
      signalfd_siginfo Info;
      if (::read(SignalFd, &Info, sizeof Info) == ssize_t(sizeof Info)) {
        NotifySystemd("STOPPING=1");
        Log("stopping on signal " + std::to_string(Info.ssi_signo));
        return 0;
      }
    }
    bool Look = std::chrono::steady_clock::now() >= Next;
    if (WatchFd >= 0 && (Fds[2].revents & POLLIN)) {
      alignas(inotify_event) char Buffer[4096];
      ssize_t Got;
      while ((Got = ::read(WatchFd, Buffer, sizeof Buffer)) > 0)
        for (char* P = Buffer; P < Buffer + Got;) {
          const auto* E = reinterpret_cast<const inotify_event*>(P);
          if (E->len && std::strncmp(E->name, "gpiochip", 8) == 0) Look = true;
          // One read can return several events, and len counts the padding after the name, so this
          // step lands on the next event's header.
          P += sizeof(inotify_event) + E->len;
        }
    }
    if (Look) {
      LookAfterCards();
      Next = std::chrono::steady_clock::now() + std::chrono::milliseconds(LookAfterMs);
    }
    // Edges before requests: a change is kept in the order it was made, before a write that
    // came after it.
    for (size_t I = Fixed; I < FirstClient; ++I)
      if (Fds[I].revents) EdgesOf[I - Fixed]->TakeEdges();
    PollWatchedInputs(std::chrono::steady_clock::now());
    // Clients first, then new ones: a client's request is answered even while others queue.
    for (size_t I = Fds.size(); I-- > FirstClient;) {
      if (!Fds[I].revents) continue;
      // Going from the last client to the first keeps this index right: erasing client 2 moves
      // client 3 into its place, but client 3 has already been served.
      Client& C = Clients[I - FirstClient];
      // Input is read even when a hangup is reported with it, so a last request still gets
      // handled; an event without input drops the client.
      if ((Fds[I].revents & POLLIN) ? !Serve(C) : true) {
        ::close(C.Fd);
        Clients.erase(Clients.begin() + long(I - FirstClient));
      }
    }
    // The held watches after every change this turn made, the clients' writes among them.
    Now = std::chrono::steady_clock::now();
    for (size_t I = Clients.size(); I-- > 0;)
      if (!LookAtWatch(Clients[I], Now)) {
        ::close(Clients[I].Fd);
        Clients.erase(Clients.begin() + long(I));
      }
    // Accepting comes last because clients added earlier would have no matching entry in this
    // turn's Fds.
    if (Fds[1].revents & POLLIN) Accept();
  }
}

}  // namespace velodrvd
