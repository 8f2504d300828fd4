// Message boxes, with the style values as given; tests answer them through the hook.
#include "QtPrivate.h"

#include <QMessageBox>
#include <utility>
#include <vector>

#include "../MessageBoxes.h"

namespace tk {

using namespace qt;

// Flags packs three choices, each masked out on its own: buttons in the lowest four bits, icon in
// the next four, default button in the four above.
int TQtWidgetSet::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  // An empty answer from the hook falls through to the real box.
  if (FBoxHook)
    if (auto Answer = FBoxHook(Text, Caption, Flags)) return *Answer;
  QMessageBox Box;
  Box.setWindowTitle(Q(Caption));
  Box.setText(Q(Text));
  switch (Flags & 0xF0) {
    case MB_ICONERROR: Box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: Box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: Box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: Box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  // Listed in display order, because the default button is picked by its position here.
  std::vector<std::pair<QMessageBox::StandardButton, int>> Buttons;
  switch (Flags & 0xF) {
    case MB_OKCANCEL: Buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNOCANCEL:
      Buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: Buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: Buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: Buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons Set;
  for (auto& [B, Id] : Buttons) Set |= B;
  Box.setStandardButtons(Set);
  // Counted from zero: 0x104 is yes/no with index 1, so No; an index past the list sets no
  // default.
  size_t Default = (Flags >> 8) & 0xF;
  if (Default < Buttons.size()) Box.setDefaultButton(Buttons[Default].first);
  // Set before any show(), since changing window flags hides a visible widget.
  if (Flags & MB_TOPMOST) Box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (Flags & MB_SETFOREGROUND) {
    Box.show();
    Box.raise();
    Box.activateWindow();
  }
  int Result = Box.exec();
  for (auto& [B, Id] : Buttons)
    if (Result == B) return Id;
  // A result matching no listed button counts as cancel, even for yes/no, unless OK was the sole
  // choice.
  return Buttons.size() == 1 ? IDOK : IDCANCEL;
}

}  // namespace tk
