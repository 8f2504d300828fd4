// Any answers from the driver library to Pindeck's listing and polling: any card count, any
// reported name lengths and bytes, failed queries, any register values. The window lists what
// it can, in valid UTF-8, and its boxes follow the low byte of what it reads; nothing crashes.
//
// The library's four operations are played here from the fuzzer's bytes. A driver that
// writes past the buffer it is given is beyond what any caller can survive and is not played.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/Velodrv.h"
#include "linecontrol/MainUnit.h"
#include "toolkit/Application.h"
#include "toolkit/Exceptions.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

namespace {

struct Script {
  const uint8_t* Data = nullptr;
  size_t Size = 0, Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  uint32_t Word() {
    uint32_t V = 0;
    for (int I = 0; I < 4; ++I) V |= static_cast<uint32_t>(Byte()) << (8 * I);
    return V;
  }
} Driver;

uint16_t LastRead = 0;

bool ValidUtf8(const std::string& S) {
  for (size_t I = 0; I < S.size();) {
    const auto C = static_cast<unsigned char>(S[I]);
    const size_t N = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 0;
    if (N == 0 || I + N > S.size()) return false;
    for (size_t K = 1; K < N; ++K)
      if ((static_cast<unsigned char>(S[I + K]) >> 6) != 2) return false;
    I += N;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t VELODRV_API GetNumCards(void) {
  // Any sign and size; past a few hundred every further card only repeats the same path, so
  // the count is held there to keep each input quick.
  int32_t Count = static_cast<int32_t>(Driver.Word());
  return Count > 300 ? 300 : Count;
}

int32_t VELODRV_API QueryCardInfo(int32_t, uint32_t* DeviceId, void*, uint32_t* NameLength, char* Name) {
  const uint8_t Result = Driver.Byte();
  *DeviceId = Driver.Word();
  const uint32_t Room = *NameLength;
  uint32_t Bytes = Driver.Byte();
  if (Bytes > Room) Bytes = Room;
  for (uint32_t I = 0; I < Bytes; ++I) Name[I] = static_cast<char>(Driver.Byte());
  *NameLength = Driver.Word();
  return (Result & 3) == 0 ? 0 : static_cast<int32_t>(Result);
}

uint16_t VELODRV_API RelInPortB(int32_t, int32_t) {
  LastRead = static_cast<uint16_t>(Driver.Byte() | (Driver.Byte() << 8));
  return LastRead;
}

int32_t VELODRV_API RelOutPortB(int32_t, int32_t, uint8_t) { return 1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static tk::THeadlessWidgetSet Backend;
  static tk::TApplication App;
  static bool Ready = (App.Initialize(), true);
  (void)Ready;
  Driver = Script{Data, Size, 0};
  TMainForm* Form = nullptr;
  Backend.ClearShownBoxes();
  try {
    // As the application builds it: the layout, then OnCreate, which lists the cards.
    Form = new TMainForm(&App);
    Form->DoCreate();
  } catch (const tk::Exception&) {
    std::abort();  // the listing never fails on what the library answers
  }
  // An error in OnCreate is shown in an error box rather than thrown: none may have been.
  if (!Backend.ShownBoxes().empty()) std::abort();
  const auto Items = Form->CardCombo->Items().Items();
  if (Items.size() != Form->CardData.size()) std::abort();
  for (const auto& Item : Items)
    if (!ValidUtf8(Item)) std::abort();
  try {
    Form->GoButton->PeerClicked();
    for (int Poll = 0; Poll < 4 && Form->ReadTime->Enabled(); ++Poll) {
      Backend.Advance(15);
      for (int N = 0; N < 8; ++N)
        if (Form->TTLCheck[N]->Checked() != (((LastRead >> N) & 1) != 0)) std::abort();
    }
  } catch (const tk::Exception&) {
    // A range error (Go with no card) is the window's own checked arithmetic speaking.
  }
  delete Form;
  return 0;
}
