// The desktop as the program sees it: the frames the system gives its windows, where a window's
// client is, the pointer, the screen.
#include "Win32Private.h"

namespace tk {

using namespace win32;

TSize TWin32WidgetSet::EstimateNonClient(TFormBorderStyle Style, bool HasMenu) {
  DWORD Ex = 0;
  DWORD S = StyleBits(Style, false, Ex);
  RECT R{0, 0, 0, 0};
  AdjustWindowRectEx(&R, S, HasMenu, Ex);
  return TSize{R.right - R.left, R.bottom - R.top};
}

TPoint TWin32WidgetSet::FormClientOrigin(const TCustomForm& Form) {
  POINT P{0, 0};
  if (HWND H = Hwnd(&Form)) ClientToScreen(H, &P);
  return TPoint{P.x, P.y};
}

TPoint TWin32WidgetSet::CursorPos() const {
  POINT P{};
  GetCursorPos(&P);
  return TPoint{P.x, P.y};
}

TSize TWin32WidgetSet::ScreenSize() const { return TSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace tk
