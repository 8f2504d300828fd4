#include "CustomForm.h"

#include <algorithm>

#include "Application.h"
#include "Button.h"
#include "LayoutReader.h"
#include "Menus.h"
#include "PeerKinds.h"
#include "Screen.h"
#include "WidgetSet.h"

namespace tk {

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  SetVisible(false);
  SetColor(clBtnFace);
  if (Screen) Screen->AddForm(this);
  // Comes before SetBounds because SetNonClient grows the window by the frame to keep its client
  // size; in the other order the outer size would end up above 320 x 240.
  UpdateNonClient();
  // A new window is 320 x 240 outside, frame included.
  SetBounds(0, 0, 320, 240);
}

TCustomForm::~TCustomForm() {
  MarkDestroying();
  // The menu can outlive the form, and SetMenu's callback captures this form, so it must not stay
  // attached.
  if (FMenu) FMenu->OnChange = nullptr;
  if (Screen) Screen->RemoveForm(this);
  if (Application) Application->FormDestroyed(this);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  UpdateNonClient();
  Changed(TPeerChange::Style);
}

// Until the back end has shown the window, its frame is the back end's estimate for the
// border style and menu, so that a client size set before the first show holds.
void TCustomForm::UpdateNonClient() {
  // Once the back end has reported the real frame, a new border style or menu no longer replaces
  // it with an estimate.
  if (FNonClientReported || !HasWidgetSet()) return;
  SetNonClient(WidgetSet().EstimateNonClient(FBorderStyle, FMenu != nullptr));
}

// A new frame size keeps the client size. A window's size limits are outer sizes, reckoned
// with the frame known when they were set; they follow the frame, so that they still hold the
// client area they were made for (a window manager's frame is seldom the estimated one, and a
// server without one has none).
void TCustomForm::SetNonClient(TSize Extra) {
  if (Extra == FNonClient) return;
  // Read before FNonClient changes, because ClientWidth and ClientHeight subtract it.
  const int W = ClientWidth(), H = ClientHeight();
  const int Dx = Extra.cx - FNonClient.cx, Dy = Extra.cy - FNonClient.cy;
  FNonClient = Extra;
  TSizeConstraints Limits = Constraints();
  auto Follow = [](int& Limit, int Delta) {
    // Limits of 0 or less stay untouched; a positive one is held at 1 or more, so that it goes on
    // following later frames. When the frame width drops from 16 to 0, a MinWidth of 200 becomes
    // 184.
    if (Limit > 0) Limit = std::max(1, Limit + Delta);
  };
  Follow(Limits.MinWidth, Dx);
  Follow(Limits.MaxWidth, Dx);
  Follow(Limits.MinHeight, Dy);
  Follow(Limits.MaxHeight, Dy);
  FAligning = true;
  SetConstraints(Limits);
  SetBounds(Left(), Top(), W + Extra.cx, H + Extra.cy);
  FAligning = false;
}

TPoint TCustomForm::ClientOrigin() const {
  if (HandleAllocated() && HasWidgetSet()) return WidgetSet().FormClientOrigin(*this);
  // Not shown yet: the frame is as thick at the sides and bottom as the estimate says, and
  // the caption and menu take the rest at the top.
  const int Side = FNonClient.cx / 2;
  // A 16 x 39 frame at (100, 100) gives Side 8 and an origin of (108, 131).
  return TPoint{Left() + Side, Top() + FNonClient.cy - Side};
}

void TCustomForm::SetMenu(TMainMenu* Value) {
  if (Value == FMenu) return;
  if (FMenu) {
    FMenu->OnChange = nullptr;
    RemoveFreeNotification(FMenu);
  }
  FMenu = Value;
  if (FMenu) {
    FreeNotification(FMenu);
    FMenu->OnChange = [this] { Changed(TPeerChange::Menu); };
  }
  UpdateNonClient();
  Changed(TPeerChange::Menu);
}

// Unites the bounds of the visible controls, then shifts those with alNone by the box's top left
// corner. Bounds (10, 20)-(110, 60) and (50, 80)-(200, 120) give a 190 x 100 client area. With no
// visible control the form stays as it is.
void TCustomForm::FitToControls() {
  bool Any = false;
  TRect Box;
  for (int I = 0; I < ControlCount(); ++I) {
    TControl* C = Controls(I);
    if (!C->Visible()) continue;
    TRect R = C->BoundsRect();
    if (!Any) Box = R;
    Box = TRect{std::min(Box.Left, R.Left), std::min(Box.Top, R.Top), std::max(Box.Right, R.Right),
                std::max(Box.Bottom, R.Bottom)};
    Any = true;
  }
  if (!Any) return;
  for (int I = 0; I < ControlCount(); ++I) {
    TControl* C = Controls(I);
    if (C->Visible() && C->Align() == alNone) C->SetBounds(C->Left() - Box.Left, C->Top() - Box.Top, C->Width(), C->Height());
  }
  SetClientWidth(Box.Width());
  SetClientHeight(Box.Height());
}

void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
}

// Goes by tab order: of several default buttons, the first that can take the focus is clicked.
bool TCustomForm::PeerKey(int Key) {
  if (Key != 13 && Key != 27) return false;
  std::vector<TWinControl*> All;
  GetTabOrderList(All);
  for (TWinControl* W : All) {
    auto* B = dynamic_cast<TButton*>(W);
    if (!B || !B->CanFocus()) continue;
    if ((Key == 13 && B->Default()) || (Key == 27 && B->Cancel())) {
      B->Click();
      return true;
    }
  }
  return false;
}

void TCustomForm::PeerActivated(bool Active) {
  Perform(WM_ACTIVATE, Active ? WA_ACTIVE : WA_INACTIVE, 0);
  // Losing activation ends here: the screen's active form stays, and OnDeactivate waits until
  // another form of the program becomes active.
  if (!Active || !Screen || Screen->ActiveForm() == this) return;
  TCustomForm* Previous = Screen->ActiveForm();
  Screen->SetActiveForm(this);
  if (Previous && Previous->OnDeactivate.Assigned()) Previous->OnDeactivate(Previous);
  if (OnActivate.Assigned()) OnActivate(this);
}

void TCustomForm::WndProc(TMessage& Message) { TWinControl::WndProc(Message); }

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

void TCustomForm::FocusLeaves(TWinControl* Leaving) {
  auto Inside = [Leaving](const TControl* C) {
    for (; C; C = C->Parent())
      if (C == Leaving) return true;
    return false;
  };
  if (!FActiveControl || !Inside(FActiveControl)) return;
  std::vector<TWinControl*> Order;
  GetTabOrderList(Order);
  const auto At = std::find(Order.begin(), Order.end(), FActiveControl);
  const size_t From = At == Order.end() ? 0 : static_cast<size_t>(At - Order.begin());
  for (size_t Step = 1; Step <= Order.size(); ++Step) {
    TWinControl* C = Order[(From + Step) % Order.size()];
    // Only what a user types into or presses: a group box or a panel is passed over.
    if (TakesInput(C->PeerKind()) && !Inside(C) && C->TabStop() && C->CanFocus()) {
      SetActiveControl(C);
      return;
    }
  }
  // Nothing else can take it: the window itself keeps the keyboard.
  FActiveControl = nullptr;
  if (HandleAllocated() && HasWidgetSet()) WidgetSet().SetFocus(this);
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
  // For the main form, any action but caNone ends the program, caMinimize included.
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  if (Action == caMinimize) SetWindowState(wsMinimized);
  else Hide();
}

void TCustomForm::PeerResized(int AClientWidth, int AClientHeight) {
  FAligning = true;  // the user's size is the window's new designed size
  SetBounds(Left(), Top(), AClientWidth + FNonClient.cx, AClientHeight + FNonClient.cy);
  FAligning = false;
}

void TCustomForm::PeerNonClient(TSize Extra) {
  FNonClientReported = true;
  SetNonClient(Extra);
}

void TCustomForm::PeerMoved(int ALeft, int ATop) {
  if (ALeft == Left() && ATop == Top()) return;
  SetBoundsQuietly(ALeft, ATop, Width(), Height());
}

TCustomForm* TCustomForm::OwnerForm() const {
  TCustomForm* Main = Application ? Application->MainForm() : nullptr;
  const bool Belongs = FormStyle() == fsStayOnTop || BorderStyle() == bsToolWindow || BorderStyle() == bsSizeToolWin;
  return Main && Main != this && Belongs && Main->HandleAllocated() ? Main : nullptr;
}

// For the other positions, poDesigned among them, this is false even before the first show.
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
      // An owner that is not a form gives way to the main form; failing another form, the screen
      // is used.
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
    // Set after HandleNeeded, so that UsesSystemPosition can still answer true while the window is
    // created.
    FPlaced = true;
  }
  TWinControl::Changed(What);
  // A control chosen before the show gets the focus now, after the base class has handled the
  // change.
  if (What == TPeerChange::Visible && Visible() && FActiveControl) SetActiveControl(FActiveControl);
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FActiveControl) FActiveControl = nullptr;
  if (Operation == opRemove && AComponent == FMenu) FMenu = nullptr;
}

// False means the component does not fit its field's type: the cast in BindField gives null, and
// the field and its slot stay as they were.
bool TCustomForm::AssignField(const std::string& AName, TComponent* Component) {
  auto It = FFields.find(AName);
  if (It == FFields.end()) return true;  // a component without a field of its own
  if (!It->second.Assign(Component)) return false;
  It->second.Assigned = true;
  return true;
}

// Sorted by name, as FFields is a std::map; empty when each bound field has its component.
std::vector<std::string> TCustomForm::UnassignedFields() const {
  std::vector<std::string> Names;
  for (const auto& [Name, Slot] : FFields)
    if (!Slot.Assigned) Names.push_back(Name);
  return Names;
}

void TCustomForm::ReadLayout(const TLayoutResource& Layout) { TLayoutReader(Layout).ReadRoot(this); }

// Climbs to the topmost parent and tests only that one, so a form placed inside another control is
// passed over. Null gives null.
TCustomForm* GetParentForm(const TControl* Control) {
  const TControl* C = Control;
  while (C && C->Parent()) C = C->Parent();
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(C));
}

}  // namespace tk
