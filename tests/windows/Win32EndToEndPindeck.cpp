// Pindeck on the native Win32 back end (run under Wine in CI): the window painted whole once
// shown, the card list in the native drop-down list, "Go" clicked on the native button, the
// native boxes following the inputs, a direction box written, Tab going through the controls in
// their order, and the window closed.
#include <gtest/gtest.h>

#include "SimTestState.h"
#include "driver/Velodrv.h"
#include "linecontrol/MainUnit.h"
#include "toolkit/Application.h"
#include "toolkit/win32/Win32WidgetSet.h"

#include <windows.h>

using namespace tk;

namespace {

HWND Hwnd(TWinControl* C) { return static_cast<HWND>(TWin32WidgetSet::Window(C)); }

std::wstring WindowText(HWND H) {
  wchar_t Buf[256] = {};
  GetWindowTextW(H, Buf, 256);
  return Buf;
}

// The controls Tab goes through, from the first, once round.
std::vector<HWND> TabChain(HWND Form, HWND First) {
  std::vector<HWND> Chain;
  for (HWND At = First; At && (Chain.empty() || At != First) && Chain.size() < 32;
       At = GetNextDlgTabItem(Form, At, FALSE))
    Chain.push_back(At);
  return Chain;
}

uint8_t NativeBoxes() {
  uint8_t V = 0;
  for (int N = 0; N < 8; ++N)
    if (SendMessageW(Hwnd(MainForm->TTLCheck[N]), BM_GETCHECK, 0, 0) == BST_CHECKED) V |= static_cast<uint8_t>(1 << N);
  return V;
}

BOOL CALLBACK NoteShown(HWND H, LPARAM Into) {
  if (IsWindowVisible(H)) reinterpret_cast<std::vector<HWND>*>(Into)->push_back(H);
  return TRUE;
}

// Pindeck started on the Win32 back end, its window shown, over simulated cards of its own.
struct Win32Pindeck : ::testing::Test {
  std::unique_ptr<velosim::Sim> Sim = testsupport::FreshSim(2);
  int Argc = 1;
  char Arg0[8] = "pindeck";
  char* Argv[2] = {Arg0, nullptr};
  TWin32WidgetSet Backend{Argc, Argv};
  TApplication App;
  Win32Pindeck() {
    App.SetTitle("Pindeck");
    App.Initialize();
    App.CreateForm(MainForm);
    MainForm->Show();
  }
};

TEST_F(Win32Pindeck, ListsGoesFollowsWritesAndCloses) {
  HWND Form = Hwnd(MainForm);
  ASSERT_NE(Form, nullptr);
  EXPECT_TRUE(IsWindowVisible(Form));
  EXPECT_EQ(WindowText(Form), L"Isolated Pindeck");
  RECT Client;
  GetClientRect(Form, &Client);
  EXPECT_EQ(Client.right, 336);
  EXPECT_EQ(Client.bottom, 244);

  // The window comes up whole: once Show has returned, neither it nor any of its controls is
  // left for a later turn of the loop to paint, so it is never seen filled in control by control.
  EXPECT_FALSE(GetUpdateRect(Form, nullptr, FALSE)) << "the window itself waits to be painted";
  std::vector<HWND> Controls;
  EnumChildWindows(Form, &NoteShown, reinterpret_cast<LPARAM>(&Controls));
  EXPECT_GE(Controls.size(), 13u) << "the group, the list, Go and ten boxes";
  for (HWND H : Controls) EXPECT_FALSE(GetUpdateRect(H, nullptr, FALSE)) << "\"" << WindowText(H) << "\" waits to be painted";

  HWND Combo = Hwnd(MainForm->CardCombo);
  ASSERT_EQ(SendMessageW(Combo, CB_GETCOUNT, 0, 0), 2);
  wchar_t Entry[128] = {};
  SendMessageW(Combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(Entry));
  EXPECT_STREQ(Entry, L"Simulated Tarvel-8A #0[0C60] @0");
  EXPECT_EQ(SendMessageW(Combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(WindowText(Hwnd(MainForm->GoButton)), L"Go");

  // Tab goes through the controls in the layout's order, into the card group and out; a new
  // place in the order given at run time is followed at once.
  std::vector<TWinControl*> Layout{MainForm->CardCombo, MainForm->GoButton};
  for (TCheckBox* Box : MainForm->TTLCheck) Layout.push_back(Box);
  Layout.push_back(MainForm->CheckBoxOUT03);
  Layout.push_back(MainForm->CheckBoxOUT47);
  std::vector<HWND> Expected;
  for (TWinControl* C : Layout) Expected.push_back(Hwnd(C));
  EXPECT_EQ(TabChain(Form, Combo), Expected);
  MainForm->CheckBoxOUT47->SetTabOrder(1);
  Expected.pop_back();
  Expected.insert(Expected.begin() + 2, Hwnd(MainForm->CheckBoxOUT47));
  EXPECT_EQ(TabChain(Form, Combo), Expected);

  Sim->SetInput(0, 0x00);
  SendMessageW(Hwnd(MainForm->GoButton), BM_CLICK, 0, 0);
  EXPECT_TRUE(MainForm->ReadTime->Enabled());
  EXPECT_FALSE(IsWindowEnabled(Hwnd(MainForm->GoButton)));
  Sim->ClearWrites();

  Sim->SetInput(0, 0xA5);
  EXPECT_TRUE(Backend.PumpUntil([] { return NativeBoxes() == 0xA5; }, 3000)) << int(NativeBoxes());
  bool SawLatch = false;
  for (const auto& W : Sim->Writes()) SawLatch |= W.Card == 0 && W.Offset == LineRegister && W.Value == 0xA5;
  EXPECT_TRUE(SawLatch);

  // A direction box clicked on the native control writes the direction register.
  SendMessageW(Hwnd(MainForm->CheckBoxOUT03), BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(Hwnd(MainForm->CheckBoxOUT03), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(Sim->Cards().at(0).Direction, 1);

  // Closing the main window ends the program.
  PostMessageW(Form, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Backend.PumpUntil([&] { return App.Terminated(); }, 3000));
}

// The keys a user presses, as the system delivers them to the window with the focus; Tab and
// the arrows go through the loop's dialog keyboard as they would from the keyboard.
void Press(TWin32WidgetSet& Backend, WPARAM Key) {
  HWND Focus = GetFocus();
  ASSERT_NE(Focus, nullptr) << "no window has the focus: the key would go nowhere";
  PostMessageW(Focus, WM_KEYDOWN, Key, 1);
  PostMessageW(Focus, WM_KEYUP, Key, 1 | (1u << 30) | (1u << 31));
  Backend.PumpUntil([] { return false; }, 100);
}

// "Go" pressed with Space disables itself; the focus goes on to the first line box, so that Tab
// and Space go on working: Tab to TTL 1, Space writes the line.
TEST_F(Win32Pindeck, AfterGoFromTheKeyboardTabAndSpaceWriteALine) {
  Backend.PumpUntil([] { return GetFocus() == Hwnd(MainForm->GoButton); }, 3000);
  ASSERT_EQ(GetFocus(), Hwnd(MainForm->GoButton)) << "Go has the focus at start";
  Sim->SetInput(0, 0x00);
  Press(Backend, VK_SPACE);
  ASSERT_TRUE(Backend.PumpUntil([] { return MainForm->ReadTime->Enabled(); }, 3000)) << "Space pressed Go";
  EXPECT_FALSE(IsWindowEnabled(Hwnd(MainForm->GoButton)));
  EXPECT_EQ(GetFocus(), Hwnd(MainForm->CheckBox1)) << "the focus went on to TTL 0";
  Sim->ClearWrites();
  Press(Backend, VK_TAB);
  EXPECT_EQ(GetFocus(), Hwnd(MainForm->CheckBox2));
  Press(Backend, VK_SPACE);
  EXPECT_TRUE(Backend.PumpUntil([&] { return !Sim->Writes().empty(); }, 3000)) << "Space on TTL 1 wrote nothing";
  bool Wrote = false;
  for (const auto& W : Sim->Writes()) Wrote |= W.Card == 0 && W.Offset == LineRegister && (W.Value & 0x02);
  EXPECT_TRUE(Wrote);
  PostMessageW(Hwnd(MainForm), WM_CLOSE, 0, 0);
  EXPECT_TRUE(Backend.PumpUntil([&] { return App.Terminated(); }, 3000));
}

}  // namespace
