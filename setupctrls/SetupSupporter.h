// The non-visual helper of a board-setup program: at the first idle moment it puts a title
// across the main window and builds the instructions, technical-support and (for programs
// that describe cards) installed-cards windows; about 100 ms later it opens the instructions.
// It also carries a timed calibration cycle driven by the program's events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Button.h"
#include "toolkit/Component.h"
#include "toolkit/Events.h"
#include "toolkit/Label.h"
#include "toolkit/Memo.h"
#include "toolkit/UtilityWindow.h"

namespace tk {
class TCustomForm;
}

namespace setup {

class THelpForm;
class TTechForm;
class TPCIForm;

using TPCIEvent = tk::TEvent<std::string(tk::TComponent* Sender, int32_t CardIndex)>;
using TCalibEvent = tk::TEvent<std::string(tk::TComponent* Sender, uint8_t Channel, bool& ItsAllBad)>;

// One calibration display; each field designates the variable that holds the control, which
// is looked up each time it is used.
struct TCalibDisplay {
  tk::TMemo** Lines = nullptr;
  tk::TButton** Button = nullptr;
  tk::TControl** Hidden = nullptr;
  void* Spare = nullptr;
};

class TSetupSupporter : public tk::TComponent {
  TK_CLASS_NAME(TSetupSupporter)
 public:
  explicit TSetupSupporter(tk::TComponent* AOwner);
  ~TSetupSupporter() override;

  std::string CompanyName;
  std::string CardNameA;
  std::string CardNameB;
  bool UseCardNameB = false;
  std::string CallHow;
  bool MultiPort = false;
  uint8_t Channels = 8;
  // Declared default true, as the constructor sets it, so that a layout can switch it off.
  bool ChangeButtons = true;
  bool bSeries = true;
  TPCIEvent OnGetCardString;
  TCalibEvent OnGetCalibString;
  tk::TNotifyEvent OnStopButtonClick;
  tk::TNotifyEvent OnStartButtonClick;

  const tk::TNotifyEvent& OnBeginCalib() const { return FOnBeginCalib; }
  void SetOnBeginCalib(tk::TNotifyEvent Value);

  // CardNameB when UseCardNameB, else CardNameA.
  const std::string& CardName() const { return UseCardNameB ? CardNameB : CardNameA; }

  tk::TLabel* HeaderLabel() const { return FHeaderLabel; }
  THelpForm* HelpForm() const { return FHelpForm; }
  TTechForm* TechForm() const { return FTechForm; }
  TPCIForm* PCIForm() const { return FPCIForm; }
  bool HelpPending() const { return FHelpPending; }
  bool Calibrating() const { return FCalibrating; }
  bool TimerRunning() const { return FTimerWindow.TimerSet(1); }
  const std::vector<TCalibDisplay>& CalibDisplays() const { return FCalibDisplays; }

  // The application's idle handler: unbinds itself, then runs BuildWindows once.
  void IdleSetup(tk::TComponent* Sender, bool& Done);
  void BuildWindows();
  void UpdateTimer();
  void TimerTick();
  void SetCalibrating(bool Value);
  void StopCalibration();
  void ShowChannelLine(uint8_t Channel, const std::string& Text);

  // Appends a calibration display (at most 256).
  void AddCalibDisplay(tk::TMemo** Lines, tk::TButton** Button, tk::TControl** Hidden, void* Spare = nullptr);
  // Starts the cycle; with ChangeButtons the buttons read "Stop" and get OnStopButtonClick
  // until StopCalibration gives them back "Start" and OnStartButtonClick.
  void StartCalibration();

  // Handlers of the windows' Close buttons and of the card-list menu entry.
  void CloseButtonClick(tk::TComponent* Sender);
  void ShowCardList(tk::TComponent* Sender);

  // The instructions document and the support text, from the properties.
  std::string InstructionsDocument() const;
  std::string SupportText() const;

 private:
  void TimerMessage(tk::TMessage& Message);
  // The steps of BuildWindows, in their order.
  tk::TLabel* MakeHeader(tk::TCustomForm* Main);
  THelpForm* MakeHelpForm(tk::TCustomForm* Main);
  TTechForm* MakeTechForm(tk::TCustomForm* Main);
  void AddCardListEntry(tk::TCustomForm* Main);
  TPCIForm* MakeCardList(tk::TCustomForm* Main);
  bool FillCardList();
  bool FHelpPending = false;
  bool FCalibrating = false;
  tk::TUtilityWindow FTimerWindow;
  tk::TNotifyEvent FOnBeginCalib;
  tk::TLabel* FHeaderLabel = nullptr;
  TPCIForm* FPCIForm = nullptr;
  THelpForm* FHelpForm = nullptr;
  TTechForm* FTechForm = nullptr;
  std::vector<TCalibDisplay> FCalibDisplays;
};

}  // namespace setup
