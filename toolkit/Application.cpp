#include "Application.h"

#include <memory>
#include <vector>

#include "CustomForm.h"
#include "Exceptions.h"
#include "LayoutReader.h"
#include "MessageBoxes.h"
#include "WidgetSet.h"

namespace tk {

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr) {
  Application = this;
  Screen = &FScreen;
}

TApplication::~TApplication() {
  MarkDestroying();
  if (HasWidgetSet()) WidgetSet().SetIdleHandler(nullptr);
  DestroyComponents();
  if (Screen == &FScreen) Screen = nullptr;
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() { RegisterToolkitClasses(); }

void TApplication::SetOnIdle(TIdleEvent Value) {
  bool Had = FOnIdle.Assigned();
  FOnIdle = std::move(Value);
  if (Had == FOnIdle.Assigned() || !HasWidgetSet()) return;
  if (FOnIdle.Assigned()) WidgetSet().SetIdleHandler([this] { return DoIdle(); });
  else WidgetSet().SetIdleHandler(nullptr);
}

void TApplication::Run() {
  if (FMainForm && !FTerminated) {
    Guard([this] { FMainForm->Show(); });
    if (!FTerminated) WidgetSet().Run();
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  if (HasWidgetSet()) WidgetSet().Terminate();
}

void TApplication::ProcessMessages() {
  if (HasWidgetSet()) WidgetSet().ProcessMessages();
}

bool TApplication::DoIdle() {
  bool Done = true;
  // A copy, so that a handler may unbind itself while it runs.
  TIdleEvent Handler = FOnIdle;
  if (Handler.Assigned()) Guard([&] { Handler(this, Done); });
  return Done;
}

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown error";
  }
}

void TApplication::HandleException(TComponent*) { ShowException(CurrentExceptionMessage()); }

void TApplication::ShowException(const std::string& Message) {
  MessageBox(WithFullStop(Message), FTitle, MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  if (!HasWidgetSet()) return IDCANCEL;
  return WidgetSet().MessageBox(Text, Caption, Flags);
}

void TApplication::FormDestroyed(TCustomForm* Form) {
  if (Form == FMainForm) FMainForm = nullptr;
}

namespace {
bool Contains(const TControl* Outer, const TControl* Inner) {
  for (const TControl* C = Inner; C; C = C->Parent())
    if (C == Outer) return true;
  return false;
}
}  // namespace

// The control left gets CM_MOUSELEAVE, and so does each window around it that the pointer
// has left too; then each window around the control entered that the pointer was not in
// before gets CM_MOUSEENTER, outermost first, and the control itself last. A window is left
// also when the pointer moves onto one of its own children.
void TApplication::PointerAt(TControl* Control) {
  if (Control == FMouseControl) return;
  TControl* Old = FMouseControl;
  if (Old) RemoveFreeNotification(Old);
  FMouseControl = Control;
  if (Control) FreeNotification(Control);
  std::vector<TControl*> Left, Entered;
  for (TControl* C = Old; C; C = C->Parent())
    if (C == Old || !Contains(C, Control)) Left.push_back(C);
  for (TControl* C = Control; C; C = C->Parent())
    if (C == Control || (!Contains(C, Old) && C != Old)) Entered.insert(Entered.begin(), C);
  // The handlers may destroy controls or move the pointer's target again.
  auto Send = [this](const std::vector<TControl*>& List, uint32_t Msg, TControl* Target) {
    std::vector<std::shared_ptr<const bool>> Alive;
    for (TControl* C : List) Alive.push_back(C->AliveFlag());
    for (size_t I = 0; I < List.size(); ++I) {
      if (!*Alive[I] || (Target && FMouseControl != Target)) continue;
      Guard([C = List[I], Msg] { C->Perform(Msg, 0, 0); });
    }
  };
  Send(Left, CM_MOUSELEAVE, nullptr);
  Send(Entered, CM_MOUSEENTER, Control);
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FMouseControl) FMouseControl = nullptr;
}

}  // namespace tk
