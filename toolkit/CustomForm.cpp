#include "CustomForm.h"

#include "Application.h"
#include "LayoutReader.h"
#include "Screen.h"
#include "WidgetSet.h"

namespace tk {

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  SetVisible(false);
  SetColor(clBtnFace);
  SetBounds(0, 0, 320, 240);
  if (Screen) Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
  MarkDestroying();
  if (Screen) Screen->RemoveForm(this);
  if (Application) Application->FormDestroyed(this);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  Changed(TPeerChange::Style);
}

void TCustomForm::SetFormStyle(TFormStyle Value) {
  if (Value == FFormStyle) return;
  FFormStyle = Value;
  Changed(TPeerChange::Style);
}

void TCustomForm::SetWindowState(TWindowState Value) {
  if (Value == FWindowState) return;
  FWindowState = Value;
  Changed(TPeerChange::Style);
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  FActiveControl = Control;
  if (Control && Control->HandleAllocated() && Showing() && Control->CanFocus() && HasWidgetSet())
    WidgetSet().SetFocus(Control);
}

void TCustomForm::DoCreate() {
  if (!OnCreate.Assigned()) return;
  try {
    OnCreate(this);
  } catch (...) {
    if (Application) Application->HandleException(this);
    else throw;
  }
}

void TCustomForm::Close() {
  TCloseAction Action = caHide;
  if (OnClose.Assigned()) OnClose(this, Action);
  if (Action == caNone) return;
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  if (Action == caMinimize) SetWindowState(wsMinimized);
  else Hide();
}

void TCustomForm::PeerResized(int AClientWidth, int AClientHeight) {
  FAligning = true;  // the user's size is the window's new designed size
  SetBounds(Left(), Top(), AClientWidth, AClientHeight);
  FAligning = false;
}

void TCustomForm::PeerMoved(int ALeft, int ATop) {
  if (ALeft == Left() && ATop == Top()) return;
  SetBoundsQuietly(ALeft, ATop, Width(), Height());
}

bool TCustomForm::UsesSystemPosition() const {
  return !FPlaced && (FPosition == poDefault || FPosition == poDefaultPosOnly);
}

void TCustomForm::PlaceOnFirstShow() {
  if (FPlaced) return;
  TSize ScreenSize = HasWidgetSet() ? WidgetSet().ScreenSize() : TSize{};
  auto CenterOver = [this](TRect Area) {
    SetBoundsQuietly(Area.Left + (Area.Width() - Width()) / 2, Area.Top + (Area.Height() - Height()) / 2, Width(),
                     Height());
  };
  switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
      CenterOver(TRect{0, 0, ScreenSize.cx, ScreenSize.cy});
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TCustomForm* Over = nullptr;
      if (FPosition == poOwnerFormCenter) Over = dynamic_cast<TCustomForm*>(Owner());
      if (!Over && Application) Over = Application->MainForm();
      if (Over && Over != this) CenterOver(Over->BoundsRect());
      else CenterOver(TRect{0, 0, ScreenSize.cx, ScreenSize.cy});
      break;
    }
    default:
      break;
  }
}

void TCustomForm::Changed(TPeerChange What) {
  if (What == TPeerChange::Visible && Visible()) {
    bool First = !HandleAllocated();
    PlaceOnFirstShow();
    HandleNeeded();
    if (First && HasWidgetSet()) WidgetSet().UpdatePeer(this, TPeerChange::TabOrder);
    FPlaced = true;
  }
  TWinControl::Changed(What);
  if (What == TPeerChange::Visible && Visible() && FActiveControl) SetActiveControl(FActiveControl);
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FActiveControl) FActiveControl = nullptr;
}

bool TCustomForm::AssignField(const std::string& AName, TComponent* Component) {
  auto It = FFields.find(AName);
  if (It == FFields.end()) return true;  // a component without a field of its own
  if (!It->second.Assign(Component)) return false;
  It->second.Assigned = true;
  return true;
}

std::vector<std::string> TCustomForm::UnassignedFields() const {
  std::vector<std::string> Names;
  for (const auto& [Name, Slot] : FFields)
    if (!Slot.Assigned) Names.push_back(Name);
  return Names;
}

void TCustomForm::ReadLayout(const TLayoutResource& Layout) { TLayoutReader(Layout).ReadRoot(this); }

TCustomForm* GetParentForm(const TControl* Control) {
  const TControl* C = Control;
  while (C && C->Parent()) C = C->Parent();
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(C));
}

}  // namespace tk
