/*
 * These tests drive the setup supporter, which builds the windows, header label and card menu
 * around a settings form and runs the calibration cycle. A test sets the supporter's fields and
 * handlers first, then calls BuildWindows or StartCalibration, because the texts and the choice of
 * windows depend on them. The simulated backend supplies screen size, idle calls, time, clicks and
 * answers to message boxes, so nothing waits for a real clock. Binding to the driver library is
 * tested in separate processes, whose printed summary is compared as text.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "SetupFixture.h"
#include "SimTestState.h"
#include "driver/LLVelodrv.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Label.h"
#include "toolkit/Memo.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/RichEdit.h"

namespace {

using namespace testsupport;

// The document is compared character by character, so its line ends must match as well.
const std::string CRLF = "\r\n";

// The instructions document, fragment by fragment.
std::string Document(const std::string& Company, const std::string& Card, bool Series, bool MultiPort,
                     bool CardList) {
  // Written out separately from the supporter, so a changed word there fails the comparison. The
  // colour table counts from 0: \cf0 is the dark grey of the text, \cf1 yellow, \cf2 blue and \cf3
  // red. Sizes are in half points, so \fs32 is 16 points.
  std::string D =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Verdana;}}"
      "{\\colortbl\\red64\\green64\\blue64;\\red255\\green255\\blue64;\\red64\\green64\\blue255;\\red255\\green64\\blue64;}"
      "\\viewkind4\\uc1\\pard\\f0\\fs32\\cf0" + CRLF + "{\\b ";
  D += Company + " " + Card;
  if (Series) D += " Series";
  D += " Settings Program}\\par\\par\\fs24" + CRLF;
  D += "This program will help you configure the option jumpers and settings associated with this product. You "
       "should have the product in-hand when first using this program.\\par\\par" + CRLF;
  D += "{\\cf1\\fs24\\b Yellow circles} provide information on configuring jumpers and switches.\\par\\par" + CRLF;
  D += "{\\cf2\\fs24\\b Blue circles} are informational only. They provide information on standard and optional "
       "features of the product family.\\par\\par" + CRLF;
  D += "{\\cf3\\fs24\\b Red circles} handle calibration and types of configuration that require actually "
       "controlling the hardware device. Run this settings program again once the card is installed. ";
  D += "Repeat the {\\cf1 setup circles} (using the same settings) to configure this program, then perform the "
       "{\\cf3 calibration circles}.\\par\\par" + CRLF;
  D += "Mouse over the highlight circles to see configuration or information popups for {\\cf1 setup}, {\\cf2 "
       "features}, and {\\cf3 calibration}. Click a highlight circle to make its popup remain on-screen. ";
  D += "You can have all or as many of these popups onscreen at the same time as you desire.\\par\\par" + CRLF;
  if (MultiPort) {
    // The first space after \emdash ends the control word and is swallowed by the reader; the
    // second one is the space that shows.
    D += "{\\fs32\\b Note:} Make sure to set the jumpers for each option group \\emdash  the configuration options "
         "for each port are handled identically; ";
    D += "this program only shows the setup once, but you need to perform this setup for each group of options on "
         "your device.\\par\\par" + CRLF;
  }
  if (CardList) {
    D += "To see a list of " + Card + " cards installed, click \"Display " + Card + " Cards Installed\" under the File "
         "menu.\\par\\par" + CRLF;
  }
  // Closes the group opened by {\rtf1 at the very start.
  return D + "}";
}

// The supporter gets Form as its owner, so the base set-up runs first and the tests do not delete
// Sup.
struct SupporterFixture : SetupFixture {
  TSetupSupporter* Sup = nullptr;
  void SetUp() override {
    SetupFixture::SetUp();
    Sup = new TSetupSupporter(Form);
    Sup->CompanyName = "Norvane";
    Sup->CardNameA = "Tarvel-8A";
    Sup->CardNameB = "Tarvel-8B";
    Sup->CallHow = "weekdays at (555) 014-2670";
    // With no channels a calibration cycle ends in the total failure box, so tests that want
    // readings set their own number.
    Sup->Channels = 0;
    Sup->bSeries = false;
  }
  // Wraps a function of the card index into the event type and drops the sender. Assigning this
  // handler is what switches the card list on: the list window, its menu entry, its paragraph in
  // the instructions and the header's "No ... Found" wording depend on it.
  void DescribeCards(std::function<std::string(int32_t)> Describe) {
    Sup->OnGetCardString =
        TPCIEvent(std::function<std::string(TComponent*, int32_t)>([Describe](TComponent*, int32_t I) { return Describe(I); }));
  }
};

struct DocCase {
  bool MultiPort, CardList, Series, UseB;
};

void PrintTo(const DocCase& C, std::ostream* Os) {
  *Os << (C.MultiPort ? "multi" : "single") << (C.CardList ? "List" : "") << (C.Series ? "Series" : "") << (C.UseB ? "B" : "");
}

class DocumentTest : public SupporterFixture, public ::testing::WithParamInterface<DocCase> {};

TEST_P(DocumentTest, IsAssembledFromItsFragments) {
  Sup->MultiPort = GetParam().MultiPort;
  Sup->bSeries = GetParam().Series;
  Sup->UseCardNameB = GetParam().UseB;
  // The returned text plays no part here; that a handler is assigned is enough to add the
  // paragraph on installed cards.
  if (GetParam().CardList) DescribeCards([](int32_t) { return std::string(); });
  EXPECT_EQ(Sup->InstructionsDocument(), Document("Norvane", GetParam().UseB ? "Tarvel-8B" : "Tarvel-8A",
                                                  GetParam().Series, GetParam().MultiPort, GetParam().CardList));
}

// A selection of the sixteen combinations: none, the two optional paragraphs alone and together,
// Series alone, and all four at once.
INSTANTIATE_TEST_SUITE_P(Combinations, DocumentTest,
                         ::testing::Values(DocCase{false, false, false, false}, DocCase{true, false, false, false},
                                           DocCase{false, true, false, false}, DocCase{true, true, false, false},
                                           DocCase{false, false, true, false}, DocCase{true, true, true, true}));

TEST_F(SupporterFixture, TheInstructionsShowFormatted) {
  Sup->BuildWindows();
  const TRichDocument& D = Sup->HelpForm()->HelpRich->Document();
  // Each text ends with two \par, so an empty paragraph follows it: 0 is the title, 2 the
  // introduction and 4 the yellow circles.
  ASSERT_GE(D.Paragraphs.size(), 5u);
  const TRichRun& Title = D.Paragraphs[0].Runs.at(0);
  EXPECT_EQ(Title.Text, "Norvane Tarvel-8A Settings Program");
  EXPECT_TRUE(Title.Bold);
  EXPECT_EQ(Title.HalfPoints, 32);
  EXPECT_EQ(Title.FontName, "Verdana");
  EXPECT_EQ(Title.Color, RGB(64, 64, 64));
  const TRichRun& Yellow = D.Paragraphs[4].Runs.at(0);
  EXPECT_EQ(Yellow.Text, "Yellow circles");
  EXPECT_EQ(Yellow.Color, RGB(255, 255, 64));
  EXPECT_TRUE(Yellow.Bold);
  // Bold and colour were set inside braces, so they end with the group and the next run is plain
  // again.
  EXPECT_FALSE(D.Paragraphs[4].Runs.at(1).Bold);
  EXPECT_EQ(Sup->HelpForm()->HelpRich->Color(), RGB(0xDD, 0xDD, 0xDD));
}

// Both sides grow by the ratio of the screen width to 800 and are rounded. For 1024 that is 1.28,
// giving 305 to 390 and 138 to 177. The height follows the width too: 1920 x 1080 uses 2.4 and
// gives 331. A screen narrower than 800 does not shrink the window.
TEST(HelpScaling, ClientSizeForTheScreen) {
  struct {
    TSize Screen, Client;
  } Cases[] = {{{800, 600}, {305, 138}},   {{640, 480}, {305, 138}},   {{1024, 768}, {390, 177}},
               {{1280, 1024}, {488, 221}}, {{1920, 1080}, {732, 331}}};
  for (auto& C : Cases) EXPECT_EQ(ScaledHelpClient(TSize{305, 138}, C.Screen), C.Client) << C.Screen.cx;
}

TEST_F(SupporterFixture, InstructionsWindowIsFittedScaledAndAnchored) {
  // The screen size must be set before the windows are built, since the scaling happens there.
  Backend.SetScreenSize(TSize{1024, 768});
  Sup->BuildWindows();
  THelpForm* H = Sup->HelpForm();
  EXPECT_EQ(H->Caption(), "Instructions for Settings utility");
  EXPECT_EQ(H->FormStyle(), fsStayOnTop);
  EXPECT_EQ(H->Position(), poMainFormCenter);
  EXPECT_EQ(H->ClientWidth(), 390);
  EXPECT_EQ(H->ClientHeight(), 177);
  // The window grew from 138 to 177, and the text takes up those 39 pixels in height. The button
  // keeps its height of 25 and its gap of 8 to the bottom edge, so its top is 144.
  EXPECT_EQ(H->HelpRich->BoundsRect(), Bounds(0, 24, 390, 73 + 39));
  EXPECT_EQ(H->StartButton->Top(), 177 - 8 - 25);
  // Whole pixels cannot always centre the button exactly, hence the tolerance of one.
  EXPECT_NEAR(H->StartButton->Left() + H->StartButton->Width() / 2.0, 390 / 2.0, 1.0) << "kept centred";
  EXPECT_TRUE(H->StartButton->Default());
  EXPECT_TRUE(H->StartButton->Cancel());
  EXPECT_EQ(H->StartButton->TabOrder(), 0);
  EXPECT_EQ(H->HelpLabel->Caption(), "How to use this program");
  EXPECT_EQ(H->CloseButton, nullptr);
}

TEST_F(SupporterFixture, SupportWindowHoldsTheSupportText) {
  Sup->BuildWindows();
  TTechForm* T = Sup->TechForm();
  EXPECT_EQ(T->Caption(), "Technical Support");
  EXPECT_EQ(T->ClientWidth(), 305);
  EXPECT_EQ(T->ClientHeight(), 122);
  // The button is centred at (305 - 73) / 2 = 116, 8 pixels below the memo, and ends at 97 + 25 =
  // 122, the bottom of the window.
  EXPECT_EQ(T->TechMemo->BoundsRect(), Bounds(0, 0, 305, 89));
  EXPECT_EQ(T->CloseButton->BoundsRect(), Bounds(116, 97, 73, 25));
  ASSERT_EQ(T->TechMemo->Lines().Count(), 3);
  EXPECT_EQ(T->TechMemo->Lines()[0],
            "There are several ways to get technical support. First and fastest is to skim the relevant sections of "
            "the manual. However, some questions require personal assistance, and Norvane stands ready to provide "
            "that help. You can call us weekdays at (555) 014-2670 for any of your product questions.");
  EXPECT_EQ(T->TechMemo->Lines()[1], "");
  EXPECT_EQ(T->TechMemo->Lines()[2],
            "In order to provide the best and fastest support possible, we ask that you be at your computer when you "
            "call, and have the Norvane product manual and Software Master CD at hand.");
  // Closing only hides the window, so T remains valid and showing it again does not add the text a
  // second time.
  T->Show();
  Backend.ClickAt(T->CloseButton);
  EXPECT_FALSE(T->Visible());
  T->Show();
  EXPECT_EQ(T->TechMemo->Lines().Count(), 3) << "the same window, unchanged";
}

// Found decides whether the simulated driver has two cards or none; Caption is the expected
// header.
struct HeaderCase {
  bool CardList, Found, Series, UseB;
  const char* Caption;
};

void PrintTo(const HeaderCase& C, std::ostream* Os) { *Os << C.Caption; }

class HeaderTest : public SupporterFixture, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, Caption) {
  // The simulated cards must be in place before BuildWindows, which chooses the caption.
  auto Sim = FreshSim(GetParam().Found ? 2 : 0);
  Sup->bSeries = GetParam().Series;
  Sup->UseCardNameB = GetParam().UseB;
  if (GetParam().CardList) DescribeCards([](int32_t I) { return "Card " + std::to_string(I); });
  Sup->BuildWindows();
  TLabel* L = Sup->HeaderLabel();
  EXPECT_EQ(L->Caption(), GetParam().Caption);
  // The label belongs to the settings form and not to the supporter.
  EXPECT_EQ(L->Parent(), Form);
  EXPECT_EQ(L->Owner(), Form);
  EXPECT_EQ(L->Align(), alTop);
  EXPECT_EQ(L->Alignment(), taCenter);
  EXPECT_EQ(L->Font().Name, "Tahoma");
  EXPECT_EQ(L->Font().Size(), 18);
  EXPECT_TRUE(L->Font().Style.Contains(fsBold));
}

// Without a card the wording depends on Series: "Series Card Found" with it, plain "Found" without
// it.
INSTANTIATE_TEST_SUITE_P(Table, HeaderTest,
                         ::testing::Values(HeaderCase{false, true, false, false, "Tarvel-8A Settings Program"},
                                           HeaderCase{false, true, true, false, "Tarvel-8A Series Settings Program"},
                                           HeaderCase{false, true, false, true, "Tarvel-8B Settings Program"},
                                           HeaderCase{true, true, true, false, "Tarvel-8A Series Settings Program"},
                                           HeaderCase{true, false, true, false, "No Tarvel-8A Series Card Found"},
                                           HeaderCase{true, false, false, false, "No Tarvel-8A Found"}));

TEST_F(SupporterFixture, SetUpRunsOnceAndTheInstructionsOpenAbout100msLater) {
  // The first idle call builds the windows and removes the handler, so a second idle call finds
  // nothing to do and HelpForm stays the same object.
  App.SetOnIdle(TIdleEvent(Sup, &TSetupSupporter::IdleSetup));
  Backend.Idle();
  ASSERT_NE(Sup->HelpForm(), nullptr);
  EXPECT_FALSE(App.OnIdle().Assigned());
  THelpForm* First = Sup->HelpForm();
  Backend.Idle();
  EXPECT_EQ(Sup->HelpForm(), First);
  EXPECT_FALSE(First->Visible());
  EXPECT_TRUE(Sup->TimerRunning());
  // The timer opens the window at 100 ms, so after 99 it must still be hidden. It stops itself
  // then, which is why the window stays hidden once the user has closed it.
  Backend.Advance(99);
  EXPECT_FALSE(First->Visible());
  Backend.Advance(1);
  EXPECT_TRUE(First->Visible());
  EXPECT_FALSE(Sup->TimerRunning());
  First->Hide();
  Backend.Advance(1000);
  EXPECT_FALSE(First->Visible()) << "once";
}

TEST_F(SupporterFixture, InADesignerNothingIsBuilt) {
  // Set before BuildWindows, which checks for a designer and then leaves windows, label and timer
  // alone.
  Sup->SetDesigning(true);
  Sup->BuildWindows();
  EXPECT_EQ(Sup->HelpForm(), nullptr);
  EXPECT_EQ(Sup->HeaderLabel(), nullptr);
  EXPECT_FALSE(Sup->TimerRunning());
}

TEST_F(SupporterFixture, EnterAndEscActAsStart) {
  TBoardHighlight* H = AddHighlight("&Tour", htSettings, Bounds(10, 10, 40, 40));
  // The tour begins at the board's first highlight, so its popup shows whether Start was carried
  // out.
  Board->SetFirst(H);
  PaintBoard();
  Sup->BuildWindows();
  // 13 is Enter and 27 is Esc; the Start button is both the default and the cancel button, so both
  // keys press it.
  for (int Key : {13, 27}) {
    Sup->HelpForm()->Show();
    // Closes the popup left by the first key, so that the second key has to open it by itself. In
    // the first pass there may be no popup yet.
    if (H->Popup()) H->Popup()->Close();
    EXPECT_TRUE(Sup->HelpForm()->PeerKey(Key));
    EXPECT_FALSE(Sup->HelpForm()->Visible());
    ASSERT_NE(H->Popup(), nullptr);
    EXPECT_TRUE(H->Popup()->Visible()) << "the tour started";
    EXPECT_TRUE(H->Pinned());
  }
}

TEST_F(SupporterFixture, StartWithoutABoardImageOnlyHides) {
  // Board is cleared along with the deletion so that the fixture keeps no dangling pointer. Start
  // then has no tour to begin and just hides the window.
  delete Board;
  Board = nullptr;
  Sup->BuildWindows();
  Sup->HelpForm()->Show();
  Backend.ClickAt(Sup->HelpForm()->StartButton);
  EXPECT_FALSE(Sup->HelpForm()->Visible());
}

TEST_F(SupporterFixture, CardListWithThreeCardsAndAnEmptyDescription) {
  auto Sim = FreshSim(3);
  // Card 1 has no description and is left out of the list rather than shown as a blank line, so
  // three cards give two lines.
  DescribeCards([](int32_t I) { return I == 1 ? std::string() : "Card " + std::to_string(I); });
  Sup->BuildWindows();
  TPCIForm* P = Sup->PCIForm();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->Caption(), "Tarvel-8A Cards installed");
  EXPECT_TRUE(P->Visible());
  EXPECT_EQ(P->PCIMemo->Lines().Items(), (std::vector<std::string>{"Card 0", "Card 2"}));
  // In whole numbers (320 - 73) / 2 is 123, less 8 is 115. Centring in the client width of 305
  // would give 116.
  EXPECT_EQ(P->CloseButton->Left(), (320 - 73) / 2 - 8) << "centred in the outer width before fitting";
  EXPECT_EQ(P->ClientWidth(), 305);
  EXPECT_EQ(P->ClientHeight(), 122);
  TMenuItem* File = Menu->Items()->Items(0);
  ASSERT_EQ(File->Caption(), "&File");
  // The entry is placed first in the File menu, and clicking it brings the hidden list back.
  EXPECT_EQ(File->Items(0)->Name(), "DisplayPCI");
  EXPECT_EQ(File->Items(0)->Caption(), "Display Tarvel-8A Cards Installed");
  P->Hide();
  File->Items(0)->Click();
  EXPECT_TRUE(P->Visible());
}

TEST_F(SupporterFixture, NoCardFound) {
  auto Sim = FreshSim(0);
  // With no cards the description must not appear; the list holds the fixed line instead.
  DescribeCards([](int32_t) { return std::string("never"); });
  Sup->BuildWindows();
  EXPECT_EQ(Sup->PCIForm()->PCIMemo->Lines().Items(), std::vector<std::string>{"No Card Found"});
}

// No card handler is assigned here, so neither the list window nor its menu entry is made and the
// File menu stays empty.
TEST_F(SupporterFixture, SettingsConfigurationHasNoCardListAndNoEntry) {
  Sup->BuildWindows();
  EXPECT_EQ(Sup->PCIForm(), nullptr);
  EXPECT_EQ(Menu->Items()->Items(0)->Count(), 0);
  EXPECT_EQ(Form->FindComponent("DisplayPCI"), nullptr);
}

// ---- run-time binding, in processes of their own ------------------------------------

std::string Probe(const std::string& LibraryDir, const std::string& Mode = "bind") {
  // Binding is done once per process, and the loader reads LD_LIBRARY_PATH when a program starts,
  // so each case needs a process of its own. LibraryDir chooses the set of test libraries that the
  // probe finds.
  std::string Command = "LD_LIBRARY_PATH='" + std::string(TESTLIBS) + "/" + LibraryDir + "' " BIND_PROBE " " + Mode;
  FILE* P = popen(Command.c_str(), "r");
  std::string Out;
  char Buf[256];
  while (size_t N = fread(Buf, 1, sizeof Buf, P)) Out.append(Buf, N);
  // pclose returns a wait status, from which WEXITSTATUS takes the exit code. A failed probe is
  // reported here, and its output is still returned for the comparison.
  EXPECT_EQ(WEXITSTATUS(pclose(P)), 0);
  return Out;
}

// The summary gives the bound flag, the number of entries bound, the attempts made, whether the
// reboot entry was bound and the message boxes shown. Attempts stays at 1 because a complete
// binding is not repeated.
TEST(RunTimeBinding, AllEntriesBindOnceAndTheSecondCallReturnsAtOnce) {
  EXPECT_EQ(Probe("all"), "bound 1 slots 33 attempts 1 reboot 1 boxes 0\n");
}

// One missing entry leaves 32 of 33 bound. Since the flag stays clear, the second call tries again
// and attempts becomes 2.
TEST(RunTimeBinding, AMissingEntryLeavesTheFlagClearAndTheOthersBound) {
  EXPECT_EQ(Probe("noreboot"), "bound 0 slots 32 attempts 2 reboot 0 boxes 0\n");
}

TEST(RunTimeBinding, NoLibraryBindsNothingAndShowsNothing) {
  EXPECT_EQ(Probe("none"), "bound 0 slots 0 attempts 2 reboot 0 boxes 0\n");
}

// The cards mode prints the list lines and the header before the summary. A library that cannot be
// bound reads just like a machine without cards, and no box is shown.
TEST(RunTimeBinding, AnUnboundLibraryIsNoCard) {
  EXPECT_EQ(Probe("none", "cards"), "line No Card Found\nheader No Tarvel-8A Series Card Found\nbound 0 slots 0 attempts 1 reboot 0 boxes 0\n");
  EXPECT_EQ(Probe("all", "cards"),
            "line card 0\nline card 1\nline card 2\nheader Tarvel-8A Series Settings Program\nbound 1 slots 33 attempts 1 reboot 1 boxes 0\n");
}

// ---- calibration ------------------------------------------------------------------------

struct CalibFixture : SupporterFixture {
  TMemo* Lines = nullptr;
  TButton* Button = nullptr;
  // Declared as TControl because its address is passed to AddCalibDisplay, and a TButton** does
  // not convert to a TControl**. The cast in SetUp brings the button type back.
  TControl* Hidden = nullptr;
  int Starts = 0, Stops = 0, Begins = 0;
  void SetUp() override {
    SupporterFixture::SetUp();
    Lines = new TMemo(Form);
    Lines->SetParent(Form);
    Button = new TButton(Form);
    Button->SetParent(Form);
    Hidden = new TButton(Form);
    static_cast<TButton*>(Hidden)->SetParent(Form);
    // The supporter receives the addresses of these three members, not the controls themselves,
    // after the members have been filled.
    Sup->AddCalibDisplay(&Lines, &Button, &Hidden);
    Sup->OnStartButtonClick = TNotifyEvent([this](TComponent*) { ++Starts; });
    Sup->OnStopButtonClick = TNotifyEvent([this](TComponent*) { ++Stops; });
    Sup->SetOnBeginCalib(TNotifyEvent([this](TComponent*) { ++Begins; }));
  }
  // Adapts a function of the channel number and the Bad flag to the event type, dropping the
  // sender. Fn reports a good reading by setting Bad to false.
  void Calib(std::function<std::string(uint8_t, bool&)> Fn) {
    Sup->OnGetCalibString = TCalibEvent(
        std::function<std::string(TComponent*, uint8_t, bool&)>([Fn](TComponent*, uint8_t C, bool& Bad) { return Fn(C, Bad); }));
  }
};

TEST_F(CalibFixture, ChannelsAreWrittenAndTheHiddenControlHidden) {
  Sup->Channels = 3;
  // One line per channel is prepared in advance, for the readings to be written into.
  Lines->Lines().Assign({"", "", ""});
  Calib([](uint8_t C, bool& Bad) {
    Bad = false;
    return "v" + std::to_string(C);
  });
  Sup->StartCalibration();
  EXPECT_EQ(Button->Caption(), "Stop");
  // While the cycle runs, the button raises OnStopButtonClick. The cycle itself goes on, as
  // Calibrating shows further down; stopping is left to the handler.
  Button->Click();
  EXPECT_EQ(Stops, 1);
  Backend.Advance(100);
  EXPECT_EQ(Begins, 1);
  EXPECT_FALSE(Hidden->Visible());
  EXPECT_EQ(Lines->Lines().Items(), (std::vector<std::string>{"Channel 0\tv0", "Channel 1\tv1", "Channel 2\tv2"}));
  EXPECT_TRUE(Sup->Calibrating());
  // The cycle repeats every 100 ms and raises the begin event each time.
  Backend.Advance(100);
  EXPECT_EQ(Begins, 2);
}

TEST_F(CalibFixture, NoChannelsIsATotalFailureRetryResumesCancelResets) {
  int Asked = 0;
  Calib([&](uint8_t, bool&) {
    ++Asked;
    return std::string();
  });
  Sup->StartCalibration();
  // The answer has to be queued before time advances, because the box is shown and answered inside
  // the tick.
  Backend.AnswerNextBox(IDRETRY);
  Backend.Advance(100);
  // With zero channels there is nothing to read, so the handler is not asked and the cycle goes
  // straight to the failure box.
  EXPECT_EQ(Asked, 0);
  ASSERT_EQ(Backend.ShownBoxes().size(), 1u);
  EXPECT_EQ(Backend.ShownBoxes()[0].Text,
            "Total A/D failure. The card may not be installed, or it may be installed at a different base address.");
  EXPECT_EQ(Backend.ShownBoxes()[0].Caption, "Total A/D failure");
  EXPECT_EQ(Backend.ShownBoxes()[0].Flags, 0x50135u);
  EXPECT_TRUE(Sup->Calibrating()) << "Retry";
  EXPECT_TRUE(Sup->TimerRunning());
  Backend.AnswerNextBox(IDCANCEL);
  Backend.Advance(100);
  EXPECT_FALSE(Sup->Calibrating());
  EXPECT_FALSE(Sup->TimerRunning());
  EXPECT_EQ(Button->Caption(), "Start");
  // After Cancel the button is back in its start role, so a click raises OnStartButtonClick.
  Button->Click();
  EXPECT_EQ(Starts, 1);
}

TEST_F(CalibFixture, WithoutChangeButtonsTheButtonsAreLeftAlone) {
  // Must be off before StartCalibration, which would otherwise set the caption to "Stop". Cancel
  // then leaves the caption alone as well.
  Sup->ChangeButtons = false;
  Button->SetCaption("Mine");
  Calib([](uint8_t, bool&) { return std::string(); });
  Sup->StartCalibration();
  EXPECT_EQ(Button->Caption(), "Mine");
  Backend.AnswerNextBox(IDCANCEL);
  Backend.Advance(100);
  EXPECT_FALSE(Sup->Calibrating());
  EXPECT_EQ(Button->Caption(), "Mine");
}

TEST_F(CalibFixture, WithoutOnGetCalibStringTheCycleStopsWithABox) {
  Sup->StartCalibration();
  Backend.Advance(100);
  ASSERT_EQ(Backend.ShownBoxes().size(), 1u);
  EXPECT_EQ(Backend.ShownBoxes()[0].Text, "Error: calibration begun, but OnGetCalibString isn't assigned.");
  EXPECT_EQ(Backend.ShownBoxes()[0].Caption, "OnGetCalibString Not Assigned");
  EXPECT_EQ(Backend.ShownBoxes()[0].Flags, 0x50030u);
  EXPECT_FALSE(Sup->Calibrating());
  EXPECT_EQ(Button->Caption(), "Start");
  // The begin event was raised in this tick even though no reading handler is assigned.
  EXPECT_EQ(Begins, 1);
}

TEST_F(CalibFixture, AnErrorInATickIsShownAndTheCycleGoesOn) {
  Sup->Channels = 1;
  Lines->Lines().Assign({""});
  int Calls = 0;
  Calib([&](uint8_t, bool& Bad) -> std::string {
    // The first reading fails with an exception and the later ones succeed, so the two ticks show
    // both outcomes.
    if (++Calls == 1) throw std::runtime_error("Sensor stuck");
    Bad = false;
    return "ok";
  });
  Sup->StartCalibration();
  Backend.Advance(100);
  ASSERT_EQ(Backend.ShownBoxes().size(), 1u);
  // The box adds the full stop to the exception's text. The timer keeps running, and the next tick
  // writes the channel's line as usual.
  EXPECT_EQ(Backend.ShownBoxes()[0].Text, "Sensor stuck.");
  EXPECT_TRUE(Sup->Calibrating());
  Backend.Advance(100);
  EXPECT_EQ(Lines->Lines()[0], "Channel 0\tok");
}

TEST_F(CalibFixture, RefusedTimerRaisesNotEnoughTimers) {
  Backend.RefuseTimers(true);
  // The error leaves StartCalibration as an exception and is not shown in a box. The block is
  // written out to check the message as well as the type; FAIL is reached when nothing is thrown.
  try {
    Sup->StartCalibration();
    FAIL();
  } catch (const EOutOfResources& E) {
    EXPECT_STREQ(E.what(), "Not enough timers available");
  }
}

}  // namespace
