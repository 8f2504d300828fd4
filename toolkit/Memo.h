// A multi-line text box.
#pragma once

#include "Strings.h"
#include "WinControl.h"

namespace tk {

enum class TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
using enum TScrollStyle;

class TMemo : public TWinControl {
  TK_CLASS_NAME(TMemo)
 public:
  explicit TMemo(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::Memo; }

  // Returned by reference, so callers edit the memo's own list, whose OnChange the constructor
  // ties to Changed.
  TStrings& Lines() { return FLines; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  void Clear() { FLines.Clear(); }

 private:
  // Held by value, so the list and the this pointer captured in its OnChange share the memo's
  // lifetime.
  TStrings FLines;
  bool FReadOnly = false;
  TScrollStyle FScrollBars = ssNone;
};

}  // namespace tk
