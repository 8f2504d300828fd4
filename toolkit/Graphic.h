// Something that can be drawn: a bitmap, a JPEG image, an icon or a metafile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Types.h"

namespace tk {

class TCanvas;

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual std::string ClassName() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }

  virtual bool Transparent() const { return FTransparent; }
  virtual void SetTransparent(bool Value);
  // A palette handle, 0 for none; our 32-bit images carry none unless given one.
  uintptr_t Palette() const { return FPalette; }
  void SetPalette(uintptr_t Value);
  bool PaletteModified() const { return FPaletteModified; }
  void SetPaletteModified(bool Value) { FPaletteModified = Value; }

  // Draws the graphic scaled into Rect of the canvas.
  virtual void Draw(TCanvas& Canvas, const TRect& Rect) const = 0;
  // Reads the graphic's own file format; false when the data cannot be read (the graphic is
  // then empty).
  virtual bool LoadFromData(const uint8_t* Data, size_t Size) = 0;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;

  std::function<void()> OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange();
  }
  void CopyStateTo(TGraphic& Other) const {
    Other.FTransparent = FTransparent;
    Other.FPalette = FPalette;
    Other.FPaletteModified = FPaletteModified;
  }

 private:
  bool FTransparent = false;
  uintptr_t FPalette = 0;
  bool FPaletteModified = false;
};

}  // namespace tk
