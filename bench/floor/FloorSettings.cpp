// The least any Qt 6 program showing Settings' board costs: a maximised window with the
// 600 x 426 board photograph (the same JPEG, compiled in) in its middle.
// With --text it also has a menu bar and a line of text, as Settings has: not the floor, but
// it tells how much of a difference is the text machinery's (fonts, shaping) that the plain
// floor never starts.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>
#include <QWidget>

#include "toolkit/qt/Probe.h"

extern const unsigned char FloorBoardJpeg[];
extern const unsigned long FloorBoardJpegSize;

namespace {
class FloorWindow : public QWidget {
 public:
  explicit FloorWindow(QImage I) : Image(std::move(I)) {}

 protected:
  void paintEvent(QPaintEvent* E) override {
    QPainter P(this);
    P.fillRect(E->rect(), palette().window());
    P.drawImage((width() - Image.width()) / 2, (height() - Image.height()) / 2, Image);
  }

 private:
  QImage Image;
};
}  // namespace

int main(int Argc, char** Argv) {
  QApplication App(Argc, Argv);
  QWidget* Main = nullptr;
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  QImage Board = QImage::fromData(FloorBoardJpeg, static_cast<int>(FloorBoardJpegSize), "JPEG");
  if (Board.isNull()) return 1;
  FloorWindow W(Board);
  Main = &W;
  if (Argc > 1 && std::strcmp(Argv[1], "--text") == 0) {
    auto* Bar = new QMenuBar(&W);
    Bar->addMenu("&File")->addAction("E&xit");
    Bar->addMenu("&Help")->addAction("How to use this program");
    auto* Title = new QLabel("Tarvel-8A Settings Program", &W);
    QFont F("Verdana", 18);
    F.setBold(true);
    Title->setFont(F);
    Title->move(500, 40);
    Bar->setGeometry(0, 0, 1280, Bar->sizeHint().height());
  }
  W.setWindowTitle("Floor Settings");
  // As any maximised window of ours: the screen's work area first, for want of a window manager.
  if (QScreen* S = QGuiApplication::primaryScreen()) W.setGeometry(S->availableGeometry());
  W.showMaximized();
  return App.exec();
}
