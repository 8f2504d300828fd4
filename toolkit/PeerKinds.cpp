#include "PeerKinds.h"

#include <iterator>

#include "Strings.h"
#include "WidgetSet.h"

namespace tk {

namespace {

// What every back end does alike for a kind: the changes of its own that it takes (beyond
// those every kind takes: place and size, visibility, whether enabled, font, colour, tab order),
// whether it is a window of its own, whether a user types into it or presses it.
struct TPeerKindTraits {
  TPeerKind Kind;
  TPeerChanges Own;
  bool TopLevel;
  bool Input;
};

constexpr TPeerChanges EveryKind{TPeerChange::Bounds, TPeerChange::Visible, TPeerChange::Enabled,
                                 TPeerChange::Font,   TPeerChange::Color,   TPeerChange::TabOrder};

constexpr TPeerKindTraits KindTraits[] = {
    {TPeerKind::Form, {TPeerChange::Text, TPeerChange::Style, TPeerChange::Menu}, true, false},
    {TPeerKind::Panel, {}, false, false},
    {TPeerKind::GroupBox, {TPeerChange::Text}, false, false},
    {TPeerKind::Button, {TPeerChange::Text, TPeerChange::Style}, false, true},
    {TPeerKind::CheckBox, {TPeerChange::Text, TPeerChange::State, TPeerChange::Style}, false, true},
    {TPeerKind::ComboBox, {TPeerChange::Items, TPeerChange::ItemIndex}, false, true},
    {TPeerKind::Memo, {TPeerChange::Items, TPeerChange::Style}, false, true},
    {TPeerKind::RichEdit, {TPeerChange::Items, TPeerChange::Style}, false, true},
    {TPeerKind::StatusBar, {TPeerChange::Items}, false, false},
};
static_assert([] {
  for (size_t I = 0; I < PeerKindCount; ++I)
    if (static_cast<size_t>(KindTraits[I].Kind) != I) return false;
  return std::size(KindTraits) == PeerKindCount;
}());

const TPeerKindTraits& TraitsOf(TPeerKind Kind) { return KindTraits[static_cast<size_t>(Kind)]; }

// The move is brought once the paint is over, if the control is still there; the peer may have
// gone meanwhile, when the back end has nothing to move.
void DeferBounds(TWinControl* Control) {
  WidgetSet().Post([Control, Alive = Control->AliveFlag()] {
    if (*Alive && HasWidgetSet()) WidgetSet().UpdatePeer(Control, TPeerChange::Bounds);
  });
}

}  // namespace

bool ShowsCaption(TPeerKind Kind) { return TraitsOf(Kind).Own.Contains(TPeerChange::Text); }

bool TakesInput(TPeerKind Kind) { return TraitsOf(Kind).Input; }

bool PeerTakes(TPeerKind Kind, TPeerChange What) {
  if (What == TPeerChange::Parent) return !TraitsOf(Kind).TopLevel;
  return EveryKind.Contains(What) || TraitsOf(Kind).Own.Contains(What);
}

void BringUpToDate(TWidgetSet& Set, TWinControl* Control, TPeerChanges MadeWith) {
  for (TPeerChange What : NewPeerChanges)
    if (!MadeWith.Contains(What)) Set.UpdatePeer(Control, What);
}

std::string JoinLines(const TStrings& Lines, const char* Break) {
  std::string Text;
  for (int I = 0; I < Lines.Count(); ++I) {
    if (I) Text += Break;
    Text += Lines[I];
  }
  return Text;
}

std::vector<TWinControl*> PeerTabChain(const TWinControl* Control) {
  std::vector<TWinControl*> Chain;
  Control->GetTabOrderList(Chain);
  std::erase_if(Chain, [](const TWinControl* C) { return !C->HandleAllocated(); });
  return Chain;
}

// A control that moves itself while its own window paints (the board image centres itself) is
// moved once the paint is over, not in the middle of it.
bool ApplyNow(TWinControl* Control, TPeerChange What) {
  const TPeerKind Kind = Control->PeerKind();
  if (!PeerTakes(Kind, What)) return false;
  if (What == TPeerChange::Parent && !Control->Parent()) return false;
  if (What == TPeerChange::Bounds && !TraitsOf(Kind).TopLevel && TWinControl::PaintingNow() == Control) {
    DeferBounds(Control);
    return false;
  }
  return true;
}

}  // namespace tk
