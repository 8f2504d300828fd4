// The least any Qt 6 program doing Pindeck's polling costs: a 336 x 244 window and a 15 ms
// timer that reads the line register of the simulated card, and nothing else.
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "driver/Velodrv.h"
#include "toolkit/qt/Probe.h"

namespace {
class FloorWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent* E) override {
    QPainter(this).fillRect(E->rect(), palette().window());
  }
};
}  // namespace

int main(int Argc, char** Argv) {
  QApplication App(Argc, Argv);
  QWidget* Main = nullptr;
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  FloorWindow W;
  Main = &W;
  W.setWindowTitle("Floor Pindeck");
  W.resize(336, 244);
  W.show();
  volatile uint16_t Last = 0;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&Last] { Last = RelInPortB(0, LineRegister); });
  Poll.start(15);
  return App.exec();
}
