// Message boxes, with the style values as given; tests answer them through the hook.
#include "Win32Private.h"

namespace tk {

using namespace win32;

int TWin32WidgetSet::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  if (FBoxHook)
    if (auto Answer = FBoxHook(Text, Caption, Flags)) return *Answer;
  HWND Owner = GetActiveWindow();
  return MessageBoxW(Owner, W(Text).c_str(), W(Caption).c_str(), Flags);
}

}  // namespace tk
