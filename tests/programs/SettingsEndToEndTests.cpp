// The real Settings window on the Qt back end, driven by pointer events: the instructions
// open by themselves, the tour pins the filter popup, the drawn jumpers and the boxes follow
// each other, the connector popup follows the pointer, and File > Exit ends the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QCheckBox>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "settings/template.h"
#include "toolkit/Application.h"
#include "toolkit/Bitmap.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Picture.h"
#include "toolkit/qt/Probe.h"
#include "toolkit/qt/QtFonts.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;
using namespace setup;

namespace {

int Argc = 1;
char Arg0[] = "settings_e2e_tests";
char* Argv[] = {Arg0, nullptr};

// Runs the event loop (so that it also goes idle, as the program's does) until Done holds.
bool WaitFor(const std::function<bool()>& Done, int Milliseconds = 3000) {
  if (Done()) return true;
  QEventLoop Loop;
  QElapsedTimer Clock;
  Clock.start();
  QTimer Check;
  QObject::connect(&Check, &QTimer::timeout, [&] {
    if (Done() || Clock.elapsed() > Milliseconds) Loop.quit();
  });
  Check.start(10);
  Loop.exec();
  return Done();
}

// Puts the pointer at a point of a widget and lets the program see it move there.
void PointerTo(QWidget* W, QPoint Local) {
  const QPoint Global = W->mapToGlobal(Local);
  QCursor::setPos(Global);
  QMouseEvent Move(QEvent::MouseMove, QPointF(Local), QPointF(Global), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W, &Move);
  QCoreApplication::processEvents();
}

QWidget* Client(TWinControl* C) { return TQtWidgetSet::Container(C); }

// Settings as its program starts it, up to its main window created (not yet shown).
void StartSettings(TApplication& App) {
  RegisterJPEGSupport();
  RegisterSetupCtrls();
  App.SetTitle("Settings");
  App.Initialize();
  App.CreateForm(MainForm);
}

TEST(SettingsEndToEnd, TourFiltersPopupsAndExit) {
  TQtWidgetSet Backend(Argc, Argv);
  std::vector<std::string> Boxes;
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    Boxes.push_back(Text);
    return std::optional<int>(IDOK);
  });
  TApplication App;
  StartSettings(App);
  MainForm->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(TQtWidgetSet::Widget(MainForm)));
  TSetupSupporter* Sup = MainForm->SetSup;

  // The instructions window opens by itself, after the idle set-up and its timer.
  ASSERT_TRUE(WaitFor([&] { return Sup->HelpForm() && Sup->HelpForm()->Visible(); }));
  EXPECT_EQ(Sup->HeaderLabel()->Caption(), "Tarvel-8A Settings Program");
  QTest::mouseClick(TQtWidgetSet::Widget(Sup->HelpForm()->StartButton), Qt::LeftButton);
  TBoardHighlight* Filter = MainForm->FilterHighlight;
  ASSERT_TRUE(WaitFor([&] { return Filter->Popup() && Filter->Popup()->Visible(); }));
  EXPECT_TRUE(Filter->Pinned());
  EXPECT_FALSE(Sup->HelpForm()->Visible());

  // The drawn jumper of filter 3, clicked on its panel.
  TTwoJumper* J3 = MainForm->FilterJumper3;
  QTest::mouseClick(Client(MainForm->FilterPanel), Qt::LeftButton, {}, QPoint(J3->Left() + 8, J3->Top() + 16));
  EXPECT_TRUE(J3->Closed());
  EXPECT_TRUE(MainForm->FilterCheck3->Checked());
  EXPECT_EQ(MainForm->FilterAllCheck->State(), cbGrayed);
  EXPECT_EQ(static_cast<QCheckBox*>(TQtWidgetSet::Widget(MainForm->FilterCheck3))->checkState(), Qt::Checked);

  // Done hides the popup and unchecks the menu entry.
  TMenuItem* Entry = MainForm->MainMenu1->Items()->Items(1)->Items(0);
  ASSERT_EQ(Entry->Caption(), "Manual &Filter Selection");
  EXPECT_TRUE(Entry->Checked());
  QTest::mouseClick(TQtWidgetSet::Widget(static_cast<TWinControl*>(Filter->Popup()->FindComponent("DoneButton"))),
                    Qt::LeftButton);
  EXPECT_FALSE(Filter->Popup()->Visible());
  EXPECT_FALSE(Entry->Checked());

  // The connector: pointing opens its popup, moving into it keeps it, leaving it closes it.
  TBoardHighlight* Connector = MainForm->ConnectorHighlight;
  QWidget* Board = Client(MainForm->BoardImage1);
  PointerTo(Board, QPoint(Connector->Left() + Connector->Width() / 2, Connector->Top() + Connector->Height() / 2));
  ASSERT_TRUE(WaitFor([&] { return Connector->Popup() && Connector->Popup()->Visible(); }));
  EXPECT_TRUE(Connector->Lit());
  QWidget* Popup = Client(Connector->Popup());
  PointerTo(Popup, QPoint(Popup->width() / 2, 3));
  EXPECT_TRUE(Connector->Popup()->Visible());
  EXPECT_TRUE(Connector->Pinned());
  EXPECT_TRUE(Connector->Popup()->CloseOnLeave);
  PointerTo(Client(MainForm), QPoint(5, Client(MainForm)->height() - 5));
  EXPECT_FALSE(Connector->Popup()->Visible());
  EXPECT_FALSE(Connector->Lit());

  // File > Exit.
  QMenuBar* Bar = TQtWidgetSet::Widget(MainForm)->findChild<QMenuBar*>();
  ASSERT_NE(Bar, nullptr);
  QAction* Exit = nullptr;
  for (QAction* Top : Bar->actions())
    if (Top->text() == "&File" && Top->menu())
      for (QAction* A : Top->menu()->actions())
        if (A->text() == "&Exit") Exit = A;
  ASSERT_NE(Exit, nullptr);
  Exit->trigger();
  EXPECT_TRUE(App.Terminated());
  EXPECT_TRUE(Boxes.empty());
}

// Settings up to its tour's first popup pinned: the filter popup, opened by the instructions'
// "Start".
TBoardHighlight* StartTour(TApplication& App) {
  StartSettings(App);
  MainForm->Show();
  if (!QTest::qWaitForWindowExposed(TQtWidgetSet::Widget(MainForm))) return nullptr;
  TSetupSupporter* Sup = MainForm->SetSup;
  if (!WaitFor([&] { return Sup->HelpForm() && Sup->HelpForm()->Visible(); })) return nullptr;
  QTest::mouseClick(TQtWidgetSet::Widget(Sup->HelpForm()->StartButton), Qt::LeftButton);
  TBoardHighlight* Filter = MainForm->FilterHighlight;
  if (!WaitFor([&] { return Filter->Popup() && Filter->Popup()->Visible(); })) return nullptr;
  return Filter;
}

TMenuItem* FilterEntry() { return MainForm->MainMenu1->Items()->Items(1)->Items(0); }

// A popup's client area is its panel's width by its panel, memo, buttons and status bar, once
// the window system's frame is known (here none), however often it is shown; it can be
// enlarged, not shrunk.
TEST(SettingsEndToEnd, APopupKeepsItsClientSizeAndCannotBeShrunk) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  TBoardHighlight* Filter = StartTour(App);
  ASSERT_NE(Filter, nullptr);
  TRadioPanel* Panel = MainForm->FilterPanel;
  const QSize Client(Panel->Width(), Panel->Height() + Panel->MemoHeight() + 51);
  QWidget* Window = TQtWidgetSet::Widget(Filter->Popup());
  for (int Show = 0; Show < 3; ++Show) {
    WaitFor([&] { return Window->size() == Client; }, 300);
    EXPECT_EQ(Window->size(), Client) << "show " << Show;
    EXPECT_EQ(Window->minimumSize(), Client) << "show " << Show;
    EXPECT_EQ(QSize(Filter->Popup()->ClientWidth(), Filter->Popup()->ClientHeight()), Client);
    Filter->Popup()->Close();
    Filter->ShowPopup();
  }
  Window->resize(Client - QSize(30, 30));
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(Window->size(), Client);
  Window->resize(Client + QSize(40, 20));
  WaitFor([&] { return Filter->Popup()->ClientWidth() == Client.width() + 40; }, 300);
  EXPECT_EQ(QSize(Filter->Popup()->ClientWidth(), Filter->Popup()->ClientHeight()), Client + QSize(40, 20));
}

// Popups and help windows are tool windows: a close box and no way to minimise them from their
// frame; one minimised all the same (from the window manager's menu) comes back when it is
// asked for: pointing at its ring, its menu entry, the Help menu.
TEST(SettingsEndToEnd, AMinimisedPopupOrHelpWindowComesBackWhenAskedFor) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  TBoardHighlight* Filter = StartTour(App);
  ASSERT_NE(Filter, nullptr);
  QWidget* Popup = TQtWidgetSet::Widget(Filter->Popup());
  EXPECT_FALSE(Popup->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(Popup->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(Popup->windowFlags() & Qt::CustomizeWindowHint);

  // The ticked entry of the shown popup closes it, and a second choice shows it again.
  Popup->showMinimized();
  ASSERT_TRUE(Popup->isMinimized());
  FilterEntry()->Click();
  EXPECT_FALSE(Filter->Popup()->Visible());
  FilterEntry()->Click();
  EXPECT_TRUE(Filter->Popup()->Visible());
  EXPECT_FALSE(Popup->isMinimized());

  // A click on its ring, still lit, pins the popup and gives it the focus.
  Popup->showMinimized();
  ASSERT_TRUE(Popup->isMinimized());
  QWidget* Board = Client(MainForm->BoardImage1);
  const QPoint Ring(Filter->Left() + Filter->Width() / 2, Filter->Top() + Filter->Height() / 2);
  PointerTo(Board, Ring);
  QTest::mouseClick(Board, Qt::LeftButton, {}, Ring);
  EXPECT_FALSE(Popup->isMinimized());
  EXPECT_TRUE(Filter->Lit());

  TSetupSupporter* Sup = MainForm->SetSup;
  for (TCustomForm* Window : {static_cast<TCustomForm*>(Sup->HelpForm()), static_cast<TCustomForm*>(Sup->TechForm())}) {
    const bool IsHelp = Window == Sup->HelpForm();
    auto Choose = [IsHelp] {
      if (IsHelp) MainForm->Howtousethisprogram1Click(nullptr);
      else MainForm->TechnicalSupport1Click(nullptr);
    };
    Choose();
    QWidget* W = TQtWidgetSet::Widget(Window);
    ASSERT_TRUE(W && W->isVisible());
    W->showMinimized();
    ASSERT_TRUE(W->isMinimized());
    Choose();
    EXPECT_FALSE(W->isMinimized()) << Window->Caption();
    EXPECT_TRUE(W->isVisible());
  }
}

// Ticking and unticking a menu entry rebuilds the menu bar; the menus it made before go with
// the old entries.
TEST(SettingsEndToEnd, ChangingATickLeavesNoMenusBehind) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  TBoardHighlight* Filter = StartTour(App);
  ASSERT_NE(Filter, nullptr);
  QMenuBar* Bar = TQtWidgetSet::Widget(MainForm)->findChild<QMenuBar*>();
  ASSERT_NE(Bar, nullptr);
  auto Menus = [Bar] { return Bar->findChildren<QMenu*>().size(); };
  WaitFor([] { return false; }, 50);
  const auto Before = Menus();
  EXPECT_EQ(static_cast<int>(Before), MainForm->MainMenu1->Items()->Count());
  for (int I = 0; I < 50; ++I) {
    Filter->Popup()->Close();  // unticks
    Filter->ShowPopup();
    FilterEntry()->SetChecked(true);
    WaitFor([] { return false; }, 1);
  }
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(Menus(), Before);
}

// A read-only text box lets its text be selected, not dragged out: a press on the selection
// starts a new one.
TEST(SettingsEndToEnd, TextIsNotDraggedOutOfAPopupsTextBox) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  TBoardHighlight* Filter = StartTour(App);
  ASSERT_NE(Filter, nullptr);
  auto* Memo = static_cast<QPlainTextEdit*>(
      TQtWidgetSet::Widget(static_cast<TWinControl*>(Filter->Popup()->FindComponent("StatusMemo"))));
  ASSERT_TRUE(Memo->isReadOnly());
  Memo->selectAll();
  ASSERT_TRUE(Memo->textCursor().hasSelection());
  QTest::mousePress(Memo->viewport(), Qt::LeftButton, {}, QPoint(8, 6));
  EXPECT_FALSE(Memo->textCursor().hasSelection()) << "a press on the selection could start a drag";
  QTest::mouseMove(Memo->viewport(), QPoint(8, 6) + QPoint(0, 200));
  QTest::mouseRelease(Memo->viewport(), Qt::LeftButton, {}, QPoint(8, 6));
  Memo->selectAll();
  QTest::mousePress(Memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(8, 6));
  EXPECT_TRUE(Memo->textCursor().hasSelection()) << "shift and a press changes the selection, as before";
  QTest::mouseRelease(Memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(8, 6));
}

// With a card list, its window opens during the set-up; its Close button is placed from the
// window's default outer width (320), not from what the window system made of it once shown.
TEST(SettingsEndToEnd, CardListCloseButtonFromTheDefaultWidth) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  StartSettings(App);
  TSetupSupporter* Sup = MainForm->SetSup;
  Sup->OnGetCardString =
      TPCIEvent(std::function<std::string(TComponent*, int32_t)>([](TComponent*, int32_t) { return std::string("A card"); }));
  MainForm->Show();
  ASSERT_TRUE(WaitFor([&] { return Sup->PCIForm() != nullptr; }));
  TPCIForm* P = Sup->PCIForm();
  EXPECT_TRUE(P->Visible());
  EXPECT_EQ(P->ClientWidth(), 305);
  EXPECT_EQ(P->CloseButton->Left(), 115);
  EXPECT_EQ(P->CloseButton->Top(), 97);
}

// The measurement builds' first-paint probe waits for the whole first frame: the board image,
// which paints after the window it sits in, has been painted when it reports.
TEST(SettingsEndToEnd, FirstPaintProbeWaitsForTheBoardImage) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  StartSettings(App);
  MainForm->Show();  // painted once the loop runs
  QWidget* Board = TQtWidgetSet::Widget(MainForm->BoardImage1);
  ASSERT_NE(Board, nullptr);
  // Paints the board image has received (counted as each arrives, before it is painted).
  struct Counter : QObject {
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Paint) ++Paints;
      return false;
    }
  } BoardPaints;
  Board->installEventFilter(&BoardPaints);
  int Reports = 0, BoardPaintsAtReport = -1;
  tk::TFirstFrameProbe Probe([] { return TQtWidgetSet::Widget(MainForm)->window(); },
                             [&] { ++Reports, BoardPaintsAtReport = BoardPaints.Paints; });
  ASSERT_TRUE(WaitFor([&] { return Reports > 0; }));
  EXPECT_GE(BoardPaintsAtReport, 1);
  TQtWidgetSet::Widget(MainForm)->update();
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(Reports, 1) << "once";
}

// The main window is laid out at 831 x 645 and opens maximised: once shown, it only ever has the
// screen's work area. (Its first resize reports the frame, which the form answered with its
// designed bounds: the window was mapped at those and grown again, and the display server moved
// its whole contents twice.)
TEST(SettingsEndToEnd, TheMaximisedWindowNeverTakesItsDesignedSize) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  StartSettings(App);
  struct Sizes : QObject {
    std::vector<QSize> Seen;
    bool eventFilter(QObject* Target, QEvent* E) override {
      if (E->type() == QEvent::Resize && static_cast<QWidget*>(Target)->isVisible())
        Seen.push_back(static_cast<QResizeEvent*>(E)->size());
      return false;
    }
  } Shown;
  MainForm->HandleNeeded();
  QWidget* Window = TQtWidgetSet::Widget(MainForm);
  ASSERT_NE(Window, nullptr);
  Window->installEventFilter(&Shown);
  MainForm->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  WaitFor([] { return false; }, 200);
  // The work area less whatever frame the platform puts round it.
  const QSize WorkArea = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_GE(Window->width(), WorkArea.width() - 8);
  EXPECT_GE(Window->height(), WorkArea.height() - 40);
  for (const QSize& S : Shown.Seen) EXPECT_EQ(S, Window->size());
}

// The main window's client is painted through a region (the client less the board image's
// window), a rectangle of it at a time: all of it comes out, and the board image paints its own
// part.
TEST(SettingsEndToEnd, EveryPartOfTheMainWindowIsPainted) {
  TQtWidgetSet Backend(Argc, Argv);
  TApplication App;
  StartSettings(App);
  MainForm->Show();
  QWidget* Window = TQtWidgetSet::Widget(MainForm);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  // Once the board image has centred itself (it moves after its first paint).
  QWidget* BoardWindow = TQtWidgetSet::Widget(MainForm->BoardImage1);
  ASSERT_TRUE(WaitFor([&] {
    return BoardWindow->pos() == QPoint(MainForm->BoardImage1->Left(), MainForm->BoardImage1->Top());
  }));
  QWidget* Client = ::Client(MainForm);
  struct Regions : QObject {
    int MostRects = 0;
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Paint)
        MostRects = std::max(MostRects, static_cast<int>(static_cast<QPaintEvent*>(E)->region().rectCount()));
      return false;
    }
  } Seen;
  Client->installEventFilter(&Seen);
  // Drawn over a colour that nothing of ours paints.
  const QRgb Stale = qRgb(255, 0, 255);
  QImage Shot(Client->size(), QImage::Format_RGB32);
  Shot.fill(Stale);
  Client->render(&Shot);
  ASSERT_GT(Seen.MostRects, 1) << "the client is given a region of several rectangles";
  const QRect Board(QPoint(MainForm->BoardImage1->Left(), MainForm->BoardImage1->Top()),
                    QSize(MainForm->BoardImage1->Width(), MainForm->BoardImage1->Height()));
  ASSERT_TRUE(Shot.rect().contains(Board));
  int StaleLeft = 0;
  for (int Y = 0; Y < Shot.height(); ++Y)
    for (int X = 0; X < Shot.width(); ++X) StaleLeft += Shot.pixel(X, Y) == Stale;
  EXPECT_EQ(StaleLeft, 0);
  // Above, below and on both sides of the board image: the window's own white.
  for (QPoint P : {QPoint(Board.center().x(), Board.top() - 2), QPoint(Board.center().x(), Board.bottom() + 2),
                   QPoint(Board.left() - 2, Board.center().y()), QPoint(Board.right() + 2, Board.center().y())})
    EXPECT_EQ(Shot.pixel(P), qRgb(255, 255, 255)) << P.x() << "," << P.y();
}

// Aligned 2 x 2 blocks of an image area that are not one colour: none where a drawing made at
// one to one was enlarged.
int MixedBlocks(const QImage& Image, const QRect& Area) {
  int Mixed = 0;
  for (int Y = Area.top() & ~1; Y + 1 <= Area.bottom(); Y += 2)
    for (int X = Area.left() & ~1; X + 1 <= Area.right(); X += 2) {
      const QRgb C = Image.pixel(X, Y);
      Mixed += Image.pixel(X + 1, Y) != C || Image.pixel(X, Y + 1) != C || Image.pixel(X + 1, Y + 1) != C;
    }
  return Mixed;
}

// On a screen of twice the density, the text, drawings and photograph the core paints come out
// at the screen's resolution.
TEST(SettingsEndToEnd, OurDrawingsAreSharpOnADenseScreen) {
  // A screen large enough for the whole window at twice the size.
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  QFile Config(Dir.filePath("screen.json"));
  ASSERT_TRUE(Config.open(QIODevice::WriteOnly));
  Config.write(R"({"screens": [{"name": "Dense", "x": 0, "y": 0, "width": 2800, "height": 2400,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  Config.close();
  const QByteArray Platform = qgetenv("QT_QPA_PLATFORM");
  if (Platform == "offscreen") qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + Config.fileName().toUtf8());
  qputenv("QT_SCALE_FACTOR", "2");
  TQtWidgetSet Backend(Argc, Argv);
  qunsetenv("QT_SCALE_FACTOR");
  qputenv("QT_QPA_PLATFORM", Platform);
  TApplication App;
  StartSettings(App);
  MainForm->Show();
  QWidget* Window = TQtWidgetSet::Widget(MainForm);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  ASSERT_EQ(Window->devicePixelRatioF(), 2.0);
  ASSERT_TRUE(WaitFor([] { return MainForm->SetSup->HeaderLabel() != nullptr; }));
  const QImage Shot = Client(MainForm)->grab().toImage();
  ASSERT_EQ(Shot.width(), 2 * MainForm->ClientWidth());
  auto Area = [](const TControl* C) { return QRect(2 * C->Left(), 2 * C->Top(), 2 * C->Width(), 2 * C->Height()); };
  const QRect Header = Area(MainForm->SetSup->HeaderLabel());
  int Ink = 0, InkTop = Header.bottom(), InkBottom = Header.top();
  for (int Y = Header.top(); Y <= Header.bottom(); ++Y)
    for (int X = Header.left(); X <= Header.right(); ++X)
      if (qGray(Shot.pixel(X, Y)) < 96) ++Ink, InkTop = std::min(InkTop, Y), InkBottom = std::max(InkBottom, Y);
  EXPECT_GT(Ink, 200) << "the header is drawn";
  // Capitals to descenders span most of a line, which is measured in units: in pixels, more.
  const TLabel* Label = MainForm->SetSup->HeaderLabel();
  EXPECT_GT(InkBottom - InkTop, WidgetSet().TextExtent(Label->Caption(), Label->Font()).cy) << "at its size";
  EXPECT_GT(MixedBlocks(Shot, Header), 100) << "the header's text at full resolution";
  EXPECT_GT(MixedBlocks(Shot, Area(MainForm->BoardImage1)), 10000) << "the photograph scaled smoothly";
}

// The photograph is decoded by Qt straight into our pixels; a file that claims a size beyond
// what the reader allows itself is refused, not allocated for.
TEST(QtDecoding, ThePhotographComesOutAsQtReadsItAndAClaimedGiantIsRefused) {
  TQtWidgetSet Backend(Argc, Argv);
  std::ifstream In(SETTINGS_PHOTO, std::ios::binary);
  std::vector<uint8_t> J((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(J.size(), 1000u);
  TBitmap Photo;
  ASSERT_TRUE(Backend.DecodeImage(J.data(), J.size(), Photo));
  const QImage Reference = QImage::fromData(J.data(), static_cast<int>(J.size())).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(Photo.Width(), Reference.width());
  ASSERT_EQ(Photo.Height(), Reference.height());
  for (int Y = 0; Y < Photo.Height(); Y += 13)
    for (int X = 0; X < Photo.Width(); X += 17)
      ASSERT_EQ(Photo.ScanLine(Y)[X], Reference.pixel(X, Y)) << X << "," << Y;
  // The frame header says 8200 x 8200, over the reader's 256 MB.
  for (size_t P = 2; P + 9 < J.size() && J[P] == 0xFF;) {
    if (J[P + 1] == 0xC2 || J[P + 1] == 0xC0) {
      J[P + 5] = J[P + 7] = 8200 >> 8;
      J[P + 6] = J[P + 8] = 8200 & 0xFF;
      break;
    }
    P += 2 + ((size_t{J[P + 2]} << 8) | J[P + 3]);
  }
  TBitmap Giant;
  EXPECT_FALSE(Backend.DecodeImage(J.data(), J.size(), Giant));
  EXPECT_EQ(Giant.Width(), 0);
}

// Each Windows face the windows name is drawn in the closest font Debian ships (the packages
// that provide them are installed with the others): metric twins where they exist.
TEST(SettingsEndToEnd, WindowsFacesMapToTheirClosestFonts) {
  TQtWidgetSet Backend(Argc, Argv);
  const struct {
    const char* Face;
    const char* Family;
  } Cases[] = {{"MS Sans Serif", "Liberation Sans"}, {"Tahoma", "Tahoma"},         {"Verdana", "DejaVu Sans"},
               {"Arial", "Liberation Sans"},         {"Courier New", "Liberation Mono"}};
  for (const auto& C : Cases) {
    TFont F;
    F.Name = C.Face;
    F.SetSize(10);
    EXPECT_EQ(QFontInfo(ToQFont(F)).family().toStdString(), C.Family) << C.Face;
  }
  TFont Bold;
  Bold.Name = "Tahoma";
  Bold.SetSize(10);
  Bold.Style = TFontStyles{fsBold};
  // Wine's bold Tahoma has regular strokes on bold widths: a true bold of about its width instead.
  const QFontInfo BoldInfo(ToQFont(Bold));
  EXPECT_EQ(BoldInfo.family().toStdString(), "DejaVu Sans Condensed");
  EXPECT_TRUE(BoldInfo.bold());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
