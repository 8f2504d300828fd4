/*
 * Appends JSON to one string; a stack of flags, one per open array or object, tells Separate
 * whether a comma is due before the next key or value.
 */
#include "linectl/Json.h"

#include <cstdio>

namespace linectl {

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(std::string_view Name) {
  String(Name);
  Out += ':';
  AfterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view Utf8) {
  Separate();
  Out += '"';
  // Unsigned, since where char is signed the bytes above 0x7F would be negative and be escaped as
  // control characters.
  for (unsigned char C : Utf8) {
    if (C == '"' || C == '\\') Out += '\\', Out += static_cast<char>(C);
    else if (C < 0x20) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      Out += Buf;
    } else Out += static_cast<char>(C);
  }
  Out += '"';
  return *this;
}

JsonWriter& JsonWriter::NumberText(std::string_view Number) {
  Separate();
  Out += Number;
  return *this;
}

void JsonWriter::Separate() {
  if (AfterKey) {
    AfterKey = false;
    return;
  }
  if (Empty.empty()) return;
  if (!Empty.back()) Out += ',';
  Empty.back() = false;
}

JsonWriter& JsonWriter::Open(char Bracket) {
  // Before the push, so that the comma is decided by the enclosing array or object.
  Separate();
  Out += Bracket;
  Empty.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::Close(char Bracket) {
  Out += Bracket;
  Empty.pop_back();
  return *this;
}

}  // namespace linectl
