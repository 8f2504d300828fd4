// The driver library bound at run time: a program that describes cards loads it by its bare
// file name only when it needs it, and starts and runs on a computer without it.
#pragma once

#include <cstdint>

#include "Velodrv.h"

namespace llvelodrv {

using TGetNumCards = int32_t(VELODRV_API*)();
using TQueryCardInfo = int32_t(VELODRV_API*)(int32_t, uint32_t*, void*, uint32_t*, char*);
using TQueryBARBase = int32_t(VELODRV_API*)(int32_t, int32_t, uint32_t*);
using TCardCall = int32_t(VELODRV_API*)(int32_t);
using TCOSWaitForIRQ = int32_t(VELODRV_API*)(int32_t, uint32_t, void*);
using TWDGHandleIRQ = int32_t(VELODRV_API*)(int32_t, uint32_t);
using TWDGSetTimeout = int32_t(VELODRV_API*)(int32_t, double, double);
using TWDGSetResetDuration = int32_t(VELODRV_API*)(int32_t, double);
using TWDGReadTemp = double(VELODRV_API*)(int32_t);
using TEmergencyReboot = int32_t(VELODRV_API*)();
using TInPortB = uint16_t(VELODRV_API*)(uint32_t);
using TOutPortB = int32_t(VELODRV_API*)(uint32_t, uint8_t);
using TInPort = uint16_t(VELODRV_API*)(uint32_t);
using TOutPort = int32_t(VELODRV_API*)(uint32_t, uint16_t);
using TInPortL = uint32_t(VELODRV_API*)(uint32_t);
using TOutPortL = int32_t(VELODRV_API*)(uint32_t, uint32_t);
using TRelInPortB = uint16_t(VELODRV_API*)(int32_t, int32_t);
using TRelOutPortB = int32_t(VELODRV_API*)(int32_t, int32_t, uint8_t);
using TRelInPort = uint16_t(VELODRV_API*)(int32_t, int32_t);
using TRelOutPort = int32_t(VELODRV_API*)(int32_t, int32_t, uint16_t);
using TRelInPortL = uint32_t(VELODRV_API*)(int32_t, int32_t);
using TRelOutPortL = int32_t(VELODRV_API*)(int32_t, int32_t, uint32_t);

// One slot per entry, in the library's table order; null until bound, and null for an entry
// the library lacks.
extern TGetNumCards GetNumCards;
extern TQueryCardInfo QueryCardInfo;
extern TQueryBARBase QueryBARBase;
extern TCardCall WaitForIRQ;
extern TCOSWaitForIRQ COSWaitForIRQ;
extern TWDGHandleIRQ WDGHandleIRQ;
extern TCardCall AbortRequest;
extern TCardCall CloseCard;
extern TCardCall WDGInit;
extern TWDGSetTimeout WDGSetTimeout;
extern TWDGSetResetDuration WDGSetResetDuration;
extern TCardCall WDGPet;
extern TWDGReadTemp WDGReadTemp;
extern TCardCall WDGReadStatus;
extern TCardCall WDGStart;
extern TCardCall WDGStop;
extern TEmergencyReboot EmergencyReboot;
extern TInPortB InPortB;
extern TOutPortB OutPortB;
extern TInPort InPort;
extern TOutPort OutPort;
extern TInPortL InPortL;
extern TOutPortL OutPortL;
extern TInPortL InPortDWord;
extern TOutPortL OutPortDWord;
extern TRelInPortB RelInPortB;
extern TRelOutPortB RelOutPortB;
extern TRelInPort RelInPort;
extern TRelOutPort RelOutPort;
extern TRelInPortL RelInPortL;
extern TRelOutPortL RelOutPortL;
extern TRelInPortL RelInPortDWord;
extern TRelOutPortL RelOutPortDWord;

constexpr int EntryCount = 33;
// The entries' names, exactly as the library exports them, in table order.
extern const char* const EntryNames[EntryCount];

// True once a binding has found all 33 entries.
extern bool DriverLibraryBound;

// Loads the library by its bare file name ("Velodrv.dll" on Windows, "libvelodrv.so"
// elsewhere) with the system's search order, and looks up every entry. Returns at once when
// already bound; never frees a library it loaded; reports nothing.
void BindDriverLibrary();

// How many times a binding loaded the library; for tests.
int LoadAttempts();
// Every slot's address, in table order; for tests.
void* SlotAddress(int Index);

}  // namespace llvelodrv
