// The real Pindeck window on the Qt back end against the simulated driver, driven by pointer
// and key events; velodrv-sim changes the card from outside, as a user at the card would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "SimTestState.h"
#include "linecontrol/MainUnit.h"
#include "toolkit/Application.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;

namespace {

// Qt keeps a reference to argc and argv as long as its application object lives, so these stand at
// namespace scope and outlast each Backend.
int Argc = 1;
char Arg0[] = "pindeck_e2e_tests";
char* Argv[] = {Arg0, nullptr};

// Done is asked before the clock, so a condition that already holds succeeds at once. Between
// tries the loop handles Qt events on this same thread, which lets the poll timer fire; a plain
// sleep would freeze the window.
bool WaitFor(const std::function<bool()>& Done, int Milliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() > Milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Pindeck's window made and shown, as the program starts it.
void StartPindeck(TApplication& App) {
  App.SetTitle("Pindeck");
  App.Initialize();
  App.CreateForm(MainForm);
  MainForm->Show();
}

// std::system returns after the tool has ended, but the window learns of a change only at a later
// poll. A failed ASSERT_EQ leaves this helper alone, and the calling test runs on.
void Tool(const std::string& Args) {
  ASSERT_EQ(std::system((VELODRV_SIM_TOOL " " + Args).c_str()), 0) << Args;
}

TEST(PindeckEndToEnd, ChooseTheSecondCardGoFollowAnInputAndWriteALine) {
  auto Sim = testsupport::FreshSim(2);
  TQtWidgetSet Backend(Argc, Argv);
  std::vector<std::string> Boxes;
  // Answering IDOK here keeps a message box from waiting for a user, and the recorded texts let
  // the test show at its end that none came up.
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    Boxes.push_back(Text);
    return std::optional<int>(IDOK);
  });
  {
    TApplication App;
    StartPindeck(App);
    QWidget* Window = TQtWidgetSet::Widget(MainForm);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
    EXPECT_EQ(Window->windowTitle(), "Isolated Pindeck");
    EXPECT_EQ(Window->size(), QSize(336, 244));

    auto* Combo = static_cast<QComboBox*>(TQtWidgetSet::Widget(MainForm->CardCombo));
    ASSERT_EQ(Combo->count(), 2);
    EXPECT_EQ(Combo->itemText(1).toStdString(), "Simulated Tarvel-8A #1[0C61] @1");
    QTest::keyClick(Combo, Qt::Key_Down);
    EXPECT_EQ(MainForm->CardCombo->ItemIndex(), 1);

    auto* Go = static_cast<QPushButton*>(TQtWidgetSet::Widget(MainForm->GoButton));
    QTest::mouseClick(Go, Qt::LeftButton);
    EXPECT_EQ(MainForm->CardNum, 1);
    EXPECT_FALSE(Go->isEnabled());
    EXPECT_FALSE(Combo->isEnabled());

    Tool("input 1 04");
    auto* Line2 = static_cast<QCheckBox*>(TQtWidgetSet::Widget(MainForm->TTLCheck[2]));
    EXPECT_TRUE(WaitFor([&] { return Line2->isChecked(); }, 1000)) << "the box follows the line";

    Sim->ClearWrites();
    Tool("input 1 84");  // line 7 high as well: the click below must not be undone
    ASSERT_TRUE(WaitFor([&] { return MainForm->TTLCheck[7]->Checked(); }, 1000));
    Tool("input 1 04");
    ASSERT_TRUE(WaitFor([&] { return !MainForm->TTLCheck[7]->Checked(); }, 1000));
    Sim->ClearWrites();
    Tool("write 1 17 02");  // lines 4-7 become outputs, so a click on TTL 7 sticks
    auto* Line7 = static_cast<QCheckBox*>(TQtWidgetSet::Widget(MainForm->TTLCheck[7]));
    // QCheckBox takes a click only on its indicator and label; the default point, the centre of
    // the widget, could miss both.
    QTest::mouseClick(Line7, Qt::LeftButton, {}, QPoint(6, Line7->height() / 2));
    EXPECT_TRUE(MainForm->TTLCheck[7]->Checked());
    bool Found = false;
    for (const auto& W : Sim->Writes())
      if (W.Card == 1 && W.Offset == 16 && W.Value == 0x84) Found = true;
    EXPECT_TRUE(Found) << "the click wrote the line register of card 1";
    EXPECT_TRUE(WaitFor([&] { return Sim->Cards()[1].LineRegister == 0x84; }, 200));
    const uint64_t ReadsBefore = Sim->Cards()[1].ReadCount;
    QTest::qWait(100);
    // At a 15 ms interval, 100 ms hold about six polls; asking for three leaves room for a slow
    // machine.
    EXPECT_GE(Sim->Cards()[1].ReadCount, ReadsBefore + 3) << "polls ran while the line was read back";
    EXPECT_TRUE(Line7->isChecked()) << "the output line reads back as set";
    EXPECT_TRUE(Boxes.empty());
  }
}

// "Go" pressed with Space disables itself: the focus goes on to TTL 0, so that Tab and Space
// go on working from the keyboard.
TEST(PindeckEndToEnd, AfterGoFromTheKeyboardTabAndSpaceWriteALine) {
  auto Sim = testsupport::FreshSim(2);
  TQtWidgetSet Backend(Argc, Argv);
  {
    TApplication App;
    StartPindeck(App);
    QWidget* Window = TQtWidgetSet::Widget(MainForm);
    // QApplication::focusWidget() is null while no window of the program is active, so exposure
    // alone would not do for the focus checks.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window));
    auto* Go = static_cast<QPushButton*>(TQtWidgetSet::Widget(MainForm->GoButton));
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Go; }, 2000)) << "Go has the focus at start";
    QTest::keyClick(Go, Qt::Key_Space);
    EXPECT_FALSE(Go->isEnabled());
    QWidget* Line0 = TQtWidgetSet::Widget(MainForm->TTLCheck[0]);
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Line0; }, 2000)) << "the focus went on to TTL 0";
    Sim->ClearWrites();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* Line1 = TQtWidgetSet::Widget(MainForm->TTLCheck[1]);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Line1; }, 2000));
    QTest::keyClick(Line1, Qt::Key_Space);
    bool Wrote = false;
    // Go took card 0, as the selection was left alone; the mask looks at bit 1 only, whatever the
    // other lines carry.
    for (const auto& W : Sim->Writes()) Wrote |= W.Card == 0 && W.Offset == 16 && (W.Value & 0x02);
    EXPECT_TRUE(Wrote) << "Space on TTL 1 wrote the line";
  }
}

}  // namespace

// No Qt application is made here, as each test builds its own through TQtWidgetSet.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
