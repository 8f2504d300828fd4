// The owner's one thread: the cards, the socket every program reaches them through, and the
// watch for chips that come and go. A request is answered before the next is read, so each one,
// a masked write among them, is one step that no other client's request can come between.
#pragma once

#include <sys/types.h>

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
  // Looks after the cards: lets go of chips that are gone, takes the lines of chips that came.
  void LookAfterCards();

 private:
  struct Client {
    int Fd;
    bool Allowed;
    std::string Who;
  };
  void LogWrite(const Client& C, const Request& R, const Reply& Out) const;
  void Accept();
  // False when the client is done with (it left, or was refused and told).
  bool Serve(Client& C);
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
};

// Tells systemd how the service stands, where it started the owner with a notify socket.
void NotifySystemd(const char* State);

}  // namespace velodrvd
