// One value of a stored layout, as the parser read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tk {

struct TLayoutValue {
  enum class TKind : uint8_t { Integer, Float, String, Ident, Set, List, Binary };
  TKind Kind = TKind::Integer;
  int64_t Int = 0;
  double Float = 0;
  std::string Text;                 // a string (UTF-8) or an identifier
  std::vector<std::string> Names;   // the members of a set
  std::vector<TLayoutValue> Items;  // the items of a list
  std::vector<uint8_t> Bytes;       // binary data
  int Line = 0;

  const char* KindName() const;
};

}  // namespace tk
