/*
 * Builds and edits the tree of menu items under a main menu's root item and reports changes to it.
 * Parent links are separate from component ownership: taking an item out of the tree frees
 * nothing. A setter that alters a value calls Changed, which climbs FParent to the root, finds the
 * menu there and runs its OnChange. Both destructors call MarkDestroying first, because Changed
 * stays silent for an item or a menu that is being destroyed.
 */
#include "Menus.h"

#include <algorithm>

#include "Exceptions.h"

namespace tk {

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
  MarkDestroying();
  while (!FItems.empty()) {
    TMenuItem* Child = FItems.back();
    FItems.pop_back();
    // With the link cleared and the child already out of FItems, the child's own destructor does
    // not call back into Remove here.
    Child->FParent = nullptr;
    // Sub-items owned by this item go with it; others are only detached.
    if (Child->Owner() == this) delete Child;
  }
  if (FParent) FParent->Remove(this);
}

void TMenuItem::SetCaption(const std::string& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  Changed();
}

void TMenuItem::SetChecked(bool Value) {
  if (Value == FChecked) return;
  FChecked = Value;
  Changed();
}

void TMenuItem::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed();
}

void TMenuItem::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  Changed();
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item || Item == this) throw EInvalidOperation("Cannot insert a menu item into itself");
  if (Index < 0 || Index > Count()) throw ERangeError();
  if (Item->FParent) Item->FParent->Remove(Item);
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
  Changed();
}

void TMenuItem::Remove(TMenuItem* Item) {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  if (It == FItems.end()) return;
  FItems.erase(It);
  Item->FParent = nullptr;
  // The old parent reports the change, since the removed item no longer has a path to the menu.
  if (!IsDestroying()) Changed();
}

void TMenuItem::Click() {
  if (FEnabled && OnClick.Assigned()) OnClick(this);
}

void TMenuItem::SetParentComponent(TComponent* AParent) {
  // Items are appended, so siblings stand in the order of these calls; a parent of another class
  // leaves the item unattached.
  if (auto* Item = dynamic_cast<TMenuItem*>(AParent)) Item->Add(this);
  else if (auto* M = dynamic_cast<TMainMenu*>(AParent)) M->Items()->Add(this);
}

TMainMenu* TMenuItem::Menu() const {
  const TMenuItem* Root = this;
  while (Root->FParent) Root = Root->FParent;
  // Only a main menu's root has FMenu set, so an item in a detached tree gets null.
  return Root->FMenu;
}

void TMenuItem::Changed() {
  if (IsDestroying()) return;
  if (TMainMenu* M = Menu(); M && !M->IsDestroying()) M->Changed();
}

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) { FItems->FMenu = this; }

TMainMenu::~TMainMenu() {
  MarkDestroying();
  OnChange = nullptr;
  // Items owned by the window are detached, not freed: the window frees them itself.
  std::vector<TMenuItem*> Stack{FItems};
  // Unlinks every level, not just the top one, so that items outliving the menu hold no parent
  // pointers.
  while (!Stack.empty()) {
    TMenuItem* I = Stack.back();
    Stack.pop_back();
    for (TMenuItem* C : I->FItems) {
      C->FParent = nullptr;
      Stack.push_back(C);
    }
    I->FItems.clear();
  }
}

std::string StripHotkeys(const std::string& Caption) {
  std::string S;
  for (char C : Caption)
    if (C != '&') S += C;
  return S;
}

}  // namespace tk
