// A picture: one graphic of any of the registered kinds, and a change event.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Bitmap.h"

namespace tk {

// Image kinds decoded by the back end into a bitmap of ours.
class TDecodedImage : public TGraphic {
 public:
  int Width() const override { return FImage.Width(); }
  int Height() const override { return FImage.Height(); }
  void Draw(TCanvas& Canvas, const TRect& Rect) const override;
  bool LoadFromData(const uint8_t* Data, size_t Size) override;
  const TBitmap& Image() const { return FImage; }

 protected:
  template <typename T>
  std::unique_ptr<TGraphic> CloneAs() const {
    auto Copy = std::make_unique<T>();
    Copy->FImage.Assign(FImage);
    CopyStateTo(*Copy);
    return Copy;
  }
  // Only the decoded pixels are kept: nothing reads the file's bytes again.
  TBitmap FImage;
};

class TJPEGImage : public TDecodedImage {
 public:
  std::string ClassName() const override { return "TJPEGImage"; }
  std::unique_ptr<TGraphic> Clone() const override { return CloneAs<TJPEGImage>(); }
};

class TIcon : public TDecodedImage {
 public:
  std::string ClassName() const override { return "TIcon"; }
  std::unique_ptr<TGraphic> Clone() const override { return CloneAs<TIcon>(); }
};

// A vector picture; kept as data and a size, and not drawn by this toolkit.
class TMetafile : public TGraphic {
 public:
  std::string ClassName() const override { return "TMetafile"; }
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void SetSize(int AWidth, int AHeight);
  void Draw(TCanvas&, const TRect&) const override {}
  bool LoadFromData(const uint8_t* Data, size_t Size) override;
  std::unique_ptr<TGraphic> Clone() const override;

 private:
  int FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FData;
};

class TPicture {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  TGraphic* Graphic() const { return FGraphic.get(); }
  // Takes the graphic; null empties the picture.
  void SetGraphic(std::unique_ptr<TGraphic> Graphic);
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }
  // Copies the other picture's graphic.
  void Assign(const TPicture& Other);
  // Reads an image file of a registered kind; false (and an empty picture) when the data is
  // of no registered kind or cannot be decoded.
  bool LoadFromData(const uint8_t* Data, size_t Size);

  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::unique_ptr<TGraphic> FGraphic;
};

// The JPEG kind is known to pictures once a program registers it, as the layout of a program
// that shows a photograph needs.
void RegisterJPEGSupport();
bool JPEGSupportRegistered();

}  // namespace tk
