// A read-only box showing a formatted rich-text document.
#pragma once

#include "Memo.h"
#include "RichText.h"
#include "Stream.h"
#include "WinControl.h"

namespace tk {

class TRichEdit : public TWinControl {
  TK_CLASS_NAME(TRichEdit)
 public:
  explicit TRichEdit(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::RichEdit; }

  // Reads rich text (the stream from where it stands to its end) and shows it formatted.
  void LoadFromStream(TStream& Stream);
  void LoadRichText(std::string_view Data);
  const TRichDocument& Document() const { return FDocument; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);

 private:
  TRichDocument FDocument;
  bool FReadOnly = false;
  TScrollStyle FScrollBars = ssBoth;
};

}  // namespace tk
