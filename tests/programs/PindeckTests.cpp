/*
 * Runs the Pindeck window without a screen, on the headless widget set, and checks its layout,
 * focus, card list and register traffic against simulated cards. Each test first sets up the
 * simulator, then calls Start, because the window lists the cards as it comes up. User actions go
 * in through the controls' Peer calls or Go, and time passes only when Backend.Advance moves the
 * clock, so the number of polls is exact. Results are read from the form's own fields and from the
 * simulator's log of writes and count of reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "SimTestState.h"
#include "linecontrol/MainUnit.h"
#include "toolkit/Application.h"
#include "toolkit/CodePages.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

// The simulator's write record cut down to what the tests compare, with equality so that whole
// lists can be matched in order. In the expectations {1, 16, 0x81} reads as card 1, register 16,
// value 0x81; register 16 holds the line levels and 17 the directions.
struct Write {
  int Card, Offset;
  uint32_t Value;
  bool operator==(const Write&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The value
// comes out in decimal, so 0x81 shows as 129.
void PrintTo(const Write& W, std::ostream* Os) { *Os << "{card " << W.Card << ", reg " << W.Offset << ", " << W.Value << "}"; }

// Members are destroyed in reverse order, so App and Backend are gone before the simulated cards
// they work with. Keep Sim first.
struct PindeckFixture : ::testing::Test {
  std::unique_ptr<velosim::Sim> Sim = testsupport::FreshSim(2);
  THeadlessWidgetSet Backend;
  TApplication App;

  // The simulator's cards are set up before the window lists them.
  void Start() {
    // This title becomes the caption of the error boxes; the window's own caption, "Isolated
    // Pindeck", is separate.
    App.SetTitle("Pindeck");
    App.Initialize();
    App.CreateForm(MainForm);
    MainForm->Show();
    // The log is emptied last, so a test's expected writes count from the moment the window is up.
    Sim->ClearWrites();
  }
  std::vector<std::string> Entries() const { return MainForm->CardCombo->Items().Items(); }
  std::vector<Write> Writes() const {
    std::vector<Write> List;
    for (const auto& W : Sim->Writes()) List.push_back(Write{W.Card, W.Offset, W.Value});
    return List;
  }
  // A running total that is not reset by Start, so tests take the difference of two calls.
  uint64_t Reads(int Card) const { return Sim->Cards().at(Card).ReadCount; }
  // Packs the boxes as the card packs its lines, box N in bit N: TTL 0 and TTL 7 checked give
  // 0x81.
  uint8_t Boxes() const {
    uint8_t V = 0;
    for (int N = 0; N < 8; ++N)
      if (MainForm->TTLCheck[N]->Checked()) V |= static_cast<uint8_t>(1 << N);
    return V;
  }
  void Go() { MainForm->GoButton->PeerClicked(); }
};

TEST_F(PindeckFixture, LayoutIsTheDesignedWindow) {
  Start();
  TMainForm* F = MainForm;
  EXPECT_EQ(F->Caption(), "Isolated Pindeck");
  EXPECT_EQ(F->ClientWidth(), 336);
  EXPECT_EQ(F->ClientHeight(), 244);
  EXPECT_EQ(F->Position(), poDefaultPosOnly);
  EXPECT_EQ(F->BorderStyle(), bsSizeable);
  EXPECT_EQ(F->Color(), clBtnFace);
  EXPECT_EQ(F->Font().Name, "MS Sans Serif");
  EXPECT_EQ(F->Font().Height, -11);
  EXPECT_EQ(F->GroupBox1->BoundsRect(), Bounds(0, 0, 336, 45));
  EXPECT_EQ(F->GroupBox1->Caption(), "Card");
  EXPECT_EQ(F->CardCombo->Parent(), F->GroupBox1);
  EXPECT_EQ(F->CardCombo->BoundsRect(), Bounds(8, 16, 240, 21));
  EXPECT_EQ(F->CardCombo->Style(), csDropDownList);
  EXPECT_EQ(F->CardCombo->Anchors(), (TAnchors{akLeft, akTop, akRight}));
  EXPECT_EQ(F->GoButton->BoundsRect(), Bounds(256, 16, 80, 21));
  EXPECT_EQ(F->GoButton->Anchors(), (TAnchors{akTop, akRight}));
  EXPECT_EQ(F->GoButton->Caption(), "Go");
  EXPECT_EQ(F->GoButton->TabOrder(), 1);
  for (int N = 0; N < 8; ++N) {
    TCheckBox* B = F->TTLCheck[N];
    SCOPED_TRACE(N);
    EXPECT_EQ(B->Caption(), "TTL " + std::to_string(N));
    EXPECT_EQ(B->Tag(), N);
    EXPECT_EQ(B->TabOrder(), N + 1);
    // Two columns of four, 16 pixels a row: box 5 goes to left 184 and top 56 + 16 * 1 = 72.
    EXPECT_EQ(B->BoundsRect(), Bounds(N < 4 ? 16 : 184, 56 + 16 * (N % 4), 97, 17));
    EXPECT_EQ(B->State(), cbUnchecked);
    EXPECT_TRUE(B->Enabled());
  }
  EXPECT_EQ(F->CheckBoxOUT03->BoundsRect(), Bounds(16, 144, 97, 17));
  EXPECT_EQ(F->CheckBoxOUT03->TabOrder(), 9);
  EXPECT_EQ(F->CheckBoxOUT47->Caption(), "4-7 OUTPUT");
  EXPECT_EQ(F->CheckBoxOUT47->TabOrder(), 10);
  EXPECT_EQ(F->ReadTime->Interval(), 15u);
  // The poll timer rests until Go has fixed a card.
  EXPECT_FALSE(F->ReadTime->Enabled());
  EXPECT_EQ(F->CardNum, 0);
  EXPECT_EQ(F->TTLData, 0);
}

TEST_F(PindeckFixture, ResizingWidensTheListAndMovesGo) {
  Start();
  // The window grows by 436 - 336 = 100. The list, anchored left and right, takes that as width
  // (240 to 340); Go, anchored right only, moves by it (256 to 356).
  MainForm->PeerResized(436, 300);
  EXPECT_EQ(MainForm->GroupBox1->Width(), 436);
  EXPECT_EQ(MainForm->CardCombo->Width(), 340);
  EXPECT_EQ(MainForm->GoButton->Left(), 356);
}

// "Go" disables itself: the focus goes on to the next box in tab order, so that the keyboard
// goes on working (Tab, Space) on every back end, not only where the system moves it itself.
TEST_F(PindeckFixture, GoHandsTheFocusToTheFirstLineBox) {
  Start();
  ASSERT_EQ(Backend.FocusedControl(), MainForm->GoButton);
  Go();
  EXPECT_FALSE(MainForm->GoButton->Enabled());
  // The CheckBox names count from 1 and the lines from 0, so CheckBox1 is TTL 0.
  EXPECT_EQ(MainForm->ActiveControl(), MainForm->CheckBox1);
  EXPECT_EQ(Backend.FocusedControl(), MainForm->CheckBox1);
}

// A focused control hidden or disabled: the next one in tab order that can take the focus gets
// it, wrapping round, passing over what is itself disabled; with none left the window keeps it.
TEST_F(PindeckFixture, AFocusedControlThatGoesHandsTheFocusOn) {
  Start();
  MainForm->CheckBoxOUT47->SetFocus();
  // This box has the highest tab order, 10, so the search for a successor has to start again at
  // the top.
  MainForm->CheckBoxOUT47->SetVisible(false);
  EXPECT_EQ(Backend.FocusedControl(), MainForm->CardCombo) << "wrapped round to the first that can take it";
  MainForm->CheckBox1->SetEnabled(false);
  MainForm->CheckBox3->SetFocus();
  MainForm->CheckBox3->SetEnabled(false);
  EXPECT_EQ(Backend.FocusedControl(), MainForm->CheckBox4);
  MainForm->CheckBox8->SetEnabled(false);
  EXPECT_EQ(Backend.FocusedControl(), MainForm->CheckBox4) << "a control without the focus takes nothing away";
  // With CheckBoxOUT47 hidden and boxes 1, 3 and 8 disabled above, this loop leaves CheckBox4 as
  // the last control able to hold the focus.
  for (TWinControl* C : std::vector<TWinControl*>{MainForm->CardCombo, MainForm->GoButton, MainForm->CheckBox2, MainForm->CheckBox5,
                                                  MainForm->CheckBox6, MainForm->CheckBox7, MainForm->CheckBoxOUT03})
    C->SetEnabled(false);
  MainForm->CheckBox4->SetEnabled(false);
  EXPECT_EQ(MainForm->ActiveControl(), nullptr);
  EXPECT_EQ(Backend.FocusedControl(), MainForm) << "nothing left: the window keeps the keyboard";
}

TEST_F(PindeckFixture, ListsEveryCardAndFocusesGo) {
  Start();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Simulated Tarvel-8A #0[0C60] @0", "Simulated Tarvel-8A #1[0C61] @1"}));
  EXPECT_EQ(MainForm->CardCombo->ItemIndex(), 0);
  EXPECT_EQ(MainForm->ActiveControl(), MainForm->GoButton);
  EXPECT_EQ(Backend.FocusedControl(), MainForm->GoButton);
  EXPECT_TRUE(Writes().empty()) << "listing writes nothing";
}

// A card's name and identifier, and the name length the library reports (-1: the true one).
struct IdCase {
  std::string Name;
  uint32_t Id;
  std::string Entry;
  int32_t ReportedLength = -1;
};

void PrintTo(const IdCase& C, std::ostream* Os) { *Os << "id " << C.Id << " length " << C.ReportedLength; }

class PindeckIdTest : public PindeckFixture, public ::testing::WithParamInterface<IdCase> {};

TEST_P(PindeckIdTest, EntryIsNameIdentifierAndNumber) {
  // Removes the fixture's two cards, so that the one added next gets number 0, as each expected
  // entry ends in "@0".
  Sim->Reset(0);
  Sim->AddCard(GetParam().Name, GetParam().Id);
  // Zero is a case of its own, a card reporting an empty name, so only negative values mean "leave
  // the length alone".
  if (GetParam().ReportedLength >= 0) Sim->SetReportedNameLength(0, static_cast<int32_t>(GetParam().ReportedLength));
  Start();
  EXPECT_EQ(Entries(), std::vector<std::string>{GetParam().Entry});
}

// Identifiers are padded to four hexadecimal digits but never cut: 1 gives 0001, and 0x12345 keeps
// its five. Name bytes come out as UTF-8, so the single byte 0x80 turns into the three bytes of
// the euro sign.
INSTANTIATE_TEST_SUITE_P(Identifiers, PindeckIdTest,
                         ::testing::Values(IdCase{"ABC", 0xC60, "ABC[0C60] @0"}, IdCase{"One", 1, "One[0001] @0"},
                                           IdCase{"Five", 0x12345, "Five[12345] @0"},
                                           IdCase{"Top", 0xFFFFFFFF, "Top[FFFFFFFF] @0"},
                                           IdCase{"Caf\xE9 \x80", 2, "Caf\xC3\xA9 \xE2\x82\xAC[0002] @0"},
                                           // A length of zero: the entry begins with the bracket.
                                           IdCase{"ABC", 0xC60, "[0C60] @0", 0},
                                           // Beyond the buffer: at most the buffer is shown.
                                           IdCase{std::string(300, 'x'), 0xAB, std::string(256, 'x') + "[00AB] @0", 100000},
                                           // Past the terminator: the name stops at it.
                                           IdCase{"Short", 0xC61, "Short[0C61] @0", 200},
                                           // Control characters (a terminal's title escape, a
                                           // carriage return; 0x81 is a C1 control in the
                                           // code page) show as the replacement mark.
                                           IdCase{"Rig\x1b]0;T\x07\r\x81", 3,
                                                  "Rig\xEF\xBF\xBD]0;T\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD[0003] @0"}));

#if defined(_WIN32)
// Names are in the system's code page. The suite runs a second time under Wine with the
// Russian code page (1251) and PINDECK_EXPECT_ACP=1251, so that this cannot pass by skipping.
TEST_F(PindeckFixture, NamesAreReadInTheActiveCodePage) {
  const char* Expect = std::getenv("PINDECK_EXPECT_ACP");
  if (!Expect) GTEST_SKIP() << "runs under the code page that PINDECK_EXPECT_ACP names";
  // Compared with the system's real code page, so a run started under the wrong one fails here
  // instead of checking the wrong letters.
  ASSERT_EQ(tk::SystemCodePage(), static_cast<unsigned>(std::atoi(Expect)));
  ASSERT_EQ(tk::SystemCodePage(), 1251u) << "the expected names are those of code page 1251";
  Sim->Reset(0);
  Sim->AddCard("\xCF\xEB\xE0\xF2\xE0 \xB9", 0xC60);  // "Плата №" in Windows-1251
  Start();
  EXPECT_EQ(Entries(), std::vector<std::string>{"\xD0\x9F\xD0\xBB\xD0\xB0\xD1\x82\xD0\xB0 \xE2\x84\x96[0C60] @0"});
}
#endif

TEST_F(PindeckFixture, AFailingCardIsLeftOutAndTheOthersKeepTheirNumbers) {
  Sim->Reset(3);
  Sim->SetQueryFails(1, true);
  Start();
  ASSERT_EQ(Entries().size(), 2u);
  EXPECT_EQ(Entries()[0].substr(Entries()[0].size() - 2), "@0");
  EXPECT_EQ(Entries()[1].substr(Entries()[1].size() - 2), "@2");
  // Position 1 in the list is card 2, because card 1 was left out. The window must take the number
  // from the entry and not from the position, or the write below would go to the wrong card.
  MainForm->CardCombo->PeerSelected(1);
  Go();
  EXPECT_EQ(MainForm->CardNum, 2);
  MainForm->TTLCheck[0]->PeerClicked();
  EXPECT_EQ(Writes().back(), (Write{2, 16, 0x01}));
}

class PindeckCountTest : public PindeckFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PindeckCountTest, NoCardLeavesTheListEmptyAndGoEnabled) {
  Sim->SetReportedCount(true, GetParam());
  Start();
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(MainForm->GoButton->Enabled());
  Go();
  // CardNum is 0 before Go and becomes -1 here, since no entry is selected. The controls stay
  // enabled and the timer off, so Go can be pressed again with the same result.
  EXPECT_EQ(MainForm->CardNum, -1);
  EXPECT_TRUE(MainForm->CardCombo->Enabled());
  EXPECT_TRUE(MainForm->GoButton->Enabled());
  EXPECT_FALSE(MainForm->ReadTime->Enabled());
  Go();
  EXPECT_EQ(MainForm->CardNum, -1);
  EXPECT_TRUE(Backend.ShownBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, PindeckCountTest, ::testing::Values(0, -1, INT32_MIN));

TEST_F(PindeckFixture, MoreCardsReportedThanAnswerListsThoseThatDo) {
  // Two cards exist, so numbers 2 to 4 give no answer and get no entry.
  Sim->SetReportedCount(true, 5);
  Start();
  EXPECT_EQ(Entries().size(), 2u);
}

// A count no machine could hold: the listing asks about the first card numbers only, and the
// window comes up with the cards that answer. (Asking about every number took hours.)
TEST_F(PindeckFixture, ACountPastAnyMachineListsTheCardsThatAnswer) {
  Sim->SetReportedCount(true, INT32_MAX);
  Start();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Simulated Tarvel-8A #0[0C60] @0", "Simulated Tarvel-8A #1[0C61] @1"}));
}

TEST_F(PindeckFixture, WithoutACardClicksShowRangeCheckErrorAndWriteNothing) {
  Sim->SetReportedCount(true, 0);
  Start();
  Go();
  // With CardNum at -1 the write raises a range error. App.Guard catches it and shows it as a
  // message box, which the headless back end records.
  App.Guard([&] { MainForm->TTLCheck[3]->PeerClicked(); });
  EXPECT_TRUE(MainForm->TTLCheck[3]->Checked()) << "the box still flips";
  // Bit 3 is set although nothing reached a card: the window updates its own picture before it
  // tries the write.
  EXPECT_EQ(MainForm->TTLData, 0x08);
  App.Guard([&] { MainForm->CheckBoxOUT47->PeerClicked(); });
  EXPECT_TRUE(Writes().empty());
  ASSERT_EQ(Backend.ShownBoxes().size(), 2u);
  for (const auto& Box : Backend.ShownBoxes()) {
    EXPECT_EQ(Box.Text, "Range check error.");
    EXPECT_EQ(Box.Caption, "Pindeck");
    EXPECT_EQ(Box.Flags, MB_OK | MB_ICONERROR);
  }
}

TEST_F(PindeckFixture, BeforeGoTheBoxesActOnCardZero) {
  // Card 1 has all its inputs high, so a window acting on the wrong card would give itself away.
  Sim->SetInput(1, 0xFF);
  Start();
  MainForm->TTLCheck[1]->PeerClicked();
  MainForm->CheckBoxOUT03->PeerClicked();
  EXPECT_EQ(Writes(), (std::vector<Write>{{0, 16, 0x02}, {0, 17, 0x01}}));
}

TEST_F(PindeckFixture, GoFixesTheCardReadsTwiceAndPollsEvery15ms) {
  Sim->SetInput(1, 0x81);
  Start();
  MainForm->CardCombo->PeerSelected(1);
  uint64_t Before = Reads(1);
  Go();
  EXPECT_EQ(Reads(1) - Before, 2u);
  EXPECT_FALSE(MainForm->CardCombo->Enabled());
  EXPECT_FALSE(MainForm->GoButton->Enabled());
  // TTLData already holds the whole first picture when the boxes are set, so both changed boxes, 0
  // and 7, write the same 0x81. A later poll adds one bit at a time instead.
  EXPECT_EQ(MainForm->TTLData, 0x81);
  EXPECT_EQ(Boxes(), 0x81);
  // Setting the first picture runs OutCheckClick for each changed box.
  EXPECT_EQ(Writes(), (std::vector<Write>{{1, 16, 0x81}, {1, 16, 0x81}}));
  // Ten polls with one read each, on top of the two reads made by Go, give the 12 expected below.
  Backend.Advance(15 * 10);
  EXPECT_EQ(Reads(1) - Before, 12u) << "one read a poll";
  EXPECT_EQ(Writes().size(), 2u) << "no write without a change";
  Sim->SetInput(1, 0x80);
  Backend.Advance(15);
  EXPECT_EQ(Boxes(), 0x80);
}

TEST_F(PindeckFixture, APollFindingLines2And5WritesTwiceInLineOrder) {
  Start();
  Go();
  Sim->ClearWrites();
  Sim->SetInput(0, 0x24);
  Backend.Advance(15);
  EXPECT_EQ(Writes(), (std::vector<Write>{{0, 16, 0x04}, {0, 16, 0x24}}));
}

TEST_F(PindeckFixture, ACardKeepingTheOldLevelSetsTheBoxBack) {
  Start();
  Go();
  MainForm->TTLCheck[3]->PeerClicked();
  EXPECT_EQ(Writes(), (std::vector<Write>{{0, 16, 0x08}}));
  Backend.Advance(15);
  EXPECT_FALSE(MainForm->TTLCheck[3]->Checked());
  EXPECT_EQ(Writes(), (std::vector<Write>{{0, 16, 0x08}, {0, 16, 0x00}}));
}

TEST_F(PindeckFixture, OutputLinesFollowTheWrittenLatch) {
  Start();
  Go();
  MainForm->CheckBoxOUT03->PeerClicked();
  MainForm->TTLCheck[2]->PeerClicked();
  Backend.Advance(15 * 3);
  EXPECT_TRUE(MainForm->TTLCheck[2]->Checked()) << "an output line reads back its latch";
}

// Value is the direction register these two boxes should give: 1 for Low plus 2 for High.
struct DirectionCase {
  bool Low, High;
  uint32_t Value;
};

void PrintTo(const DirectionCase& C, std::ostream* Os) { *Os << "writes " << C.Value; }

class PindeckDirectionTest : public PindeckFixture, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(PindeckDirectionTest, BothBoxesAreReadEveryTime) {
  Start();
  // The box set second writes the whole register.
  MainForm->CheckBoxOUT03->SetChecked(GetParam().Low);
  Sim->ClearWrites();
  // Setting the opposite state first makes sure the next call is a real change that writes. For
  // false/false the box goes on, writing 2, and then off, writing the expected 0.
  MainForm->CheckBoxOUT47->SetChecked(!GetParam().High);
  MainForm->CheckBoxOUT47->SetChecked(GetParam().High);
  ASSERT_FALSE(Writes().empty());
  EXPECT_EQ(Writes().back(), (Write{0, 17, GetParam().Value}));
}

INSTANTIATE_TEST_SUITE_P(Values, PindeckDirectionTest,
                         ::testing::Values(DirectionCase{false, false, 0}, DirectionCase{true, false, 1},
                                           DirectionCase{false, true, 2}, DirectionCase{true, true, 3}));

TEST_F(PindeckFixture, UncheckingLowOutputsAfterBothWrites2) {
  Start();
  MainForm->CheckBoxOUT03->PeerClicked();
  MainForm->CheckBoxOUT47->PeerClicked();
  MainForm->CheckBoxOUT03->PeerClicked();
  // Every write carries both boxes: low alone is 1, both are 3, and high alone is 2.
  EXPECT_EQ(Writes(), (std::vector<Write>{{0, 17, 1}, {0, 17, 3}, {0, 17, 2}}));
}

TEST_F(PindeckFixture, ClosingTheWindowWritesNothing) {
  Start();
  Go();
  MainForm->TTLCheck[0]->PeerClicked();
  // Counted after the click, whose own write is expected, so only writes from closing or later
  // would show.
  size_t Before = Writes().size();
  MainForm->Close();
  EXPECT_TRUE(Backend.Terminated());
  delete MainForm;
  // A timer that outlived the window would fire six times in these 100 ms.
  Backend.Advance(100);
  EXPECT_EQ(Writes().size(), Before);
  EXPECT_EQ(Backend.TimerCount(), 0);
}

}  // namespace
