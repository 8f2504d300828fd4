/*
 * Holds the parsed document and the box's settings, and reports a setting only when its value
 * differs.
 */
#include "RichEdit.h"

namespace tk {

TRichEdit::TRichEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 185, 89);
  SetColor(clWindow);
}

void TRichEdit::LoadFromStream(TStream& Stream) { LoadRichText(Stream.ReadRest()); }

void TRichEdit::LoadRichText(std::string_view Data) {
  // The new document replaces the old one whole, and is reported even if it is equal.
  FDocument = ParseRichText(Data);
  Changed(TPeerChange::Items);
}

void TRichEdit::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  Changed(TPeerChange::Style);
}

void TRichEdit::SetScrollBars(TScrollStyle Value) {
  if (Value == FScrollBars) return;
  FScrollBars = Value;
  Changed(TPeerChange::Style);
}

}  // namespace tk
