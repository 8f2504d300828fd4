// The simulated driver library: the maker's 33 entry points over cards kept in the shared state
// file, and the masked write and the watch that a maker's library lacks (driver/MaskedWrite.h,
// driver/LineWatch.h). Cards without a file get the default two simulated cards.
//
// What a program sees from a card that does not exist: GetNumCards never counts it,
// QueryCardInfo answers 0, a byte or word read gives 0xFFFF (a double-word read 0xFFFFFFFF), and
// a write changes nothing (it is still logged, so that it can be seen). The watchdog and
// interrupt entries answer 0: the simulated card has neither.
#include <cstdio>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "../driver/LineWatch.h"
#include "../driver/MaskedWrite.h"
#include "../driver/Velodrv.h"
#include "../driver/PortMap.h"
#include "SimState.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define EXPORT __attribute__((visibility("default")))
#else
#define EXPORT
#endif

namespace {

std::mutex OpenLock;
std::atomic<velosim::Sim*> Current{nullptr};
std::string LastReport;
// A watch waits on the state it began with for as long as it waits: a state that another thread
// reopens from meanwhile is left to the last watch on it (under OpenLock).
std::map<velosim::Sim*, int> Leases;
std::set<velosim::Sim*> Retired;

void Retire(velosim::Sim* Old) {
  if (!Old) return;
  if (Leases.count(Old)) Retired.insert(Old);
  else delete Old;
}

// A state file that cannot be used means no cards; the reason is told once, on stderr, and the
// file is tried again at the next call, so that a reset repairs a running program. A file that
// was truncated, overwritten, replaced or deleted under a running program is left for whatever
// is at the path now.
velosim::Sim* Reopen(velosim::Sim* Old) {
  std::lock_guard<std::mutex> L(OpenLock);
  if (Current.load(std::memory_order_acquire) != Old) return Current.load(std::memory_order_acquire);
  Current.store(nullptr, std::memory_order_release);
  Retire(Old);
  std::string Error;
  velosim::Sim* S = velosim::Sim::Open(velosim::StatePath(), Error);
  if (!S && Error != LastReport) std::fprintf(stderr, "velodrv (simulated): %s\n", Error.c_str());
  LastReport = S ? "" : Error;
  // The mapping lives as long as the file stays usable, as a loaded driver library does.
  Current.store(S, std::memory_order_release);
  return S;
}

velosim::Sim* State() {
  velosim::Sim* S = Current.load(std::memory_order_acquire);
  if (S && S->Intact() && S->StillUsable()) return S;
  return Reopen(S);
}

// The state in use, kept for the holder of the lease however the file changes meanwhile; null when
// there is none.
class Lease {
 public:
  Lease() {
    for (;;) {
      S = State();
      if (!S) return;
      std::lock_guard<std::mutex> L(OpenLock);
      if (Current.load(std::memory_order_acquire) == S) {
        ++Leases[S];
        return;
      }
    }
  }
  ~Lease() {
    if (!S) return;
    std::lock_guard<std::mutex> L(OpenLock);
    if (--Leases[S] > 0) return;
    Leases.erase(S);
    if (Retired.erase(S)) delete S;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  velosim::Sim* S;
};

// A call that could not have the state file's lock in time answers as for a missing card; the
// first of a run of them says why on stderr. So does one that found the file damaged: the file is
// refused from then on, with its reason, as a program started now would refuse it.
template <class T, class F>
T Locked(velosim::Sim* S, T Absent, F&& Call) {
  try {
    return Call();
  } catch (const velosim::LockHeld& E) {
    if (E.First) std::fprintf(stderr, "velodrv (simulated): %s\n", E.what());
  } catch (const velosim::Damaged&) {
    Reopen(S);
  }
  return Absent;
}

uint32_t Read(int32_t Card, int32_t Offset, int Width) {
  const uint32_t Absent = Width == 4 ? 0xFFFFFFFFu : velosim::AbsentCardValue;
  velosim::Sim* S = State();
  if (!S) return Absent;
  return Locked(S, Absent, [&] { return S->Read(Card, Offset, Width); });
}

// A write that did not reach a usable file answers 0, and the next call refuses the file.
int32_t Write(int32_t Card, int32_t Offset, uint32_t Value, int Width) {
  velosim::Sim* S = State();
  if (!S) return 0;
  return Locked(S, 0, [&] { return S->Write(Card, Offset, Value, Width) ? 1 : 0; });
}

}  // namespace

extern "C" {

EXPORT int32_t VELODRV_API GetNumCards(void) {
  velosim::Sim* S = State();
  return S ? Locked(S, 0, [S] { return S->ReportedCount(); }) : 0;
}

EXPORT int32_t VELODRV_API QueryCardInfo(int32_t CardNum, uint32_t* DeviceId, void*, uint32_t* NameLength, char* Name) {
  velosim::Sim* S = State();
  return S ? Locked(S, 0, [&] { return S->QueryCardInfo(CardNum, DeviceId, NameLength, Name); }) : 0;
}

EXPORT int32_t VELODRV_API QueryBARBase(int32_t CardNum, int32_t BarIndex, uint32_t* Base) {
  velosim::Sim* S = State();
  if (!S || CardNum < 0 || BarIndex != 0 || !Base) return 0;
  if (CardNum >= Locked(S, 0, [S] { return S->CardCount(); })) return 0;
  *Base = velodrv::CardBase(CardNum);
  return 1;
}

EXPORT int32_t VELODRV_API WaitForIRQ(int32_t) { return 0; }
EXPORT int32_t VELODRV_API COSWaitForIRQ(int32_t, uint32_t, void*) { return 0; }
EXPORT int32_t VELODRV_API WDGHandleIRQ(int32_t, uint32_t) { return 0; }
EXPORT int32_t VELODRV_API AbortRequest(int32_t) { return 1; }
EXPORT int32_t VELODRV_API CloseCard(int32_t) { return 1; }
EXPORT int32_t VELODRV_API WDGInit(int32_t) { return 0; }
EXPORT int32_t VELODRV_API WDGSetTimeout(int32_t, double, double) { return 0; }
EXPORT int32_t VELODRV_API WDGSetResetDuration(int32_t, double) { return 0; }
EXPORT int32_t VELODRV_API WDGPet(int32_t) { return 0; }
EXPORT double VELODRV_API WDGReadTemp(int32_t) { return 0.0; }
EXPORT int32_t VELODRV_API WDGReadStatus(int32_t) { return 0; }
EXPORT int32_t VELODRV_API WDGStart(int32_t) { return 0; }
EXPORT int32_t VELODRV_API WDGStop(int32_t) { return 0; }
EXPORT int32_t VELODRV_API EmergencyReboot(void) { return 0; }

EXPORT uint16_t VELODRV_API InPortB(uint32_t Port) { return static_cast<uint16_t>(velodrv::PortRead(Port, 1, Read)); }
EXPORT int32_t VELODRV_API OutPortB(uint32_t Port, uint8_t Value) { return velodrv::PortWrite(Port, Value, 1, Write); }
EXPORT uint16_t VELODRV_API InPort(uint32_t Port) { return static_cast<uint16_t>(velodrv::PortRead(Port, 2, Read)); }
EXPORT int32_t VELODRV_API OutPort(uint32_t Port, uint16_t Value) { return velodrv::PortWrite(Port, Value, 2, Write); }
EXPORT uint32_t VELODRV_API InPortL(uint32_t Port) { return velodrv::PortRead(Port, 4, Read); }
EXPORT int32_t VELODRV_API OutPortL(uint32_t Port, uint32_t Value) { return velodrv::PortWrite(Port, Value, 4, Write); }
EXPORT uint32_t VELODRV_API InPortDWord(uint32_t Port) { return velodrv::PortRead(Port, 4, Read); }
EXPORT int32_t VELODRV_API OutPortDWord(uint32_t Port, uint32_t Value) { return velodrv::PortWrite(Port, Value, 4, Write); }

EXPORT uint16_t VELODRV_API RelInPortB(int32_t CardNum, int32_t Offset) {
  return static_cast<uint16_t>(Read(CardNum, Offset, 1));
}
EXPORT int32_t VELODRV_API RelOutPortB(int32_t CardNum, int32_t Offset, uint8_t Value) {
  return Write(CardNum, Offset, Value, 1);
}
EXPORT uint16_t VELODRV_API RelInPort(int32_t CardNum, int32_t Offset) {
  return static_cast<uint16_t>(Read(CardNum, Offset, 2));
}
EXPORT int32_t VELODRV_API RelOutPort(int32_t CardNum, int32_t Offset, uint16_t Value) {
  return Write(CardNum, Offset, Value, 2);
}
EXPORT uint32_t VELODRV_API RelInPortL(int32_t CardNum, int32_t Offset) { return Read(CardNum, Offset, 4); }
EXPORT int32_t VELODRV_API RelOutPortL(int32_t CardNum, int32_t Offset, uint32_t Value) {
  return Write(CardNum, Offset, Value, 4);
}
EXPORT uint32_t VELODRV_API RelInPortDWord(int32_t CardNum, int32_t Offset) { return Read(CardNum, Offset, 4); }
EXPORT int32_t VELODRV_API RelOutPortDWord(int32_t CardNum, int32_t Offset, uint32_t Value) {
  return Write(CardNum, Offset, Value, 4);
}

// A watch ends (-1) as a poll ends on a read of FFFF: no card, no usable state file, a lock not
// had in time, or a file found damaged.
EXPORT int32_t VELODRV_API WatchLines(int32_t CardNum, uint64_t After, int32_t TimeoutMs, VelodrvChange* Changes,
                                      int32_t Max) {
  Lease L;
  if (!L.S) return -1;
  return Locked(L.S, -1, [&] { return L.S->Watch(CardNum, After, TimeoutMs, Changes, Max); });
}

// Unlike the others it says when it was not made: for a card that does not exist too.
EXPORT int32_t VELODRV_API RelMaskOutPortB(int32_t CardNum, int32_t Offset, uint8_t Mask, uint8_t Value) {
  velosim::Sim* S = State();
  if (!S) return 0;
  return Locked(S, 0, [&] { return S->WriteMasked(CardNum, Offset, Mask, Value) ? 1 : 0; });
}
}
