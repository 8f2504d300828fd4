/*
 * Builds the main window from its layout and keeps the filter check boxes, their jumpers and
 * "Filter All" in agreement. The constructor ties names to fields and handlers before it reads the
 * layout, and FormCreate then gathers the filter controls into arrays. A change made at a jumper
 * or at "Filter All" goes through the boxes, whose click handler moves the jumpers. SyncingFilters
 * keeps a change made by one handler from setting off the other's work.
 */
#include "template.h"

#include "toolkit/Application.h"
#include "toolkit/LayoutReader.h"

extern const tk::TLayoutResource TemplateLayout;

TMainForm* MainForm = nullptr;
// Both arrays hold nulls until FormCreate fills them, so no filter handler may run before it.
std::array<tk::TCheckBox*, 8> FilterChecks{};
std::array<setup::TTwoJumper*, 8> FilterJumpers{};
bool SyncingFilters = false;

using namespace tk;
using namespace setup;

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
  BindField("BoardImage1", BoardImage1);
  BindField("FilterHighlight", FilterHighlight);
  BindField("ConnectorHighlight", ConnectorHighlight);
  BindField("BoardHighlight1", BoardHighlight1);
  BindField("FilterPanel", FilterPanel);
  BindField("Label6", Label6);
  BindField("Label9", Label9);
  BindField("Label13", Label13);
  BindField("Label10", Label10);
  BindField("FilterJumper0", FilterJumper0);
  BindField("FilterJumper1", FilterJumper1);
  BindField("FilterJumper2", FilterJumper2);
  BindField("FilterJumper3", FilterJumper3);
  BindField("FilterJumper4", FilterJumper4);
  BindField("FilterJumper5", FilterJumper5);
  BindField("FilterJumper6", FilterJumper6);
  BindField("FilterJumper7", FilterJumper7);
  BindField("FilterCheck0", FilterCheck0);
  BindField("FilterCheck1", FilterCheck1);
  BindField("FilterCheck2", FilterCheck2);
  BindField("FilterCheck3", FilterCheck3);
  BindField("FilterCheck4", FilterCheck4);
  BindField("FilterCheck5", FilterCheck5);
  BindField("FilterCheck6", FilterCheck6);
  BindField("FilterCheck7", FilterCheck7);
  BindField("FilterAllCheck", FilterAllCheck);
  BindField("ConnectorPanel", ConnectorPanel);
  BindField("VBBPanel", VBBPanel);
  BindField("MainMenu1", MainMenu1);
  BindField("File1", File1);
  BindField("Exit2", Exit2);
  BindField("Help1", Help1);
  BindField("Howtousethisprogram1", Howtousethisprogram1);
  BindField("TechnicalSupport1", TechnicalSupport1);
  BindField("SetSup", SetSup);
  BindHandler("FormCreate", this, &TMainForm::FormCreate);
  BindHandler("FilterCheckClick", this, &TMainForm::FilterCheckClick);
  BindHandler("FilterAllCheckClick", this, &TMainForm::FilterAllCheckClick);
  BindHandler("FilterJumperClick", this, &TMainForm::FilterJumperClick);
  BindHandler("Exit2Click", this, &TMainForm::Exit2Click);
  BindHandler("Howtousethisprogram1Click", this, &TMainForm::Howtousethisprogram1Click);
  BindHandler("TechnicalSupport1Click", this, &TMainForm::TechnicalSupport1Click);
  ReadLayout(TemplateLayout);
}

void TMainForm::FormCreate(TComponent*) {
  Application->SetOnIdle(TIdleEvent(SetSup, &TSetupSupporter::IdleSetup));
  FilterChecks = {FilterCheck0, FilterCheck1, FilterCheck2, FilterCheck3,
                  FilterCheck4, FilterCheck5, FilterCheck6, FilterCheck7};
  // A filter has the same index in both arrays, and its box and jumper must carry that index, 0 to
  // 7, as Tag: the handlers use it unchecked.
  FilterJumpers = {FilterJumper0, FilterJumper1, FilterJumper2, FilterJumper3,
                   FilterJumper4, FilterJumper5, FilterJumper6, FilterJumper7};
}

// A filter box moves its jumper and brings "Filter All" up to date: checked or unchecked when
// all eight agree, grayed when they are mixed.
void TMainForm::FilterCheckClick(TComponent* Sender) {
  const auto N = static_cast<size_t>(static_cast<TControl*>(Sender)->Tag());
  // Done before the guard is tested, so that the jumpers also move when "Filter All" sets the
  // boxes.
  FilterJumpers[N]->SetClosed(FilterChecks[N]->Checked());
  if (SyncingFilters) return;
  // Box 0 is the reference: with it checked and box 3 the first unchecked, the loop stops there
  // with gray.
  TCheckBoxState S = FilterChecks[0]->State();
  for (TCheckBox* Box : FilterChecks)
    if (Box->State() != S) {
      S = cbGrayed;
      break;
    }
  // Without the guard, setting the state here could run FilterAllCheckClick and overwrite a mixed
  // choice in all eight boxes.
  SyncingFilters = true;
  FilterAllCheck->SetState(S);
  SyncingFilters = false;
}

// "Filter All" turns all eight on when at most four are on, else all off.
void TMainForm::FilterAllCheckClick(TComponent*) {
  if (SyncingFilters) return;
  // Counted from the boxes, not from the state the click left: 4 on turns all on, 5 on turns all
  // off.
  int Count = 0;
  for (TCheckBox* Box : FilterChecks)
    if (Box->Checked()) ++Count;
  FilterAllCheck->SetState(Count <= 4 ? cbChecked : cbUnchecked);
  const bool Value = FilterAllCheck->Checked();
  // Keeps "Filter All" from going gray while only some of the boxes have been changed.
  SyncingFilters = true;
  for (TCheckBox* Box : FilterChecks) Box->SetChecked(Value);
  SyncingFilters = false;
}

// The jumper has already toggled itself: its box follows.
void TMainForm::FilterJumperClick(TComponent* Sender) {
  const auto N = static_cast<size_t>(static_cast<TControl*>(Sender)->Tag());
  // The box's own click handler then brings "Filter All" up to date.
  FilterChecks[N]->SetChecked(FilterJumpers[N]->Closed());
}

void TMainForm::Exit2Click(TComponent*) { Close(); }

// Shown and brought to the front: a window already open but minimised or behind the board
// comes back too.
void TMainForm::Howtousethisprogram1Click(TComponent*) {
  // Without a help form the menu entry does nothing.
  if (SetSup->HelpForm()) SetSup->HelpForm()->Show();
}

void TMainForm::TechnicalSupport1Click(TComponent*) {
  if (SetSup->TechForm()) SetSup->TechForm()->Show();
}
