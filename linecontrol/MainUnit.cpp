#include "MainUnit.h"

#include <string>

#include "driver/CardEntry.h"
#include "driver/Velodrv.h"
#include "toolkit/Exceptions.h"
#include "toolkit/LayoutReader.h"

extern const tk::TLayoutResource MainUnitLayout;

TMainForm* MainForm = nullptr;

namespace {

// The window's arithmetic is checked: a negative card number never reaches the library, and
// an index outside a fixed table is an error rather than a stray write.
int32_t CheckedCard(int32_t Card) {
  if (Card < 0) throw tk::ERangeError();
  return Card;
}

size_t CheckedIndex(intptr_t Index, size_t Size) {
  if (Index < 0 || static_cast<size_t>(Index) >= Size) throw tk::ERangeError();
  return static_cast<size_t>(Index);
}

}  // namespace

TMainForm::TMainForm(tk::TComponent* AOwner) : tk::TForm(AOwner) {
  BindField("GroupBox1", GroupBox1);
  BindField("CardCombo", CardCombo);
  BindField("GoButton", GoButton);
  BindField("CheckBox1", CheckBox1);
  BindField("CheckBox2", CheckBox2);
  BindField("CheckBox3", CheckBox3);
  BindField("CheckBox4", CheckBox4);
  BindField("CheckBox5", CheckBox5);
  BindField("CheckBox6", CheckBox6);
  BindField("CheckBox7", CheckBox7);
  BindField("CheckBox8", CheckBox8);
  BindField("CheckBoxOUT03", CheckBoxOUT03);
  BindField("CheckBoxOUT47", CheckBoxOUT47);
  BindField("ReadTime", ReadTime);
  BindHandler("FormCreate", this, &TMainForm::FormCreate);
  BindHandler("GoButtonClick", this, &TMainForm::GoButtonClick);
  BindHandler("ReadTimeTimer", this, &TMainForm::ReadTimeTimer);
  BindHandler("OutCheckClick", this, &TMainForm::OutCheckClick);
  BindHandler("CheckBoxOUTSClick", this, &TMainForm::CheckBoxOUTSClick);
  ReadLayout(MainUnitLayout);
}

void TMainForm::FormCreate(tk::TComponent*) {
  const int32_t Count = velodrv::CardsToList(GetNumCards());
  for (int32_t I = 0; I < Count; ++I) {
    char Buffer[velodrv::NameBufferSize] = {};
    uint32_t NameLength = velodrv::NameBufferSize;
    uint32_t DeviceId = 0;
    if (QueryCardInfo(I, &DeviceId, nullptr, &NameLength, Buffer) == 0) continue;
    const std::string Name = velodrv::CardName(Buffer, sizeof Buffer, NameLength);
    CardData.push_back(TCardData{I});
    // A name's control characters show as the replacement mark: as they stand they would be
    // drawn as boxes that push the identifier and card number out of sight.
    CardCombo->Items().Add(velodrv::ReplaceControls(velodrv::CardEntry(Name, DeviceId, I)));
    CardCombo->SetItemIndex(0);
    GoButton->SetEnabled(true);
    GoButton->SetFocus();
  }
  TTLCheck = {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8};
}

void TMainForm::GoButtonClick(tk::TComponent*) {
  if (CardCombo->ItemIndex() < 0) {
    CardNum = -1;
    return;
  }
  CardNum = CardData[CheckedIndex(CardCombo->ItemIndex(), CardData.size())].CardNum;
  CardCombo->SetEnabled(false);
  GoButton->SetEnabled(false);
  TTLData = RelInPortB(CheckedCard(CardNum), LineRegister);
  SetLineBoxes(TTLData);
  ReadTime->SetEnabled(true);
  ReadTimeTimer(ReadTime);
}

void TMainForm::ReadTimeTimer(tk::TComponent*) { SetLineBoxes(RelInPortB(CheckedCard(CardNum), LineRegister)); }

// Each box that changes runs OutCheckClick at once, so a changed line is written before the
// next box is looked at.
void TMainForm::SetLineBoxes(uint16_t Lines) {
  for (size_t N = 0; N < TTLCheck.size(); ++N) TTLCheck[N]->SetChecked(((Lines >> N) & 1) != 0);
}

void TMainForm::OutCheckClick(tk::TComponent* Sender) {
  auto* Box = static_cast<tk::TCheckBox*>(Sender);
  size_t N = CheckedIndex(Box->Tag(), TTLCheck.size());
  if (TTLCheck[N]->Checked()) TTLData = static_cast<uint16_t>(TTLData | (1u << N));
  else TTLData = static_cast<uint16_t>(TTLData & ~(1u << N));
  RelOutPortB(CheckedCard(CardNum), LineRegister, static_cast<uint8_t>(TTLData & 0xFF));
}

void TMainForm::CheckBoxOUTSClick(tk::TComponent*) {
  uint8_t Value = 0;
  if (CheckBoxOUT03->Checked()) Value |= 1;
  if (CheckBoxOUT47->Checked()) Value |= 2;
  RelOutPortB(CheckedCard(CardNum), DirectionRegister, Value);
}
