// A source of bytes that a loader reads from its current position to its end. Deliberately not
// a standard stream: those set up the C++ library's whole locale machinery on first use, which
// a program that never formats a number through them should not pay for in memory.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace tk {

class TStream {
 public:
  virtual ~TStream() = default;
  // Copies at most Count bytes from the current position to Buffer and moves past them;
  // returns how many it copied, 0 at the end.
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  // Everything from the current position to the end.
  std::string ReadRest();
};

// Bytes held in memory: a document a program assembles and hands to a loader.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string Data) : FData(std::move(Data)) {}
  size_t Read(void* Buffer, size_t Count) override;
  const std::string& DataString() const { return FData; }
  size_t Position() const { return FPosition; }

 private:
  std::string FData;
  size_t FPosition = 0;
};

}  // namespace tk
