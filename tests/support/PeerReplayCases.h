// Controls whose peers are made late, after their state was set, against the same controls made
// first and changed afterwards: both end with the same native state, on either back end. Each
// back end's checks read the native state back (TNativeState) and run every case below.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/Button.h"
#include "toolkit/CheckBox.h"
#include "toolkit/ComboBox.h"
#include "toolkit/CustomForm.h"
#include "toolkit/CustomPanel.h"
#include "toolkit/GroupBox.h"
#include "toolkit/Memo.h"
#include "toolkit/RichEdit.h"
#include "toolkit/StatusBar.h"

namespace replay {

using namespace tk;

// What a native peer shows of its control's state. A back end that keeps something in no
// property of the peer (a colour asked for only as the window paints) leaves it as it is here.
struct TNativeState {
  bool Visible = false, Enabled = false;
  TRect Bounds;  // in the parent's client area
  std::string Text;  // caption, title, the box's text, the panels' texts one to a line
  int Check = -1;    // 0 unchecked, 1 checked, 2 grayed
  std::vector<std::string> Items;
  int ItemIndex = -1;
  bool ReadOnly = false, Default = false;
  std::string FontName;
  int FontHeight = 0;  // the character height in pixels
  int64_t Color = -1;  // the background the peer was given, as a TColor
  bool operator==(const TNativeState&) const = default;
};

inline std::ostream& operator<<(std::ostream& Os, const TNativeState& S) {
  Os << "{visible " << S.Visible << ", enabled " << S.Enabled << ", bounds " << S.Bounds.Left << ',' << S.Bounds.Top
     << ',' << S.Bounds.Right << ',' << S.Bounds.Bottom << ", text \"" << S.Text << "\", check " << S.Check << ", items";
  for (const auto& I : S.Items) Os << " \"" << I << '"';
  return Os << ", index " << S.ItemIndex << ", read-only " << S.ReadOnly << ", default " << S.Default << ", font "
            << S.FontName << ' ' << S.FontHeight << ", colour " << S.Color << '}';
}

// A font and a colour no control has of itself.
inline TFont OddFont() {
  TFont F;
  F.Name = "Courier New";
  F.Height = -17;
  return F;
}
constexpr TColor OddColor = 0x3366CC;

// One kind of control with its state: Make makes it (unparented), Set gives it the state, and
// Shows says whether a native state shows what Set gave (what both back ends keep in their
// peers' properties).
struct TReplayCase {
  const char* Name;
  std::function<TWinControl*(TComponent* Owner)> Make;
  std::function<void(TWinControl* C)> Set;
  std::function<bool(const TNativeState& S)> Shows;
};

inline void PrintTo(const TReplayCase& C, std::ostream* Os) { *Os << C.Name; }

// The state every case gives its control besides its own: place and size, font, colour.
inline void SetCommon(TWinControl* C) {
  C->SetBounds(7, 9, 141, 43);
  C->SetFont(OddFont());
  C->SetColor(OddColor);
}

inline bool ShowsCommon(const TNativeState& S) { return S.Bounds.Left == 7 && S.Bounds.Top == 9 && S.Bounds.Right == 148; }

inline const std::vector<TReplayCase>& ReplayCases() {
  static const std::vector<TReplayCase> Cases = {
      {"Button", [](TComponent* O) -> TWinControl* { return new TButton(O); },
       [](TWinControl* C) {
         SetCommon(C);
         C->SetCaption("Go on");
         static_cast<TButton*>(C)->SetDefault(true);
         C->SetEnabled(false);
       },
       [](const TNativeState& S) {
         return ShowsCommon(S) && S.Text == "Go on" && S.Default && !S.Enabled && S.Visible &&
                S.FontName == "Courier New" && S.FontHeight == 17;
       }},
      {"CheckBox", [](TComponent* O) -> TWinControl* { return new TCheckBox(O); },
       [](TWinControl* C) {
         SetCommon(C);
         C->SetCaption("Filter 3");
         static_cast<TCheckBox*>(C)->SetAllowGrayed(true);
         static_cast<TCheckBox*>(C)->SetState(cbGrayed);
       },
       [](const TNativeState& S) { return ShowsCommon(S) && S.Text == "Filter 3" && S.Check == 2 && S.Enabled; }},
      {"ComboBox", [](TComponent* O) -> TWinControl* { return new TComboBox(O); },
       [](TWinControl* C) {
         SetCommon(C);
         auto* B = static_cast<TComboBox*>(C);
         B->Items().Assign({"COM1", "COM2", "COM3"});
         B->SetItemIndex(2);
       },
       [](const TNativeState& S) {
         return S.Bounds.Left == 7 && S.Items == std::vector<std::string>{"COM1", "COM2", "COM3"} && S.ItemIndex == 2;
       }},
      {"Memo", [](TComponent* O) -> TWinControl* { return new TMemo(O); },
       [](TWinControl* C) {
         SetCommon(C);
         auto* M = static_cast<TMemo*>(C);
         M->Lines().Assign({"first line", "second line"});
         M->SetReadOnly(true);
       },
       [](const TNativeState& S) { return ShowsCommon(S) && S.Text == "first line\nsecond line" && S.ReadOnly; }},
      {"RichEdit", [](TComponent* O) -> TWinControl* { return new TRichEdit(O); },
       [](TWinControl* C) {
         SetCommon(C);
         auto* E = static_cast<TRichEdit*>(C);
         E->LoadRichText("{\\rtf1 Jumper J3 closes filter 3.\\par}");
         E->SetReadOnly(true);
       },
       [](const TNativeState& S) {
         return ShowsCommon(S) && S.Text.starts_with("Jumper J3 closes filter 3.") && S.ReadOnly && S.Color == OddColor;
       }},
      {"GroupBox", [](TComponent* O) -> TWinControl* { return new TGroupBox(O); },
       [](TWinControl* C) {
         SetCommon(C);
         C->SetCaption("Filters");
       },
       [](const TNativeState& S) { return ShowsCommon(S) && S.Text == "Filters"; }},
      {"StatusBar", [](TComponent* O) -> TWinControl* { return new TStatusBar(O); },
       [](TWinControl* C) {
         SetCommon(C);
         auto* B = static_cast<TStatusBar*>(C);
         B->AddPanel().Text = "Card 0";
         B->AddPanel();
         B->SetPanelText(1, "Ready");
       },
       // Aligned to the bottom of its window: its place is the window's.
       [](const TNativeState& S) { return S.Text == "Card 0\nReady\n"; }},
      {"HiddenPanel", [](TComponent* O) -> TWinControl* { return new TCustomPanel(O); },
       [](TWinControl* C) {
         SetCommon(C);
         C->SetVisible(false);
       },
       [](const TNativeState& S) { return ShowsCommon(S) && !S.Visible; }},
  };
  return Cases;
}

// The case's control twice, each in a form of its own: Early is made in a form that has its peer
// and then given the state, each change going to its peer as it comes; Late is given the state
// before it or its form has a peer (PeerlessBefore), then both are made. Read reads a control's
// native state back.
struct TEarlyAndLate {
  TNativeState Early, Late;
  bool PeerlessBefore = false;
};

inline TEarlyAndLate MakeEarlyAndLate(const TReplayCase& Case, TComponent* Owner,
                                      const std::function<TNativeState(TWinControl*)>& Read) {
  TEarlyAndLate Out;
  auto* First = new TForm(Owner);
  First->HandleNeeded();
  TWinControl* Changed = Case.Make(First);
  Changed->SetParent(First);
  Changed->HandleNeeded();
  Case.Set(Changed);
  Out.Early = Read(Changed);

  auto* Second = new TForm(Owner);
  TWinControl* Made = Case.Make(Second);
  Made->SetParent(Second);
  Case.Set(Made);
  Out.PeerlessBefore = !Made->HandleAllocated() && !Second->HandleAllocated();
  Second->HandleNeeded();
  Made->HandleNeeded();
  Out.Late = Read(Made);
  return Out;
}

}  // namespace replay
