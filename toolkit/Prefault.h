// Memory made present before it is written.
#pragma once

#include <cstddef>

namespace tk {

// Memory about to be written whole: the pages that lie wholly inside it are made present in one
// call, where the system has one (Linux), instead of each faulting in at its first write (tens of
// microseconds apiece under some virtual machines). Contents are unchanged; elsewhere, or for
// less than a few pages, nothing is done.
void PrefaultForWriting(void* Begin, size_t Bytes);

}  // namespace tk
