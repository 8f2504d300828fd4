/*
 * Builds the windows around the main one at the first idle moment and then does its timed work
 * from a single timer. BuildWindows fills the windows from the properties and events, so these
 * must be set before the application goes idle, and it ends by marking the instructions as
 * pending. FHelpPending and FCalibrating are the two reasons for the timer to run; UpdateTimer
 * must follow a change of either. A tick opens the pending instructions or else runs one
 * calibration round, which asks the program for a text per channel and stops when every channel is
 * bad.
 */
#include "SetupSupporter.h"

#include "HelpForm.h"
#include "PCIForm.h"
#include "TechForm.h"
#include "driver/LLVelodrv.h"
#include "toolkit/Application.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Menus.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/WidgetSet.h"

namespace setup {

using namespace tk;

namespace {
constexpr uintptr_t TimerNumber = 1;
constexpr unsigned TimerInterval = 100;
constexpr unsigned NoStringBoxStyle = MB_TOPMOST | MB_SETFOREGROUND | MB_ICONWARNING | MB_OK;  // 0x50030
constexpr unsigned FailureBoxStyle =
    MB_TOPMOST | MB_SETFOREGROUND | MB_DEFBUTTON2 | MB_ICONWARNING | MB_RETRYCANCEL;  // 0x50135
const char* const CrLf = "\r\n";
}  // namespace

TSetupSupporter::TSetupSupporter(TComponent* AOwner)
    : TComponent(AOwner), FTimerWindow([this](TMessage& M) { TimerMessage(M); }) {}

TSetupSupporter::~TSetupSupporter() {
  MarkDestroying();
  // With both flags cleared, UpdateTimer only kills the timer and returns before SetTimer, so it
  // can't throw out of the destructor.
  FCalibrating = false;
  FHelpPending = false;
  UpdateTimer();
}

void TSetupSupporter::SetOnBeginCalib(TNotifyEvent Value) {
  FOnBeginCalib = std::move(Value);
  UpdateTimer();
}

void TSetupSupporter::IdleSetup(TComponent*, bool&) {
  // Unbound before the building starts, so that an idle moment or an exception during it can't
  // lead to a second set of windows.
  if (Application) Application->SetOnIdle(TIdleEvent());
  BuildWindows();
}

std::string TSetupSupporter::InstructionsDocument() const {
  std::string D;
  // The colour table has no empty first entry, so \cf0 is the grey text colour, \cf1 yellow, \cf2
  // blue and \cf3 red. Font sizes are in half points: \fs32 is 16 point, \fs24 is 12. The names
  // are inserted as they stand, so they must hold no backslash or brace.
  D += R"({\rtf1\ansi\ansicpg1252\deff0\deflang1033{\fonttbl{\f0\fswiss\fprq2\fcharset0 Verdana;}})"
       R"({\colortbl\red64\green64\blue64;\red255\green255\blue64;\red64\green64\blue255;\red255\green64\blue64;})"
       R"(\viewkind4\uc1\pard\f0\fs32\cf0)";
  D += CrLf;
  D += R"({\b )";
  D += CompanyName;
  D += " ";
  D += CardName();
  if (bSeries) D += " Series";
  D += R"( Settings Program}\par\par\fs24)";
  D += CrLf;
  D += R"(This program will help you configure the option jumpers and settings associated with this product. )"
       R"(You should have the product in-hand when first using this program.\par\par)";
  D += CrLf;
  D += R"({\cf1\fs24\b Yellow circles} provide information on configuring jumpers and switches.\par\par)";
  D += CrLf;
  D += R"({\cf2\fs24\b Blue circles} are informational only. They provide information on standard and optional )"
       R"(features of the product family.\par\par)";
  D += CrLf;
  D += R"({\cf3\fs24\b Red circles} handle calibration and types of configuration that require actually )"
       R"(controlling the hardware device. Run this settings program again once the card is installed. )";
  D += R"(Repeat the {\cf1 setup circles} (using the same settings) to configure this program, then perform )"
       R"(the {\cf3 calibration circles}.\par\par)";
  D += CrLf;
  D += R"(Mouse over the highlight circles to see configuration or information popups for {\cf1 setup}, )"
       R"({\cf2 features}, and {\cf3 calibration}. Click a highlight circle to make its popup remain on-screen. )";
  D += R"(You can have all or as many of these popups onscreen at the same time as you desire.\par\par)";
  D += CrLf;
  if (MultiPort) {
    D += R"({\fs32\b Note:} Make sure to set the jumpers for each option group \emdash  the configuration )"
         R"(options for each port are handled identically; )";
    D += R"(this program only shows the setup once, but you need to perform this setup for each group of )"
         R"(options on your device.\par\par)";
    D += CrLf;
  }
  // The same condition adds the menu entry in BuildWindows; the wording here must match the
  // caption that AddCardListEntry gives it.
  if (OnGetCardString.Assigned()) {
    D += "To see a list of ";
    D += CardName();
    D += " cards installed, click \"Display ";
    D += CardName();
    D += R"( Cards Installed" under the File menu.\par\par)";
    D += CrLf;
  }
  // Closes the group that the first line of the document opened.
  D += "}";
  return D;
}

std::string TSetupSupporter::SupportText() const {
  std::string T =
      "There are several ways to get technical support. First and fastest is to skim the relevant sections of the "
      "manual. However, some questions require personal assistance, and ";
  T += CompanyName;
  // CallHow is set in mid-sentence, between "call us" and "for any", so it must read as a phrase
  // there.
  T += " stands ready to provide that help. You can call us ";
  T += CallHow;
  T += " for any of your product questions.";
  T += "\r\n\r\n";
  T += "In order to provide the best and fastest support possible, we ask that you be at your computer when you call, "
       "and have the ";
  T += CompanyName;
  T += " product manual and Software Master CD at hand.";
  return T;
}

namespace {

// The lines of a text with CR LF line breaks.
std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> Lines;
  std::string Line;
  for (size_t I = 0; I < Text.size(); ++I) {
    // Only the pair breaks a line; a lone CR or LF stays in its line. "A", two pairs and "B" give
    // three lines, "A", an empty one and "B", and an empty text gives one empty line.
    if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') {
      Lines.push_back(Line);
      Line.clear();
      ++I;
    } else {
      Line += Text[I];
    }
  }
  Lines.push_back(Line);
  return Lines;
}

TButton* CloseButtonOn(TForm* Form, TSetupSupporter* Supporter, int Left) {
  auto* B = new TButton(Form);
  B->SetName("CloseButton");
  B->SetBounds(Left, 105, 73, 25);
  B->SetCancel(true);
  B->SetCaption("Close");
  // CloseButtonClick hides the button's parent, so the parent must be the window itself and not a
  // panel on it.
  B->SetParent(Form);
  B->SetTabOrder(0);
  B->OnClick = TNotifyEvent(Supporter, &TSetupSupporter::CloseButtonClick);
  return B;
}

TMemo* TextBoxOn(TForm* Form, const char* Name) {
  auto* M = new TMemo(Form);
  M->SetName(Name);
  // Ends at 8 + 89 = 97, which leaves 8 pixels above the Close button at 105.
  M->SetBounds(8, 8, 305, 89);
  M->SetReadOnly(true);
  M->SetScrollBars(ssVertical);
  M->SetParent(Form);
  return M;
}

void AnchorTextAndButton(TForm* Form, TControl* Text, TControl* Button, bool CentreButton) {
  // Fitted before the anchors are set, so that the fit doesn't stretch the text box; later size
  // changes do. A centred button 73 wide in a client width of 321 goes to (321 - 73) / 2 = 124.
  Form->FitToControls();
  Text->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  if (CentreButton) Button->SetLeft((Form->ClientWidth() - Button->Width()) / 2);
  Button->SetAnchors(TAnchors{akBottom});
}

}  // namespace

// The windows around the main one, in the order they are made: the header, the instructions,
// technical support and, where cards can be described, the installed cards' list with its
// menu entry; then the header's caption says whether a card was found.
void TSetupSupporter::BuildWindows() {
  if (IsDesigning()) return;
  TCustomForm* Main = Application ? Application->MainForm() : nullptr;
  if (!Main) return;
  FHeaderLabel = MakeHeader(Main);
  FHelpForm = MakeHelpForm(Main);
  FTechForm = MakeTechForm(Main);
  // Stays true for a program that describes no cards, which therefore gets the plain title and
  // never "No ... Found".
  bool Found = true;
  FPCIForm = nullptr;
  if (OnGetCardString.Assigned()) {
    AddCardListEntry(Main);
    // FillCardList writes to the memo of FPCIForm, so the window has to be stored before that
    // call.
    FPCIForm = MakeCardList(Main);
    Found = FillCardList();
  }
  // For a card named X with bSeries set, the caption is "X Series Settings Program" or "No X
  // Series Card Found"; without bSeries it is "X Settings Program" or "No X Found".
  const std::string Name = CardName();
  std::string Caption;
  if (Found) Caption = Name + (bSeries ? " Series" : "") + " Settings Program";
  else Caption = "No " + Name + (bSeries ? " Series Card" : "") + " Found";
  FHeaderLabel->SetCaption(Caption);

  // The instructions are opened by the next timer tick, not here.
  FHelpPending = true;
  UpdateTimer();
}

TLabel* TSetupSupporter::MakeHeader(TCustomForm* Main) {
  // Left without a caption, since BuildWindows knows the wording only after the search for cards.
  auto* Header = new TLabel(Main);
  Header->SetName("HeaderLabel");
  Header->SetAlign(alTop);
  Header->SetAlignment(taCenter);
  TFont F = Header->Font();
  F.Name = "Tahoma";
  F.SetSize(18);
  F.Style = TFontStyles{fsBold};
  F.Color = clBlack;
  Header->SetFont(F);
  Header->SetParent(Main);
  return Header;
}

// The instructions: a title, the rich text and "Start", sized to the text and then to the screen.
THelpForm* TSetupSupporter::MakeHelpForm(TCustomForm* Main) {
  auto* Help = new THelpForm(Main);
  Help->SetName("HelpForm");
  Help->SetCaption("Instructions for Settings utility");
  Help->SetFormStyle(fsStayOnTop);
  Help->SetPosition(poMainFormCenter);
  Help->HelpLabel = new TLabel(Help);
  Help->HelpLabel->SetName("HelpLabel");
  Help->HelpLabel->SetParent(Help);
  Help->HelpLabel->SetAlign(alTop);
  Help->HelpLabel->SetAlignment(taCenter);
  Help->HelpLabel->SetCaption("How to use this program");
  TFont LabelFont = Help->HelpLabel->Font();
  LabelFont.Name = "Verdana";
  LabelFont.SetSize(12);
  LabelFont.Style = TFontStyles{fsBold};
  Help->HelpLabel->SetFont(LabelFont);
  Help->HelpRich = new TRichEdit(Help);
  Help->HelpRich->SetName("HelpRich");
  Help->HelpRich->SetBounds(0, 24, 305, 73);
  Help->HelpRich->SetReadOnly(true);
  Help->HelpRich->SetScrollBars(ssVertical);
  Help->HelpRich->SetColor(RGB(0xDD, 0xDD, 0xDD));
  Help->HelpRich->SetParent(Help);
  TStringStream Document(InstructionsDocument());
  Help->HelpRich->LoadFromStream(Document);
  Help->StartButton = new TButton(Help);
  Help->StartButton->SetName("StartButton");
  Help->StartButton->SetDefault(true);
  Help->StartButton->SetCancel(true);
  Help->StartButton->SetBounds(Help->StartButton->Left(), 105, 173, 25);
  Help->StartButton->SetCaption("Start");
  Help->StartButton->SetParent(Help);
  Help->StartButton->SetTabOrder(0);
  Help->StartButton->OnClick = TNotifyEvent(Help, &THelpForm::StartButtonClick);
  Help->SetClientWidth(Help->HelpRich->Width());
  Help->FitToControls();
  // Leaves 8 pixels below the button, which the fit would otherwise place at the edge.
  Help->SetClientHeight(Help->ClientHeight() + 8);
  Help->HelpRich->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  Help->StartButton->SetLeft((Help->ClientWidth() - Help->StartButton->Width()) / 2);
  Help->StartButton->SetAnchors(TAnchors{akBottom});
  // Scaled only after the anchors are set, so that the text grows with the window and the button
  // keeps to the bottom. On a 1600 by 900 screen the factor is 2 and a client width of 305 becomes
  // 610; on 800 by 450 or less the size stays.
  const TSize Scaled = ScaledHelpClient(TSize{Help->ClientWidth(), Help->ClientHeight()}, WidgetSet().ScreenSize());
  Help->SetClientWidth(Scaled.cx);
  Help->SetClientHeight(Scaled.cy);
  return Help;
}

TTechForm* TSetupSupporter::MakeTechForm(TCustomForm* Main) {
  auto* Tech = new TTechForm(Main);
  Tech->SetName("TechForm");
  Tech->SetCaption("Technical Support");
  Tech->SetFormStyle(fsStayOnTop);
  Tech->SetPosition(poDefaultPosOnly);
  Tech->TechMemo = TextBoxOn(Tech, "TechMemo");
  Tech->TechMemo->Lines().Assign(LinesOf(SupportText()));
  // The left position of 165 is provisional: the next call centres the button once the form has
  // its fitted width.
  Tech->CloseButton = CloseButtonOn(Tech, this, 165);
  AnchorTextAndButton(Tech, Tech->TechMemo, Tech->CloseButton, true);
  return Tech;
}

// "Display ... Cards Installed", first in the File menu.
void TSetupSupporter::AddCardListEntry(TCustomForm* Main) {
  TMainMenu* Menu = Main->Menu();
  if (!Menu) return;
  for (int I = 0; I < Menu->Items()->Count(); ++I) {
    TMenuItem* File = Menu->Items()->Items(I);
    // The caption must match exactly, ampersand included. Without such an item, or without a main
    // menu, no entry is added and the card list is still built.
    if (File->Caption() != "&File") continue;
    auto* Entry = new TMenuItem(File);
    Entry->SetName("DisplayPCI");
    Entry->SetCaption("Display " + CardName() + " Cards Installed");
    Entry->OnClick = TNotifyEvent(this, &TSetupSupporter::ShowCardList);
    File->Insert(0, Entry);
    return;
  }
}

TPCIForm* TSetupSupporter::MakeCardList(TCustomForm* Main) {
  auto* Cards = new TPCIForm(Main);
  Cards->SetName("PCIForm");
  Cards->SetCaption(CardName() + " Cards installed");
  Cards->SetFormStyle(fsStayOnTop);
  Cards->SetPosition(poDefaultPosOnly);
  // The Close button is centred in the outer width the window has before it is shown: once
  // shown, the window system may have given it another (a frame of its own measure).
  const int DefaultOuterWidth = Cards->Width();
  Cards->Show();
  Cards->PCIMemo = TextBoxOn(Cards, "PCIMemo");
  TFont MemoFont = Cards->PCIMemo->Font();
  MemoFont.Name = "Tahoma";
  MemoFont.SetSize(10);
  MemoFont.Style = TFontStyles{fsBold};
  Cards->PCIMemo->SetFont(MemoFont);
  Cards->CloseButton = CloseButtonOn(Cards, this, (DefaultOuterWidth - 73) / 2);
  // No centring here, since it would undo the position worked out from the outer width.
  AnchorTextAndButton(Cards, Cards->PCIMemo, Cards->CloseButton, false);
  return Cards;
}

// Lists every card the program describes; false when there is none (or no library).
bool TSetupSupporter::FillCardList() {
  llvelodrv::BindDriverLibrary();
  // An unbound library has no count to give: that is no card.
  const int32_t Count = llvelodrv::DriverLibraryBound ? llvelodrv::GetNumCards() : 0;
  bool Found = false;
  TMemo* Memo = FPCIForm->PCIMemo;
  // A negative count is treated like zero.
  if (Count > 0) {
    Memo->Lines().Clear();
    for (int32_t I = 0; I < Count; ++I) {
      std::string Description = OnGetCardString(this, I);
      // An empty description means no card at that index. With a count of 3 and the texts "A", ""
      // and "B" the memo gets two lines; if all three are empty it says "No Card Found" and the
      // result is false.
      if (Description.empty()) continue;
      Memo->Lines().Add(Description);
      Found = true;
    }
  }
  if (!Found) Memo->Lines().Assign({"No Card Found"});
  return Found;
}

void TSetupSupporter::UpdateTimer() {
  // Killed first in each case, so a call while the timer runs starts a full new interval, and a
  // call with neither flag set just stops it.
  FTimerWindow.KillTimer(TimerNumber);
  if (!FCalibrating && !FHelpPending) return;
  if (!FTimerWindow.SetTimer(TimerNumber, TimerInterval)) throw EOutOfResources("Not enough timers available");
}

void TSetupSupporter::TimerMessage(TMessage& Message) {
  if (Message.Msg != WM_TIMER) return;
  // Exceptions from the program's events, or from UpdateTimer when no timer is to be had, end here
  // and don't pass through the window procedure.
  try {
    TimerTick();
  } catch (...) {
    if (Application) Application->HandleException(this);
  }
}

void TSetupSupporter::TimerTick() {
  if (FHelpPending) {
    if (FHelpForm) FHelpForm->Show();
    // Cleared before UpdateTimer, which then stops the timer unless a calibration is running. The
    // calibration round waits for the following tick.
    FHelpPending = false;
    UpdateTimer();
    return;
  }
  // Runs at every round, not just at the first one.
  if (FOnBeginCalib.Assigned()) FOnBeginCalib(this);
  if (!OnGetCalibString.Assigned()) {
    // Stopped before the message box, because the box handles messages while it is open and
    // further ticks would open more boxes.
    SetCalibrating(false);
    if (Application)
      Application->MessageBox("Error: calibration begun, but OnGetCalibString isn't assigned.",
                              "OnGetCalibString Not Assigned", NoStringBoxStyle);
    // The cycle is already off; this call is for the buttons, which SetCalibrating doesn't touch.
    StopCalibration();
    return;
  }
  for (const TCalibDisplay& D : FCalibDisplays)
    if (D.Hidden && *D.Hidden) (*D.Hidden)->Hide();
  // One flag goes by reference through all channels. It starts true, so the handler should clear
  // it on a good reading and leave it alone on a bad one: if only channel 3 clears it, the cycle
  // goes on. With Channels at 0 nothing clears it and the failure box appears.
  bool AllBad = true;
  for (unsigned Channel = 0; Channel < Channels; ++Channel) {
    std::string Text = OnGetCalibString(this, static_cast<uint8_t>(Channel), AllBad);
    ShowChannelLine(static_cast<uint8_t>(Channel), Text);
  }
  if (!AllBad) return;
  // Off while the question is open, for the same reason as above.
  SetCalibrating(false);
  int Answer = Application ? Application->MessageBox(
                                 "Total A/D failure. The card may not be installed, or it may be installed at a "
                                 "different base address.",
                                 "Total A/D failure", FailureBoxStyle)
                           : IDCANCEL;
  // The buttons still read "Stop" at this point, so a retry only needs the timer back; any other
  // answer also resets the buttons.
  if (Answer == IDRETRY) SetCalibrating(true);
  else StopCalibration();
}

void TSetupSupporter::SetCalibrating(bool Value) {
  // An unchanged value must not reach UpdateTimer, which would restart the running interval.
  if (Value == FCalibrating) return;
  FCalibrating = Value;
  UpdateTimer();
}

void TSetupSupporter::StopCalibration() {
  if (ChangeButtons)
    for (const TCalibDisplay& D : FCalibDisplays) {
      // Skips a display that was added without a button, and one whose variable holds no control
      // at the moment.
      if (!D.Button || !*D.Button) continue;
      (*D.Button)->OnClick = OnStartButtonClick;
      (*D.Button)->SetCaption("Start");
    }
  SetCalibrating(false);
}

void TSetupSupporter::StartCalibration() {
  if (ChangeButtons)
    for (const TCalibDisplay& D : FCalibDisplays) {
      if (!D.Button || !*D.Button) continue;
      (*D.Button)->OnClick = OnStopButtonClick;
      (*D.Button)->SetCaption("Stop");
    }
  // The first round follows one interval later, not within this call.
  SetCalibrating(true);
}

// The channel number is also the line index: channel 3 with the text "2.5" puts "Channel 3", a tab
// and "2.5" at index 3 of each display's memo.
void TSetupSupporter::ShowChannelLine(uint8_t Channel, const std::string& Text) {
  for (const TCalibDisplay& D : FCalibDisplays)
    if (D.Lines && *D.Lines) (*D.Lines)->Lines().Put(Channel, "Channel " + std::to_string(Channel) + "\t" + Text);
}

void TSetupSupporter::AddCalibDisplay(TMemo** Lines, TButton** Button, TControl** Hidden, void* Spare) {
  // Tested before the append, so the 256th display is accepted and the 257th throws. The addresses
  // of the caller's variables are kept, so those variables must exist for as long as the displays
  // are used.
  if (FCalibDisplays.size() >= 256) throw ERangeError();
  FCalibDisplays.push_back(TCalibDisplay{Lines, Button, Hidden, Spare});
}

void TSetupSupporter::CloseButtonClick(TComponent* Sender) {
  // The window is hidden, not destroyed, so ShowCardList can open it again. A sender that is no
  // control or has no parent is ignored.
  if (auto* C = dynamic_cast<TControl*>(Sender); C && C->Parent()) C->Parent()->Hide();
}

void TSetupSupporter::ShowCardList(TComponent*) {
  // Null until BuildWindows has run, and for programs that describe no cards. The list isn't read
  // again: it shows the cards found when the windows were built.
  if (FPCIForm) FPCIForm->Show();
}

}  // namespace setup
