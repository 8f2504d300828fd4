// Numbers written in hexadecimal.
#pragma once

#include <cstdint>
#include <string>

namespace tk {

// Upper-case hexadecimal, zero-padded to at least Digits digits.
std::string IntToHex(uint64_t Value, int Digits);

}  // namespace tk
