#include "StandardDescriptors.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tk {

void OpenStandardDescriptors() {
#if !defined(_WIN32)
  // In order: open gives the lowest free number, which is then the one found closed. Opened for
  // reading only, so that output written there still fails as it did on the closed descriptor
  // (a program that checks its writes says its output was lost).
  for (int Fd = 0; Fd <= 2; ++Fd)
    if (fcntl(Fd, F_GETFD) < 0) open("/dev/null", O_RDONLY);
#endif
}

}  // namespace tk
