// Settings' main window as the monkey and the desktop checks see it: its rings, their popups and
// menu entries, and its start as the program's main() makes it.
#pragma once

#include <vector>

#include "settings/template.h"
#include "setupctrls/SetupCtrls.h"
#include "toolkit/Application.h"
#include "toolkit/Picture.h"

namespace monkey {

inline std::vector<setup::TBoardHighlight*> Highlights() {
  return {MainForm->FilterHighlight, MainForm->ConnectorHighlight, MainForm->BoardHighlight1};
}

// The ring's entry in the main menu.
inline tk::TMenuItem* EntryOf(setup::TBoardHighlight* H) {
  tk::TMenuItem* Items = MainForm->MainMenu1->Items();
  for (int I = 0; I < Items->Count(); ++I)
    for (int J = 0; J < Items->Items(I)->Count(); ++J)
      if (Items->Items(I)->Items(J)->Caption() == H->Title()) return Items->Items(I)->Items(J);
  return nullptr;
}

inline bool Shown(setup::TBoardHighlight* H) { return H->Popup() && H->Popup()->Visible(); }

// As the program starts.
inline void StartSettings(tk::TApplication& App) {
  tk::RegisterJPEGSupport();
  setup::RegisterSetupCtrls();
  App.SetTitle("Settings");
  App.Initialize();
  App.CreateForm(MainForm);
  MainForm->Show();
}

}  // namespace monkey
