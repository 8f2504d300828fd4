// Main menus and their items. A form shows the main menu it is given; any change to the tree
// reaches the form's peer.
#pragma once

#include <string>
#include <vector>

#include "Component.h"
#include "Events.h"

namespace tk {

class TMainMenu;

class TMenuItem : public TComponent {
  TK_CLASS_NAME(TMenuItem)
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  // '&' marks the accelerator; "&&" stands for '&' itself.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const { return FItems.at(Index); }
  TMenuItem* Parent() const { return FParent; }
  int IndexOf(const TMenuItem* Item) const;
  void Add(TMenuItem* Item) { Insert(Count(), Item); }
  void Insert(int Index, TMenuItem* Item);
  void Remove(TMenuItem* Item);

  TNotifyEvent OnClick;
  virtual void Click();
  void SetParentComponent(TComponent* AParent) override;

  // The main menu this item belongs to, through its parents.
  TMainMenu* Menu() const;

 private:
  friend class TMainMenu;
  void Changed();
  std::string FCaption;
  bool FChecked = false;
  bool FEnabled = true;
  bool FVisible = true;
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  TMainMenu* FMenu = nullptr;  // set on the root item only
};

class TMainMenu : public TComponent {
  TK_CLASS_NAME(TMainMenu)
 public:
  explicit TMainMenu(TComponent* AOwner);
  ~TMainMenu() override;

  // The invisible root whose sub-items are the menu bar's entries.
  TMenuItem* Items() const { return FItems; }
  // Told of every change, so that the window showing the menu can show it anew.
  std::function<void()> OnChange;
  void Changed() {
    if (OnChange) OnChange();
  }

 private:
  TMenuItem* FItems;
};

// The caption without its accelerator marks: every '&' deleted.
std::string StripHotkeys(const std::string& Caption);

}  // namespace tk
