#include "Application.h"

#include "CustomForm.h"
#include "LayoutReader.h"
#include "SysUtils.h"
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

void TApplication::PointerAt(TControl* Control) {
  if (Control == FMouseControl) return;
  TControl* Left = FMouseControl;
  if (Left) RemoveFreeNotification(Left);
  FMouseControl = Control;
  if (Control) FreeNotification(Control);
  // The handlers may destroy either control or move the pointer's target again.
  if (Left) Guard([Left] { Left->Perform(CM_MOUSELEAVE, 0, 0); });
  if (Control && Control == FMouseControl) Guard([Control] { Control->Perform(CM_MOUSEENTER, 0, 0); });
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FMouseControl) FMouseControl = nullptr;
}

}  // namespace tk
