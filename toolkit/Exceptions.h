// The errors the toolkit and the programs raise, and the text the error box shows for one.
#pragma once

#include <stdexcept>
#include <string>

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

// The error box's text: the message with a full stop added where it lacks one.
std::string WithFullStop(const std::string& Msg);

}  // namespace tk
