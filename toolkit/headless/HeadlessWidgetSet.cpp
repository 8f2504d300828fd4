#include "HeadlessWidgetSet.h"

#include "../CustomForm.h"
#include "../WinControl.h"

namespace tk {

namespace {
// Each peer only has to be a distinct non-null handle.
struct THeadlessPeer {
  TWinControl* Control;
};
}  // namespace

THeadlessWidgetSet::THeadlessWidgetSet() { SetWidgetSet(this); }

THeadlessWidgetSet::~THeadlessWidgetSet() {
  if (HasWidgetSet() && &WidgetSet() == this) SetWidgetSet(nullptr);
}

void THeadlessWidgetSet::CreatePeer(TWinControl* Control) {
  Control->SetHandle(new THeadlessPeer{Control});
  ++FPeers;
}

void THeadlessWidgetSet::DestroyPeer(TWinControl* Control) {
  delete static_cast<THeadlessPeer*>(Control->Handle());
  Control->SetHandle(nullptr);
  if (FFocused == Control) FFocused = nullptr;
  --FPeers;
}

void THeadlessWidgetSet::UpdatePeer(TWinControl*, TPeerChange) {}

void THeadlessWidgetSet::SetFocus(TWinControl* Control) { FFocused = Control; }

uintptr_t THeadlessWidgetSet::SetTimer(unsigned Interval, std::function<void()> OnTick) {
  if (FRefuseTimers) return 0;
  uintptr_t Id = FNextTimer++;
  FTimers[Id] = TVirtualTimer{Interval, FNow + Interval, std::move(OnTick)};
  return Id;
}

void THeadlessWidgetSet::KillTimer(uintptr_t Id) { FTimers.erase(Id); }

void THeadlessWidgetSet::Advance(uint64_t Milliseconds) {
  const uint64_t Target = FNow + Milliseconds;
  for (;;) {
    auto Next = FTimers.end();
    for (auto It = FTimers.begin(); It != FTimers.end(); ++It)
      if (It->second.Due <= Target && (Next == FTimers.end() || It->second.Due < Next->second.Due)) Next = It;
    if (Next == FTimers.end()) break;
    FNow = Next->second.Due;
    Next->second.Due += Next->second.Interval;
    // The handler may kill this timer or start others; work on a copy of the callback.
    auto Tick = Next->second.OnTick;
    Tick();
  }
  FNow = Target;
}

bool THeadlessWidgetSet::Idle() { return FIdle ? FIdle() : true; }

void THeadlessWidgetSet::Run() {
  // Nothing arrives by itself here: one idle pass stands for the loop's start.
  if (!FTerminated) Idle();
}

int THeadlessWidgetSet::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  FBoxes.push_back(TShownBox{Text, Caption, Flags});
  if (!FAnswers.empty()) {
    int Answer = FAnswers.front();
    FAnswers.pop_front();
    return Answer;
  }
  switch (Flags & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}

}  // namespace tk
