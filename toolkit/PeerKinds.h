// What the back ends decide alike about the kinds of native peer: which changes a kind takes,
// which of its appliers a change goes to, what a newly made peer is brought up to date with, and
// the pieces of state that both show the same way. Each back end keeps one record per kind (its
// create function and appliers, NativeKinds) and hands a change to ApplyPeerChange.
#pragma once

#include <string>
#include <vector>

#include "WinControl.h"

namespace tk {

class TStrings;
class TWidgetSet;

using TPeerChanges = TSet<TPeerChange>;

// Whether a kind shows the control's caption: a window's title, a box's title, a button's text.
bool ShowsCaption(TPeerKind Kind);
// Whether a user types into or presses a peer of the kind: the focus moves on only to these.
bool TakesInput(TPeerKind Kind);
// Whether a peer of the kind is brought the change at all: the kind's own changes (a check
// box's state, a list's items, a window's menu bar) go to those kinds only, a change of parent
// to every kind but a window of its own.
bool PeerTakes(TPeerKind Kind, TPeerChange What);

// The changes a newly made peer is brought up to date with, in this order (the menu bar and the
// bounds first: a window's size depends on its bar; shown last, once it shows the rest). Its
// parent and its place in the tab order are not among them: a peer is made in its parent, and
// the core puts it in the tab order once it has its peer.
inline constexpr TPeerChange NewPeerChanges[] = {
    TPeerChange::Menu,  TPeerChange::Bounds,  TPeerChange::Style,     TPeerChange::Text,
    TPeerChange::Font,  TPeerChange::Color,   TPeerChange::Enabled,   TPeerChange::Items,
    TPeerChange::ItemIndex, TPeerChange::State, TPeerChange::Visible};

// Brings a newly made peer up to date through Set: every change of NewPeerChanges that the peer
// was not made with already.
void BringUpToDate(TWidgetSet& Set, TWinControl* Control, TPeerChanges MadeWith);

// A memo's lines as the one text a native box holds, Break between them (none after the last).
std::string JoinLines(const TStrings& Lines, const char* Break);

// The windowed controls below Control that have their peers, in tab order: the chain along
// which a back end links its peers' tab stops.
std::vector<TWinControl*> PeerTabChain(const TWinControl* Control);

// How a back end brings a change to a peer; TNative is its peer's type.
template <class TNative>
using TPeerApplier = void (*)(TWinControl* Control, TNative Peer);

// One kind of peer on one back end. Create makes the peer inside Parent (where the parent's
// children go; null for a window of its own). The appliers bring the changes that differ between
// kinds; a null one is a change that shows nothing on the kind there. MadeWith: what Create
// gives the new peer already, so that BringUpToDate does not bring it again.
template <class TNative>
struct TPeerKindRecord {
  TPeerKind Kind;
  TNative (*Create)(TWinControl* Control, TNative Parent) = nullptr;
  TPeerApplier<TNative> Bounds = nullptr, Visible = nullptr, Text = nullptr, Font = nullptr, Color = nullptr,
                        Items = nullptr, Style = nullptr;
  TPeerChanges MadeWith{};
};

// The changes a back end brings to every kind that takes them in the same way.
template <class TNative>
struct TPeerAppliers {
  TPeerApplier<TNative> Enabled = nullptr, State = nullptr, ItemIndex = nullptr, Menu = nullptr, Parent = nullptr,
                        TabOrder = nullptr;
};

// A back end's table of kinds (NativeKinds, each with its core record as Peer): one record for
// each kind, in the order of TPeerKind.
template <class TRecord>
constexpr bool InKindOrder(const TRecord (&Records)[PeerKindCount]) {
  for (size_t I = 0; I < PeerKindCount; ++I)
    if (static_cast<size_t>(Records[I].Peer.Kind) != I) return false;
  return true;
}

// Whether the change is brought to the peer now: the kind takes it, a change of parent has a
// parent to go to, and a move asked for while the control's own window paints is brought after
// the paint instead (the core posts it).
bool ApplyNow(TWinControl* Control, TPeerChange What);

// Brings one change to a peer: to the kind's applier, or to the back end's own for a change
// that every kind taking it takes alike.
template <class TNative>
void ApplyPeerChange(const TPeerKindRecord<TNative>& Kind, const TPeerAppliers<TNative>& Common, TWinControl* Control,
                     TNative Peer, TPeerChange What) {
  if (!ApplyNow(Control, What)) return;
  TPeerApplier<TNative> Apply = nullptr;
  switch (What) {
    case TPeerChange::Bounds: Apply = Kind.Bounds; break;
    case TPeerChange::Visible: Apply = Kind.Visible; break;
    case TPeerChange::Enabled: Apply = Common.Enabled; break;
    case TPeerChange::Text: Apply = Kind.Text; break;
    case TPeerChange::Font: Apply = Kind.Font; break;
    case TPeerChange::Color: Apply = Kind.Color; break;
    case TPeerChange::State: Apply = Common.State; break;
    case TPeerChange::Items: Apply = Kind.Items; break;
    case TPeerChange::ItemIndex: Apply = Common.ItemIndex; break;
    case TPeerChange::Style: Apply = Kind.Style; break;
    case TPeerChange::TabOrder: Apply = Common.TabOrder; break;
    case TPeerChange::Menu: Apply = Common.Menu; break;
    case TPeerChange::Parent: Apply = Common.Parent; break;
  }
  if (Apply) Apply(Control, Peer);
}

}  // namespace tk
