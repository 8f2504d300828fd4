/*
 * Turns the text of the cards' TOML file into CardConfig values and a list of faults. Reading
 * hands the bytes to parsing, which collects the numbered card tables, sorts them and passes each
 * to a checker that fills one card. Faults go into the caller's vector and checking carries on, so
 * a single pass reports many; only a syntax error, an unreadable file or a "cards" that is no
 * table ends it early. A setting that is left out, or mostly one that is refused, leaves the
 * default from CardConfig standing, so the result means something only when no fault was added.
 */
#include "CardsConfig.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "toolkit/CodePages.h"

namespace velodrvd {

namespace {

// Checks one file's tables and fills the cards. It holds references to the path and the fault
// list, so both must outlive it, and faults are appended after whatever the list already has.
class Checker {
 public:
  Checker(const std::string& File, std::vector<std::string>& Errors) : File(File), Errors(Errors) {}

  void Fault(const toml::node* At, const std::string& What) { Fault(At ? int(At->source().begin.line) : 0, What); }
  void Fault(int Line, const std::string& What) {
    std::string Where = File;
    if (Line > 0) Where.append(":").append(std::to_string(Line));
    Errors.push_back(Where + ": " + What);
  }

  // Keys that no setting reads are faults, not silence: a misspelt "active_lo" would otherwise
  // leave a line driven the other way round.
  void OnlyKeys(const toml::table& T, const std::set<std::string>& Known, const std::string& Where) {
    for (const auto& [Key, Value] : T)
      if (!Known.count(std::string(Key.str())))
        Fault(&Value, Where + ": unknown setting '" + std::string(Key.str()) + "'");
  }

  // True only when Key is there, is an integer and lies within Low to High, both included.
  // Otherwise Out is untouched. False covers both an absent key, which is no fault here, and a
  // refused one, which has been reported; a caller that requires the key must look it up again to
  // tell them apart.
  bool Integer(const toml::table& T, const char* Key, int64_t Low, int64_t High, const std::string& Where, int64_t& Out) {
    const toml::node* N = T.get(Key);
    if (!N) return false;
    const auto* V = N->as_integer();
    if (!V) return Fault(N, Where + ": " + Key + " must be an integer"), false;
    if (V->get() < Low || V->get() > High)
      return Fault(N, Where + ": " + Key + " must be " + std::to_string(Low) + " to " + std::to_string(High)), false;
    Out = V->get();
    return true;
  }

  // Hands back the node rather than its text, so that callers can still point a later fault at its
  // line. Null means absent or, already reported, not a string.
  const toml::value<std::string>* String(const toml::table& T, const char* Key, const std::string& Where) {
    const toml::node* N = T.get(Key);
    if (!N) return nullptr;
    if (const auto* S = N->as_string()) return S;
    Fault(N, Where + ": " + Key + " must be a string");
    return nullptr;
  }

  // Matches exactly, case included, and leaves Out at its default when nothing matches. The names
  // passed over are gathered on the way, so bias = "up" is answered with "is none of as-is,
  // disabled, pull-up, pull-down".
  template <class E>
  void Choice(const toml::table& T, const char* Key, const std::vector<std::pair<const char*, E>>& Choices,
              const std::string& Where, E& Out) {
    const auto* S = String(T, Key, Where);
    if (!S) return;
    std::string Names;
    for (const auto& [Name, Value] : Choices) {
      if (S->get() == Name) return void(Out = Value);
      Names += std::string(Names.empty() ? "" : ", ") + Name;
    }
    Fault(S, Where + ": " + Key + " \"" + S->get() + "\" is none of " + Names);
  }

  void Card(const toml::table& T, CardConfig& C) {
    const std::string Where = "card " + std::to_string(C.Index);
    OnlyKeys(T, {"name", "device_id", "chip", "lines", "safe_direction", "safe_lines", "edges", "line"}, Where);
    if (const auto* Name = String(T, "name", Where)) {
      // The name is converted and then back again: a character the code page lacks does not
      // survive the round trip, so the two texts differ. The length is counted on the converted
      // bytes, where an é is one byte and not the two it has in UTF-8.
      const std::string Bytes = tk::Utf8ToCp1252(Name->get());
      if (Name->get().empty()) Fault(Name, Where + ": name is empty");
      else if (tk::Cp1252ToUtf8(Bytes) != Name->get())
        Fault(Name, Where + ": name has characters that the cards' code page (Windows-1252) lacks");
      else if (Bytes.size() >= NameCapacityBytes || Bytes.find('\0') != std::string::npos)
        Fault(Name, Where + ": name must be 1 to " + std::to_string(NameCapacityBytes - 1) + " characters, without NUL");
      C.Name = Bytes;
    } else if (!T.get("name")) Fault(C.SourceLine, Where + ": no name");
    int64_t V = 0;
    // The range keeps the cast to 32 bits from losing anything. The second lookup below keeps a
    // device_id of the wrong type or range from being reported as missing too.
    if (Integer(T, "device_id", 0, 0xFFFFFFFFLL, Where, V)) C.DeviceId = uint32_t(V);
    else if (!T.get("device_id")) Fault(C.SourceLine, Where + ": no device_id");
    if (const auto* Chip = String(T, "chip", Where)) {
      if (Chip->get().empty()) Fault(Chip, Where + ": chip is an empty label");
      C.ChipLabel = Chip->get();
    }
    if (Integer(T, "safe_direction", 0, 3, Where, V)) C.SafeDirection = uint8_t(V);
    if (Integer(T, "safe_lines", 0, 255, Where, V)) C.SafeLines = uint8_t(V);
    if (const toml::node* E = T.get("edges")) {
      if (const auto* B = E->as_boolean()) C.Edges = B->get();
      else Fault(E, Where + ": edges must be true or false");
    }
    // Must come before LineTables, which checks its card bits against the LineCount set here.
    Lines(T, C, Where);
    if (const toml::node* L = T.get("line")) {
      if (const auto* Table = L->as_table()) LineTables(*Table, C, Where);
      else Fault(L, Where + ": line must be a table of card bits ([cards." + std::to_string(C.Index) + ".line.N])");
    }
  }

  void Lines(const toml::table& T, CardConfig& C, const std::string& Where) {
    const toml::node* N = T.get("lines");
    if (!N) return Fault(C.SourceLine, Where + ": no lines (up to 8 line names or offsets, card bit 0 first)");
    const auto* A = N->as_array();
    if (!A || A->empty() || A->size() > size_t(CardLines))
      return Fault(N, Where + ": lines must list 1 to 8 line names or offsets, card bit 0 first");
    // Set only once the list is known to hold 1 to 8 entries. After a refused list it stays at 8,
    // so the line tables draw no further faults about bits without a line.
    C.LineCount = int(A->size());
    std::set<std::string> Names;
    std::set<int64_t> Offsets;
    for (int I = 0; I < C.LineCount; ++I) {
      const toml::node& E = *A->get(size_t(I));
      const std::string Bit = Where + ": line " + std::to_string(I);
      if (const auto* S = E.as_string()) {
        if (S->get().empty()) Fault(&E, Bit + " has an empty name");
        else if (!Names.insert(S->get()).second) Fault(&E, Bit + ": \"" + S->get() + "\" is named twice");
        C.Lines[I].Name = S->get();
      } else if (const auto* O = E.as_integer()) {
        // Only an offset in range and not seen before is stored. A refused one leaves Offset at
        // -1, which LineRef takes to mean a line given by name.
        if (O->get() < 0 || O->get() > 65535) Fault(&E, Bit + ": offset " + std::to_string(O->get()) + " is out of range");
        else if (!Offsets.insert(O->get()).second) Fault(&E, Bit + ": offset " + std::to_string(O->get()) + " is given twice");
        else C.Lines[I].Offset = int(O->get());
        if (T.get("chip") == nullptr)
          Fault(&E, Bit + ": an offset needs the chip's label (chip = \"...\"); numbers alone change between boots");
      } else Fault(&E, Bit + " must be a line name or an offset");
    }
  }

  void LineTables(const toml::table& T, CardConfig& C, const std::string& Where) {
    for (const auto& [Key, Value] : T) {
      const std::string K(Key.str());
      // One digit from 0 to 7 is all that passes, which keeps the index into Settings below within
      // its eight entries.
      if (K.size() != 1 || K[0] < '0' || K[0] > '7') {
        Fault(&Value, Where + ": line '" + K + "' is no card bit (0 to 7)");
        continue;
      }
      const auto* L = Value.as_table();
      if (!L) {
        Fault(&Value, Where + ": line " + K + " must be a table of settings");
        continue;
      }
      const std::string Bit = Where + ", line " + K;
      if (K[0] - '0' >= C.LineCount) {
        Fault(&Value, Bit + ": card bit " + K + " has no line (lines lists " + std::to_string(C.LineCount) + ")");
        continue;
      }
      LineSettings& S = C.Settings[size_t(K[0] - '0')];
      OnlyKeys(*L, {"active_low", "bias", "drive", "direction"}, Bit);
      if (const toml::node* A = L->get("active_low")) {
        if (const auto* B = A->as_boolean()) S.ActiveLow = B->get();
        else Fault(A, Bit + ": active_low must be true or false");
      }
      Choice<Bias>(*L, "bias", {{"as-is", Bias::AsIs}, {"disabled", Bias::Disabled}, {"pull-up", Bias::PullUp}, {"pull-down", Bias::PullDown}}, Bit, S.LineBias);
      Choice<Drive>(*L, "drive", {{"push-pull", Drive::PushPull}, {"open-drain", Drive::OpenDrain}, {"open-source", Drive::OpenSource}}, Bit, S.LineDrive);
      Choice<Fixed>(*L, "direction", {{"input", Fixed::Input}, {"output", Fixed::Output}}, Bit, S.Direction);
      // Needs both choices above to have been read. A drive other than push-pull can only have
      // come from the file, so the "drive" node exists here. A line with no fixed direction may
      // have any drive, since register 17 can make it an output.
      if (S.LineDrive != Drive::PushPull && S.Direction == Fixed::Input)
        Fault(L->get("drive"), Bit + ": drive is for outputs, and the line is a fixed input");
    }
  }

  static constexpr size_t NameCapacityBytes = 256;

 private:
  const std::string& File;
  std::vector<std::string>& Errors;
};

}  // namespace

CardsConfig ParseCardsConfig(const std::string& Text, const std::string& Path, std::vector<std::string>& Errors) {
  CardsConfig Config;
  Config.File = Path;
  Checker Check(Path, Errors);
  toml::table Root;
  try {
    Root = toml::parse(Text, Path);
  } catch (const toml::parse_error& E) {
    // After a syntax error there is no table to check, so this is the one fault reported and no
    // cards are returned.
    Check.Fault(int(E.source().begin.line), std::string(E.description()));
    return Config;
  }
  Check.OnlyKeys(Root, {"cards"}, "the file");
  const toml::node* CardsNode = Root.get("cards");
  // A file without cards is valid: it gives an empty list and no fault.
  if (!CardsNode) return Config;
  const auto* Cards = CardsNode->as_table();
  if (!Cards) {
    Check.Fault(CardsNode, "cards must be tables, [cards.0], [cards.1] ...");
    return Config;
  }
  // The pointers lead into Root, which must stay alive and unchanged until the last card is
  // checked.
  std::vector<std::pair<int, const toml::table*>> Found;
  for (const auto& [Key, Value] : *Cards) {
    const std::string K(Key.str());
    int Index = -1;
    // At most two digits keeps stoi from overflowing, and refusing a leading zero means "1" and
    // "01" cannot both become card 1. "15" passes; "16" has the right form but is turned down by
    // the range check below.
    if (!K.empty() && K.size() <= 2 && K.find_first_not_of("0123456789") == std::string::npos && (K.size() == 1 || K[0] != '0'))
      Index = std::stoi(K);
    if (Index < 0 || Index >= MostCards) {
      Check.Fault(&Value, "cards." + K + ": a card is numbered 0 to " + std::to_string(MostCards - 1));
      continue;
    }
    if (!Value.as_table()) {
      Check.Fault(&Value, "cards." + K + " must be a table");
      continue;
    }
    Found.emplace_back(Index, Value.as_table());
  }
  // The table is walked in the order of its keys as text, where "10" comes before "2"; the check
  // for gaps needs the order of the numbers.
  std::sort(Found.begin(), Found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  for (size_t I = 0; I < Found.size(); ++I) {
    CardConfig C;
    C.Index = Found[I].first;
    C.SourceLine = int(Found[I].second->source().begin.line);
    // Card numbers are the programs' indices: a hole would be a card that is never there.
    if (C.Index != int(I)) Check.Fault(C.SourceLine, "cards." + std::to_string(C.Index) + ": cards are numbered from 0 without gaps (card " + std::to_string(I) + " is missing)");
    Check.Card(*Found[I].second, C);
    // Kept even when it has faults. That a card's place in the list equals its Index holds only if
    // the gap check above found nothing.
    Config.Cards.push_back(C);
  }
  return Config;
}

CardsConfig ReadCardsConfig(const std::string& Path, std::vector<std::string>& Errors) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Errors.push_back(Path + ": cannot be read");
    CardsConfig Empty;
    Empty.File = Path;
    return Empty;
  }
  std::ostringstream Text;
  // An empty file puts nothing into Text, and parsing the empty string then gives no cards and no
  // fault.
  Text << In.rdbuf();
  return ParseCardsConfig(Text.str(), Path, Errors);
}

}  // namespace velodrvd
