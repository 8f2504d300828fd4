#include "QtFonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#ifdef TK_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace tk {

namespace {

// Wine's Tahoma, in Debian's fonts-wine, is drawn to Tahoma's metrics; it lives outside the
// folders fontconfig searches, so it is registered from its file, the first time a window
// asks for the face (Pindeck never does). Its bold file is left out: it has the bold face's
// widths but regular strokes, so bold text would not look bold.
void RegisterTahoma() {
  // Once for each application object: its fonts go with it.
  static const QCoreApplication* TriedFor = nullptr;
  if (TriedFor == QCoreApplication::instance()) return;
  TriedFor = QCoreApplication::instance();
  if (QFontDatabase::hasFamily("Tahoma")) return;
  if (const char* File = "/usr/share/wine/fonts/tahoma.ttf"; QFile::exists(File)) QFontDatabase::addApplicationFont(File);
}

}  // namespace

std::jthread WarmUpFonts() {
#ifdef TK_HAVE_FONTCONFIG
  // Fontconfig builds its configuration once per process whoever asks first; Qt asking while
  // this runs builds its own and keeps whichever was first, so nothing waits or is lost.
  return std::jthread([] { FcInit(); });
#else
  return {};
#endif
}

void MapWindowsFaces() {
  // The classic 8-point dialog face is a bitmap font with no metric twin; Arial's (Liberation
  // Sans) is the nearest in width and height.
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "DejaVu Sans"});
  // Without Wine's Tahoma: DejaVu Sans Condensed is about as narrow.
  QFont::insertSubstitutions("Tahoma", {"DejaVu Sans Condensed", "DejaVu Sans"});
  // DejaVu Sans comes from the face drawn alongside Verdana, with its wide letters and tall x.
  QFont::insertSubstitutions("Verdana", {"DejaVu Sans", "Bitstream Vera Sans"});
  // The metric twins of the Windows core faces.
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo"});
  QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "Tinos"});
  QFont::insertSubstitutions("Courier New", {"Liberation Mono", "Cousine"});
}

QFont ToQFont(const TFont& F) {
  const bool Bold = F.Style.Contains(fsBold);
  // Bold Tahoma: DejaVu Sans Condensed Bold is a true bold within a few percent of its width.
  const bool BoldTahoma = F.Name == "Tahoma" && Bold;
  if (F.Name == "Tahoma" && !Bold) RegisterTahoma();
  QFont Q(BoldTahoma ? QStringLiteral("DejaVu Sans Condensed") : QString::fromStdString(F.Name));
  if (F.Height < 0) Q.setPixelSize(-F.Height);
  else if (F.Height > 0) Q.setPixelSize(F.Height * 3 / 4);  // cell height: about four thirds of the em
  Q.setBold(Bold);
  Q.setItalic(F.Style.Contains(fsItalic));
  Q.setUnderline(F.Style.Contains(fsUnderline));
  Q.setStrikeOut(F.Style.Contains(fsStrikeOut));
  return Q;
}

}  // namespace tk
