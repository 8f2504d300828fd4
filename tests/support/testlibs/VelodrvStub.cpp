// Stand-ins for the driver library in the run-time binding tests: every entry answers a fixed
// value; GetNumCards reports three cards. Built once with all 33 entries, once without
// EmergencyReboot, and once without RelOutPortB.
#include <cstdint>

// C linkage keeps each name unmangled, so a lookup by the plain name finds it. Default visibility
// keeps the symbol exported even in a build that hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

// The one answer that isn't zero: a caller that gets 3 has reached this library and not a fallback
// that answers 0.
EXPORT int32_t GetNumCards() { return 3; }
// The pointers are never written through, so the caller's buffers keep whatever they held before
// the call, even though it returns 0.
EXPORT int32_t QueryCardInfo(int32_t, uint32_t*, void*, uint32_t*, char*) { return 0; }
EXPORT int32_t QueryBARBase(int32_t, int32_t, uint32_t*) { return 0; }
EXPORT int32_t WaitForIRQ(int32_t) { return 0; }
EXPORT int32_t COSWaitForIRQ(int32_t, uint32_t, void*) { return 0; }
EXPORT int32_t WDGHandleIRQ(int32_t, uint32_t) { return 0; }
EXPORT int32_t AbortRequest(int32_t) { return 0; }
EXPORT int32_t CloseCard(int32_t) { return 0; }
EXPORT int32_t WDGInit(int32_t) { return 0; }
EXPORT int32_t WDGSetTimeout(int32_t, double, double) { return 0; }
EXPORT int32_t WDGSetResetDuration(int32_t, double) { return 0; }
EXPORT int32_t WDGPet(int32_t) { return 0; }
EXPORT double WDGReadTemp(int32_t) { return 0; }
EXPORT int32_t WDGReadStatus(int32_t) { return 0; }
EXPORT int32_t WDGStart(int32_t) { return 0; }
EXPORT int32_t WDGStop(int32_t) { return 0; }
#ifndef WITHOUT_EMERGENCY_REBOOT
// Leaving this out takes away one exported name and changes no other entry, so 32 remain to be
// found. The body only returns 0; calling it restarts nothing.
EXPORT int32_t EmergencyReboot() { return 0; }
#endif
EXPORT uint16_t InPortB(uint32_t) { return 0; }
EXPORT int32_t OutPortB(uint32_t, uint8_t) { return 0; }
EXPORT uint16_t InPort(uint32_t) { return 0; }
EXPORT int32_t OutPort(uint32_t, uint16_t) { return 0; }
EXPORT uint32_t InPortL(uint32_t) { return 0; }
EXPORT int32_t OutPortL(uint32_t, uint32_t) { return 0; }
EXPORT uint32_t InPortDWord(uint32_t) { return 0; }
EXPORT int32_t OutPortDWord(uint32_t, uint32_t) { return 0; }
EXPORT uint16_t RelInPortB(int32_t, int32_t) { return 0; }
#ifndef WITHOUT_REL_OUT_PORT_B
// Left out under its own macro, apart from the one above, so each build can lack exactly one
// entry.
EXPORT int32_t RelOutPortB(int32_t, int32_t, uint8_t) { return 0; }
#endif
EXPORT uint16_t RelInPort(int32_t, int32_t) { return 0; }
EXPORT int32_t RelOutPort(int32_t, int32_t, uint16_t) { return 0; }
EXPORT uint32_t RelInPortL(int32_t, int32_t) { return 0; }
EXPORT int32_t RelOutPortL(int32_t, int32_t, uint32_t) { return 0; }
EXPORT uint32_t RelInPortDWord(int32_t, int32_t) { return 0; }
EXPORT int32_t RelOutPortDWord(int32_t, int32_t, uint32_t) { return 0; }
