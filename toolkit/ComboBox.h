/*
 * Declares a combo box that holds its strings, style and selected index itself, with the text read
 * from the list through the index.
 */
#pragma once

#include "Strings.h"
#include "WinControl.h"

namespace tk {

enum class TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList };
using enum TComboBoxStyle;

class TComboBox : public TWinControl {
  TK_CLASS_NAME(TComboBox)
 public:
  explicit TComboBox(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::ComboBox; }

  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  TStrings& Items() { return FItems; }
  const TStrings& Items() const { return FItems; }
  // -1 when nothing is selected; an index outside the list selects nothing.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value);
  std::string Text() const { return FItemIndex >= 0 ? FItems[FItemIndex] : std::string(); }

  TNotifyEvent OnChange;
  void PeerSelected(int Index);

 private:
  TComboBoxStyle FStyle = csDropDown;
  // The constructor hooks this list's OnChange, so edits made through Items() also reach the index
  // check and the peer.
  TStrings FItems;
  int FItemIndex = -1;
};

}  // namespace tk
