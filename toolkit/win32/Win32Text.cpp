// Text: fonts by their description, text drawn into our bitmaps and measured by GDI, and rich
// text shown in the system's rich text box.
#include "Win32Private.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include "../Bitmap.h"

namespace tk {

using namespace win32;

namespace win32 {

void RichTextNeeded() {
  ComReady();
  static const HMODULE Library = LoadLibraryW(L"Msftedit.dll");
  (void)Library;
}

// Fonts by their description, made once.
HFONT FontOf(const TFont& F) {
  static std::map<std::tuple<std::string, int, int>, HFONT> Cache;
  const int Style = (F.Style.Contains(fsBold) ? 1 : 0) | (F.Style.Contains(fsItalic) ? 2 : 0) |
                    (F.Style.Contains(fsUnderline) ? 4 : 0) | (F.Style.Contains(fsStrikeOut) ? 8 : 0);
  auto Key = std::make_tuple(F.Name, F.Height, Style);
  auto It = Cache.find(Key);
  if (It != Cache.end()) return It->second;
  // A positive height is the cell height, a negative one the character height, as in LOGFONT.
  HFONT H = CreateFontW(F.Height, 0, 0, 0, (Style & 1) ? FW_BOLD : FW_NORMAL, (Style & 2) != 0, (Style & 4) != 0,
                        (Style & 8) != 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, W(F.Name).c_str());
  Cache.emplace(Key, H);
  return H;
}

}  // namespace win32

namespace {

// One run of text at the end of the box, in its own format (set on the empty selection there).
void AppendRun(HWND H, const TRichRun& Run) {
  SendMessageW(H, EM_SETSEL, -1, -1);
  CHARFORMAT2W Cf{};
  Cf.cbSize = sizeof Cf;
  Cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_SIZE | CFM_COLOR | (Run.FontName.empty() ? 0 : CFM_FACE);
  Cf.dwEffects = (Run.Bold ? CFE_BOLD : 0) | (Run.Italic ? CFE_ITALIC : 0) | (Run.Color == clDefault ? CFE_AUTOCOLOR : 0);
  Cf.yHeight = Run.HalfPoints * 10;  // twips
  Cf.crTextColor = Run.Color == clDefault ? 0 : static_cast<COLORREF>(ColorToRGB(Run.Color));
  if (!Run.FontName.empty()) {
    std::wstring Face = W(Run.FontName);
    wcsncpy(Cf.szFaceName, Face.c_str(), LF_FACESIZE - 1);
  }
  SendMessageW(H, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&Cf));
  SendMessageW(H, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(W(Run.Text).c_str()));
}

}  // namespace

namespace win32 {

void ApplyRichDocument(const TRichDocument& Doc, HWND H) {
  SetWindowTextW(H, L"");
  bool First = true;
  for (const auto& Paragraph : Doc.Paragraphs) {
    // A paragraph after the first starts with its break, in the format of its first run.
    if (!First) {
      TRichRun Break;
      if (!Paragraph.Runs.empty()) Break = Paragraph.Runs.front();
      // Not `= "\r"`: GCC 12 inlines that copy into the string just copied and warns of an
      // overlap that cannot happen (-Wrestrict, its known false alarm on short literals).
      Break.Text.assign(1, '\r');
      AppendRun(H, Break);
    }
    First = false;
    for (const auto& Run : Paragraph.Runs) AppendRun(H, Run);
  }
  SendMessageW(H, EM_SETSEL, 0, 0);
}

}  // namespace win32

void TWin32WidgetSet::DrawText(TBitmap& Target, const TRect& Clip, int X, int Y, const std::string& Text,
                               const TFont& Font) {
  const TRect Area = Intersection(Clip, TRect{0, 0, Target.Width(), Target.Height()});
  if (Area.Empty() || Text.empty()) return;
  // GDI draws on a section of the clip's size holding a copy of our pixels, which go back
  // afterwards with their fourth byte restored.
  BITMAPINFO I = InfoFor(Area.Width(), Area.Height());
  void* Bits = nullptr;
  HDC Dc = CreateCompatibleDC(nullptr);
  HBITMAP Section = CreateDIBSection(Dc, &I, DIB_RGB_COLORS, &Bits, nullptr, 0);
  if (!Section) {
    DeleteDC(Dc);
    return;
  }
  auto* Px = static_cast<TPixel*>(Bits);
  for (int Row = 0; Row < Area.Height(); ++Row)
    std::memcpy(Px + static_cast<size_t>(Row) * Area.Width(), Target.ScanLine(Area.Top + Row) + Area.Left,
                static_cast<size_t>(Area.Width()) * sizeof(TPixel));
  HGDIOBJ OldBmp = SelectObject(Dc, Section);
  // Windows are painted at one pixel to the unit (the program leaves scaling to the system);
  // a denser bitmap still gets its text at its own resolution.
  TFont Scaled = Font;
  if (Target.Scale() != 1.0) Scaled.Height = static_cast<int>(std::lround(Font.Height * Target.Scale()));
  HGDIOBJ OldFont = SelectObject(Dc, FontOf(Scaled));
  SetBkMode(Dc, TRANSPARENT);
  SetTextColor(Dc, static_cast<COLORREF>(ColorToRGB(Font.Color)));
  std::wstring Wide = W(Text);
  TextOutW(Dc, X - Area.Left, Y - Area.Top, Wide.c_str(), static_cast<int>(Wide.size()));
  GdiFlush();
  for (int Row = 0; Row < Area.Height(); ++Row) {
    TPixel* Out = Target.ScanLine(Area.Top + Row) + Area.Left;
    const TPixel* In = Px + static_cast<size_t>(Row) * Area.Width();
    for (int Col = 0; Col < Area.Width(); ++Col) Out[Col] = In[Col] | 0xFF000000u;
  }
  SelectObject(Dc, OldFont);
  SelectObject(Dc, OldBmp);
  DeleteObject(Section);
  DeleteDC(Dc);
}

TSize TWin32WidgetSet::TextExtent(const std::string& Text, const TFont& Font) {
  HDC Dc = CreateCompatibleDC(nullptr);
  HGDIOBJ Old = SelectObject(Dc, FontOf(Font));
  std::wstring Wide = W(Text);
  SIZE S{};
  GetTextExtentPoint32W(Dc, Wide.c_str(), static_cast<int>(Wide.size()), &S);
  TEXTMETRICW M{};
  GetTextMetricsW(Dc, &M);
  SelectObject(Dc, Old);
  DeleteDC(Dc);
  return TSize{S.cx, M.tmHeight};
}

}  // namespace tk
