// Settings on the native Win32 back end (run under Wine in CI): the photograph decoded by the
// system's imaging component, the driver library bound at run time by its bare name, the
// menu bar, the instructions window opening by itself with its rich text, the tour pinning
// the filter popup, a native box click reaching the drawn jumpers, and File > Exit.
#include <gtest/gtest.h>

#include "SimTestState.h"
#include "driver/LLVelodrv.h"
#include "settings/template.h"
#include "toolkit/Application.h"
#include "toolkit/Picture.h"
#include "toolkit/win32/Win32WidgetSet.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

using namespace tk;
using namespace setup;

namespace {

HWND Hwnd(TWinControl* C) { return static_cast<HWND>(TWin32WidgetSet::Window(C)); }

std::wstring MenuText(HMENU M, int Index) {
  wchar_t Buf[128] = {};
  GetMenuStringW(M, static_cast<UINT>(Index), Buf, 128, MF_BYPOSITION);
  return Buf;
}

// Settings started as its main() starts it, on the native back end, with two simulated cards;
// a message box is answered OK and its text kept.
class Win32Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    Backend.SetMessageBoxHook([this](const std::string& Text, const std::string&, unsigned) {
      Boxes.push_back(Text);
      return std::optional<int>(IDOK);
    });
    RegisterJPEGSupport();
    RegisterSetupCtrls();
    App.emplace();
    App->SetTitle("Settings");
    App->Initialize();
    App->CreateForm(MainForm);
    MainForm->Show();
  }

  std::unique_ptr<velosim::Sim> Sim = testsupport::FreshSim(2);
  int Argc = 1;
  char Arg0[9] = "settings";
  char* Argv[2] = {Arg0, nullptr};
  TWin32WidgetSet Backend{Argc, Argv};
  std::vector<std::string> Boxes;
  // Made once the picture formats and the component classes are known, ended before the back end.
  std::optional<TApplication> App;
};

TEST_F(Win32Settings, PhotographBindingMenuInstructionsTourAndExit) {
  HWND Form = Hwnd(MainForm);
  ASSERT_NE(Form, nullptr);

  // The JPEG photograph, decoded natively.
  const TGraphic* Photo = MainForm->BoardImage1->Picture().Graphic();
  ASSERT_NE(Photo, nullptr);
  EXPECT_EQ(Photo->Width(), 600);
  EXPECT_EQ(Photo->Height(), 426);

  // The menu bar.
  HMENU Bar = GetMenu(Form);
  ASSERT_NE(Bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(Bar), 2);
  EXPECT_EQ(MenuText(Bar, 0), L"&File");
  EXPECT_EQ(MenuText(Bar, 1), L"&Help");

  // The instructions open by themselves.
  TSetupSupporter* Sup = MainForm->SetSup;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Sup->HelpForm() && Sup->HelpForm()->Visible(); }, 5000));
  EXPECT_TRUE(IsWindowVisible(Hwnd(Sup->HelpForm())));

  // The run-time binding by the bare name finds Velodrv.dll beside the program. (Its only
  // caller is the installed-cards list, which this program does not show: asked here.)
  llvelodrv::BindDriverLibrary();
  ASSERT_TRUE(llvelodrv::DriverLibraryBound);
  EXPECT_EQ(llvelodrv::GetNumCards(), 2);

  // The tour starts from the native Start button and pins the filter popup.
  SendMessageW(Hwnd(Sup->HelpForm()->StartButton), BM_CLICK, 0, 0);
  TBoardHighlight* Filter = MainForm->FilterHighlight;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Filter->Popup() && Filter->Popup()->Visible(); }, 3000));
  EXPECT_TRUE(Filter->Pinned());
  EXPECT_TRUE(IsWindowVisible(Hwnd(Filter->Popup())));

  // "Filter 3" clicked on its native box: the drawn jumper follows, "Filter All" grays.
  HWND Box3 = Hwnd(MainForm->FilterCheck3);
  ASSERT_NE(Box3, nullptr);
  SendMessageW(Box3, BM_CLICK, 0, 0);
  EXPECT_TRUE(MainForm->FilterCheck3->Checked());
  EXPECT_TRUE(MainForm->FilterJumper3->Closed());
  EXPECT_EQ(SendMessageW(Hwnd(MainForm->FilterAllCheck), BM_GETCHECK, 0, 0), BST_INDETERMINATE);

  // File > Exit, chosen as the menu would (the bar is built anew when entries change).
  HMENU File = GetSubMenu(GetMenu(Form), 0);
  ASSERT_NE(File, nullptr);
  PostMessageW(Form, WM_COMMAND, MAKEWPARAM(GetMenuItemID(File, 0), 0), 0);
  EXPECT_TRUE(Backend.PumpUntil([&] { return App->Terminated(); }, 3000));
  EXPECT_TRUE(Boxes.empty());
}

// The pointer moved as the user's mouse moves it, to a point on the screen.
void MovePointer(POINT To) {
  INPUT In{};
  In.type = INPUT_MOUSE;
  In.mi.dx = static_cast<LONG>(To.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
  In.mi.dy = static_cast<LONG>(To.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
  In.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &In, sizeof In);
}

POINT ScreenPoint(TControl* C, int X, int Y) {
  TPoint P = C->ClientToScreen(TPoint{X, Y});
  return POINT{P.X, P.Y};
}

// The window whose leave the system is asked to report, if any: the one under the pointer.
HWND LeaveTracked() {
  TRACKMOUSEEVENT Q{sizeof Q, TME_QUERY, nullptr, 0};
  if (!TrackMouseEvent(&Q) || !(Q.dwFlags & TME_LEAVE)) return nullptr;
  return Q.hwndTrack;
}

bool WindowOf(HWND Top, HWND H) { return H && (H == Top || IsChild(Top, H)); }

// Another program's window: a small one on top of everything, made and served by a thread of
// its own (the program counts only its own thread's windows as its own).
class TForeignWindow {
 public:
  explicit TForeignWindow(RECT At) {
    FThread = std::thread([this, At] {
      WNDCLASSW Wc{};
      Wc.lpfnWndProc = DefWindowProcW;
      Wc.hInstance = GetModuleHandleW(nullptr);
      Wc.lpszClassName = L"ForeignWindow";
      RegisterClassW(&Wc);
      FWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"ForeignWindow", L"", WS_POPUP | WS_VISIBLE, At.left, At.top,
                                At.right - At.left, At.bottom - At.top, nullptr, nullptr, Wc.hInstance, nullptr);
      FReady = true;
      MSG M;
      while (!FDone && GetMessageW(&M, nullptr, 0, 0) > 0) DispatchMessageW(&M);
      DestroyWindow(FWindow);
    });
    while (!FReady) Sleep(5);
  }
  ~TForeignWindow() {
    FDone = true;
    PostMessageW(FWindow, WM_NULL, 0, 0);
    FThread.join();
  }
  HWND Window() const { return FWindow; }

 private:
  std::thread FThread;
  std::atomic<HWND> FWindow{nullptr};
  std::atomic<bool> FReady{false}, FDone{false};
};

// The system is asked for the pointer's leave only while something listens for it (Wine looks
// ten times a second while asked): over a highlight, over a popup opened by pointing; not over
// the bare board. Leaving such a popup for another program's window closes it.
TEST_F(Win32Settings, PointerLeaveAskedForWhereItMatters) {
  TSetupSupporter* Sup = MainForm->SetSup;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Sup->HelpForm() && Sup->HelpForm()->Visible(); }, 5000));
  Sup->HelpForm()->Hide();
  TBoardHighlight* Filter = MainForm->FilterHighlight;
  TBoardImage* Board = MainForm->BoardImage1;

  // Over the board, away from every highlight: nobody listens.
  MovePointer(ScreenPoint(Board, 2, 2));
  EXPECT_TRUE(Backend.PumpUntil([] { return LeaveTracked() == nullptr; }, 10000)) << LeaveTracked();

  // Over the Filter highlight: it lights, its popup opens, the board's leave is asked for.
  MovePointer(ScreenPoint(Filter, Filter->Width() / 2, Filter->Height() / 2));
  ASSERT_TRUE(Backend.PumpUntil([&] { return Filter->Popup() && Filter->Popup()->Visible(); }, 10000));
  EXPECT_FALSE(Filter->Pinned());
  EXPECT_EQ(LeaveTracked(), Hwnd(Board));

  // Into the popup: it stays, and its own leave is asked for.
  HWND Popup = Hwnd(Filter->Popup());
  RECT R;
  GetWindowRect(Popup, &R);
  MovePointer(POINT{(R.left + R.right) / 2, (R.top + R.bottom) / 2});
  ASSERT_TRUE(Backend.PumpUntil([&] { return WindowOf(Popup, LeaveTracked()); }, 10000));
  Backend.PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(Filter->Popup()->Visible());

  // Out of it onto another program's window: only the asked-for leave tells; the popup closes.
  const int Sw = GetSystemMetrics(SM_CXSCREEN), Sh = GetSystemMetrics(SM_CYSCREEN);
  TForeignWindow Other(RECT{Sw - 120, Sh - 120, Sw - 20, Sh - 20});
  ASSERT_NE(Other.Window(), nullptr);
  MovePointer(POINT{Sw - 70, Sh - 70});
  EXPECT_TRUE(Backend.PumpUntil([&] { return !Filter->Popup() || !Filter->Popup()->Visible(); }, 10000));
  EXPECT_FALSE(Filter->Lit());
}

}  // namespace

// The popups and the help windows are the main window's own, as a program's windows are on
// Windows: owned by it, they go with it when it is minimised and come back with it.
TEST_F(Win32Settings, PopupsAndHelpWindowsGoAndComeBackWithTheMainWindow) {
  HWND Form = Hwnd(MainForm);
  TSetupSupporter* Sup = MainForm->SetSup;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Sup->HelpForm() && Sup->HelpForm()->Visible(); }, 5000));
  SendMessageW(Hwnd(Sup->HelpForm()->StartButton), BM_CLICK, 0, 0);
  TBoardHighlight* Filter = MainForm->FilterHighlight;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Filter->Popup() && Filter->Popup()->Visible(); }, 3000));
  Sup->TechForm()->Show();
  const HWND Popup = Hwnd(Filter->Popup()), Tech = Hwnd(Sup->TechForm());
  ASSERT_TRUE(IsWindowVisible(Popup) && IsWindowVisible(Tech));
  EXPECT_EQ(GetWindow(Popup, GW_OWNER), Form);
  EXPECT_EQ(GetWindow(Tech, GW_OWNER), Form);
  EXPECT_EQ(GetWindow(Hwnd(Sup->HelpForm()), GW_OWNER), Form);

  SendMessageW(Form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(Backend.PumpUntil([&] { return !IsWindowVisible(Popup) && !IsWindowVisible(Tech); }, 3000))
      << "left on the desktop: popup " << IsWindowVisible(Popup) << ", technical support " << IsWindowVisible(Tech)
      << ", main minimised " << IsIconic(Form);
  EXPECT_TRUE(Filter->Popup()->Visible()) << "hidden with its owner, not closed";
  SendMessageW(Form, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(Backend.PumpUntil([&] { return IsWindowVisible(Popup) && IsWindowVisible(Tech); }, 3000))
      << "not back: popup " << IsWindowVisible(Popup) << ", technical support " << IsWindowVisible(Tech);
  EXPECT_TRUE(Filter->Pinned());
}

// Under a window manager (the suite's run under openbox sets PINDECK_WINDOW_MANAGER): a popup
// opened by Start, "Next" or "Previous" keeps the activation it is given. Hiding the active
// window first would make the system hand the activation to the main window, and the window
// manager's answer to that arrives after the new popup was activated, taking it back.
TEST_F(Win32Settings, UnderAWindowManagerPopupsOpenedByTheTourKeepTheActivation) {
  if (!getenv("PINDECK_WINDOW_MANAGER")) GTEST_SKIP() << "runs under a window manager (tests/windows/win32_under_wm.sh)";
  HWND Form = Hwnd(MainForm);
  TSetupSupporter* Sup = MainForm->SetSup;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Sup->HelpForm() && Sup->HelpForm()->Visible(); }, 5000));
  ASSERT_TRUE(Backend.PumpUntil([&] { return GetForegroundWindow() == Hwnd(Sup->HelpForm()); }, 5000));
  // The main window taking the activation back, or the popup losing it, within Ms.
  auto Kept = [&](HWND Popup, unsigned Ms) { return !Backend.PumpUntil([&] { return GetForegroundWindow() != Popup; }, Ms); };
  auto Say = [&](HWND Popup) {
    std::ostringstream S;
    S << "active " << GetForegroundWindow() << " (main " << Form << ", popup " << Popup << "), focus " << GetFocus();
    return S.str();
  };
  SendMessageW(Hwnd(Sup->HelpForm()->StartButton), BM_CLICK, 0, 0);
  TBoardHighlight* Shown = MainForm->FilterHighlight;
  ASSERT_TRUE(Backend.PumpUntil([&] { return Shown->Popup() && GetForegroundWindow() == Hwnd(Shown->Popup()); }, 3000));
  EXPECT_TRUE(Kept(Hwnd(Shown->Popup()), 1500)) << "Start: " << Say(Hwnd(Shown->Popup()));
  for (const char* Button : {"NextButton", "NextButton", "PreviousButton"}) {
    TCustomForm* Old = Shown->Popup();
    SendMessageW(Hwnd(static_cast<TWinControl*>(Old->FindComponent(Button))), BM_CLICK, 0, 0);
    TCustomForm* New = nullptr;
    ASSERT_TRUE(Backend.PumpUntil([&] {
      for (int I = 0; I < Screen->FormCount(); ++I)
        if (Screen->Forms(I) != Old && Screen->Forms(I)->Visible() && GetForegroundWindow() == Hwnd(Screen->Forms(I)))
          New = Screen->Forms(I);
      return New != nullptr;
    }, 3000)) << Button << ": no other window took the activation: " << Say(nullptr);
    EXPECT_FALSE(Old->Visible());
    EXPECT_TRUE(Kept(Hwnd(New), 1500)) << Button << ": " << Say(Hwnd(New));
    EXPECT_TRUE(GetFocus() == Hwnd(New) || IsChild(Hwnd(New), GetFocus())) << Button << ": the keys go elsewhere: " << Say(Hwnd(New));
    for (int I = 0; I < MainForm->BoardImage1->ControlCount(); ++I)
      if (auto* H = dynamic_cast<TBoardHighlight*>(MainForm->BoardImage1->Controls(I)); H && H->Popup() == New) Shown = H;
  }
}
