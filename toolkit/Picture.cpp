/*
 * Recognises image data by its leading bytes, lets the matching graphic load it and passes the
 * graphic's changes on. TPicture owns one graphic, installed by SetGraphic, which also hooks its
 * OnChange. JPEG data is recognised only after RegisterJPEGSupport, and TDecodedImage needs a
 * widget set to decode.
 */
#include "Picture.h"

#include <algorithm>
#include <cstring>

#include "Canvas.h"
#include "WidgetSet.h"

namespace tk {

namespace {
bool JPEGRegistered = false;

// The length test comes first, so data shorter than the mark is never compared.
bool StartsWith(const uint8_t* Data, size_t Size, const char* Magic, size_t Len) {
  return Size >= Len && std::memcmp(Data, Magic, Len) == 0;
}
}  // namespace

void RegisterJPEGSupport() { JPEGRegistered = true; }
bool JPEGSupportRegistered() { return JPEGRegistered; }

void TDecodedImage::Draw(TCanvas& Canvas, const TRect& Rect) const {
  // The decoded image is drawn with the graphic's transparency.
  FImage.DrawScaled(Canvas, Rect, Transparent());
}

bool TDecodedImage::LoadFromData(const uint8_t* Data, size_t Size) {
  bool Ok = HasWidgetSet() && WidgetSet().DecodeImage(Data, Size, FImage);
  // A failed load leaves an empty image instead of earlier pixels.
  if (!Ok) FImage.SetSize(0, 0);
  Changed();
  return Ok;
}

void TMetafile::SetSize(int AWidth, int AHeight) {
  FWidth = AWidth < 0 ? 0 : AWidth;
  FHeight = AHeight < 0 ? 0 : AHeight;
  Changed();
}

bool TMetafile::LoadFromData(const uint8_t* Data, size_t Size) {
  FData.assign(Data, Data + Size);
  // An enhanced metafile header gives its bounds in device units at offset 8.
  if (Size >= 24) {
    auto Int = [&](size_t At) {
      int32_t V;
      // Copied bytewise, since Data + At need not be aligned for an int32_t.
      std::memcpy(&V, Data + At, 4);
      return int64_t{V};
    };
    // The bounds come from the file: the extent is taken in 64 bits and held to a window's range.
    auto Extent = [](int64_t From, int64_t To) {
      // Both bounds are inclusive: 0 to 99 gives 100. Reversed bounds are held at 0.
      return static_cast<int>(std::clamp<int64_t>(To - From + 1, 0, MaxCoordinate));
    };
    // The last value read ends at 20 + 4 = 24, the size tested above.
    SetSize(Extent(Int(8), Int(16)), Extent(Int(12), Int(20)));
    return true;
  }
  SetSize(0, 0);
  return false;
}

std::unique_ptr<TGraphic> TMetafile::Clone() const {
  auto Copy = std::make_unique<TMetafile>();
  Copy->FWidth = FWidth;
  Copy->FHeight = FHeight;
  Copy->FData = FData;
  CopyStateTo(*Copy);
  return Copy;
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Graphic) {
  FGraphic = std::move(Graphic);
  // Capturing this works because TPicture cannot be copied and owns the graphic.
  if (FGraphic) FGraphic->OnChange = [this] { Changed(); };
  Changed();
}

void TPicture::Assign(const TPicture& Other) {
  if (&Other == this) return;
  SetGraphic(Other.FGraphic ? Other.FGraphic->Clone() : nullptr);
}

bool TPicture::LoadFromData(const uint8_t* Data, size_t Size) {
  std::unique_ptr<TGraphic> G;
  // Marks are passed with their length because one contains zero bytes. Unregistered JPEG data
  // matches no later test and is refused.
  if (StartsWith(Data, Size, "\xFF\xD8\xFF", 3) && JPEGRegistered) G = std::make_unique<TJPEGImage>();
  else if (StartsWith(Data, Size, "BM", 2) || StartsWith(Data, Size, "\x89PNG", 4)) G = std::make_unique<TBitmap>();
  else if (StartsWith(Data, Size, "\0\0\1\0", 4)) G = std::make_unique<TIcon>();
  else if (Size >= 44 && std::memcmp(Data + 40, " EMF", 4) == 0) G = std::make_unique<TMetafile>();
  if (!G || !G->LoadFromData(Data, Size)) {
    SetGraphic(nullptr);
    return false;
  }
  // Installed only after loading, so listeners hear of one change, not of the steps in between.
  SetGraphic(std::move(G));
  return true;
}

}  // namespace tk
