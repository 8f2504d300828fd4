#include "Prefault.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tk {

void PrefaultForWriting(void* Begin, size_t Bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Under this many pages the call saves less than it costs.
  constexpr size_t FewPages = 16;
  static const auto Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto First = reinterpret_cast<uintptr_t>(Begin);
  const uintptr_t From = (First + Page - 1) & ~(Page - 1);
  const uintptr_t To = (First + Bytes) & ~(Page - 1);
  // A kernel without the call refuses it, and the pages fault in as before.
  if (To > From && To - From >= FewPages * Page) madvise(reinterpret_cast<void*>(From), To - From, MADV_POPULATE_WRITE);
#else
  (void)Begin;
  (void)Bytes;
#endif
}

}  // namespace tk
