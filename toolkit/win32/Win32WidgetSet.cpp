// The Win32 back end made and ended: its window classes, its message window, the system colours.
// Each concern has a file of its own (Win32Peers, Win32Windows, Win32Loop, Win32Menus,
// Win32Text, Win32Images, Win32Desktop, Win32Dialogs).
#include "Win32Private.h"

namespace tk {

using namespace win32;

TWin32WidgetSet::TImpl* TWin32WidgetSet::TImpl::Self = nullptr;

TWin32WidgetSet::TWin32WidgetSet(int&, char**) : FImpl(std::make_unique<TImpl>()) {
  TK_MARK("widgetset");
  FImpl->Owner = this;
  TImpl::Self = FImpl.get();
  HINSTANCE Inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW Wc{};
  Wc.cbSize = sizeof Wc;
  Wc.style = CS_DBLCLKS;
  Wc.lpfnWndProc = &TImpl::Proc;
  Wc.hInstance = Inst;
  Wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // Windows show the program's own icon (resource MAINICON) when it carries one.
  Wc.hIcon = LoadIconW(Inst, L"MAINICON");
  if (Wc.hIcon) {
    Wc.hIconSm = static_cast<HICON>(LoadImageW(Inst, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  } else {
    Wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  }
  Wc.lpszClassName = FormClass;
  RegisterClassExW(&Wc);
  Wc.lpszClassName = PanelClass;
  Wc.hIcon = nullptr;
  Wc.hIconSm = nullptr;
  RegisterClassExW(&Wc);
  WNDCLASSEXW Mc{};
  Mc.cbSize = sizeof Mc;
  Mc.lpfnWndProc = &TImpl::MessageProc;
  Mc.hInstance = Inst;
  Mc.lpszClassName = MessageClass;
  RegisterClassExW(&Mc);
  FImpl->Messages = CreateWindowExW(0, MessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Inst, nullptr);
  // Windows drawn by the core use the desktop's colours for the system colours.
  for (int Index : {COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNTEXT})
    SetSystemColor(Index, static_cast<TColor>(GetSysColor(Index)));
  SetWidgetSet(this);
#ifdef TK_PROBE
  static TFirstFrameProbe Probe([]() -> HWND {
    TCustomForm* Main = Application ? Application->MainForm() : nullptr;
    return Main && Main->HandleAllocated() ? Hwnd(Main) : nullptr;
  });
#endif
}

TWin32WidgetSet::~TWin32WidgetSet() {
  for (auto& [Id, Fn] : FImpl->Timers) ::KillTimer(FImpl->Messages, Id);
  if (FImpl->Messages) DestroyWindow(FImpl->Messages);
  if (FImpl->Imaging) FImpl->Imaging->Release();
  for (auto& [C, B] : FImpl->Brushes) DeleteObject(B);
  TImpl::Self = nullptr;
  if (HasWidgetSet() && &WidgetSet() == this) SetWidgetSet(nullptr);
}

void* TWin32WidgetSet::Window(const TWinControl* Control) { return Control ? Control->Handle() : nullptr; }

}  // namespace tk
