#include "Exceptions.h"

namespace tk {

std::string WithFullStop(const std::string& Msg) {
  if (Msg.empty() || Msg.back() == '.') return Msg;
  return Msg + '.';
}

}  // namespace tk
