// linectl's JSON: each --json answer and each change of a watch is one compact value (no spaces,
// no line breaks), so that a script reads it as one line.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace linectl {

// Builds one JSON value from left to right: objects and arrays opened and closed in turn, each
// member's key before its value, the commas between members and between elements put in here.
// The caller keeps the nesting right: every Begin ended by its End, Key only directly in an
// object and one value after each. Text is the value once all that was opened is closed.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the object's next member, whose value comes next.
  JsonWriter& Key(std::string_view Name);
  // Utf8 in quotes: '"' and '\' behind a backslash, the control characters (below 0x20) as \u00xx
  // with lowercase digits, every other byte as it is: DEL, and the bytes above 0x7F unchecked, so
  // that a card's name reaches a script as the driver gave it.
  JsonWriter& String(std::string_view Utf8);
  // An integer in decimal.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& Number(T Value) {
    return NumberText(std::to_string(Value));
  }
  // A number already written in JSON's form (as printf's "%.6f" writes one), taken as it is.
  JsonWriter& NumberText(std::string_view Number);
  const std::string& Text() const { return Out; }

 private:
  // The comma before a value that is not the first in its array, or a key not the first in its
  // object; nothing before the value that follows a key.
  void Separate();
  JsonWriter& Open(char Bracket);
  JsonWriter& Close(char Bracket);

  std::string Out;
  std::vector<bool> Empty;  // one for each array or object open: nothing in it yet
  bool AfterKey = false;
};

}  // namespace linectl
