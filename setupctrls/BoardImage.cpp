/*
 * Shows one picture as a control, keeping size, opacity and redrawing in step with it. The
 * picture's change event and the setters of the drawing options lead to ApplyPicture, which reads
 * the whole state afresh. Paint fixes the position before it draws into DrawRect. FInPaint tells
 * ApplyPicture and NotifyPalette that a change came from within drawing, where they must act
 * differently.
 */
#include "BoardImage.h"

#include <cmath>

#include "BoardHighlight.h"
#include "toolkit/Canvas.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Screen.h"

namespace setup {

using namespace tk;

TBoardImage::TBoardImage(TComponent* AOwner) : TCustomPanel(AOwner), FPicture(std::make_unique<TPicture>()) {
  FPicture->OnChange = [this] { ApplyPicture(); };
  SetHeight(105);
  SetWidth(105);
  SetAutoSize(true);
}

TBoardImage::~TBoardImage() {
  // The picture goes first, and with it its change event.
  FPicture->OnChange = nullptr;
  FPicture.reset();
}

void TBoardImage::SetStretch(bool Value) {
  if (Value == FStretch) return;
  FStretch = Value;
  ApplyPicture();
}

void TBoardImage::SetCenter(bool Value) {
  if (Value == FCenter) return;
  FCenter = Value;
  ApplyPicture();
}

void TBoardImage::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  ApplyPicture();
}

void TBoardImage::SetScale(bool Value) {
  if (Value == FScale) return;
  FScale = Value;
  ApplyPicture();
}

// Stretching wins over centring. A centred picture larger than the control gets a negative origin:
// 300 wide in a control of 100 starts at (100 - 300) / 2 = -100, so its middle shows.
TRect TBoardImage::DrawRect() const {
  const int W = Width(), H = Height(), PW = FPicture->Width(), PH = FPicture->Height();
  if (FStretch) return TRect{0, 0, W, H};
  if (FCenter) return Bounds((W - PW) / 2, (H - PH) / 2, PW, PH);
  return TRect{0, 0, PW, PH};
}

void TBoardImage::Paint() {
  // Must come before the centring below, which overwrites Left and Top; later paints would record
  // the centred place instead of the layout's.
  if (!FDesignPosKnown) {
    FDesignLeft = Left();
    FDesignTop = Top();
    FDesignPosKnown = true;
  }
  if (FCenterOnForm && !IsDesigning() && Parent()) {
    SetLeft((Parent()->Width() - Width()) / 2);
    SetTop((Parent()->Height() - Height()) / 2);
  }
  TCanvas& C = Canvas();
  if (IsDesigning()) {
    // The ratio is height over width: a 400 by 300 picture gives 0.75, so a width of 200 sets the
    // height to 150.
    if (FScale) SetHeight(static_cast<int>(std::nearbyint(Width() * FAspectRatio)));
    C.Pen.Style = psDash;
    C.Brush.Style = bsClear;
    C.Rectangle(0, 0, Width(), Height());
  }
  // The former value is put back, not plain false, so a nested paint leaves the outer one marked,
  // and the guard does so even when drawing throws.
  const bool Saved = FInPaint;
  FInPaint = true;
  struct Restore {
    bool& Flag;
    bool Value;
    ~Restore() { Flag = Value; }
  } Guard{FInPaint, Saved};
  if (TGraphic* G = FPicture->Graphic()) C.StretchDraw(DrawRect(), *G);
}

void TBoardImage::ApplyPicture() {
  const int PW = FPicture->Width(), PH = FPicture->Height();
  if (PW > 0 && PH > 0) {
    const double Ratio = static_cast<double>(PH) / PW;
    FAspectRatio = std::isfinite(Ratio) ? Ratio : 1.0;
  }
  if (AutoSize() && PW > 0 && PH > 0) SetBounds(Left(), Top(), PW, PH);
  if (TGraphic* G = FPicture->Graphic()) {
    const std::string Kind = G->ClassName();
    if (Kind != "TMetafile" && Kind != "TIcon") G->SetTransparent(FTransparent);
    // Opaque means the picture covers the whole control, so nothing behind it needs painting.
    const bool Opaque = !G->Transparent() && (FStretch || (G->Width() >= Width() && G->Height() >= Height()));
    if (Opaque) FControlStyle.Include(csOpaque);
    else FControlStyle.Exclude(csOpaque);
    if (NotifyPalette() && FInPaint) Update();
  } else {
    FControlStyle.Exclude(csOpaque);
  }
  // Invalidating during a paint would ask for another paint each time.
  if (!FInPaint) Invalidate();
}

bool TBoardImage::NotifyPalette() {
  TGraphic* G = FPicture->Graphic();
  if (!Visible() || IsLoading() || !G || !G->PaletteModified()) return false;
  if (G->Palette() == 0) {
    G->SetPaletteModified(false);
    return false;
  }
  TCustomForm* Form = GetParentForm(this);
  // The modified flag stays set here, so a later call can still tell the window.
  if (!Form || !Screen || Screen->ActiveForm() != Form || !Form->HandleAllocated()) return false;
  if (FInPaint) Form->Perform(WM_QUERYNEWPALETTE, 0, 0);
  else Form->PostMessage(WM_QUERYNEWPALETTE, 0, 0);
  G->SetPaletteModified(false);
  return true;
}

bool TBoardImage::CanAutoSize(int& NewWidth, int& NewHeight) {
  const int PW = FPicture->Width(), PH = FPicture->Height();
  if (IsDesigning() && (PW <= 0 || PH <= 0)) return true;
  if (Align() == alNone || Align() == alLeft || Align() == alRight) NewWidth = PW;
  if (Align() == alNone || Align() == alTop || Align() == alBottom) NewHeight = PH;
  return true;
}

uintptr_t TBoardImage::GetPalette() const {
  TGraphic* G = FPicture->Graphic();
  return G ? G->Palette() : 0;
}

// The guided tour: the first highlight is entered, clicked and left, as a user would.
void TBoardImage::WndProc(TMessage& Message) {
  if (Message.Msg == WM_VISITFIRST) {
    if (FFirst) {
      FFirst->Perform(CM_MOUSEENTER, Message.WParam, Message.LParam);
      FFirst->Click();
      FFirst->Perform(CM_MOUSELEAVE, Message.WParam, Message.LParam);
    }
    return;
  }
  TCustomPanel::WndProc(Message);
}

}  // namespace setup
