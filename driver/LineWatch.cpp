#include "LineWatch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velodrv {

TWatchLines FindWatchLines() {
#if defined(_WIN32)
  // The library the program was linked with is loaded already; its count of users is left alone.
  HMODULE Library = GetModuleHandleA("Velodrv.dll");
  if (!Library) return nullptr;
  return reinterpret_cast<TWatchLines>(reinterpret_cast<void*>(GetProcAddress(Library, "WatchLines")));
#else
  return reinterpret_cast<TWatchLines>(dlsym(RTLD_DEFAULT, "WatchLines"));
#endif
}

}  // namespace velodrv
