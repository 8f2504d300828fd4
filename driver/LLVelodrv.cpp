/*
 * Fills a set of function pointers from the driver library while the program runs. EntryNames and
 * Slots are parallel arrays: BindDriverLibrary walks both with one index and stores the address
 * found for a name in the pointer at the same place. The pointers start out null, so a binding has
 * to come before a call through them. DriverLibraryBound turns true only after a pass that found
 * every entry; until then another call starts over.
 */
#include "LLVelodrv.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace llvelodrv {

// Inside this namespace these names hide the functions that Velodrv.h declares globally, so an
// unqualified name here means the pointer.
TGetNumCards GetNumCards = nullptr;
TQueryCardInfo QueryCardInfo = nullptr;
TQueryBARBase QueryBARBase = nullptr;
TCardCall WaitForIRQ = nullptr;
TCOSWaitForIRQ COSWaitForIRQ = nullptr;
TWDGHandleIRQ WDGHandleIRQ = nullptr;
TCardCall AbortRequest = nullptr;
TCardCall CloseCard = nullptr;
TCardCall WDGInit = nullptr;
TWDGSetTimeout WDGSetTimeout = nullptr;
TWDGSetResetDuration WDGSetResetDuration = nullptr;
TCardCall WDGPet = nullptr;
TWDGReadTemp WDGReadTemp = nullptr;
TCardCall WDGReadStatus = nullptr;
TCardCall WDGStart = nullptr;
TCardCall WDGStop = nullptr;
TEmergencyReboot EmergencyReboot = nullptr;
TInPortB InPortB = nullptr;
TOutPortB OutPortB = nullptr;
TInPort InPort = nullptr;
TOutPort OutPort = nullptr;
TInPortL InPortL = nullptr;
TOutPortL OutPortL = nullptr;
TInPortL InPortDWord = nullptr;
TOutPortL OutPortDWord = nullptr;
TRelInPortB RelInPortB = nullptr;
TRelOutPortB RelOutPortB = nullptr;
TRelInPort RelInPort = nullptr;
TRelOutPort RelOutPort = nullptr;
TRelInPortL RelInPortL = nullptr;
TRelOutPortL RelOutPortL = nullptr;
TRelInPortL RelInPortDWord = nullptr;
TRelOutPortL RelOutPortDWord = nullptr;

bool DriverLibraryBound = false;

// Position ties a name to its pointer: entry 3, WaitForIRQ, lands in Slots[3]. A new entry needs
// the same place in both arrays and a larger EntryCount.
const char* const EntryNames[EntryCount] = {
    "GetNumCards", "QueryCardInfo", "QueryBARBase", "WaitForIRQ", "COSWaitForIRQ", "WDGHandleIRQ",
    "AbortRequest", "CloseCard", "WDGInit", "WDGSetTimeout", "WDGSetResetDuration", "WDGPet",
    "WDGReadTemp", "WDGReadStatus", "WDGStart", "WDGStop", "EmergencyReboot", "InPortB",
    "OutPortB", "InPort", "OutPort", "InPortL", "OutPortL", "InPortDWord",
    "OutPortDWord", "RelInPortB", "RelOutPortB", "RelInPort", "RelOutPort", "RelInPortL",
    "RelOutPortL", "RelInPortDWord", "RelOutPortDWord"};

namespace {

int Attempts = 0;

// The slots in table order, as untyped places to store an address.
void** Slots[EntryCount] = {
    reinterpret_cast<void**>(&GetNumCards), reinterpret_cast<void**>(&QueryCardInfo),
    reinterpret_cast<void**>(&QueryBARBase), reinterpret_cast<void**>(&WaitForIRQ),
    reinterpret_cast<void**>(&COSWaitForIRQ), reinterpret_cast<void**>(&WDGHandleIRQ),
    reinterpret_cast<void**>(&AbortRequest), reinterpret_cast<void**>(&CloseCard),
    reinterpret_cast<void**>(&WDGInit), reinterpret_cast<void**>(&WDGSetTimeout),
    reinterpret_cast<void**>(&WDGSetResetDuration), reinterpret_cast<void**>(&WDGPet),
    reinterpret_cast<void**>(&WDGReadTemp), reinterpret_cast<void**>(&WDGReadStatus),
    reinterpret_cast<void**>(&WDGStart), reinterpret_cast<void**>(&WDGStop),
    reinterpret_cast<void**>(&EmergencyReboot), reinterpret_cast<void**>(&InPortB),
    reinterpret_cast<void**>(&OutPortB), reinterpret_cast<void**>(&InPort),
    reinterpret_cast<void**>(&OutPort), reinterpret_cast<void**>(&InPortL),
    reinterpret_cast<void**>(&OutPortL), reinterpret_cast<void**>(&InPortDWord),
    reinterpret_cast<void**>(&OutPortDWord), reinterpret_cast<void**>(&RelInPortB),
    reinterpret_cast<void**>(&RelOutPortB), reinterpret_cast<void**>(&RelInPort),
    reinterpret_cast<void**>(&RelOutPort), reinterpret_cast<void**>(&RelInPortL),
    reinterpret_cast<void**>(&RelOutPortL), reinterpret_cast<void**>(&RelInPortDWord),
    reinterpret_cast<void**>(&RelOutPortDWord)};

}  // namespace

void BindDriverLibrary() {
  if (DriverLibraryBound) return;
  // Counted before the load, so a try that finds no library counts too, while a call after a full
  // binding does not.
  ++Attempts;
#if defined(_WIN32)
  HMODULE Library = LoadLibraryA("Velodrv.dll");
  if (!Library) return;
  auto Lookup = [Library](const char* Name) { return reinterpret_cast<void*>(GetProcAddress(Library, Name)); };
#else
  // RTLD_NOW resolves the library's own undefined symbols here, so an unmet dependency fails the
  // load rather than a later call.
  void* Library = dlopen("libvelodrv.so", RTLD_NOW | RTLD_LOCAL);
  if (!Library) return;
  auto Lookup = [Library](const char* Name) { return dlsym(Library, Name); };
#endif
  // The library stays loaded until the process ends: nothing here frees it.
  bool All = true;
  for (int I = 0; I < EntryCount; ++I) {
    *Slots[I] = Lookup(EntryNames[I]);
    // A miss leaves null in its slot and the loop goes on, so the entries that do exist are still
    // filled in.
    if (!*Slots[I]) All = false;
  }
  DriverLibraryBound = All;
}

int LoadAttempts() { return Attempts; }

// Gives the address stored in the slot, not that of the slot itself; an index outside 0 to 32
// gives null, as an unbound entry does.
void* SlotAddress(int Index) { return Index >= 0 && Index < EntryCount ? *Slots[Index] : nullptr; }

}  // namespace llvelodrv
