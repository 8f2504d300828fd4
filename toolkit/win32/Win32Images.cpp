// Pictures decoded by the system's imaging component (WIC), loaded with the first picture.
#include "Win32Private.h"

#include "../Bitmap.h"

namespace tk {

using namespace win32;

namespace win32 {

// The answer is worked out at the first call and kept: a failure is not tried again, and S_FALSE
// (COM already initialised on this thread) counts as ready.
bool ComReady() {
  static const bool Ready = [] {
    auto Init = LibraryEntry<HRESULT(WINAPI*)(LPVOID, DWORD)>(L"ole32.dll", "CoInitializeEx");
    return Init && SUCCEEDED(Init(nullptr, COINIT_APARTMENTTHREADED));
  }();
  return Ready;
}

}  // namespace win32

// Decodes the first frame only. Into is resized just before the pixels are copied, so an earlier
// failure leaves it as it was, while a failed copy leaves it with the new size.
bool TWin32WidgetSet::DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) {
  if (Size == 0 || Size > 0x7FFFFFFF) return false;
  TK_MARK("decode");
  static const auto Create =
      LibraryEntry<HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(L"ole32.dll", "CoCreateInstance");
  static const auto Convert =
      LibraryEntry<HRESULT(WINAPI*)(REFWICPixelFormatGUID, IWICBitmapSource*, IWICBitmapSource**)>(
          L"windowscodecs.dll", "WICConvertBitmapSource");
  if (!Create || !Convert || !ComReady()) return false;
  // The factory is kept for later pictures; a failed attempt is made again at the next one.
  if (!FImpl->Imaging && FAILED(Create(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(&FImpl->Imaging))))
    return false;
  IWICStream* Stream = nullptr;
  IWICBitmapDecoder* Decoder = nullptr;
  IWICBitmapFrameDecode* Frame = nullptr;
  IWICBitmapSource* Converted = nullptr;
  bool Ok = false;
  UINT Width = 0, Height = 0;
  // The first step to fail ends the chain, and the pointers after it stay null for the releases
  // below.
  if (SUCCEEDED(FImpl->Imaging->CreateStream(&Stream)) &&
      SUCCEEDED(Stream->InitializeFromMemory(const_cast<BYTE*>(Data), static_cast<DWORD>(Size))) &&
      SUCCEEDED(FImpl->Imaging->CreateDecoderFromStream(Stream, nullptr, WICDecodeMetadataCacheOnDemand, &Decoder)) &&
      SUCCEEDED(Decoder->GetFrame(0, &Frame)) &&
      SUCCEEDED(Convert(GUID_WICPixelFormat32bppBGR, Frame, &Converted)) &&
      SUCCEEDED(Converted->GetSize(&Width, &Height)) && Width > 0 && Height > 0 &&
      Width <= static_cast<UINT>(MaxCoordinate) && Height <= static_cast<UINT>(MaxCoordinate)) {
    // Both at most 32767, so the row and image byte counts fit the UINTs WIC takes.
    Into.SetSize(static_cast<int>(Width), static_cast<int>(Height));
    Ok = SUCCEEDED(Converted->CopyPixels(nullptr, Width * 4, Width * Height * 4, reinterpret_cast<BYTE*>(Into.Bits())));
    // The format's fourth byte carries no alpha, so each pixel is made opaque: 0x00112233 becomes
    // 0xFF112233.
    if (Ok)
      for (size_t I = 0; I < static_cast<size_t>(Width) * Height; ++I) Into.Bits()[I] |= 0xFF000000u;
  }
  // The stream reads Data in place without copying it, so all that reads through it is released
  // before the caller gets its buffer back.
  if (Converted) Converted->Release();
  if (Frame) Frame->Release();
  if (Decoder) Decoder->Release();
  if (Stream) Stream->Release();
  TK_MARK("decoded");
  return Ok;
}

}  // namespace tk
