// Pindeck's window as one would write it directly in Qt Widgets, without our toolkit layer: the
// same controls, texts and positions, the cards listed at start, "Go" starting a 15 ms timer that
// reads the line register and sets the eight line boxes, a box that changes writing the line
// register, the two direction boxes writing the direction register. bench/compare measures
// Pindeck against it: what the toolkit layer costs over plain Qt.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "driver/CardEntry.h"
#include "driver/Velodrv.h"
#include "toolkit/qt/Probe.h"

namespace {

class PindeckWindow : public QWidget {
 public:
  PindeckWindow() {
    setWindowTitle("Isolated Pindeck");
    resize(336, 244);
    auto* Group = new QGroupBox("Card", this);
    Group->setGeometry(0, 0, 336, 45);
    Combo = new QComboBox(Group);
    Combo->setGeometry(8, 16, 240, 21);
    Go = new QPushButton("Go", Group);
    Go->setGeometry(256, 16, 80, 21);
    Go->setEnabled(false);
    for (int N = 0; N < 8; ++N) {
      auto* Box = new QCheckBox(QString("TTL %1").arg(N), this);
      Box->setGeometry(N < 4 ? 16 : 184, 56 + 16 * (N % 4), 97, 17);
      connect(Box, &QCheckBox::toggled, this, [this, N](bool On) { LineChanged(N, On); });
      Lines[N] = Box;
    }
    Out03 = new QCheckBox("0-3 OUTPUT", this);
    Out03->setGeometry(16, 144, 97, 17);
    Out47 = new QCheckBox("4-7 OUTPUT", this);
    Out47->setGeometry(184, 144, 97, 17);
    connect(Out03, &QCheckBox::toggled, this, [this] { DirectionChanged(); });
    connect(Out47, &QCheckBox::toggled, this, [this] { DirectionChanged(); });
    connect(Go, &QPushButton::clicked, this, [this] { Start(); });
    Poll.setInterval(15);
    connect(&Poll, &QTimer::timeout, this, [this] { Show(RelInPortB(Card, LineRegister)); });
    ListCards();
  }

 private:
  void ListCards() {
    const int32_t Count = GetNumCards();
    for (int32_t I = 0; I < Count; ++I) {
      char Buffer[velodrv::NameBufferSize] = {};
      uint32_t Length = velodrv::NameBufferSize, Id = 0;
      if (QueryCardInfo(I, &Id, nullptr, &Length, Buffer) == 0) continue;
      Cards.push_back(I);
      Combo->addItem(QString::fromStdString(velodrv::CardEntry(velodrv::CardName(Buffer, sizeof Buffer, Length), Id, I)));
    }
    if (!Cards.empty()) {
      Go->setEnabled(true);
      Go->setFocus();
    }
  }

  void Start() {
    if (Combo->currentIndex() < 0) return;
    Card = Cards[static_cast<size_t>(Combo->currentIndex())];
    Combo->setEnabled(false);
    Go->setEnabled(false);
    Data = RelInPortB(Card, LineRegister);
    Show(Data);
    Poll.start();
  }

  void Show(uint16_t Value) {
    for (int N = 0; N < 8; ++N) Lines[N]->setChecked(((Value >> N) & 1) != 0);
  }

  void LineChanged(int N, bool On) {
    if (On) Data = static_cast<uint16_t>(Data | (1u << N));
    else Data = static_cast<uint16_t>(Data & ~(1u << N));
    RelOutPortB(Card, LineRegister, static_cast<uint8_t>(Data & 0xFF));
  }

  void DirectionChanged() {
    RelOutPortB(Card, DirectionRegister, static_cast<uint8_t>((Out03->isChecked() ? 1 : 0) | (Out47->isChecked() ? 2 : 0)));
  }

  QComboBox* Combo;
  QPushButton* Go;
  std::array<QCheckBox*, 8> Lines{};
  QCheckBox* Out03;
  QCheckBox* Out47;
  QTimer Poll;
  std::vector<int32_t> Cards;
  int32_t Card = 0;
  uint16_t Data = 0;
};

}  // namespace

int main(int Argc, char** Argv) {
  QApplication App(Argc, Argv);
  QWidget* Main = nullptr;
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  PindeckWindow W;
  Main = &W;
  W.show();
  return App.exec();
}
