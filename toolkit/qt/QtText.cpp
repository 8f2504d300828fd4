// Text: drawn into our bitmaps and measured in the fonts the core's map gives (QtFonts), and rich
// text shown in a text box.
#include "QtPrivate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextEdit>
#include "QtFonts.h"

namespace tk {

using namespace qt;

namespace qt {

void ShowRichDocument(QTextEdit* E, const TRichDocument& Doc) {
  E->clear();
  QTextCursor Cursor(E->document());
  bool First = true;
  for (const auto& Paragraph : Doc.Paragraphs) {
    if (!First) Cursor.insertBlock();
    First = false;
    for (const auto& Run : Paragraph.Runs) {
      QTextCharFormat F;
      F.setFontWeight(Run.Bold ? QFont::Bold : QFont::Normal);
      F.setFontItalic(Run.Italic);
      F.setFontPointSize(Run.HalfPoints / 2.0);
      if (!Run.FontName.empty()) F.setFontFamilies({QString::fromStdString(Run.FontName)});
      if (Run.Color != clDefault) F.setForeground(ToQColor(Run.Color));
      Cursor.insertText(Q(Run.Text), F);
    }
  }
  E->moveCursor(QTextCursor::Start);
}

}  // namespace qt

void TQtWidgetSet::DrawText(TBitmap& Target, const TRect& Clip, int X, int Y, const std::string& Text,
                            const TFont& Font) {
  QImage Image = ImageOf(Target);
  QPainter P(&Image);
  // The painter works in units; clip and position come in pixels.
  const double S = Target.Scale();
  if (S == 1.0) P.setClipRect(QRect(Clip.Left, Clip.Top, Clip.Width(), Clip.Height()));
  else P.setClipRect(QRectF(Clip.Left / S, Clip.Top / S, Clip.Width() / S, Clip.Height() / S));
  QFont F = ToQFont(Font);
  P.setFont(F);
  P.setPen(ToQColor(ColorToRGB(Font.Color)));
  QFontMetrics M(F);
  if (S == 1.0) P.drawText(X, Y + M.ascent(), Q(Text));
  else P.drawText(QPointF(X / S, Y / S + M.ascent()), Q(Text));
}

TSize TQtWidgetSet::TextExtent(const std::string& Text, const TFont& Font) {
  QFontMetrics M(ToQFont(Font));
  return TSize{M.horizontalAdvance(Q(Text)), M.height()};
}

}  // namespace tk
