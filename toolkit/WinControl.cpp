#include "WinControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "CustomForm.h"
#include "GraphicControl.h"
#include "WidgetSet.h"

namespace tk {

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Marked first, so that RemoveControl neither realigns nor repaints a dying window as its
  // children leave. The loop below ends only because each deleted child takes itself out of
  // FControls.
  MarkDestroying();
  // Children go before the peer they sit in, as destroying a native window takes its children.
  while (!FControls.empty()) delete FControls.back();
  DestroyComponents();
  DestroyPeer();
}

// The handle is cleared even when no back end is left, so a second call does nothing.
void TWinControl::DestroyPeer() {
  if (FHandle && HasWidgetSet()) WidgetSet().DestroyPeer(this);
  FHandle = nullptr;
}

void TWinControl::InsertControl(TControl* AControl) {
  FControls.push_back(AControl);
  AControl->FParent = this;
  if (AControl->IsWindowed()) {
    auto* W = static_cast<TWinControl*>(AControl);
    FTabList.push_back(W);
    // A child that never asked for a place wishes for the one it has just got: the third windowed
    // child gets 2. Loaded sorts by these wishes.
    if (W->FWantedTabOrder < 0) W->FWantedTabOrder = static_cast<int>(FTabList.size()) - 1;
    // A peer the child already has moves over to this window. Otherwise one is made now only for a
    // visible child; without a peer here, the child waits for this window's HandleNeeded.
    if (HandleAllocated()) {
      if (W->HandleAllocated() && HasWidgetSet()) WidgetSet().UpdatePeer(W, TPeerChange::Parent);
      else if (W->Visible()) W->HandleNeeded();
    }
  }
  AControl->UpdateAnchorRules();
  if (AControl->Align() != alNone) AlignControls();
  AControl->Changed(TPeerChange::Visible);
}

void TWinControl::RemoveControl(TControl* AControl) {
  // Dropped first, or PeerMouse would go on sending messages to a control that has left.
  if (FMouseCapture == AControl) FMouseCapture = nullptr;
  FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
  FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), AControl), FTabList.end());
  AControl->FParent = nullptr;
  if (!IsDestroying()) {
    if (AControl->Align() != alNone) AlignControls();
    // Where the control was is drawn again; the window itself neither shows again nor comes
    // to the front.
    Invalidate();
  }
}

// A child that is already last, or is not in the list, changes nothing. The tab order stays as it
// was.
void TWinControl::BringChildToFront(TControl* AControl) {
  auto It = std::find(FControls.begin(), FControls.end(), AControl);
  if (It == FControls.end() || It + 1 == FControls.end()) return;
  FControls.erase(It);
  FControls.push_back(AControl);
  AControl->Changed(TPeerChange::Visible);
}

int TWinControl::TabOrder() const {
  if (!FParent) return -1;
  const auto& List = FParent->FTabList;
  auto It = std::find(List.begin(), List.end(), this);
  return It == List.end() ? -1 : static_cast<int>(It - List.begin());
}

void TWinControl::SetTabOrder(int Value) {
  FWantedTabOrder = Value;
  // While a layout is read, siblings with lower numbers may not exist yet: the parent sorts
  // its tab list once everything is read.
  if (!FParent || IsLoading()) return;
  auto& List = FParent->FTabList;
  List.erase(std::remove(List.begin(), List.end(), this), List.end());
  // Clamped after the control has been taken out: with two siblings left, a Value of 9 becomes 2,
  // the end of the list, and a negative one becomes 0.
  int Index = std::clamp(Value, 0, static_cast<int>(List.size()));
  List.insert(List.begin() + Index, this);
  // A window already on the screen takes its new order at once (Tab follows it).
  TCustomForm* Form = GetParentForm(this);
  if (Form && Form->HandleAllocated() && HasWidgetSet()) WidgetSet().UpdatePeer(Form, TPeerChange::TabOrder);
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Stable, so children wishing for the same number keep the order in which they were inserted.
  std::stable_sort(FTabList.begin(), FTabList.end(),
                   [](const TWinControl* A, const TWinControl* B) { return A->FWantedTabOrder < B->FWantedTabOrder; });
  AlignControls();
}

// Depth first: each control is followed by everything inside it before its next sibling comes.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
  for (TWinControl* W : FTabList) {
    List.push_back(W);
    W->GetTabOrderList(List);
  }
}

void TWinControl::HandleNeeded() {
  if (FHandle || !HasWidgetSet()) return;
  if (FParent) {
    FParent->HandleNeeded();
    if (FHandle) return;  // the parent created this peer with its own children
  }
  // CreatePeer has to call SetHandle before it returns: each child below calls HandleNeeded on its
  // parent again, and only the handle being set ends that call at once.
  WidgetSet().CreatePeer(this);
  for (TControl* C : FControls) {
    if (!C->IsWindowed()) continue;
    auto* W = static_cast<TWinControl*>(C);
    // A child that came from another window brings its peer along; a hidden one gets its peer
    // when it is first shown, so that a window starts without the peers of what it hides.
    if (W->HandleAllocated()) WidgetSet().UpdatePeer(W, TPeerChange::Parent);
    else if (W->Visible()) W->HandleNeeded();
  }
}

// One hidden or disabled ancestor is enough to refuse the focus.
bool TWinControl::CanFocus() const {
  for (const TControl* C = this; C; C = C->Parent())
    if (!C->Visible() || !C->Enabled()) return false;
  return true;
}

bool TWinControl::Focused() const {
  const TCustomForm* Form = GetParentForm(this);
  return Form && Form->ActiveControl() == this;
}

// A control inside a form gets the focus by becoming the form's active control. The form itself,
// or a control without one, goes straight to the back end, provided it has a peer.
void TWinControl::SetFocus() {
  TCustomForm* Form = GetParentForm(this);
  if (Form && Form != this) Form->SetActiveControl(this);
  else if (HandleAllocated() && HasWidgetSet()) WidgetSet().SetFocus(this);
}

void TWinControl::AlignControls() {
  // Placing a child can lead back here; the running pass already does the work, so the inner call
  // returns.
  if (FAligningControls) return;
  FAligningControls = true;
  // What is still free, shrinking as children take their share. In a 200 x 100 client area, a top
  // child 20 high and a left child 50 wide leave (50, 20) to (200, 100) for alClient.
  TRect Space{0, 0, ClientWidth(), ClientHeight()};
  auto Place = [](TControl* C, int L, int T, int W, int H) {
    C->FAligning = true;
    C->SetBounds(L, T, W, H);
    C->FAligning = false;
  };
  // The order of kinds decides the corners: top and bottom children span the full width before
  // left and right ones share the height between them. Within a kind, child order counts, and
  // alCustom children are not placed.
  for (TAlign Kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* C : FControls) {
      if (C->Align() != Kind || !C->Visible()) continue;
      switch (Kind) {
        case alTop:
          Place(C, Space.Left, Space.Top, Space.Width(), C->Height());
          // The height is read again after placing, so the space shrinks by the size the child
          // really took.
          Space.Top += C->Height();
          break;
        case alBottom:
          Place(C, Space.Left, Space.Bottom - C->Height(), Space.Width(), C->Height());
          Space.Bottom -= C->Height();
          break;
        case alLeft:
          Place(C, Space.Left, Space.Top, C->Width(), Space.Height());
          Space.Left += C->Width();
          break;
        case alRight:
          Place(C, Space.Right - C->Width(), Space.Top, C->Width(), Space.Height());
          Space.Right -= C->Width();
          break;
        default:
          // Space is not reduced here, so several alClient children lie on top of each other in
          // the same rectangle.
          Place(C, Space.Left, Space.Top, Space.Width(), Space.Height());
          break;
      }
    }
  }
  FAligningControls = false;
}

// Aligned children are placed first, then unaligned ones follow their anchors. Nothing moves while
// a layout is read; Loaded aligns at the end.
void TWinControl::ResizeChildren(int, int) {
  if (IsLoading()) return;
  AlignControls();
  for (TControl* C : FControls)
    if (C->Align() == alNone) C->AnchorToParent(ClientWidth(), ClientHeight());
}

void TWinControl::PaintWindow(TBitmap& Buffer, TPoint At) {
  const double S = Buffer.Scale();
  // The window's units that the buffer shows, rounded out to whole units.
  const TRect Area{At.X, At.Y, At.X + static_cast<int>(std::ceil(Buffer.Width() / S)),
                   At.Y + static_cast<int>(std::ceil(Buffer.Height() / S))};
  // Negative, as the window's origin lies left of and above the buffer's: with At.X = 256 at scale
  // 1 it is -256, which puts unit 256 in pixel column 0.
  const TPoint SurfaceAt{-ToDevice(At.X, S), -ToDevice(At.Y, S)};
  FCanvas.SetTarget(&Buffer);
  FCanvas.SetSurfaceAt(SurfaceAt);
  if (!FControlStyle.Contains(csOpaque)) {
    FCanvas.Brush = TBrush{Color(), bsSolid};
    FCanvas.FillRect(Area);
  }
  FCanvas.Font = Font();
  Paint();
  for (TControl* C : FControls) {
    // Windowed children are left to their own peers, and children outside the piece cost nothing.
    if (C->IsWindowed() || !C->Visible() || !C->BoundsRect().Intersects(Area)) continue;
    auto* G = dynamic_cast<TGraphicControl*>(C);
    if (!G) continue;
    // A new canvas for each child, so that a brush or font it sets does not reach the next one.
    TCanvas ChildCanvas(&Buffer);
    ChildCanvas.SetSurfaceAt(SurfaceAt);
    // Worked out before the origin moves, because BoundsRect is in this window's coordinates, not
    // the child's.
    ChildCanvas.SetClip(ChildCanvas.DeviceRect(C->BoundsRect()));
    ChildCanvas.SetOrigin(TPoint{C->Left(), C->Top()});
    ChildCanvas.Font = C->Font();
    G->PaintOn(ChildCanvas);
  }
  // The buffer belongs to the caller, so the canvas must not keep pointing at it.
  FCanvas.SetTarget(nullptr);
}

void TWinControl::PaintInPieces(const TRect& Dirty,
                                const std::function<void(const TRect& Area, TBitmap& Pixels)>& Show,
                                double Scale) {
  static std::unique_ptr<TBitmap> Shared;
  constexpr TSize Piece{256, 128};
  // Let go of a grown buffer however the painting ends (an error in a paint handler included).
  struct TRelease {
    bool Grown = false;
    ~TRelease() {
      if (Grown) Shared.reset();
    }
  } Release;
  // Which window paints, for a move it asks for meanwhile (PeerKinds.cpp); a paint inside another
  // one (a window painted at once from a handler) gives the outer one back as it ends.
  struct TPainting {
    TWinControl* Previous;
    explicit TPainting(TWinControl* Now) : Previous(std::exchange(FPaintingNow, Now)) {}
    ~TPainting() { FPaintingNow = Previous; }
  } Painting(this);
  if (!Shared) Shared = std::make_unique<TBitmap>();
  Shared->SetScale(Scale);
  const double S = Shared->Scale();
  for (const TRect& A : PaintAreas(Dirty, Piece)) {
    Release.Grown |= A.Width() > Piece.cx || A.Height() > Piece.cy;
    // At a fractional scale the window's last pixel may be only partly covered by its last unit:
    // a piece on the window's edge takes it too, so that no pixel of the window is left unpainted.
    const int Right = A.Right >= ClientWidth() ? static_cast<int>(std::ceil(A.Right * S)) : ToDevice(A.Right, S);
    const int Bottom = A.Bottom >= ClientHeight() ? static_cast<int>(std::ceil(A.Bottom * S)) : ToDevice(A.Bottom, S);
    Shared->SetSize(Right - ToDevice(A.Left, S), Bottom - ToDevice(A.Top, S));
    PaintWindow(*Shared, TPoint{A.Left, A.Top});
    Show(A, *Shared);
  }
}

std::vector<TRect> TWinControl::PaintAreas(const TRect& Dirty, TSize Piece) const {
  // Clipped to the client area first, so a dirty rectangle wholly outside gives no pieces.
  const TRect Client = Intersection(Dirty, TRect{0, 0, ClientWidth(), ClientHeight()});
  std::vector<TRect> Areas;
  if (Client.Empty() || Piece.cx <= 0 || Piece.cy <= 0) return Areas;
  std::vector<const TControl*> PaintedWhole;
  auto Whole = [&](const TControl* C) {
    return std::find(PaintedWhole.begin(), PaintedWhole.end(), C) != PaintedWhole.end();
  };
  for (int Y = Client.Top; Y < Client.Bottom; Y += Piece.cy) {
    for (int X = Client.Left; X < Client.Right; X += Piece.cx) {
      // Pieces at the far edges are cut short: a dirty area of 300 x 100 with 256 x 128 pieces
      // gives one 256 wide and one 44 wide.
      TRect A{X, Y, std::min(X + Piece.cx, Client.Right), std::min(Y + Piece.cy, Client.Bottom)};
      // An earlier piece that grew around a child may already cover this one.
      if (std::any_of(Areas.begin(), Areas.end(), [&](const TRect& Done) { return Done.Contains(A); })) continue;
      // Repeated until nothing changes, since growing can reach another child. A piece ending at
      // 256 takes in a child from 200 to 300, and only then touches one from 290 to 400. It ends
      // because each growth encloses one more child.
      for (bool Grew = true; Grew;) {
        Grew = false;
        for (const TControl* C : FControls) {
          if (C->IsWindowed() || !C->Visible() || !C->ControlStyle().Contains(csPaintsWhole) || Whole(C)) continue;
          // Only the part inside the client area counts, so a child that sticks out cannot grow
          // the piece beyond the window.
          const TRect B = Intersection(C->BoundsRect(), TRect{0, 0, ClientWidth(), ClientHeight()});
          if (B.Empty() || !B.Intersects(A) || A.Contains(B)) continue;
          A = Union(A, B);
          Grew = true;
        }
      }
      // Noted after the growth is finished, and also for children that fitted without any. Later
      // pieces may then cut through these children.
      for (const TControl* C : FControls)
        if (!C->IsWindowed() && C->Visible() && C->ControlStyle().Contains(csPaintsWhole) && !Whole(C)) {
          const TRect B = Intersection(C->BoundsRect(), TRect{0, 0, ClientWidth(), ClientHeight()});
          if (!B.Empty() && A.Contains(B)) PaintedWhole.push_back(C);
        }
      Areas.push_back(A);
    }
  }
  return Areas;
}

// Only windows the core paints are invalidated, and only once they have a peer.
void TWinControl::Invalidate() {
  if (FHandle && HasWidgetSet() && PaintedByCore()) WidgetSet().Invalidate(this);
}

void TWinControl::InvalidateRect(const TRect&) { Invalidate(); }

void TWinControl::Update() {
  if (FHandle && HasWidgetSet() && PaintedByCore()) WidgetSet().UpdateNow(this);
}

TControl* TWinControl::ControlAtPos(TPoint P) const {
  for (auto It = FControls.rbegin(); It != FControls.rend(); ++It) {
    TControl* C = *It;
    if (!C->IsWindowed() && C->Visible() && C->BoundsRect().Contains(P)) return C;
  }
  return nullptr;
}

// Each step down makes the point relative to the child: (30, 40) over a child at (10, 15) becomes
// (20, 25). The topmost visible child at the point decides; those beneath it are not tried.
TControl* TWinControl::ControlAtPosDeep(TPoint P) {
  for (auto It = FControls.rbegin(); It != FControls.rend(); ++It) {
    TControl* C = *It;
    if (!C->Visible() || !C->BoundsRect().Contains(P)) continue;
    if (!C->IsWindowed()) return C;
    return static_cast<TWinControl*>(C)->ControlAtPosDeep(TPoint{P.X - C->Left(), P.Y - C->Top()});
  }
  return this;
}

void TWinControl::PeerMouse(uint32_t Msg, int X, int Y) {
  // While a press is held, its child gets every message wherever the pointer goes, so the
  // coordinates it sees can be negative or beyond its size.
  TControl* Target = FMouseCapture;
  if (!Target) Target = ControlAtPos(TPoint{X, Y});
  if (!Target) Target = this;
  if (Msg == WM_LBUTTONDOWN && Target != this) FMouseCapture = Target;
  // Target is already chosen, so the pressed child still gets this release. The capture ends
  // before the handler runs, and nothing here is read after Perform.
  if (Msg == WM_LBUTTONUP) FMouseCapture = nullptr;
  int Dx = Target == this ? 0 : Target->Left(), Dy = Target == this ? 0 : Target->Top();
  Target->Perform(Msg, 0, MakeLParam(X - Dx, Y - Dy));
}

void TWinControl::Changed(TPeerChange What) {
  if (What == TPeerChange::Visible && Visible() && !FHandle && FParent && FParent->HandleAllocated() &&
      HasWidgetSet()) {
    // Shown for the first time inside a window that has its peer: the peer is made now, with
    // the current state, and takes its place in the window's tab order.
    HandleNeeded();
    TCustomForm* Form = GetParentForm(this);
    if (Form && Form->HandleAllocated()) WidgetSet().UpdatePeer(Form, TPeerChange::TabOrder);
    return;
  }
  if (FHandle && HasWidgetSet()) WidgetSet().UpdatePeer(this, What);
  if (PaintedByCore() && (What == TPeerChange::Color || What == TPeerChange::Font || What == TPeerChange::Text))
    Invalidate();
  // Children that use their parent's font are told as well, and windowed ones pass it on in turn
  // through their own Changed.
  if (What == TPeerChange::Font)
    for (TControl* C : FControls)
      if (C->ParentFont()) C->Changed(TPeerChange::Font);
}

}  // namespace tk
