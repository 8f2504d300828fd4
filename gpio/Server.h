// The owner's one thread: the cards, the socket every program reaches them through, and the
// watch for chips that come and go. A request is answered before the next is read, so each one,
// a masked write among them, is one step that no other client's request can come between.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gpio/Card.h"
#include "gpio/CardsConfig.h"
#include "gpio/Protocol.h"

namespace velodrvd {

struct ServerOptions {
  std::string SocketPath = DefaultSocket;
  std::string Group = "velodrv";  // besides root and the owner's own account, who may connect
  std::string DeviceDir = "/dev";
  int MostClients = 128;
  // Every write logged with the pid that made it: who set my line, and when.
  bool Verbose = false;
};

class Server {
 public:
  Server(const CardsConfig& Config, ServerOptions Options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the socket; false with Error when it cannot be had (another owner serves it, say).
  bool Listen(std::string& Error);
  // Serves until SIGTERM, SIGINT or SIGHUP; the lines are let go on the way out.
  int Run();
  // One request, answered: what Run does with each message (and what the tests call).
  Reply Answer(const Request& R);
  // A watch answered with what is kept now, without waiting: Run holds a watch that finds no
  // change until one comes or its time is up.
  WatchReply AnswerWatch(const WatchRequest& R);
  // Looks after the cards: lets go of chips that are gone, takes the lines of chips that came.
  void LookAfterCards();

 private:
  struct Client {
    int Fd = -1;
    bool Allowed = false;
    std::string Who;
    // A watch waiting for a change: its request, with After taken as the card stood when it came.
    bool Watching = false;
    WatchRequest Watch{};
    std::chrono::steady_clock::time_point Until;
  };
  void LogWrite(const Client& C, const Request& R, const Reply& Out) const;
  void Accept();
  // False when the client is done with (it left, or was refused and told).
  bool Serve(Client& C);
  // Starts a watch: answered at once when there is something to say, else held.
  bool StartWatch(Client& C, WatchRequest R);
  // A held watch answered when its card changed, went away, or its time is up; false when the
  // client could not take the answer.
  bool LookAtWatch(Client& C, std::chrono::steady_clock::time_point Now);
  // How long Run may sleep for the held watches: to the first deadline, or a poll's period
  // while a card without edges is watched.
  int WatchWaitMs(std::chrono::steady_clock::time_point Now) const;
  // Reads the inputs of the cards without edges that are watched, or were a moment ago, and
  // checks the edges of those whose check is due.
  void PollWatchedInputs(std::chrono::steady_clock::time_point Now);
  bool PeerAllowed(int Fd, std::string& Who) const;
  void Log(const std::string& Line) const;

  ServerOptions Opts;
  std::string ConfigFile;
  std::vector<std::unique_ptr<Card>> Cards;
  gid_t GroupId = gid_t(-1);
  int ListenFd = -1;
  int WatchFd = -1;  // inotify on the device folder
  int SignalFd = -1;
  std::vector<Client> Clients;
  std::vector<std::chrono::steady_clock::time_point> PollUntil;  // a card's, while it is read for its watchers
};

// Tells systemd how the service stands, where it started the owner with a notify socket.
void NotifySystemd(const char* State);

}  // namespace velodrvd
