// velodrvd: the one owner of the cards' GPIO lines, which every program reaches through the
// GPIO driver library.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "gpio/Card.h"
#include "gpio/CardsConfig.h"
#include "gpio/Chips.h"
#include "gpio/Server.h"

namespace {

const char* const Usage =
    "usage: velodrvd [--config FILE] [--socket PATH] [--group NAME] [--verbose] [--check]\n"
    "  --config FILE   the cards (default /etc/velodrv/cards.toml)\n"
    "  --socket PATH   where programs reach the lines (default /run/velodrv/socket)\n"
    "  --group NAME    who besides root may use them (default velodrv)\n"
    "  --check         check the configuration against the chips present, list them, and exit\n"
    "  --verbose       log every write, with the pid of the program that made it\n"
    "Exit status: 0 done (--check: every card found), 1 a fault, 2 a usage error.\n";

// Gives, for example, input used by "name", or just output when nobody holds the line.
std::string FlagsText(const velodrvd::LineInfo& L) {
  std::string Out = L.Output() ? "output" : "input";
  if (L.Used()) Out += " used by \"" + L.Consumer + "\"";
  return Out;
}

// What is there, as the GPIO tools list it, then each card and where its lines are.
int Check(const velodrvd::CardsConfig& Config, const std::vector<std::string>& Errors, const std::string& DeviceDir) {
  for (const std::string& E : Errors) std::cout << E << "\n";
  std::vector<std::string> Unreadable;
  // Nodes that could not be opened are collected in Unreadable and listed after the chips, so a
  // permission problem does not look like a missing chip.
  const auto Chips = velodrvd::ListChips(DeviceDir, &Unreadable);
  std::cout << "chips in " << DeviceDir << ":" << (Chips.empty() ? " none" : "") << "\n";
  for (const auto& C : Chips) {
    std::cout << C.Name << " [" << C.Label << "] (" << C.Lines << " lines)\n";
    velodrvd::Chip Open;
    std::vector<velodrvd::LineInfo> Lines;
    // Open and Lines return 0 on success. On failure the chip keeps its heading but shows no
    // lines, and the check moves on.
    if (Open.Open(C.Path) != 0 || Open.Lines(C.Lines, Lines) != 0) continue;
    for (const auto& L : Lines)
      std::cout << "\tline " << L.Offset << ":\t" << (L.Name.empty() ? "unnamed" : "\"" + L.Name + "\"") << "\t" << FlagsText(L) << "\n";
  }
  for (const std::string& U : Unreadable) std::cout << "cannot open " << U << "\n";
  // With configuration errors the cards are not placed, but the chips have been listed by now,
  // which helps in correcting the file.
  if (!Errors.empty()) return 1;
  int Missing = 0;
  if (Config.Cards.empty()) std::cout << Config.File << ": no card is configured\n";
  for (const auto& Card : Config.Cards) {
    velodrvd::Placement P;
    std::string Why;
    // Place fills P on success and Why on failure. A failure is counted rather than ending the
    // loop, so one run reports every card that cannot be placed.
    if (!velodrvd::Place(Card, Chips, P, Why)) {
      std::cout << Config.File << ":" << Card.SourceLine << ": card " << Card.Index << ": " << Why << "\n";
      ++Missing;
      continue;
    }
    std::cout << "card " << Card.Index << " \"" << Card.Name << "\": " << P.OnChip.Name << " [" << P.OnChip.Label << "] lines";
    for (uint32_t O : P.Offsets) std::cout << " " << O;
    std::cout << "\n";
  }
  return Missing ? 1 : 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string ConfigPath = "/etc/velodrv/cards.toml";
  velodrvd::ServerOptions Options;
  bool CheckOnly = false;
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    auto Value = [&](const char* What) -> std::string {
      if (I + 1 >= Argc) {
        std::cerr << "velodrvd: " << A << " needs " << What << "\n" << Usage;
        std::exit(2);
      }
      return Argv[++I];
    };
    if (A == "--config") ConfigPath = Value("a file");
    else if (A == "--socket") Options.SocketPath = Value("a path");
    else if (A == "--group") Options.Group = Value("a group name");
    else if (A == "--check") CheckOnly = true;
    else if (A == "--verbose") Options.Verbose = true;
    else if (A == "--help" || A == "-h") {
      std::cout << Usage;
      return 0;
    } else {
      std::cerr << "velodrvd: unknown argument '" << A << "'\n" << Usage;
      return 2;
    }
  }
  std::vector<std::string> Errors;
  const velodrvd::CardsConfig Config = velodrvd::ReadCardsConfig(ConfigPath, Errors);
  // Comes before the errors are handled because Check prints them itself. No Server is made on
  // this path, so no socket is created or replaced.
  if (CheckOnly) return Check(Config, Errors, Options.DeviceDir);
  // A single configuration error keeps the owner from starting; it does not serve just the cards
  // that were read correctly.
  if (!Errors.empty()) {
    for (const std::string& E : Errors) std::cerr << "velodrvd: " << E << "\n";
    return 1;
  }
  // Lives until main returns, so the destructor lets go of the lines and removes the socket after
  // Run has ended.
  velodrvd::Server S(Config, Options);
  std::string Error;
  if (!S.Listen(Error)) {
    std::cerr << "velodrvd: " << Error << "\n";
    return 1;
  }
  std::cerr << "velodrvd: serving " << Config.Cards.size() << " card(s) of " << ConfigPath << " on " << Options.SocketPath << "\n";
  // The exit status is 0 after a stop signal and 1 when poll fails.
  return S.Run();
}
