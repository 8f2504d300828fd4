// The native back end's peers (run under Wine in CI): a window the system refuses to make is
// reported with the system's reason, as the user reads it in the error box.
#include <gtest/gtest.h>

#include "toolkit/Exceptions.h"
#include "toolkit/WinControl.h"
#include "toolkit/win32/Win32WidgetSet.h"

#include <windows.h>

#include <string>

using namespace tk;

namespace {

// The system's text for an error, as a user of this system reads it, without the line break.
std::string SystemText(DWORD Code) {
  wchar_t* Text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::wstring W = Text ? Text : L"";
  LocalFree(Text);
  while (!W.empty() && (W.back() == L'\n' || W.back() == L'\r' || W.back() == L'.')) W.pop_back();
  std::string Out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), nullptr, 0,
                                                          nullptr, nullptr)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), Out.data(), static_cast<int>(Out.size()), nullptr,
                      nullptr);
  return Out;
}

TEST(Win32Peers, AWindowTheSystemRefusesNamesTheSystemsReason) {
  int Argc = 1;
  char Arg0[6] = "peers";
  char* Argv[2] = {Arg0, nullptr};
  TWin32WidgetSet Backend{Argc, Argv};
  // A parent whose window is gone, the core not told: the system refuses a child window in it.
  HWND Gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(Gone, nullptr);
  ASSERT_TRUE(DestroyWindow(Gone));
  TWinControl Parent(nullptr);
  Parent.SetHandle(Gone);
  TWinControl Child(nullptr);
  std::string Message;
  try {
    // A visible control put in a parent that has its window gets its own at once.
    Child.SetParent(&Parent);
  } catch (const EOutOfResources& E) {
    Message = E.Message();
  }
  const std::string Reason = SystemText(ERROR_INVALID_WINDOW_HANDLE);
  ASSERT_FALSE(Reason.empty());
  EXPECT_EQ(Message, "Error creating window: " + Reason + " (error 1400)");
  EXPECT_FALSE(Child.HandleAllocated());
  Child.SetParent(nullptr);
  Parent.SetHandle(nullptr);
}

}  // namespace
