// The Win32 back end's windows made late (run under Wine in CI): a control given its state before
// its window is made ends with the same window state as one whose window took each change as it
// came.
#include <gtest/gtest.h>

#include <string>

#include "PeerReplayCases.h"
#include "toolkit/Application.h"
#include "toolkit/win32/Win32WidgetSet.h"

// After the toolkit's headers: they have names of their own for the system's constants.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

using namespace tk;
using namespace replay;

namespace {

// Shared by all the cases, each of which builds its own back end from them; the list ends in a
// null pointer, as main's does.
int Argc = 1;
char Arg0[] = "win32_peer_tests";
char* Argv[] = {Arg0, nullptr};

// Converts in two calls: the first, given no buffer, only returns the byte count. The length is
// passed explicitly, so no terminator is counted. Empty text returns early because the system call
// fails on a length of zero.
std::string Utf8(const std::wstring& S) {
  if (S.empty()) return {};
  const int N = WideCharToMultiByte(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(N), '\0');
  WideCharToMultiByte(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), Out.data(), N, nullptr, nullptr);
  return Out;
}

// Line breaks as the core writes them.
std::string Lines(std::string S) {
  // Pairs go first: "a\r\nb" becomes "a\nb" here, whereas turning each "\r" into "\n" first would
  // make two breaks of it. What the loop below still finds are lone carriage returns.
  for (size_t At; (At = S.find("\r\n")) != std::string::npos;) S.erase(At, 1);
  for (char& C : S)
    if (C == '\r') C = '\n';
  return S;
}

std::string WindowText(HWND H) {
  // One more than the length, for the terminator; the length may also be an overestimate, so the
  // text is then cut to the count really copied.
  std::wstring T(static_cast<size_t>(GetWindowTextLengthW(H)) + 1, L'\0');
  T.resize(static_cast<size_t>(GetWindowTextW(H, T.data(), static_cast<int>(T.size()))));
  return Lines(Utf8(T));
}

std::wstring ClassOf(HWND H) {
  wchar_t Class[64] = {};
  GetClassNameW(H, Class, 64);
  return Class;
}

// A rich text box tells its background only by taking a new one: the old one is given back.
int64_t RichBackground(HWND H) {
  // The probe colour lasts only until the next line, so reading leaves the window as it was.
  const auto Old = static_cast<COLORREF>(SendMessageW(H, EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3)));
  SendMessageW(H, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(Old));
  return Old;
}

// Fills in the fields that have a meaning for the window's class and leaves the others at their
// defaults, as it does for a class not listed. Class names are compared without regard to case, as
// the system does.
void ReadByClass(HWND H, const std::wstring& Class, DWORD Style, TNativeState& S) {
  if (_wcsicmp(Class.c_str(), L"BUTTON") == 0) {
    // The button type is a number in the low bits, not a set of flags, so it is masked out and
    // compared whole.
    const DWORD Type = Style & BS_TYPEMASK;
    S.Text = WindowText(H);
    S.Default = Type == BS_DEFPUSHBUTTON;
    if (Type == BS_3STATE) {
      const LRESULT C = SendMessageW(H, BM_GETCHECK, 0, 0);
      S.Check = C == BST_CHECKED ? 1 : C == BST_INDETERMINATE ? 2 : 0;
    }
  } else if (_wcsicmp(Class.c_str(), L"COMBOBOX") == 0) {
    const auto N = static_cast<int>(SendMessageW(H, CB_GETCOUNT, 0, 0));
    for (int I = 0; I < N; ++I) {
      std::wstring T(static_cast<size_t>(SendMessageW(H, CB_GETLBTEXTLEN, I, 0)) + 1, L'\0');
      T.resize(static_cast<size_t>(SendMessageW(H, CB_GETLBTEXT, I, reinterpret_cast<LPARAM>(T.data()))));
      S.Items.push_back(Utf8(T));
    }
    // The system answers -1 when nothing is selected.
    S.ItemIndex = static_cast<int>(SendMessageW(H, CB_GETCURSEL, 0, 0));
  } else if (_wcsicmp(Class.c_str(), L"EDIT") == 0) {
    S.Text = WindowText(H);
    S.ReadOnly = (Style & ES_READONLY) != 0;
  } else if (_wcsicmp(Class.c_str(), MSFTEDIT_CLASS) == 0) {
    S.Text = WindowText(H);
    S.ReadOnly = (SendMessageW(H, EM_GETOPTIONS, 0, 0) & ECO_READONLY) != 0;
    S.Color = RichBackground(H);
  } else if (_wcsicmp(Class.c_str(), STATUSCLASSNAMEW) == 0) {
    const auto N = static_cast<int>(SendMessageW(H, SB_GETPARTS, 0, 0));
    for (int I = 0; I < N; ++I) {
      // The low word holds the length and the high word the drawing style, so only the low word
      // may size the text.
      std::wstring T(LOWORD(SendMessageW(H, SB_GETTEXTLENGTHW, I, 0)) + 1u, L'\0');
      T.resize(LOWORD(SendMessageW(H, SB_GETTEXTW, I, reinterpret_cast<LPARAM>(T.data()))));
      // Each part ends its own line, so an empty part still counts: "a" and "" give "a\n\n".
      S.Text += Utf8(T) + "\n";
    }
  }
}

// Reads the state from the system and not from the control's own fields; a control without a
// window gives the default state.
TNativeState ReadWindow(TWinControl* C) {
  auto H = static_cast<HWND>(TWin32WidgetSet::Window(C));
  TNativeState S;
  if (!H) return S;
  const auto Style = static_cast<DWORD>(GetWindowLongPtrW(H, GWL_STYLE));
  // The window's own style bit is read, since IsWindowVisible would also depend on its parents
  // being visible.
  S.Visible = (Style & WS_VISIBLE) != 0;
  S.Enabled = (Style & WS_DISABLED) == 0;
  RECT R;
  GetWindowRect(H, &R);
  // Treats the rectangle as two points and moves it from screen to parent coordinates: with the
  // parent's client area at (100, 50), a corner at (110, 70) becomes (10, 20).
  MapWindowPoints(HWND_DESKTOP, GetParent(H), reinterpret_cast<POINT*>(&R), 2);
  S.Bounds = TRect{R.left, R.top, R.right, R.bottom};
  if (auto F = reinterpret_cast<HFONT>(SendMessageW(H, WM_GETFONT, 0, 0))) {
    LOGFONTW L{};
    GetObjectW(F, sizeof L, &L);
    S.FontName = Utf8(L.lfFaceName);
    // A negative height measures the characters and a positive one the cell; the sign is dropped,
    // so -13 is noted as 13.
    S.FontHeight = L.lfHeight < 0 ? -L.lfHeight : L.lfHeight;
  }
  ReadByClass(H, ClassOf(H), Style, S);
  return S;
}

class Win32PeerMadeLate : public ::testing::TestWithParam<TReplayCase> {};

TEST_P(Win32PeerMadeLate, ShowsTheStateOfOneMadeFirst) {
  TWin32WidgetSet Backend(Argc, Argv);
  TApplication App;
  const TEarlyAndLate Made = MakeEarlyAndLate(GetParam(), &App, ReadWindow);
  ASSERT_TRUE(Made.PeerlessBefore);
  // Equality alone would pass if both windows had missed the state, so the early one is first held
  // against what the case expects.
  EXPECT_TRUE(GetParam().Shows(Made.Early)) << Made.Early;
  EXPECT_EQ(Made.Late, Made.Early);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Win32PeerMadeLate, ::testing::ValuesIn(ReplayCases()),
                         [](const ::testing::TestParamInfo<TReplayCase>& I) { return std::string(I.param.Name); });

}  // namespace
