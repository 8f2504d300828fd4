/*
 * Compares lengths first, then lower-cased bytes; the unsigned char casts keep tolower defined for
 * bytes above 0x7F.
 */
#include "TextCompare.h"

#include <cctype>
#include <cstddef>

namespace tk {

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(A[I])) != std::tolower(static_cast<unsigned char>(B[I])))
      return false;
  return true;
}

}  // namespace tk
