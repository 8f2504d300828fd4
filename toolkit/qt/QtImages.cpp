// Pictures decoded by Qt's image readers, straight into our pixels where the format allows.
#include "QtPrivate.h"

#include <QBuffer>
#include <QImageReader>
#include <cstring>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tk {

using namespace qt;

bool TQtWidgetSet::DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) {
  if (Size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  {
    QByteArray Bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader Reader(&Buffer);
    const QSize Dimensions = Reader.size();
    QImage Image;
    // The size a file claims is believed only within what the reader would allocate itself.
    const bool Plausible = Dimensions.isValid() && static_cast<qint64>(Dimensions.width()) * Dimensions.height() * 4 <=
                                                      static_cast<qint64>(QImageReader::allocationLimit()) << 20;
    if (Plausible && Reader.imageFormat() == QImage::Format_RGB32) {
      // The decoder writes straight into our pixels when they have its size and format: no
      // second copy of the picture, at no point.
      Into.SetSize(Dimensions.width(), Dimensions.height());
      Image = QImage(reinterpret_cast<uchar*>(Into.Bits()), Into.Width(), Into.Height(), Into.Width() * 4,
                     QImage::Format_RGB32);
    }
    if (!Reader.read(&Image)) return false;
    if (Image.constBits() != reinterpret_cast<const uchar*>(Into.Bits()) || Image.width() != Into.Width() ||
        Image.height() != Into.Height()) {
      Image = Image.convertToFormat(QImage::Format_RGB32);
      Into.SetSize(Image.width(), Image.height());
      for (int Y = 0; Y < Image.height(); ++Y)
        std::memcpy(Into.ScanLine(Y), Image.constScanLine(Y), static_cast<size_t>(Image.width()) * 4);
    }
  }
#ifdef __GLIBC__
  // A decoder's scratch memory (a progressive JPEG keeps every coefficient) is freed in the
  // middle of the heap, under what the program allocates next: it goes back to the system
  // now rather than staying resident for the program's life.
  malloc_trim(0);
#endif
  return true;
}

}  // namespace tk
