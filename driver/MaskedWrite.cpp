#include "MaskedWrite.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velodrv {

TRelMaskOutPortB FindRelMaskOutPortB() {
#if defined(_WIN32)
  // The library the program was linked with is loaded already; its count of users is left alone.
  HMODULE Library = GetModuleHandleA("Velodrv.dll");
  if (!Library) return nullptr;
  return reinterpret_cast<TRelMaskOutPortB>(reinterpret_cast<void*>(GetProcAddress(Library, "RelMaskOutPortB")));
#else
  return reinterpret_cast<TRelMaskOutPortB>(dlsym(RTLD_DEFAULT, "RelMaskOutPortB"));
#endif
}

}  // namespace velodrv
