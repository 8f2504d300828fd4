/*
 * Draws a two-pin jumper and keeps its open or closed state. The setters store a value and ask for
 * a repaint, and the drawing waits for Paint. There DrawCanonical renders the jumper lying side by
 * side into FDrawBitmap, Rotate turns that into FShownBitmap, and the result is copied to the
 * canvas. The order matters, since Rotate takes its size and scale from FDrawBitmap.
 */
#include "TwoJumper.h"

#include <algorithm>
#include <cmath>

#include "RadioPanel.h"
#include "toolkit/Canvas.h"
#include "toolkit/TextCompare.h"
#include "toolkit/WinControl.h"

namespace setup {

using namespace tk;

namespace {

// Nearest integer, a tie going to the even neighbour.
int RoundEven(double X) { return static_cast<int>(std::nearbyint(X)); }

bool IsHorizontal(TOrientationType O) { return O == otUp || O == otDown; }

// The jumper looks for the radio panel class itself; a class derived from it does not count.
TRadioPanel* RadioParent(const TControl* C) {
  TWinControl* P = C->Parent();
  if (!P || !SameText(P->ClassName(), TRadioPanel::StaticClassName())) return nullptr;
  return static_cast<TRadioPanel*>(P);
}

}  // namespace

TTwoJumper::TTwoJumper(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle.Include(csReplicatable);
  SetBounds(Left(), Top(), 34, 18);
}

TTwoJumper::~TTwoJumper() = default;

void TTwoJumper::SetOrientation(TOrientationType Value) {
  if (Value == FOrientation) return;
  // Up to down keeps the size; up to left crosses the axes and leaves the exchange to Paint.
  if (IsHorizontal(Value) != IsHorizontal(FOrientation)) FSizeSwapPending = true;
  FOrientation = Value;
  Invalidate();
}

void TTwoJumper::SetClosed(bool Value) {
  if (Value == FClosed) return;
  FClosed = Value;
  Invalidate();
}

void TTwoJumper::SetBaseColor(TColor Value) {
  if (Value == FBaseColor) return;
  FBaseColor = Value;
  Invalidate();
}

void TTwoJumper::SetJumperColor(TColor Value) {
  if (Value == FJumperColor) return;
  FJumperColor = Value;
  Invalidate();
}

void TTwoJumper::SetPinColor(TColor Value) {
  if (Value == FPinColor) return;
  FPinColor = Value;
  Invalidate();
}

void TTwoJumper::SetBorderStyle(TBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  Invalidate();
}

void TTwoJumper::Click() {
  FClosed = !FClosed;
  Invalidate();
  // FClosed is already flipped here; without an enabled radio panel as direct parent the click is
  // a plain toggle.
  if (TRadioPanel* Panel = RadioParent(this); Panel && Panel->RadioEnabled()) Panel->SelectJumper(this);
  TGraphicControl::Click();
}

// The jumper in its canonical side-by-side layout, steps 1 to 8 of the paint, drawn at the
// scale of the canvas it will be shown on.
void TTwoJumper::DrawCanonical(double Scale) {
  // W runs along the line of the pins, so an upright control of 18 by 34 is still drawn as 34 by
  // 18.
  const int W = IsHorizontal(FOrientation) ? Width() : Height();
  const int H = IsHorizontal(FOrientation) ? Height() : Width();
  FDrawBitmap.SetScale(Scale);
  FDrawBitmap.SetSize(ToDevice(W, FDrawBitmap.Scale()), ToDevice(H, FDrawBitmap.Scale()));
  TCanvas& C = FDrawBitmap.Canvas();
  const TBrush SavedBrush = C.Brush;
  const TPen SavedPen = C.Pen;

  TRadioPanel* Panel = RadioParent(this);
  const TColor Background = Panel ? Panel->Color() : clBtnFace;
  C.Brush.Color = Background;
  C.Pen.Color = Background;
  C.Rectangle(0, 0, W, H);

  C.Pen.Style = psSolid;
  const TColor Body = FClosed ? FJumperColor : FBaseColor;
  // Without a border the outline takes the body's colour and so disappears into it.
  C.Pen.Color = FBorderStyle == bsSingle ? clBlack : Body;
  C.Brush.Color = Body;
  if (FClosed) C.Rectangle(0, 0, W, H);
  else C.RoundRect(1, 1, W - 1, H - 1, H / 2, H / 2);

  C.Pen.Style = psClear;
  C.Brush.Color = FPinColor;
  // At 34 by 18, A is 10, Cx 11, M 9 and R min(3, 4) = 3, so the pins span 8 to 14 and 20 to 26,
  // mirrored about the middle. The quarter of H keeps them inside a flat jumper.
  const int A = RoundEven(W / 3.5);
  const int Cx = A + 1;
  const int R = std::min(A / 3, RoundEven(H / 4.0));
  const int M = H / 2;
  C.Ellipse(Cx - R, M - R, Cx + R, M + R);
  C.Ellipse(W - Cx - R, M - R, W - Cx + R, M + R);

  C.Brush = SavedBrush;
  C.Pen = SavedPen;
}

// Step 9: the canonical drawing turned into the requested orientation, pixel by pixel.
void TTwoJumper::Rotate() {
  const int W = FDrawBitmap.Width(), H = FDrawBitmap.Height();
  if (FOrientation == otUp) {
    FShownBitmap.Assign(FDrawBitmap);
    return;
  }
  FShownBitmap.SetScale(FDrawBitmap.Scale());
  if (FOrientation == otDown) FShownBitmap.SetSize(W, H);
  else FShownBitmap.SetSize(H, W);
  for (int Y = 0; Y < H; ++Y) {
    for (int X = 0; X < W; ++X) {
      const TColor Pixel = FDrawBitmap.Pixel(X, Y);
      switch (FOrientation) {
        case otDown: FShownBitmap.SetPixel(W - 1 - X, H - 1 - Y, Pixel); break;
        // Left is a quarter turn counterclockwise, right one clockwise: the top left pixel goes to
        // the bottom left or the top right.
        case otLeft: FShownBitmap.SetPixel(Y, W - 1 - X, Pixel); break;
        case otRight: FShownBitmap.SetPixel(H - 1 - Y, X, Pixel); break;
        case otUp: break;
      }
    }
  }
}

void TTwoJumper::Paint() {
  DrawCanonical(Canvas().Scale());
  Rotate();
  if (FSizeSwapPending) {
    FSizeSwapPending = false;
    // Before the first paint the request is dropped without an exchange, so the size a layout gave
    // stands.
    if (FPaintedOnce) {
      // Both sizes are read first, because SetWidth would otherwise overwrite the width that
      // becomes the height.
      const int OldWidth = Width(), OldHeight = Height();
      SetWidth(OldHeight);
      SetHeight(OldWidth);
    }
  }
  Canvas().CopyRect(Bounds(0, 0, Width(), Height()), FShownBitmap, Bounds(0, 0, Width(), Height()));
  FPaintedOnce = true;
}

}  // namespace setup
