// The Settings main window: the board photograph with its three highlights, the filter,
// connector and supply panels, the menu and the setup supporter.
#pragma once

#include <array>

#include "setupctrls/SetupCtrls.h"
#include "toolkit/CheckBox.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Label.h"
#include "toolkit/Menus.h"

class TMainForm : public tk::TForm {
  TK_CLASS_NAME(TMainForm)
 public:
  explicit TMainForm(tk::TComponent* AOwner);

  setup::TBoardImage* BoardImage1;
  setup::TBoardHighlight* FilterHighlight;
  setup::TBoardHighlight* ConnectorHighlight;
  setup::TBoardHighlight* BoardHighlight1;
  setup::TRadioPanel* FilterPanel;
  tk::TLabel* Label6;
  tk::TLabel* Label9;
  tk::TLabel* Label13;
  tk::TLabel* Label10;
  setup::TTwoJumper* FilterJumper0;
  setup::TTwoJumper* FilterJumper1;
  setup::TTwoJumper* FilterJumper2;
  setup::TTwoJumper* FilterJumper3;
  setup::TTwoJumper* FilterJumper4;
  setup::TTwoJumper* FilterJumper5;
  setup::TTwoJumper* FilterJumper6;
  setup::TTwoJumper* FilterJumper7;
  tk::TCheckBox* FilterCheck0;
  tk::TCheckBox* FilterCheck1;
  tk::TCheckBox* FilterCheck2;
  tk::TCheckBox* FilterCheck3;
  tk::TCheckBox* FilterCheck4;
  tk::TCheckBox* FilterCheck5;
  tk::TCheckBox* FilterCheck6;
  tk::TCheckBox* FilterCheck7;
  tk::TCheckBox* FilterAllCheck;
  setup::TRadioPanel* ConnectorPanel;
  setup::TRadioPanel* VBBPanel;
  tk::TMainMenu* MainMenu1;
  tk::TMenuItem* File1;
  tk::TMenuItem* Exit2;
  tk::TMenuItem* Help1;
  tk::TMenuItem* Howtousethisprogram1;
  tk::TMenuItem* TechnicalSupport1;
  setup::TSetupSupporter* SetSup;

  void FormCreate(tk::TComponent* Sender);
  void FilterCheckClick(tk::TComponent* Sender);
  void FilterAllCheckClick(tk::TComponent* Sender);
  void FilterJumperClick(tk::TComponent* Sender);
  void Exit2Click(tk::TComponent* Sender);
  void Howtousethisprogram1Click(tk::TComponent* Sender);
  void TechnicalSupport1Click(tk::TComponent* Sender);
};

extern TMainForm* MainForm;

// The filter controls by filter number, and the guard that keeps the click handlers the
// window itself sets off from synchronising a second time.
extern std::array<tk::TCheckBox*, 8> FilterChecks;
extern std::array<setup::TTwoJumper*, 8> FilterJumpers;
extern bool SyncingFilters;
