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

using namespace tk;
using namespace setup;

namespace {

HWND Hwnd(TWinControl* C) { return static_cast<HWND>(TWin32WidgetSet::Window(C)); }

std::wstring MenuText(HMENU M, int Index) {
  wchar_t Buf[128] = {};
  GetMenuStringW(M, static_cast<UINT>(Index), Buf, 128, MF_BYPOSITION);
  return Buf;
}

TEST(Win32Settings, PhotographBindingMenuInstructionsTourAndExit) {
  auto Sim = testsupport::FreshSim(2);
  int Argc = 1;
  char Arg0[] = "settings";
  char* Argv[] = {Arg0, nullptr};
  TWin32WidgetSet Backend(Argc, Argv);
  std::vector<std::string> Boxes;
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    Boxes.push_back(Text);
    return std::optional<int>(IDOK);
  });
  RegisterJPEGSupport();
  RegisterSetupCtrls();
  TApplication App;
  App.SetTitle("Settings");
  App.Initialize();
  App.CreateForm(MainForm);
  MainForm->Show();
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
  EXPECT_TRUE(Backend.PumpUntil([&] { return App.Terminated(); }, 3000));
  EXPECT_TRUE(Boxes.empty());
}

}  // namespace
