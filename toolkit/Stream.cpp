/*
 * Collects a stream's remaining bytes block by block, and serves bytes from memory.
 */
#include "Stream.h"

#include <algorithm>
#include <cstring>

namespace tk {

std::string TStream::ReadRest() {
  std::string Rest;
  char Chunk[4096];
  for (size_t Got; (Got = Read(Chunk, sizeof Chunk)) > 0;) Rest.append(Chunk, Got);
  return Rest;
}

size_t TStringStream::Read(void* Buffer, size_t Count) {
  // FPosition never passes the size, so the subtraction cannot wrap.
  const size_t N = std::min(Count, FData.size() - FPosition);
  if (N > 0) std::memcpy(Buffer, FData.data() + FPosition, N);
  FPosition += N;
  return N;
}

}  // namespace tk
