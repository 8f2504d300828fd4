#include "BoardHighlight.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "BoardImage.h"
#include "PopupForm.h"
#include "RadioPanel.h"
#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/Canvas.h"
#include "toolkit/Memo.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Screen.h"
#include "toolkit/StatusBar.h"
#include "toolkit/TextCompare.h"
#include "toolkit/WidgetSet.h"

namespace setup {

using namespace tk;

namespace {

constexpr uintptr_t Relayed = 1;

struct TKind {
  TColor Ring;
  float Rest, Lit, Focus;
  const char* Caption;
  const char* Stem;
  std::vector<const char*> Before;
};

const TKind& KindOf(THighlightType T) {
  static const TKind Options{clBlue, 0.25f, 0.5f, 1.0f, "&Options", "Options", {"&Help"}};
  static const TKind Settings{clYellow, 0.5f, 0.75f, 1.0f, "&Settings", "Settings", {"&Calibration", "&Options", "&Help"}};
  static const TKind Calibration{clRed, 0.5f, 0.75f, 1.0f, "&Calibration", "Calibration", {"&Options", "&Help"}};
  switch (T) {
    case htOptions: return Options;
    case htCalibration: return Calibration;
    default: return Settings;
  }
}

bool IsAsciiLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsIdentChar(char C) { return IsAsciiLetter(C) || (C >= '0' && C <= '9') || C == '_'; }

// Stem plus the smallest number n >= 1 that names no component of the owner.
std::string FreeName(TComponent* Owner, const std::string& Stem) {
  for (int N = 1;; ++N) {
    std::string Name = Stem + std::to_string(N);
    if (!Owner || !Owner->FindComponent(Name)) return Name;
  }
}

// The blend rounded to the nearest whole value, halves to even as the default rounding mode
// does. Without a library call per channel: the Windows runtime's rounding costs a ring of the
// board a few milliseconds at start. A value from 0 to 255 added to 2^23 keeps no fraction, and
// clamping before rounding gives what clamping after it gives.
uint8_t Blend(float Base, float Ring, float Alpha) {
  constexpr float NoFraction = 8388608.0f;
  const float V = std::clamp(Base * (1.0f - Alpha) + Ring * Alpha, 0.0f, 255.0f);
  const float Rounded = (V + NoFraction) - NoFraction;
  return static_cast<uint8_t>(Rounded);
}

}  // namespace

TBoardHighlight::TBoardHighlight(TComponent* AOwner) : TGraphicControl(AOwner) {
  // Its looks are made from the photograph beneath it, read back at the first paint.
  FControlStyle.Include(csPaintsWhole);
  // Lit while the pointer is over it, wherever the pointer goes next.
  FControlStyle.Include(csPointerLeave);
  SetBounds(Left(), Top(), 65, 65);
  SetHighlightType(htSettings);
}

TBoardHighlight::~TBoardHighlight() {
  MarkDestroying();
  // The popup goes with the highlight; its events must not reach a highlight half gone.
  if (FPopup) {
    FPopup->Highlight = nullptr;
    FPopup->OnClose.Clear();
  }
}

const char* TBoardHighlight::KindCaption(THighlightType Kind) { return KindOf(Kind).Caption; }

void TBoardHighlight::SetHighlightType(THighlightType Value) {
  if (Value == FHighlightType) return;
  FHighlightType = Value;
  const TKind& K = KindOf(Value);
  FRingColor = K.Ring;
  FRestStrength = K.Rest;
  FLitStrength = K.Lit;
  FFocusStrength = K.Focus;
  Invalidate();
}

std::string TBoardHighlight::IdentFromTitle(const std::string& Title) {
  bool Valid = !Title.empty() && (IsAsciiLetter(Title[0]) || Title[0] == '_');
  for (size_t I = 1; Valid && I < Title.size(); ++I) Valid = IsIdentChar(Title[I]);
  if (Valid || Title.empty()) return Title;
  size_t Start = 0;
  while (Start < Title.size() && !IsAsciiLetter(Title[Start]) && Title[Start] != '_') ++Start;
  std::string Ident;
  if (Start < Title.size()) Ident += Title[Start];
  for (size_t I = Start + 1; I < Title.size(); ++I)
    if (IsIdentChar(Title[I])) Ident += Title[I];
  return Ident;
}

void TBoardHighlight::SetTitle(const std::string& Value) {
  if (Value == FTitle) return;
  FTitle = Value;
  FCaptionText = StripHotkeys(Value);
  FIdentText = IdentFromTitle(Value);
}

TBoardImage* TBoardHighlight::BoardParent() const {
  TWinControl* P = Parent();
  if (!P || !SameText(P->ClassName(), TBoardImage::StaticClassName())) return nullptr;
  return static_cast<TBoardImage*>(P);
}

bool TBoardHighlight::IsTwin(const TControl* Other) const {
  if (!Other || !SameText(Other->ClassName(), StaticClassName())) return false;
  auto* H = static_cast<const TBoardHighlight*>(Other);
  return H->FTitle == FTitle && H->FHighlightType == FHighlightType;
}

std::vector<TBoardHighlight*> TBoardHighlight::Twins() const {
  std::vector<TBoardHighlight*> List;
  TBoardImage* Board = BoardParent();
  if (!Board) {
    List.push_back(const_cast<TBoardHighlight*>(this));
    return List;
  }
  for (int I = 0; I < Board->ControlCount(); ++I)
    if (IsTwin(Board->Controls(I))) List.push_back(static_cast<TBoardHighlight*>(Board->Controls(I)));
  return List;
}

void TBoardHighlight::SetRadioPanel(TRadioPanel* Value) {
  if (Value == FRadioPanel) return;
  if (!Value) {
    FRadioPanel = nullptr;
    return;
  }
  if (TWinControl* P = Parent()) {
    for (int I = 0; I < P->ControlCount(); ++I) {
      TControl* C = P->Controls(I);
      if (C == this || !SameText(C->ClassName(), StaticClassName()) || IsTwin(C)) continue;
      auto* Other = static_cast<TBoardHighlight*>(C);
      if (Other->FRadioPanel != Value) continue;
      if (P->IsDesigning() && Application)
        Application->MessageBox(Value->Name() + " has already been assigned to " + Other->Name() + ".",
                                Application->Title(), MB_OK | MB_ICONERROR);
      return;
    }
  }
  FRadioPanel = Value;
  FreeNotification(Value);
  if (IsDesigning() && !IsLoading() && Application) {
    for (TBoardHighlight* Twin : Twins()) {
      if (Twin == this || Twin->FRadioPanel == Value) continue;
      int Answer = Application->MessageBox(
          Name() + "'s RadioPanel property changed. Synchronize linked component " + Twin->Name() + "?",
          Application->Title(), MB_YESNO | MB_ICONQUESTION);
      if (Answer == IDYES) {
        Twin->FRadioPanel = Value;
        Twin->FreeNotification(Value);
      }
    }
  }
}

void TBoardHighlight::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FRadioPanel) FRadioPanel = nullptr;
  if (AComponent == FMenu) FMenu = nullptr;
  if (AComponent == FPopup) FPopup = nullptr;
}

// ---- the looks ------------------------------------------------------------------------

void TBoardHighlight::PaintRing(TBitmap& Bitmap, float Strength, TColor Color, bool WhiteCore) {
  const int W = Bitmap.Width(), H = Bitmap.Height();
  // Narrower or lower than two pixels there is no ring to scale: the picture stays as it is.
  if (W < 2 || H < 2) return;
  const float A = static_cast<float>(W - 1), B = static_cast<float>(H - 1);
  const float Sx = 2.0f / A, Sy = 2.0f / B;
  const float RingR = static_cast<float>(Color & 0xFF);
  const float RingG = static_cast<float>((Color >> 8) & 0xFF);
  const float RingB = static_cast<float>((Color >> 16) & 0xFF);
  // Inside the inner circle the weight is one constant: each channel's blend is looked up, the
  // table made with the very same arithmetic, so the pixels are the same as computed one by one.
  const float InnerAlpha = 0.16f * Strength;
  uint8_t InnerB[256], InnerG[256], InnerR[256];
  for (int V = 0; V < 256; ++V) {
    InnerB[V] = Blend(static_cast<float>(V), RingB, InnerAlpha);
    InnerG[V] = Blend(static_cast<float>(V), RingG, InnerAlpha);
    InnerR[V] = Blend(static_cast<float>(V), RingR, InnerAlpha);
  }
  for (int R = 0; R < H; ++R) {
    TPixel* Row = Bitmap.ScanLine(R);
    const float Y = static_cast<float>(R) * Sy - 1.0f;
    for (int C = 0; C < W; ++C) {
      const float X = static_cast<float>(C) * Sx - 1.0f;
      const float Q = X * X + Y * Y;
      if (Q >= 1.0f) continue;
      TPixel Base = Row[C];
      if (Q < 0.5929f) {
        Row[C] = (Base & 0xFF000000u) | (static_cast<TPixel>(InnerR[(Base >> 16) & 0xFF]) << 16) |
                 (static_cast<TPixel>(InnerG[(Base >> 8) & 0xFF]) << 8) | InnerB[Base & 0xFF];
        continue;
      }
      float Weight = 1.0f - 8.0f * std::fabs(std::sqrt(Q) - 0.875f);
      if (WhiteCore) {
        Weight = 2.0f * Weight;
        if (Weight > 1.0f) {
          Base = (Base & 0xFF000000u) | 0x00FFFFFFu;
          Weight = 2.0f - Weight;
        }
      }
      const float Alpha = Weight * Strength;
      const uint8_t Blue = Blend(static_cast<float>(Base & 0xFF), RingB, Alpha);
      const uint8_t Green = Blend(static_cast<float>((Base >> 8) & 0xFF), RingG, Alpha);
      const uint8_t Red = Blend(static_cast<float>((Base >> 16) & 0xFF), RingR, Alpha);
      Row[C] = (Base & 0xFF000000u) | (static_cast<TPixel>(Red) << 16) | (static_cast<TPixel>(Green) << 8) | Blue;
    }
  }
}

void TBoardHighlight::RenderLooks() {
  const TRect Own{0, 0, Width(), Height()};
  struct TLook {
    TBitmap& Bitmap;
    float Strength;
    bool WhiteCore;
  };
  for (TLook L : {TLook{FRestLook, FRestStrength, false}, TLook{FFocusLook, FFocusStrength, true},
                  TLook{FLitLook, FLitStrength, false}}) {
    Canvas().ReadRect(L.Bitmap, Own);
    PaintRing(L.Bitmap, L.Strength, FRingColor, L.WhiteCore);
  }
}

void TBoardHighlight::PrepareFirstPaint() {
  RenderLooks();
  TBoardImage* Board = BoardParent();
  FMenu = Board ? Board->Menu() : nullptr;
  if (FMenu) {
    FreeNotification(FMenu);
    AddMenuItems();
  }
}

void TBoardHighlight::Paint() {
  if (IsDesigning()) {
    RenderLooks();
  } else if (!FPrepared) {
    PrepareFirstPaint();
    FPrepared = true;
  } else if (FRestLook.Scale() != Canvas().Scale()) {
    // The window moved to a screen of another density: the looks are made again from what
    // lies beneath, at the new screen's resolution.
    RenderLooks();
  }
  const TBitmap& Look = (FPopupActive && FLit) ? FFocusLook : (FPopupActive != FLit) ? FLitLook : FRestLook;
  Canvas().CopyRect(TRect{0, 0, Width(), Height()}, Look, TRect{0, 0, Width(), Height()});
}

// ---- the menu -------------------------------------------------------------------------

void TBoardHighlight::AddMenuItems() {
  if (!FMenu) return;
  const TKind& K = KindOf(FHighlightType);
  TMenuItem* Bar = FMenu->Items();
  TComponent* Window = FMenu->Owner();
  auto NewEntry = [&](TMenuItem* Into) {
    if (FTitle.empty()) return;
    auto* Entry = new TMenuItem(Window);
    Entry->SetCaption(FTitle);
    // A title without a letter or underscore gives no name stem of its own.
    Entry->SetName(FreeName(Window, FIdentText.empty() ? std::string("Highlight") : FIdentText));
    Entry->OnClick = TNotifyEvent(this, &TBoardHighlight::MenuItemClick);
    Into->Add(Entry);
  };
  for (int I = 0; I < Bar->Count(); ++I) {
    TMenuItem* Top = Bar->Items(I);
    if (Top->Caption() != K.Caption) continue;
    for (int J = 0; J < Top->Count(); ++J)
      if (Top->Items(J)->Caption() == FTitle) return;
    NewEntry(Top);
    return;
  }
  int InsertAt = Bar->Count();
  for (int I = 0; I < Bar->Count(); ++I) {
    const std::string& Caption = Bar->Items(I)->Caption();
    if (std::any_of(K.Before.begin(), K.Before.end(), [&](const char* B) { return Caption == B; })) {
      InsertAt = I;
      break;
    }
  }
  auto* Top = new TMenuItem(Window);
  Top->SetCaption(K.Caption);
  Top->SetName(FreeName(Window, K.Stem));
  Bar->Insert(InsertAt, Top);
  NewEntry(Top);
}

TMenuItem* TBoardHighlight::FindEntry(TMenuItem** TopOut, int* IndexOut) const {
  if (!FMenu) return nullptr;
  const char* Caption = KindOf(FHighlightType).Caption;
  TMenuItem* Bar = FMenu->Items();
  for (int I = 0; I < Bar->Count(); ++I) {
    TMenuItem* Top = Bar->Items(I);
    if (Top->Caption() != Caption) continue;
    for (int J = 0; J < Top->Count(); ++J) {
      if (Top->Items(J)->Caption() != FTitle) continue;
      if (TopOut) *TopOut = Top;
      if (IndexOut) *IndexOut = J;
      return Top->Items(J);
    }
  }
  return nullptr;
}

void TBoardHighlight::SetMenuChecked(bool Checked) {
  if (TMenuItem* Entry = FindEntry(nullptr, nullptr)) Entry->SetChecked(Checked);
}

void TBoardHighlight::MenuItemClick(TComponent* Sender) {
  if (Sender && SameText(Sender->ClassName(), TMenuItem::StaticClassName()) &&
      static_cast<TMenuItem*>(Sender)->Checked()) {
    if (FPopup) {
      FPopup->Close();
    } else {
      for (TBoardHighlight* Twin : Twins())
        if (Twin != this && Twin->FPopup) Twin->MenuItemClick(Sender);
    }
    return;
  }
  Perform(CM_MOUSEENTER, 0, 0);
  Pin();
  Perform(CM_MOUSELEAVE, 0, 0);
}

// ---- pointing, pinning and the popup --------------------------------------------------

void TBoardHighlight::WndProc(TMessage& Message) {
  if (Message.Msg == CM_MOUSEENTER) {
    MouseEntered(Message.WParam);
    return;
  }
  if (Message.Msg == CM_MOUSELEAVE) {
    MouseLeft(Message.WParam);
    return;
  }
  TGraphicControl::WndProc(Message);
}

void TBoardHighlight::MouseEntered(uintptr_t Relay) {
  if (FLit) return;
  FLit = true;
  Invalidate();
  if (FCreatePopup) ShowPopup();
  if (Relay == Relayed) return;
  for (TBoardHighlight* Twin : Twins())
    if (Twin != this) Twin->Perform(CM_MOUSEENTER, Relayed, 0);
}

void TBoardHighlight::MouseLeft(uintptr_t Relay) {
  if (!FLit) return;
  if (FPopup && !FPinned) {
    if (WidgetSet().PointerOver(*FPopup)) {
      FPopup->CloseOnLeave = true;
      Pin();
    } else {
      FPopup->Close();
    }
  }
  if (Relay == Relayed) return;
  for (TBoardHighlight* Twin : Twins())
    if (Twin != this) Twin->Perform(CM_MOUSELEAVE, Relayed, 0);
}

void TBoardHighlight::Click() {
  TGraphicControl::Click();
  // A ring that is not lit (its popup was closed from the keyboard while the pointer rested
  // on it) is entered first, so that the click shows the popup it pins.
  if (!FLit) MouseEntered(0);
  Pin();
}

void TBoardHighlight::Pin() {
  if (FPopup) {
    FPinned = true;
    SetMenuChecked(true);
  }
  for (TBoardHighlight* Twin : Twins()) Twin->PinAndFocus();
}

void TBoardHighlight::PinAndFocus() {
  if (!FPopup) return;
  FPinned = true;
  SetMenuChecked(true);
  if (FPopup->Visible()) FPopup->SetFocus();
}

void TBoardHighlight::Unlight() {
  FLit = false;
  Invalidate();
}

void TBoardHighlight::SetPopupActive(bool Active, bool Relay) {
  FPopupActive = Active;
  BringToFront();
  Invalidate();
  TBoardImage* Board = BoardParent();
  if (!Relay || !Board) return;
  // A twin handled moves to the end of the list: the walk stays put and its end comes one
  // place closer.
  int End = Board->ControlCount();
  for (int I = 0; I < End;) {
    TControl* C = Board->Controls(I);
    if (C != this && IsTwin(C)) {
      static_cast<TBoardHighlight*>(C)->SetPopupActive(Active, false);
      --End;
    } else {
      ++I;
    }
  }
}

void TBoardHighlight::PopupClosed(TComponent*, TCloseAction&) {
  SetMenuChecked(false);
  if (FPopup) FPopup->CloseOnLeave = false;
  Unlight();
  for (TBoardHighlight* Twin : Twins()) Twin->Unlight();
}

void TBoardHighlight::Step(int Direction) {
  TMenuItem* Top = nullptr;
  int J = 0;
  if (!FindEntry(&Top, &J)) return;
  const int N = Top->Count();
  TMenuItem* Target = Top->Items((J + Direction + N) % N);
  // The next popup is shown, and takes the activation, before this one goes: the active window
  // hidden first hands the activation to the main window, and a window manager's answer to that
  // can arrive after the next popup was activated, and take it back. A menu of one entry opens
  // this popup again, after it closed.
  const bool Other = Target != Top->Items(J);
  if (FPopup && !Other) FPopup->Close();
  if (Target->OnClick.Assigned()) Target->OnClick(this);
  if (FPopup && Other) FPopup->Close();
}

void TBoardHighlight::PreviousClick(TComponent*) { Step(-1); }
void TBoardHighlight::NextClick(TComponent*) { Step(+1); }

void TBoardHighlight::DoneClick(TComponent*) {
  if (FPopup) FPopup->Close();
}

// The popup is built once, the first time it is needed, in the steps below; afterwards it is
// only shown again.
void TBoardHighlight::ShowPopup() {
  if (FPopup) {
    if (!FPopup->Visible()) FPinned = false;
    FPopup->Show();
    return;
  }
  if (PopupShownByAnother()) return;
  MakePopup();
  const TPoint PanelPlace = MovePanelIntoPopup();
  SizePopup();
  PlacePopup(PanelPlace);
  TButton* Done = AddPopupControls();
  KeepPopupOnScreen();
  FPopup->Show();
  FPopup->SetActiveControl(FRadioPanel ? static_cast<TWinControl*>(FRadioPanel) : Done);
  FPopup->SetFocus();
}

// A window of the same caption and kind already open (a twin's) is the popup.
bool TBoardHighlight::PopupShownByAnother() const {
  if (!Screen) return false;
  for (int I = 0; I < Screen->FormCount(); ++I) {
    TCustomForm* F = Screen->Forms(I);
    if (F->Caption() == FCaptionText && F->Tag() == static_cast<intptr_t>(FHighlightType)) return true;
  }
  return false;
}

void TBoardHighlight::MakePopup() {
  auto* Popup = new TPopupForm(this);
  FPopup = Popup;
  FreeNotification(Popup);
  Popup->Highlight = this;
  Popup->SetBorderStyle(bsSizeToolWin);
  Popup->SetFormStyle(fsStayOnTop);
  FPinned = false;
}

// The explanatory panel moves into the popup's top left, which takes its size and room for the
// text box and the buttons below it; the panel's place on the board is returned.
TPoint TBoardHighlight::MovePanelIntoPopup() {
  TRadioPanel* Panel = FRadioPanel;
  if (!Panel) {
    FPopup->SetWidth(194);
    FPopup->SetHeight(141);
    return TPoint{0, 0};
  }
  const TPoint Place{Panel->Left(), Panel->Top()};
  FPopup->OnActivate = Panel->OnActivate;
  FPopup->OnDeactivate = Panel->OnDeactivate;
  Panel->SetBounds(0, 0, Panel->Width(), Panel->Height());
  Panel->SetVisible(true);
  FPopup->SetClientWidth(Panel->Width());
  FPopup->SetClientHeight(Panel->Height() + MemoHeight() + 51);
  Panel->SetParent(FPopup);
  Panel->MarkReparented();
  return Place;
}

int TBoardHighlight::MemoHeight() const { return FRadioPanel ? FRadioPanel->MemoHeight() : 58; }

// At least its smallest size, which is also the least the user can make it.
void TBoardHighlight::SizePopup() {
  FPopup->SetCaption(FCaptionText);
  FPopup->SetWidth(std::max(194, FPopup->Width()));
  FPopup->SetHeight(std::max(122, FPopup->Height()));
  FPopup->SetConstraints(TSizeConstraints{FPopup->Width(), FPopup->Height(), 0, 0});
  FPopup->SetTag(static_cast<intptr_t>(FHighlightType));
  FPopup->SetPosition(poDesigned);
}

// Where the panel was designed on the board, the popup's client goes; without a panel, above
// the board.
void TBoardHighlight::PlacePopup(TPoint PanelPlace) {
  if (TWinControl* P = Parent()) {
    int Dx = 0, Dy = 0;
    if (TBoardImage* Board = BoardParent()) {
      Dx = Board->DesignLeft() - PanelPlace.X;
      Dy = Board->DesignTop() - PanelPlace.Y;
    }
    if (!FRadioPanel) {
      Dx = 0;
      Dy = -(P->Height() + 38);
    }
    FPopup->SetLeft(P->Left() - Dx);
    FPopup->SetTop(P->Top() - Dy);
  }
  FPopup->OnClose = TCloseEvent(this, &TBoardHighlight::PopupClosed);
}

// The status bar, "Previous", "Next" and "Done", and the text box with the panel's lines, from
// the bottom up; "Done" is returned.
TButton* TBoardHighlight::AddPopupControls() {
  TPopupForm* Popup = FPopup;
  const int CW = Popup->ClientWidth(), CH = Popup->ClientHeight(), M = MemoHeight();
  auto* Status = new TStatusBar(Popup);
  Popup->PopupStatus = Status;
  Status->SetName("PopupStatus");
  Status->SetAlign(alNone);
  Status->SetBounds(0, CH - 19, CW, 19);
  Status->SetParent(Popup);
  Status->SetAnchors(TAnchors{akLeft, akRight, akBottom});
  Status->AddPanel().Bevel = bvNone;

  auto MakeButton = [&](const char* Caption, const char* Name, void (TBoardHighlight::*Handler)(TComponent*), int Left,
                        TAnchors Anchors) {
    auto* B = new TButton(Popup);
    B->SetCaption(Caption);
    B->SetName(Name);
    B->OnClick = TNotifyEvent(this, Handler);
    B->SetBounds(Left, CH - 44, 58, 25);
    B->SetParent(Popup);
    B->SetAnchors(Anchors);
    return B;
  };
  MakeButton("Previous", "PreviousButton", &TBoardHighlight::PreviousClick, 6, TAnchors{akLeft, akBottom});
  MakeButton("Next", "NextButton", &TBoardHighlight::NextClick, (CW - 58) / 2, TAnchors{akBottom});
  TButton* Done = MakeButton("Done", "DoneButton", &TBoardHighlight::DoneClick, CW - 64, TAnchors{akRight, akBottom});

  auto* Memo = new TMemo(Popup);
  Memo->SetName("StatusMemo");
  Memo->SetBounds(6, Done->Top() - 6 - M, CW - 12, M);
  Memo->SetReadOnly(true);
  Memo->SetScrollBars(ssVertical);
  Memo->Clear();
  Memo->SetParent(Popup);
  Memo->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  if (FRadioPanel) Memo->Lines().Assign(FRadioPanel->Lines().Items());
  return Done;
}

void TBoardHighlight::KeepPopupOnScreen() {
  const TSize ScreenSize = WidgetSet().ScreenSize();
  if (FPopup->Left() < 0) FPopup->SetLeft(0);
  else if (FPopup->Left() + FPopup->Width() > ScreenSize.cx) FPopup->SetLeft(ScreenSize.cx - FPopup->Width());
  if (FPopup->Top() < 0) FPopup->SetTop(0);
  else if (FPopup->Top() + FPopup->Height() > ScreenSize.cy) FPopup->SetTop(ScreenSize.cy - FPopup->Height());
}

}  // namespace setup
