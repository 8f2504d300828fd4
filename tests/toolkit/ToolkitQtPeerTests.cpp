// The Qt back end's widgets made late: a control given its state before its widget is made
// ends with the same widget state as one whose widget took each change as it came.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>

#include "PeerReplayCases.h"
#include "toolkit/Application.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;
using namespace replay;

namespace {

// Qt's application object keeps referring to the argc and argv it is given, so these have static
// storage and outlast each test's back end.
int Argc = 1;
char Arg0[] = "toolkit_qt_tests";
char* Argv[] = {Arg0, nullptr};

// Fields that a kind of widget lacks keep their defaults, so they compare equal on both sides. A
// control without a widget yields an entirely default state.
TNativeState ReadWidget(TWinControl* C) {
  QWidget* W = TQtWidgetSet::Widget(C);
  TNativeState S;
  if (!W) return S;
  // isVisible() would also be false while a parent is not shown; isHidden() tells the widget's own
  // setting.
  S.Visible = !W->isHidden();
  S.Enabled = W->isEnabled();
  const QRect G = W->geometry();
  S.Bounds = Bounds(G.x(), G.y(), G.width(), G.height());
  S.FontName = W->font().family().toStdString();
  S.FontHeight = W->font().pixelSize();
  // The colour is packed with red in the lowest byte: red 1, green 2 and blue 3 give 0x030201.
  if (W->autoFillBackground()) {
    const QColor B = W->palette().color(QPalette::Base);
    S.Color = B.red() | B.green() << 8 | B.blue() << 16;
  }
  if (auto* B = qobject_cast<QAbstractButton*>(W)) S.Text = B->text().toStdString();
  if (auto* B = qobject_cast<QPushButton*>(W)) S.Default = B->isDefault();
  if (auto* B = qobject_cast<QCheckBox*>(W))
    S.Check = B->checkState() == Qt::Checked ? 1 : B->checkState() == Qt::PartiallyChecked ? 2 : 0;
  if (auto* B = qobject_cast<QGroupBox*>(W)) S.Text = B->title().toStdString();
  if (auto* B = qobject_cast<QComboBox*>(W)) {
    for (int I = 0; I < B->count(); ++I) S.Items.push_back(B->itemText(I).toStdString());
    S.ItemIndex = B->currentIndex();
  }
  if (auto* E = qobject_cast<QPlainTextEdit*>(W)) {
    S.Text = E->toPlainText().toStdString();
    S.ReadOnly = E->isReadOnly();
  }
  if (auto* E = qobject_cast<QTextEdit*>(W)) {
    S.Text = E->toPlainText().toStdString();
    S.ReadOnly = E->isReadOnly();
  }
  // The newline after each label keeps the panels apart, so "ab", "c" differs from "a", "bc".
  if (auto* B = qobject_cast<QStatusBar*>(W))
    for (QLabel* L : B->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) S.Text += L->text().toStdString() + "\n";
  return S;
}

class QtPeerMadeLate : public ::testing::TestWithParam<TReplayCase> {};

TEST_P(QtPeerMadeLate, ShowsTheStateOfOneMadeFirst) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  const TEarlyAndLate Made = MakeEarlyAndLate(GetParam(), &App, ReadWidget);
  // If the late control already had its widget, the comparison below would prove nothing.
  ASSERT_TRUE(Made.PeerlessBefore);
  // Checked separately, since two widgets that both missed the state would still be equal.
  EXPECT_TRUE(GetParam().Shows(Made.Early)) << Made.Early;
  EXPECT_EQ(Made.Late, Made.Early);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QtPeerMadeLate, ::testing::ValuesIn(ReplayCases()),
                         [](const ::testing::TestParamInfo<TReplayCase>& I) { return std::string(I.param.Name); });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
