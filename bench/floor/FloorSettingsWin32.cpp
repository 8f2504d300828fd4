// The least any Win32 program showing Settings' board costs: a maximised window with the
// 600 x 426 board photograph (the same JPEG, compiled in) in its middle, decoded by the system's
// imaging component as the programs' back end decodes it, and painted from those pixels, under
// the texts Settings shows at its first paint: its menu bar (the same four entries) and its
// title, centred at the top.
// With --no-text the window has neither: not the floor, but it tells how much of a difference
// is the text machinery's (the fonts Wine loads at the first text) that a window without text
// never starts.
#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <vector>

#include "Win32Floor.h"

extern const unsigned char FloorBoardJpeg[];
extern const unsigned long FloorBoardJpegSize;

namespace {

std::vector<unsigned char> Pixels;
UINT Width = 0, Height = 0;
bool WithText = true;

bool Decode() {
  IWICImagingFactory* Imaging = nullptr;
  IWICStream* Stream = nullptr;
  IWICBitmapDecoder* Decoder = nullptr;
  IWICBitmapFrameDecode* Frame = nullptr;
  IWICBitmapSource* Converted = nullptr;
  bool Ok = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&Imaging))) &&
      SUCCEEDED(Imaging->CreateStream(&Stream)) &&
      SUCCEEDED(Stream->InitializeFromMemory(const_cast<BYTE*>(FloorBoardJpeg), FloorBoardJpegSize)) &&
      SUCCEEDED(Imaging->CreateDecoderFromStream(Stream, nullptr, WICDecodeMetadataCacheOnDemand, &Decoder)) &&
      SUCCEEDED(Decoder->GetFrame(0, &Frame)) &&
      SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, Frame, &Converted)) &&
      SUCCEEDED(Converted->GetSize(&Width, &Height)) && Width > 0 && Height > 0) {
    Pixels.resize(static_cast<size_t>(Width) * Height * 4);
    Ok = SUCCEEDED(Converted->CopyPixels(nullptr, Width * 4, static_cast<UINT>(Pixels.size()), Pixels.data()));
  }
  for (IUnknown* U : {static_cast<IUnknown*>(Converted), static_cast<IUnknown*>(Frame), static_cast<IUnknown*>(Decoder),
                      static_cast<IUnknown*>(Stream), static_cast<IUnknown*>(Imaging)})
    if (U) U->Release();
  return Ok;
}

LRESULT CALLBACK Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  switch (Msg) {
    case WM_PAINT: {
      tk::ProbeMark("paint");
      PAINTSTRUCT PS;
      HDC Dc = BeginPaint(H, &PS);
      RECT R;
      GetClientRect(H, &R);
      BITMAPINFO I{};
      I.bmiHeader.biSize = sizeof I.bmiHeader;
      I.bmiHeader.biWidth = static_cast<LONG>(Width);
      I.bmiHeader.biHeight = -static_cast<LONG>(Height);
      I.bmiHeader.biPlanes = 1;
      I.bmiHeader.biBitCount = 32;
      I.bmiHeader.biCompression = BI_RGB;
      SetDIBitsToDevice(Dc, (R.right - static_cast<int>(Width)) / 2, (R.bottom - static_cast<int>(Height)) / 2, Width,
                        Height, 0, 0, 0, Height, Pixels.data(), &I, DIB_RGB_COLORS);
      if (WithText) {
        // Settings' title face: bold 18-point Tahoma.
        static HFONT Title = CreateFontW(-24, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
        HGDIOBJ Old = SelectObject(Dc, Title);
        SetBkMode(Dc, TRANSPARENT);
        SetTextColor(Dc, RGB(0, 0, 0));
        RECT Band{0, 0, R.right, 30};
        DrawTextW(Dc, L"Tarvel-8A Settings Program", -1, &Band, DT_CENTER | DT_TOP | DT_SINGLELINE);
        SelectObject(Dc, Old);
      }
      EndPaint(H, &PS);
      tk::ProbeMark("painted");
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(H, Msg, Wp, Lp);
  }
}

}  // namespace

int main(int Argc, char** Argv) {
  HWND Main = nullptr;
  tk::ProbeMark("main");
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!Decode()) return 1;
  WithText = !(Argc > 1 && std::strcmp(Argv[1], "--no-text") == 0);
  tk::ProbeMark("decoded");
  Main = floorwin::OpenWindow(L"FloorSettings", L"Floor Settings", &Proc, 0, 0);
  tk::ProbeMark("made");
  if (WithText) {
    HMENU Bar = CreateMenu();
    static const wchar_t* const Entries[4][2] = {{L"&File", L"&Exit"},
                                                 {L"&Settings", L"&Connector"},
                                                 {L"&Options", L"Manual &Filter Selection"},
                                                 {L"&Help", L"H&ow to use this program"}};
    for (UINT N = 0; N < 4; ++N) {
      HMENU Sub = CreatePopupMenu();
      AppendMenuW(Sub, MF_STRING, N + 1, Entries[N][1]);
      AppendMenuW(Bar, MF_POPUP, reinterpret_cast<UINT_PTR>(Sub), Entries[N][0]);
    }
    SetMenu(Main, Bar);
  }
  tk::ProbeMark("show");
  ShowWindow(Main, SW_SHOWMAXIMIZED);
  // Painted at once, as a Windows program paints its window once shown (and as the programs do).
  UpdateWindow(Main);
  tk::ProbeMark("shown");
  return floorwin::RunLoop(nullptr);
}
