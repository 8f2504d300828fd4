// Exceptions and small helpers of the run-time library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tk {

// The base of every error the toolkit and the programs raise; the message is shown as it stands.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
  std::string Message() const { return what(); }
};

// An index outside a fixed table, or a value outside its range, in checked arithmetic.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception("Range check error") {}
};

class EIntOverflow : public Exception {
 public:
  EIntOverflow() : Exception("Integer overflow") {}
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// Upper-case hexadecimal, zero-padded to at least Digits digits.
std::string IntToHex(uint64_t Value, int Digits);

// Text from Windows-1252 to UTF-8, and back ('?' where a character has no 8-bit form).
std::string Cp1252ToUtf8(std::string_view Text);
std::string Utf8ToCp1252(std::string_view Text);

// Text in the system's 8-bit code page to UTF-8: on Windows the active ANSI code page, which a
// driver library's 8-bit strings are in; elsewhere Windows-1252 stands in for it.
std::string SystemCodePageToUtf8(std::string_view Text);
// The code page SystemCodePageToUtf8 reads: the active ANSI code page on Windows, else 1252.
unsigned SystemCodePage();

// Appends a code point as UTF-8.
void AppendUtf8(std::string& Out, char32_t C);

// Letter case is ignored for ASCII letters, as component and class names are compared.
bool SameText(std::string_view A, std::string_view B);

// The error box's text: the message with a full stop added where it lacks one.
std::string WithFullStop(const std::string& Msg);

// Memory about to be written whole: the pages that lie wholly inside it are made present in one
// call, where the system has one (Linux), instead of each faulting in at its first write (tens of
// microseconds apiece under some virtual machines). Contents are unchanged; elsewhere, or for
// less than a few pages, nothing is done.
void PrefaultForWriting(void* Begin, size_t Bytes);

// Opens the null device on each of the standard descriptors (0-2) that is closed, before a
// program opens anything: a file it opened next would take that number, and the program's
// output or errors would be written into it. Writes there still fail, as on the closed
// descriptor. Nothing happens on Windows.
void OpenStandardDescriptors();

}  // namespace tk
