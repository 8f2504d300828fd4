/*
 * Runs the Settings main form on a headless back end, without a window system, and checks its
 * layout, menus, filter boxes and Help menu. The fixture starts the program as far as a created
 * but unshown form, so a test that needs the later set-up must first show it, paint it or go idle.
 * The filter tests share one representation, a mask with one bit for each of the eight boxes: they
 * write it, click one control, then compare the mask, the "Filter All" state and the jumpers. The
 * last test leaves the toolkit aside and walks the segments of the stored photograph.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/template.h"
#include "toolkit/Application.h"
#include "toolkit/Picture.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;
using namespace setup;

namespace {

struct SettingsFixture : ::testing::Test {
  // Declared before App so that it is constructed first and destroyed last: the application has a
  // back end for its whole life.
  THeadlessWidgetSet Backend;
  TApplication App;
  // CreateForm comes last, since the layout it reads holds a JPEG picture and set-up controls,
  // whose classes are registered first. The form is not shown here, so tests start from the stored
  // state.
  void SetUp() override {
    RegisterJPEGSupport();
    RegisterSetupCtrls();
    App.SetTitle("Settings");
    App.Initialize();
    App.CreateForm(MainForm);
  }
  int CheckedCount() const {
    int N = 0;
    for (auto* B : FilterChecks) N += B->Checked();
    return N;
  }
  // Used after clicks on jumpers as well as on boxes, so it holds the link in both directions. A
  // failure prints the number of the pair.
  void ExpectJumpersFollowBoxes() const {
    for (int N = 0; N < 8; ++N) EXPECT_EQ(FilterJumpers[N]->Closed(), FilterChecks[N]->Checked()) << N;
  }
  // Bit N is box N, so 0x0F ticks boxes 0 to 3 and unticks the rest. Setting a box also updates
  // "Filter All", which gives the tests their starting state: 0x03 leaves it grayed.
  void SetBoxes(unsigned Mask) {
    for (int N = 0; N < 8; ++N) FilterChecks[N]->SetChecked((Mask >> N) & 1);
  }
  // The inverse of SetBoxes: box 3 alone gives 0x08.
  unsigned Boxes() const {
    unsigned M = 0;
    for (int N = 0; N < 8; ++N) M |= FilterChecks[N]->Checked() ? 1u << N : 0;
    return M;
  }
};

// Nothing is shown or painted beforehand: the board image centres itself when painted and would no
// longer be at its stored 150, 74.
TEST_F(SettingsFixture, TheLayoutIsRead) {
  TMainForm* F = MainForm;
  EXPECT_EQ(F->Caption(), "Setup");
  EXPECT_EQ(F->WindowState(), wsMaximized);
  EXPECT_EQ(F->Color(), clWhite);
  EXPECT_EQ(F->Menu(), F->MainMenu1);
  EXPECT_EQ(F->BoardImage1->BoundsRect(), Bounds(150, 74, 600, 426));
  EXPECT_EQ(F->BoardImage1->Picture().Width(), 600);
  EXPECT_EQ(F->BoardImage1->Picture().Height(), 426);
  EXPECT_EQ(F->BoardImage1->Picture().Graphic()->ClassName(), "TJPEGImage");
  EXPECT_TRUE(F->BoardImage1->Stretch());
  EXPECT_FALSE(F->BoardImage1->AutoSize());
  EXPECT_EQ(F->BoardImage1->First(), F->FilterHighlight);
  EXPECT_EQ(F->FilterHighlight->Parent(), F->BoardImage1);
  EXPECT_EQ(F->FilterHighlight->BoundsRect(), Bounds(40, 352, 193, 57));
  EXPECT_EQ(F->FilterHighlight->RadioPanel(), F->FilterPanel);
  EXPECT_EQ(F->ConnectorHighlight->HighlightType(), htOptions);
  EXPECT_EQ(F->BoardHighlight1->Title(), "FET V&BB");
  for (TRadioPanel* P : {F->FilterPanel, F->ConnectorPanel, F->VBBPanel}) EXPECT_FALSE(P->Visible()) << P->Name();
  EXPECT_EQ(F->FilterPanel->BoundsRect(), Bounds(-184, 256, 329, 147));
  EXPECT_EQ(F->FilterPanel->Lines().Count(), 3);
  EXPECT_EQ(F->ConnectorPanel->Lines()[0], "All I/O signals are on the 37-pin female D-sub connector.");
  EXPECT_EQ(F->FilterJumper5->BoundsRect(), Bounds(64, 64, 16, 32));
  EXPECT_EQ(F->FilterJumper5->Orientation(), otLeft);
  EXPECT_EQ(F->FilterCheck6->BoundsRect(), Bounds(256, 96, 73, 17));
  EXPECT_EQ(F->FilterCheck6->TabOrder(), 6);
  EXPECT_TRUE(F->FilterAllCheck->AllowGrayed());
  EXPECT_EQ(F->Label13->Alignment(), taRightJustify);
  EXPECT_EQ(F->SetSup->CompanyName, "Norvane");
  EXPECT_EQ(F->SetSup->Channels, 0);
  EXPECT_FALSE(F->SetSup->bSeries);
  EXPECT_TRUE(App.OnIdle().Assigned()) << "FormCreate hooked the set-up";
}

TEST_F(SettingsFixture, MenuBarAfterTheFirstPaint) {
  MainForm->Show();
  // Painted by hand because the entries below are expected only after the board image's first
  // paint. They carry the titles of its highlights, such as "FET V&BB" from BoardHighlight1.
  Backend.PaintControl(MainForm->BoardImage1);
  std::vector<std::string> Top;
  TMenuItem* Bar = MainForm->MainMenu1->Items();
  for (int I = 0; I < Bar->Count(); ++I) Top.push_back(Bar->Items(I)->Caption());
  EXPECT_EQ(Top, (std::vector<std::string>{"&File", "&Settings", "&Options", "&Help"}));
  ASSERT_EQ(Bar->Items(1)->Count(), 2);
  EXPECT_EQ(Bar->Items(1)->Items(0)->Caption(), "Manual &Filter Selection");
  EXPECT_EQ(Bar->Items(1)->Items(1)->Caption(), "FET V&BB");
  EXPECT_EQ(Bar->Items(2)->Items(0)->Caption(), "&Connector");
}

// The tri-state rule, row by row: the boxes before, what is clicked, the boxes after and
// "Filter All" after.
struct FilterCase {
  const char* Name;
  unsigned Before;
  int Click;  // 0..7: jumper N; 8..15: box N - 8; 16: "Filter All"
  unsigned After;
  TCheckBoxState All;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the raw bytes of the struct.
void PrintTo(const FilterCase& C, std::ostream* Os) { *Os << C.Name; }

class FilterTableTest : public SettingsFixture, public ::testing::WithParamInterface<FilterCase> {};

// The first row, for example: 0x7F ticks boxes 0 to 6, and Click 15 falls in the second range and
// toggles box 7, so the mask becomes 0xFF and "Filter All" turns checked.
TEST_P(FilterTableTest, Row) {
  SetBoxes(GetParam().Before);
  const int C = GetParam().Click;
  if (C < 8) FilterJumpers[C]->Click();
  else if (C < 16) FilterChecks[C - 8]->Toggle();
  else MainForm->FilterAllCheck->Toggle();
  EXPECT_EQ(Boxes(), GetParam().After);
  EXPECT_EQ(MainForm->FilterAllCheck->State(), GetParam().All);
  ExpectJumpersFollowBoxes();
}

// "Filter All" over a mixed state goes by the majority: five ticked boxes (0x1F) are cleared,
// while three or exactly four (0x0F) lead to all eight being set.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterTableTest,
    ::testing::Values(FilterCase{"BoxMakesAllEight", 0x7F, 8 + 7, 0xFF, cbChecked},
                      FilterCase{"JumperMakesAllEight", 0xFE, 0, 0xFF, cbChecked},
                      FilterCase{"BoxMakesNone", 0x04, 8 + 2, 0x00, cbUnchecked},
                      FilterCase{"JumperMakesNone", 0x80, 7, 0x00, cbUnchecked},
                      FilterCase{"BoxMakesMixed", 0x00, 8 + 3, 0x08, cbGrayed},
                      FilterCase{"JumperFiveFromAllOff", 0x00, 5, 0x20, cbGrayed},
                      FilterCase{"AllOverFourChecked", 0x0F, 16, 0xFF, cbChecked},
                      FilterCase{"AllOverThreeChecked", 0x07, 16, 0xFF, cbChecked},
                      FilterCase{"AllOverFiveChecked", 0x1F, 16, 0x00, cbUnchecked},
                      FilterCase{"AllOverEverything", 0xFF, 16, 0x00, cbUnchecked},
                      FilterCase{"AllOverNothing", 0x00, 16, 0xFF, cbChecked}));

TEST_F(SettingsFixture, BoxesOneByOneGrayFilterAllUntilTheEighth) {
  for (int N = 0; N < 8; ++N) {
    FilterChecks[N]->Toggle();
    EXPECT_EQ(MainForm->FilterAllCheck->State(), N < 7 ? cbGrayed : cbChecked) << N;
  }
  ExpectJumpersFollowBoxes();
}

TEST_F(SettingsFixture, FilterAllNeverStaysGrayedWhileItSetsTheBoxes) {
  SetBoxes(0x03);
  ASSERT_EQ(MainForm->FilterAllCheck->State(), cbGrayed);
  std::vector<TCheckBoxState> Seen;
  // Wraps the form's own handler, recording the state before passing the click on. If setting the
  // boxes fired this event again, Seen would hold more than one entry.
  MainForm->FilterAllCheck->OnClick = TNotifyEvent([&](TComponent* S) {
    Seen.push_back(MainForm->FilterAllCheck->State());
    MainForm->FilterAllCheckClick(S);
  });
  MainForm->FilterAllCheck->Toggle();
  EXPECT_EQ(Seen, std::vector<TCheckBoxState>{cbChecked}) << "one click, never grayed";
  EXPECT_EQ(MainForm->FilterAllCheck->State(), cbChecked);
  EXPECT_EQ(Boxes(), 0xFFu);
  ExpectJumpersFollowBoxes();
}

TEST_F(SettingsFixture, HelpMenuShowsTheSupportersWindows) {
  MainForm->Show();
  MainForm->Howtousethisprogram1->Click();  // before the set-up: nothing to show yet
  // Going idle runs the set-up that the form hooked when it was created; the help window exists
  // only from then on.
  Backend.Idle();
  ASSERT_NE(MainForm->SetSup->HelpForm(), nullptr);
  MainForm->TechnicalSupport1->Click();
  EXPECT_TRUE(MainForm->SetSup->TechForm()->Visible());
  MainForm->Howtousethisprogram1->Click();
  EXPECT_TRUE(MainForm->SetSup->HelpForm()->Visible());
  MainForm->Exit2->Click();
  EXPECT_TRUE(Backend.Terminated());
}

// The board photograph as stored: a progressive JPEG of 600 x 426 carrying its sRGB profile,
// small enough to load at once. Read off its markers, as any viewer would.
TEST(BoardPhotograph, IsAProgressiveJpegWithItsProfile) {
  std::ifstream In(SETTINGS_PHOTO, std::ios::binary);
  const std::vector<uint8_t> J((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(J.size(), 4u);
  EXPECT_LE(J.size(), 102400u) << "about 100 KB at most";
  ASSERT_TRUE(J[0] == 0xFF && J[1] == 0xD8) << "not a JPEG";
  bool Progressive = false, Profile = false;
  int Width = 0, Height = 0;
  // Each segment is 0xFF, a marker byte and a two-byte big-endian length that counts itself but
  // not the marker, hence the step of 2 + Length. The bound keeps these four bytes readable.
  for (size_t P = 2; P + 4 <= J.size() && J[P] == 0xFF;) {
    const uint8_t Marker = J[P + 1];
    const size_t Length = (size_t{J[P + 2]} << 8) | J[P + 3];
    // Compressed data follows the scan header without lengths, so the walk cannot go on past it. A
    // segment that claims to run beyond the end of the file stops the walk too.
    if (Marker == 0xDA || P + 2 + Length > J.size()) break;  // the scans begin
    const uint8_t* Body = &J[P + 4];
    // 0xC2 starts a progressive frame and 0xC0 a baseline one. Body[0] is the sample precision,
    // then come height and width: bytes 0x02 0x58 give 512 + 88 = 600.
    if (Marker == 0xC2 || Marker == 0xC0) {
      Progressive = Marker == 0xC2;
      Height = (Body[1] << 8) | Body[2];
      Width = (Body[3] << 8) | Body[4];
    }
    // A length of 14 is its own two bytes plus the 12 of the zero-terminated identifier. A chunk
    // number and a chunk count follow, so the profile itself starts at Body + 14.
    if (Marker == 0xE2 && Length >= 14 && std::string(reinterpret_cast<const char*>(Body), 11) == "ICC_PROFILE") {
      // The profile's colour space (bytes 16 to 19 of its header) is RGB.
      Profile = Length >= 2 + 14 + 20 && std::string(reinterpret_cast<const char*>(Body + 14 + 16), 4) == "RGB ";
    }
    P += 2 + Length;
  }
  EXPECT_TRUE(Progressive);
  EXPECT_TRUE(Profile) << "no RGB colour profile";
  EXPECT_EQ(Width, 600);
  EXPECT_EQ(Height, 426);
}

}  // namespace
