// The least any Qt 6 program showing Settings' board costs: a maximised window with the
// 600 x 426 board photograph (the same JPEG, compiled in) in its middle, under the texts
// Settings shows at its first paint: its menu bar (the same four entries) and its title,
// painted with QPainter.
// With --no-text the window has neither: not the floor, but it tells how much of a difference
// is the text machinery's (fonts, shaping) that a window without text never starts.
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstring>

#include "toolkit/qt/Probe.h"

extern const unsigned char FloorBoardJpeg[];
extern const unsigned long FloorBoardJpegSize;

namespace {
class FloorWindow : public QWidget {
 public:
  explicit FloorWindow(QImage I) : Image(std::move(I)) {}

  // The title's band, below the menu bar; none without text.
  void SetTitleBand(QRect Band) { Title = Band; }

 protected:
  void paintEvent(QPaintEvent* E) override {
    QPainter P(this);
    P.fillRect(E->rect(), palette().window());
    P.drawImage((width() - Image.width()) / 2, (height() - Image.height()) / 2, Image);
    if (Title.isEmpty()) return;
    // Settings' title face: bold 18-point Tahoma, which DejaVu Sans Condensed Bold stands in for.
    QFont F("DejaVu Sans Condensed");
    F.setPixelSize(24);
    F.setBold(true);
    P.setFont(F);
    P.setPen(Qt::black);
    P.drawText(QRect(0, Title.top(), width(), Title.height()), Qt::AlignHCenter | Qt::AlignTop, "Tarvel-8A Settings Program");
  }

 private:
  QImage Image;
  QRect Title;
};
}  // namespace

int main(int Argc, char** Argv) {
  const bool Text = !(Argc > 1 && std::strcmp(Argv[1], "--no-text") == 0);
  QApplication App(Argc, Argv);
  QWidget* Main = nullptr;
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  QImage Board = QImage::fromData(FloorBoardJpeg, static_cast<int>(FloorBoardJpegSize), "JPEG");
  if (Board.isNull()) return 1;
  FloorWindow W(Board);
  Main = &W;
  if (Text) {
    auto* Bar = new QMenuBar(&W);
    Bar->addMenu("&File")->addAction("&Exit");
    Bar->addMenu("&Settings")->addAction("&Connector");
    Bar->addMenu("&Options")->addAction("Manual &Filter Selection");
    Bar->addMenu("&Help")->addAction("H&ow to use this program");
    const int BarHeight = Bar->sizeHint().height();
    Bar->setGeometry(0, 0, 1280, BarHeight);
    W.SetTitleBand(QRect(0, BarHeight, 1280, 30));
  }
  W.setWindowTitle("Floor Settings");
  // As any maximised window of ours: the screen's work area first, for want of a window manager.
  if (QScreen* S = QGuiApplication::primaryScreen()) W.setGeometry(S->availableGeometry());
  W.showMaximized();
  return App.exec();
}
