// The least any Qt 6 program doing Pindeck's job costs: a 336 x 244 window showing the texts
// Pindeck shows at its first paint (the eleven captions, the first card's entry and "Go",
// painted with QPainter in the form's font, no controls), and a 15 ms timer that reads the line
// register of the simulated card, and nothing else.
// With --no-text the window shows no text: not the floor, but it tells how much of a difference
// is the text machinery's (fonts, shaping).
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <string>

#include "driver/CardEntry.h"
#include "driver/Velodrv.h"
#include "toolkit/qt/Probe.h"

namespace {

struct PlacedText {
  int X, Y;
  const char* Text;
};

// Where Pindeck's layout puts each caption: a group box's above its frame, a check box's beside
// its box.
constexpr PlacedText Captions[] = {
    {8, 0, "Card"},        {34, 56, "TTL 0"},       {34, 72, "TTL 1"},       {34, 88, "TTL 2"},
    {34, 104, "TTL 3"},    {202, 56, "TTL 4"},      {202, 72, "TTL 5"},      {202, 88, "TTL 6"},
    {202, 104, "TTL 7"},   {34, 144, "0-3 OUTPUT"}, {202, 144, "4-7 OUTPUT"},
};

class FloorWindow : public QWidget {
 public:
  FloorWindow(bool Text, QString Entry) : Text(Text), Entry(std::move(Entry)) {}

 protected:
  void paintEvent(QPaintEvent* E) override {
    QPainter P(this);
    P.fillRect(E->rect(), palette().window());
    if (!Text) return;
    // The form's font: 8-point "MS Sans Serif", 11 pixels, as our toolkit maps it.
    QFont F("Liberation Sans");
    F.setPixelSize(11);
    P.setFont(F);
    for (const PlacedText& T : Captions) P.drawText(QRect(T.X, T.Y, 150, 17), Qt::AlignLeft | Qt::AlignVCenter, T.Text);
    P.drawText(QRect(12, 16, 220, 21), Qt::AlignLeft | Qt::AlignVCenter, Entry);
    P.drawText(QRect(256, 16, 80, 21), Qt::AlignCenter, "Go");
  }

 private:
  bool Text;
  QString Entry;
};

// The first card's entry, as Pindeck lists it.
QString FirstEntry() {
  if (GetNumCards() < 1) return {};
  char Buffer[velodrv::NameBufferSize] = {};
  uint32_t Length = velodrv::NameBufferSize, Id = 0;
  if (QueryCardInfo(0, &Id, nullptr, &Length, Buffer) == 0) return {};
  return QString::fromStdString(velodrv::CardEntry(velodrv::CardName(Buffer, sizeof Buffer, Length), Id, 0));
}

}  // namespace

int main(int Argc, char** Argv) {
  const bool Text = !(Argc > 1 && std::strcmp(Argv[1], "--no-text") == 0);
  QApplication App(Argc, Argv);
  QWidget* Main = nullptr;
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  FloorWindow W(Text, Text ? FirstEntry() : QString());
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
