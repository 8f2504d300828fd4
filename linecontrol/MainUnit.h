// Pindeck's main window: the card list, the eight line boxes and the two direction boxes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "toolkit/Button.h"
#include "toolkit/CheckBox.h"
#include "toolkit/ComboBox.h"
#include "toolkit/CustomForm.h"
#include "toolkit/GroupBox.h"
#include "toolkit/Timer.h"

class TMainForm : public tk::TForm {
  TK_CLASS_NAME(TMainForm)
 public:
  explicit TMainForm(tk::TComponent* AOwner);

  tk::TGroupBox* GroupBox1;
  tk::TComboBox* CardCombo;
  tk::TButton* GoButton;
  tk::TCheckBox* CheckBox1;
  tk::TCheckBox* CheckBox2;
  tk::TCheckBox* CheckBox3;
  tk::TCheckBox* CheckBox4;
  tk::TCheckBox* CheckBox5;
  tk::TCheckBox* CheckBox6;
  tk::TCheckBox* CheckBox7;
  tk::TCheckBox* CheckBox8;
  tk::TCheckBox* CheckBoxOUT03;
  tk::TCheckBox* CheckBoxOUT47;
  tk::TTimer* ReadTime;

  void FormCreate(tk::TComponent* Sender);
  void GoButtonClick(tk::TComponent* Sender);
  void ReadTimeTimer(tk::TComponent* Sender);
  void OutCheckClick(tk::TComponent* Sender);
  void CheckBoxOUTSClick(tk::TComponent* Sender);

  struct TCardData {
    int32_t CardNum;
  };

  // The line boxes by line number.
  std::array<tk::TCheckBox*, 8> TTLCheck{};
  // Working copy of the line register; only its low byte is ever written to the card.
  uint16_t TTLData = 0;
  // The card the boxes act on; -1 after "Go" with an empty list.
  int32_t CardNum = 0;
  // The card number behind each list entry, in list order.
  std::vector<TCardData> CardData;

 private:
  void SetLineBoxes(uint16_t Lines);
};

extern TMainForm* MainForm;
