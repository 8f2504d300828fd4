#include "QtWidgetSet.h"
#include "QtFonts.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>
#include <QStatusBar>
#include <QFontMetrics>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#ifdef TK_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef TK_PROBE
#include "Probe.h"
#endif

#include "../Application.h"
#include "../Bitmap.h"
#include "../Button.h"
#include "../CheckBox.h"
#include "../ComboBox.h"
#include "../CustomForm.h"
#include "../GroupBox.h"
#include "../Memo.h"
#include "../RichEdit.h"
#include "../Menus.h"
#include "../StatusBar.h"
#include "../SysUtils.h"

namespace tk {

namespace {

void Guarded(const std::function<void()>& Fn) {
  if (Application) Application->Guard(Fn);
  else Fn();
}

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }


// Our pixels as Qt sees them, in place; a bitmap of more than one pixel to the unit is an image of
// that device pixel ratio, drawn and painted on in the window's units.
QImage ImageOf(TBitmap& B) {
  QImage Image(reinterpret_cast<uchar*>(B.Bits()), B.Width(), B.Height(), B.Width() * 4, QImage::Format_RGB32);
  Image.setDevicePixelRatio(B.Scale());
  return Image;
}

// A window's first paint writes every page of its buffer, each page costing a fault of its own
// (a maximised window's 1,300 pages took 20 ms under a virtual machine); the rows about to be
// painted are made present together first. The buffer is Qt's: it is only read here, as a
// writable access could detach it.
void PrefaultWindowBuffer(QWidget* W, const QRect& Dirty) {
  QBackingStore* Store = W->backingStore();
  QPaintDevice* Device = Store ? Store->paintDevice() : nullptr;
  if (!Device || Device->devType() != QInternal::Image) return;
  const QImage& Buffer = *static_cast<const QImage*>(Device);
  const double Ratio = Buffer.devicePixelRatio();
  const int At = W->mapTo(W->window(), Dirty.topLeft()).y();
  const int Top = std::clamp(static_cast<int>(std::floor(At * Ratio)), 0, Buffer.height());
  const int Bottom = std::clamp(static_cast<int>(std::ceil((At + Dirty.height()) * Ratio)), Top, Buffer.height());
  if (Bottom > Top)
    PrefaultForWriting(const_cast<uchar*>(Buffer.constBits()) + static_cast<size_t>(Top) * Buffer.bytesPerLine(),
                       static_cast<size_t>(Bottom - Top) * Buffer.bytesPerLine());
}

uint32_t MouseMessage(QEvent::Type Type, Qt::MouseButton Button) {
  bool Right = Button == Qt::RightButton;
  switch (Type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      return Right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    case QEvent::MouseButtonRelease:
      return Right ? WM_RBUTTONUP : WM_LBUTTONUP;
    default:
      return WM_MOUSEMOVE;
  }
}

// A window the core paints itself: panels and forms. The core draws into a bitmap of ours,
// which is shown as it is; mouse messages go to the core, which finds the windowless child.
class TQtPainted : public QWidget {
 public:
  TQtPainted(TWinControl* C, QWidget* Parent) : QWidget(Parent), Control(C) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent* E) override {
    PrefaultWindowBuffer(this, E->rect());
    QPainter P(this);
    Painting = this;
    const double Scale = devicePixelRatioF();
    auto Show = [&P](const TRect& A, TBitmap& Pixels) {
      // Each piece starts on the pixel that its first unit falls on, as the core placed it.
      const double S = Pixels.Scale();
      if (S == 1.0) P.drawImage(A.Left, A.Top, ImageOf(Pixels));
      else P.drawImage(QPointF(ToDevice(A.Left, S) / S, ToDevice(A.Top, S) / S), ImageOf(Pixels));
    };
    // A window with child windows is given a region (its rectangle less theirs). Drawn through a
    // region, Qt blends each piece span by span, handing the spans to its thread pool and waiting
    // for them; clipped to one rectangle of the region at a time, it copies the rows.
    Guarded([&] {
      for (const QRect& R : E->region()) {
        P.setClipRect(R);
        Control->PaintInPieces(TRect{R.left(), R.top(), R.right() + 1, R.bottom() + 1}, Show, Scale);
      }
    });
    Painting = nullptr;
  }

 public:
  // The window being painted: a control that moves itself while it paints (the board image
  // centres itself) is moved once the paint is over.
  static inline QWidget* Painting = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* E) override { Mouse(E); }
  void mouseReleaseEvent(QMouseEvent* E) override { Mouse(E); }
  void mouseDoubleClickEvent(QMouseEvent* E) override { Mouse(E); }
  void mouseMoveEvent(QMouseEvent* E) override { Mouse(E); }

 private:
  void Mouse(QMouseEvent* E) {
    uint32_t Msg = MouseMessage(E->type(), E->button());
    QPoint P = E->position().toPoint();
    Guarded([this, Msg, P] { Control->PeerMouse(Msg, P.x(), P.y()); });
  }
  TWinControl* Control;
};

// A top-level window: the menu bar (when the form has a menu) above a client area that the
// core paints. The frame and the menu bar are the form's non-client part.
class TQtForm : public QWidget {
 public:
  explicit TQtForm(TCustomForm* F) : QWidget(nullptr), Form(F), Client(new TQtPainted(F, this)) {}
  TQtPainted* ClientArea() const { return Client; }
  TCustomForm* Core() const { return Form; }
  int MenuHeight() const { return Bar && !Bar->isHidden() ? Bar->sizeHint().height() : 0; }

  bool MenuBuilt() const { return Built; }
  bool MenuPending() const { return Pending; }
  void SetMenuPending(bool Value) { Pending = Value; }

  void RebuildMenu() {
    Built = true;
    TMainMenu* M = Form->Menu();
    if (!M) {
      if (Bar) Bar->hide();
    } else {
      if (!Bar) Bar = new QMenuBar(this);
      // The bar owns the menus it made, and clear() only takes their entries off it: they go
      // too, or every change of a tick would leave a set behind. Later, since this may run
      // from one of their own entries.
      for (QMenu* Old : Bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) Old->deleteLater();
      Bar->clear();
      AddItems(Bar, nullptr, M->Items());
      Bar->show();
    }
    Arrange();
  }

  void Arrange() {
    const int Mh = MenuHeight();
    if (Bar) Bar->setGeometry(0, 0, width(), Mh);
    Client->setGeometry(0, Mh, width(), height() - Mh);
  }

 protected:
  void closeEvent(QCloseEvent* E) override {
    // The core decides: hide the window, or end the program when it is the main one.
    E->ignore();
    Guarded([this] { Form->PeerCloseRequested(); });
  }
  void resizeEvent(QResizeEvent* E) override {
    QWidget::resizeEvent(E);
    Arrange();
    Guarded([this] {
      ReportFrame();
      Form->PeerResized(Client->width(), Client->height());
    });
  }
  void moveEvent(QMoveEvent* E) override {
    QWidget::moveEvent(E);
    // The place first: a new frame makes the core push its bounds back, and with the place it
    // had before (say 0,0, which X reports for a moment while a window manager frames a window
    // shown again) the window would be moved there for good.
    Guarded([this] {
      Form->PeerMoved(frameGeometry().x(), frameGeometry().y());
      ReportFrame();
    });
  }
  void changeEvent(QEvent* E) override {
    QWidget::changeEvent(E);
    if (E->type() == QEvent::ActivationChange) {
      bool Active = isActiveWindow();
      if (Active && Form->FormStyle() != fsStayOnTop && !TQtWidgetSet::WindowManagerRuns()) KeepStayOnTopAbove();
      Guarded([this, Active] { Form->PeerActivated(Active); });
    }
  }

 private:
  // Staying on top is the window manager's promise; without one (a bare X server) the windows
  // that ask for it are raised again whenever another window of ours comes forward. Under a
  // window manager that raise would take the activation back from the window just clicked.
  static void KeepStayOnTopAbove() {
    for (QWidget* Top : QApplication::topLevelWidgets()) {
      auto* Frame = dynamic_cast<TQtForm*>(Top);
      if (Frame && Frame->isVisible() && Frame->Form->FormStyle() == fsStayOnTop) Frame->raise();
    }
  }

  // The window manager's frame is known only once the window is shown, and not under every
  // window manager; until then the window has none.
  // A maximised window's frame fills the work area exactly: a window manager whose frame window
  // is larger than what it draws (a margin for a shadow) would otherwise make the window larger
  // than the screen, and the board would centre itself on that.
  void ReportFrame() {
    QSize Outer = frameGeometry().size();
    if (isMaximized() && screen()) Outer = Outer.boundedTo(screen()->availableGeometry().size());
    Form->PeerNonClient(TSize{Outer.width() - width(), Outer.height() - height() + MenuHeight()});
  }

  static void AddItems(QMenuBar* Top, QMenu* Into, TMenuItem* Parent) {
    for (int I = 0; I < Parent->Count(); ++I) {
      TMenuItem* Item = Parent->Items(I);
      if (!Item->Visible()) continue;
      if (Item->Count() > 0 || !Into) {
        QMenu* Sub = Into ? Into->addMenu(Q(Item->Caption())) : Top->addMenu(Q(Item->Caption()));
        Sub->setEnabled(Item->Enabled());
        AddItems(Top, Sub, Item);
        // A top-level entry without sub-items still answers a click.
        if (Item->Count() == 0)
          QObject::connect(Sub->menuAction(), &QAction::triggered, [Item] { Guarded([Item] { Item->Click(); }); });
        continue;
      }
      if (Item->Caption() == "-") {
        Into->addSeparator();
        continue;
      }
      QAction* A = Into->addAction(Q(Item->Caption()));
      A->setEnabled(Item->Enabled());
      A->setCheckable(Item->Checked());
      A->setChecked(Item->Checked());
      QObject::connect(A, &QAction::triggered, [Item] { Guarded([Item] { Item->Click(); }); });
    }
  }

  TCustomForm* Form;
  QMenuBar* Bar = nullptr;
  TQtPainted* Client;
  bool Built = false;
  bool Pending = false;
};

// The core owns the check state: a click asks the core, which sets the box back.
class TQtCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {}
};

// A read-only text box lets its text be selected and copied, never dragged out: a press on the
// selection starts a new selection there, as in a Windows edit box. (A drag out of such a box
// could leave the pointer captured for good under X11.)
template <class TEdit>
class TQtNoDragOut : public QObject {
 public:
  explicit TQtNoDragOut(TEdit* Edit) : QObject(Edit), FEdit(Edit) { Edit->viewport()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() != QEvent::MouseButtonPress || !FEdit->isReadOnly() || !FEdit->textCursor().hasSelection())
      return false;
    auto* M = static_cast<QMouseEvent*>(E);
    if (M->button() != Qt::LeftButton || (M->modifiers() & Qt::ShiftModifier)) return false;
    QTextCursor At = FEdit->cursorForPosition(M->position().toPoint());
    FEdit->setTextCursor(At);
    return false;
  }

 private:
  TEdit* FEdit;
};

QColor ToQColor(TColor C) {
  C = ColorToRGB(C);
  return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF);
}

void ShowRichDocument(QTextEdit* E, const TRichDocument& Doc) {
  E->clear();
  QTextCursor Cursor(E->document());
  bool First = true;
  for (const auto& Paragraph : Doc.Paragraphs) {
    if (!First) Cursor.insertBlock();
    First = false;
    for (const auto& Run : Paragraph.Runs) {
      QTextCharFormat F;
      F.setFontWeight(Run.Bold ? QFont::Bold : QFont::Normal);
      F.setFontItalic(Run.Italic);
      F.setFontPointSize(Run.HalfPoints / 2.0);
      if (!Run.FontName.empty()) F.setFontFamilies({QString::fromStdString(Run.FontName)});
      if (Run.Color != clDefault) F.setForeground(ToQColor(Run.Color));
      Cursor.insertText(Q(Run.Text), F);
    }
  }
  E->moveCursor(QTextCursor::Start);
}

}  // namespace

// Runs the idle handler when the queue runs dry after something happened, as the classic
// loop does, and again at once while the handler asks for more.
class TQtIdleRunner : public QObject {
 public:
  explicit TQtIdleRunner(std::function<bool()> H) : Handler(std::move(H)) {
    qApp->installEventFilter(this);
    Connection = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                  [this] { AboutToBlock(); });
  }
  ~TQtIdleRunner() override { QObject::disconnect(Connection); }

 protected:
  bool eventFilter(QObject* Receiver, QEvent*) override {
    if (Receiver != this) Pending = true;
    return false;
  }
  bool event(QEvent* E) override {
    if (E->type() != IdleEvent) return QObject::event(E);
    Posted = false;
    Pending = false;
    if (!Handler()) Pending = true;
    return true;
  }

 private:
  void AboutToBlock() {
    if (!Pending || Posted) return;
    Posted = true;
    QCoreApplication::postEvent(this, new QEvent(IdleEvent));
  }
  static constexpr QEvent::Type IdleEvent = static_cast<QEvent::Type>(QEvent::User + 1);
  std::function<bool()> Handler;
  QMetaObject::Connection Connection;
  bool Pending = true;
  bool Posted = false;
};

// Tells the core which control is under the pointer whenever the pointer moves over, into or
// out of one of the program's windows. Where windows know their place on the screen the pointer's
// screen position says which window it is over; on Wayland only the windows' own events say it.
class TQtPointerTracker : public QObject {
 public:
  // The window the pointer is over, and its place in that window (Wayland).
  QPointer<QWidget> Window;
  QPoint Local;

  // A point over none of the program's windows, for a pointer known to be outside them all.
  static constexpr int Nowhere = -1000000;

 protected:
  bool eventFilter(QObject* Receiver, QEvent* E) override {
    if (E->type() == QEvent::KeyPress && Receiver->isWidgetType()) {
      auto* K = static_cast<QKeyEvent*>(E);
      int Key = K->key() == Qt::Key_Escape ? 27 : (K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter) ? 13 : 0;
      auto* Frame = Key ? dynamic_cast<TQtForm*>(static_cast<QWidget*>(Receiver)->window()) : nullptr;
      if (Frame) {
        bool Handled = false;
        Guarded([&] { Handled = Frame->Core()->PeerKey(Key); });
        if (Handled) return true;
      }
    }
    switch (E->type()) {
      case QEvent::MouseMove:
      case QEvent::Enter:
      case QEvent::Leave:
      case QEvent::HoverMove:
        if (Receiver->isWidgetType()) {
          if (TQtWidgetSet::PositionsKnown()) {
            Track();
          } else if (Follow(static_cast<QWidget*>(Receiver), E)) {
            Track();
          } else {
            // A window is left before the next one is entered: the pointer moving from the main
            // window into a popup must not count as leaving both.
            QTimer::singleShot(LeaveGraceMs, this, [this] { Track(); });
          }
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  static constexpr int LeaveGraceMs = 30;

  // Notes where the pointer is; false for a window left, whose leave is told a little later.
  bool Follow(QWidget* W, QEvent* E) {
    QPointF At;
    switch (E->type()) {
      case QEvent::Leave:
        // Leaving a child for its window is no leave; leaving the window is.
        if (!W->isWindow()) return true;
        if (Window == W) Window = nullptr;
        return false;
      case QEvent::Enter: At = static_cast<QEnterEvent*>(E)->position(); break;
      case QEvent::HoverMove: At = static_cast<QHoverEvent*>(E)->position(); break;
      default: At = static_cast<QMouseEvent*>(E)->position(); break;
    }
    Window = W->window();
    Local = W->mapTo(Window, At.toPoint());
    return true;
  }

  void Track() {
    if (!Application) return;
    TControl* Target = nullptr;
    QWidget* Over = nullptr;
    QPoint InWindow;
    if (TQtWidgetSet::PositionsKnown()) {
      const QPoint G = QCursor::pos();
      Over = QApplication::topLevelAt(G);
      if (Over) InWindow = Over->mapFromGlobal(G);
    } else if (Window && Window->isVisible() && Window->rect().contains(Local)) {
      Over = Window;
      InWindow = Local;
    }
    if (auto* Frame = dynamic_cast<TQtForm*>(Over)) {
      TCustomForm* F = Frame->Core();
      QPoint C = Frame->ClientArea()->mapFrom(Frame, InWindow);
      Target = Frame->ClientArea()->rect().contains(C) ? F->ControlAtPosDeep(TPoint{C.x(), C.y()}) : F;
    }
    Application->PointerAt(Target);
  }
};

namespace {

// A program that places its own windows (the popups go where the board shows them) uses the
// desktop's X server where a Wayland session offers one, as such programs do; a platform the
// user chose himself stands.
void PreferXWayland() {
  const bool Chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  if (!Chosen && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

#ifdef TK_HAVE_XCB
xcb_atom_t Atom(xcb_connection_t* C, const char* Name) {
  xcb_intern_atom_reply_t* R =
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 1, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
  const xcb_atom_t A = R ? R->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(R);
  return A;
}

// The window a property names, or none.
xcb_window_t WindowProperty(xcb_connection_t* C, xcb_window_t On, xcb_atom_t Property) {
  xcb_get_property_reply_t* R =
      xcb_get_property_reply(C, xcb_get_property(C, 0, On, Property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t W = XCB_WINDOW_NONE;
  if (R && R->type == XCB_ATOM_WINDOW && R->format == 32 && xcb_get_property_value_length(R) == 4)
    W = *static_cast<xcb_window_t*>(xcb_get_property_value(R));
  std::free(R);
  return W;
}
#endif

}  // namespace

bool TQtWidgetSet::PositionsKnown() { return !QGuiApplication::platformName().startsWith("wayland"); }

// A window manager says so on the root window, and again on a window of its own (a manager that
// has ended leaves the first behind).
bool TQtWidgetSet::WindowManagerRuns() {
  if (!PositionsKnown()) return true;
  if (QGuiApplication::platformName() != "xcb") return false;
#ifdef TK_HAVE_XCB
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* C = X11 ? X11->connection() : nullptr;
  if (!C) return false;
  const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
  const xcb_atom_t Check = Atom(C, "_NET_SUPPORTING_WM_CHECK");
  if (!Screen || Check == XCB_ATOM_NONE) return false;
  const xcb_window_t Manager = WindowProperty(C, Screen->root, Check);
  return Manager != XCB_WINDOW_NONE && WindowProperty(C, Manager, Check) == Manager;
#else
  return true;
#endif
}

void TQtWidgetSet::AttachToMainWindow(TCustomForm* Form, QWidget* W) {
  TCustomForm* Main = Application ? Application->MainForm() : nullptr;
  const bool Belongs = Form->FormStyle() == fsStayOnTop || Form->BorderStyle() == bsToolWindow ||
                       Form->BorderStyle() == bsSizeToolWin;
  if (!Main || Main == Form || !Belongs || !Main->HandleAllocated()) return;
  QWidget* Owner = Widget(Main);
  if (!Owner || Owner == W) return;
  W->winId();
  Owner->winId();
  if (QWindow* Handle = W->windowHandle(); Handle && Handle->transientParent() != Owner->windowHandle())
    Handle->setTransientParent(Owner->windowHandle());
}

bool TQtWidgetSet::PointerOver(const TCustomForm& Form) const {
  if (PositionsKnown()) return TWidgetSet::PointerOver(Form);
  const QWidget* W = Form.HandleAllocated() ? Widget(&Form) : nullptr;
  return W && FTracker && FTracker->Window == W && W->rect().contains(FTracker->Local);
}

TQtWidgetSet::TQtWidgetSet(int& Argc, char** Argv)
    : FFontWarmUp(WarmUpFonts()), FApp((PreferXWayland(), std::make_unique<QApplication>(Argc, Argv))) {
  // Ready long since (the application object takes several times as long).
  if (FFontWarmUp.joinable()) FFontWarmUp.join();
  MapWindowsFaces();
  QApplication::setQuitOnLastWindowClosed(false);
  FTracker = std::make_unique<TQtPointerTracker>();
  qApp->installEventFilter(FTracker.get());
  // Windows drawn by the core use the desktop's colours for the system colours.
  const QPalette P = QApplication::palette();
  auto Set = [](int Index, const QColor& C) { SetSystemColor(Index, RGB(C.red(), C.green(), C.blue())); };
  Set(15, P.color(QPalette::Window));  // face
  Set(16, P.color(QPalette::Dark));  // shadow
  Set(20, P.color(QPalette::Light));  // highlight edge
  Set(5, P.color(QPalette::Base));  // window
  Set(8, P.color(QPalette::WindowText));  // window text
  Set(18, P.color(QPalette::ButtonText));
  SetWidgetSet(this);
#ifdef TK_PROBE
  static TFirstFrameProbe Probe([]() -> QWidget* {
    TCustomForm* Main = Application ? Application->MainForm() : nullptr;
    return Main && Main->HandleAllocated() ? Widget(Main)->window() : nullptr;
  });
#endif
}

TQtWidgetSet::~TQtWidgetSet() {
  FIdle.reset();
  if (FTracker) qApp->removeEventFilter(FTracker.get());
  FTracker.reset();
  for (auto& [Id, Timer] : FTimers) delete Timer;
  if (HasWidgetSet() && &WidgetSet() == this) SetWidgetSet(nullptr);
}

QWidget* TQtWidgetSet::Widget(const TWinControl* Control) { return static_cast<QWidget*>(Control->Handle()); }


// Where a control's children go: a form's client area, or the control's own widget.
QWidget* TQtWidgetSet::Container(const TWinControl* Control) {
  QWidget* W = Widget(Control);
  if (W && Control->PeerKind() == TPeerKind::Form) return static_cast<TQtForm*>(W)->ClientArea();
  return W;
}

void TQtWidgetSet::CreatePeer(TWinControl* Control) {
  QWidget* Parent = Control->Parent() ? Container(Control->Parent()) : nullptr;
  QWidget* W = nullptr;
  switch (Control->PeerKind()) {
    case TPeerKind::Form:
      W = new TQtForm(static_cast<TCustomForm*>(Control));
      break;
    case TPeerKind::GroupBox:
      W = new QGroupBox(Parent);
      break;
    case TPeerKind::Button: {
      auto* B = new QPushButton(Parent);
      B->setAutoDefault(false);
      auto* Core = static_cast<TButton*>(Control);
      QObject::connect(B, &QPushButton::clicked, [Core] { Guarded([Core] { Core->PeerClicked(); }); });
      W = B;
      break;
    }
    case TPeerKind::CheckBox: {
      auto* B = new TQtCheckBox(Parent);
      auto* Core = static_cast<TCheckBox*>(Control);
      QObject::connect(B, &QCheckBox::clicked, [Core] { Guarded([Core] { Core->PeerClicked(); }); });
      W = B;
      break;
    }
    case TPeerKind::ComboBox: {
      auto* B = new QComboBox(Parent);
      auto* Core = static_cast<TComboBox*>(Control);
      QObject::connect(B, &QComboBox::activated, [Core](int I) { Guarded([Core, I] { Core->PeerSelected(I); }); });
      W = B;
      break;
    }
    case TPeerKind::StatusBar:
      W = new QStatusBar(Parent);
      break;
    case TPeerKind::Memo: {
      auto* E = new QPlainTextEdit(Parent);
      new TQtNoDragOut<QPlainTextEdit>(E);
      W = E;
      break;
    }
    case TPeerKind::RichEdit: {
      auto* E = new QTextEdit(Parent);
      new TQtNoDragOut<QTextEdit>(E);
      W = E;
      break;
    }
    default:
      W = new TQtPainted(Control, Parent);
      break;
  }
  W->setObjectName(QString::fromStdString(Control->Name()));
  Control->SetHandle(W);
  ApplyAll(Control);
}

void TQtWidgetSet::ApplyAll(TWinControl* Control) {
  for (TPeerChange What : {TPeerChange::Menu, TPeerChange::Bounds, TPeerChange::Style, TPeerChange::Text, TPeerChange::Font, TPeerChange::Color,
                           TPeerChange::Enabled, TPeerChange::Items, TPeerChange::ItemIndex, TPeerChange::State,
                           TPeerChange::Visible})
    UpdatePeer(Control, What);
}

void TQtWidgetSet::DestroyPeer(TWinControl* Control) {
  QWidget* W = Widget(Control);
  Control->SetHandle(nullptr);
  delete W;
}

// ---- bringing a peer up to date, one kind of change at a time ------------------------

namespace {

void ApplyBounds(TWinControl* Control, QWidget* W) {
  if (Control->PeerKind() == TPeerKind::Form) {
    auto* F = static_cast<TCustomForm*>(Control);
    const int MenuHeight = static_cast<TQtForm*>(W)->MenuHeight();
    // A maximised window has the screen's work area whatever the form's bounds say; pushing them
    // while it is being shown (its first resize reports a new frame, which the form answers with
    // its designed bounds) would map it at the designed size and then grow it again.
    if (!(W->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      W->resize(F->ClientWidth(), F->ClientHeight() + MenuHeight);
      // A place the window already has is not asked for again: Qt would send it to the server
      // all the same, and a place it reported a moment ago may already be old there.
      if (!F->UsesSystemPosition() && W->pos() != QPoint(F->Left(), F->Top())) W->move(F->Left(), F->Top());
    }
    const QSize Min(F->Constraints().MinWidth - F->NonClientSize().cx, F->Constraints().MinHeight - F->NonClientSize().cy);
    W->setMinimumSize(QSize(std::max(0, Min.width()), std::max(0, Min.height() + MenuHeight)));
  } else if (W == TQtPainted::Painting) {
    QPointer<QWidget> Guard(W);
    QTimer::singleShot(0, W, [Guard, Control] {
      if (Guard) Guard->setGeometry(Control->Left(), Control->Top(), Control->Width(), Control->Height());
    });
  } else {
    W->setGeometry(Control->Left(), Control->Top(), Control->Width(), Control->Height());
  }
}

// A window the user minimised comes back when its owner shows it or gives it the focus.
void Unminimise(QWidget* Window) {
  if (Window->isMinimized()) Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
}

// Whether the window shows as the form last asked: shown, not minimised unless asked to be, in the
// state last given to it. What the user did since (maximised it himself) is his to keep.
bool ShownAsAsked(TCustomForm* F, QWidget* W) {
  if (!W->isVisible() || W->property("tkWindowState").toInt() != static_cast<int>(F->WindowState())) return false;
  return W->isMinimized() == (F->WindowState() == wsMinimized);
}

void ShowAsAsked(TCustomForm* F, QWidget* W) {
  if (F->WindowState() == wsMaximized) {
    // A window manager maximises a window to its work area; without one the window would keep
    // its size, so it is given the screen's work area first.
    if (!TQtWidgetSet::WindowManagerRuns())
      if (QScreen* S = QGuiApplication::primaryScreen()) W->setGeometry(S->availableGeometry());
    W->showMaximized();
  } else if (F->WindowState() == wsMinimized) {
    W->showMinimized();
  } else {
    // Restored from minimised as it was (maximised by the user, say); out of maximised only
    // when the form itself was.
    Unminimise(W);
    if (W->property("tkWindowState").toInt() == static_cast<int>(wsMaximized)) W->showNormal();
    else W->show();
  }
  W->setProperty("tkWindowState", static_cast<int>(F->WindowState()));
}

// A form's visibility, and its place in the stacking order: a shown window asked to show
// again is only brought to the front. Asking a window manager for anything more (its whole
// geometry again, the activation) moves a maximised window, flips it to full screen, or marks
// it as wanting attention.
void ApplyFormVisible(TCustomForm* F, QWidget* W) {
  if (!F->Visible()) {
    W->hide();
    return;
  }
  if (ShownAsAsked(F, W)) {
    W->raise();
    return;
  }
  const bool FirstShow = !W->isVisible();
  TQtWidgetSet::AttachToMainWindow(F, W);
  ShowAsAsked(F, W);
  W->raise();
  // A window shown takes the activation, as on Windows; on Wayland the compositor gives it
  // to a new window itself, and a request from the program only marks it as wanting attention.
  if (FirstShow && TQtWidgetSet::PositionsKnown()) W->activateWindow();
}

void ApplyVisible(TWinControl* Control, QWidget* W) {
  if (Control->PeerKind() == TPeerKind::Form) ApplyFormVisible(static_cast<TCustomForm*>(Control), W);
  else W->setVisible(Control->Visible());
}

void ApplyText(TWinControl* Control, QWidget* W) {
  switch (Control->PeerKind()) {
    case TPeerKind::Form: W->setWindowTitle(Q(Control->Caption())); break;
    case TPeerKind::GroupBox: static_cast<QGroupBox*>(W)->setTitle(Q(Control->Caption())); break;
    case TPeerKind::Button:
    case TPeerKind::CheckBox: static_cast<QAbstractButton*>(W)->setText(Q(Control->Caption())); break;
    default: break;
  }
}

void ApplyFont(TWinControl* Control, QWidget* W) {
  const bool Own = Control->PeerKind() == TPeerKind::Form || !Control->ParentFont();
  W->setFont(Own ? ToQFont(Control->Font()) : QFont());
  if (!Own) return;
  QPalette P = W->palette();
  if (!(Control->Font().Color & clSystemColor)) P.setColor(QPalette::WindowText, ToQColor(Control->Font().Color));
  W->setPalette(P);
}

void ApplyColor(TWinControl* Control, QWidget* W) {
  // System colours come from the desktop's theme; only plain colours are set.
  if (Control->ParentColor() || (Control->Color() & clSystemColor)) return;
  QPalette P = W->palette();
  P.setColor(QPalette::Window, ToQColor(Control->Color()));
  P.setColor(QPalette::Base, ToQColor(Control->Color()));
  W->setPalette(P);
  W->setAutoFillBackground(true);
}

void ApplyCheckState(TWinControl* Control, QWidget* W) {
  if (Control->PeerKind() != TPeerKind::CheckBox) return;
  auto* Core = static_cast<TCheckBox*>(Control);
  auto* B = static_cast<QCheckBox*>(W);
  QSignalBlocker Block(B);
  B->setTristate(Core->AllowGrayed() || Core->State() == cbGrayed);
  B->setCheckState(Core->State() == cbChecked   ? Qt::Checked
                   : Core->State() == cbGrayed ? Qt::PartiallyChecked
                                               : Qt::Unchecked);
}

void ApplyParent(TWinControl* Control, QWidget* W) {
  // A control moved to another window takes its native widget (and its children) along.
  if (Control->PeerKind() == TPeerKind::Form || !Control->Parent()) return;
  W->setParent(TQtWidgetSet::Container(Control->Parent()));
  W->setGeometry(Control->Left(), Control->Top(), Control->Width(), Control->Height());
  W->setVisible(Control->Visible());
}

void ApplyMenu(TWinControl* Control, QWidget* W) {
  if (Control->PeerKind() != TPeerKind::Form) return;
  // Rebuilt from the loop, not inside the handler of a menu entry being chosen.
  auto* Frame = static_cast<TQtForm*>(W);
  if (!Frame->MenuBuilt()) {
    Frame->RebuildMenu();
  } else if (!Frame->MenuPending()) {
    Frame->SetMenuPending(true);
    QPointer<TQtForm> Guard(Frame);
    QTimer::singleShot(0, Frame, [Guard] {
      if (!Guard) return;
      Guard->SetMenuPending(false);
      Guard->RebuildMenu();
    });
  }
}

void ApplyStatusPanels(TStatusBar* Core, QStatusBar* B) {
  for (QLabel* L : B->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) delete L;
  for (int I = 0; I < Core->PanelCount(); ++I) {
    auto* L = new QLabel(Q(Core->Panels(I).Text));
    if (Core->Panels(I).Bevel != bvNone) L->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    B->addWidget(L, I + 1 == Core->PanelCount() ? 1 : 0);
  }
}

void ApplyItems(TWinControl* Control, QWidget* W) {
  switch (Control->PeerKind()) {
    case TPeerKind::StatusBar:
      ApplyStatusPanels(static_cast<TStatusBar*>(Control), static_cast<QStatusBar*>(W));
      break;
    case TPeerKind::RichEdit:
      ShowRichDocument(static_cast<QTextEdit*>(W), static_cast<TRichEdit*>(Control)->Document());
      break;
    case TPeerKind::Memo: {
      auto* Core = static_cast<TMemo*>(Control);
      std::string Text;
      for (int I = 0; I < Core->Lines().Count(); ++I) Text += (I ? "\n" : "") + Core->Lines()[I];
      static_cast<QPlainTextEdit*>(W)->setPlainText(Q(Text));
      break;
    }
    case TPeerKind::ComboBox: {
      auto* Core = static_cast<TComboBox*>(Control);
      auto* B = static_cast<QComboBox*>(W);
      QSignalBlocker Block(B);
      B->clear();
      for (const auto& S : Core->Items().Items()) B->addItem(Q(S));
      B->setCurrentIndex(Core->ItemIndex());
      break;
    }
    default:
      break;
  }
}

void ApplyItemIndex(TWinControl* Control, QWidget* W) {
  if (Control->PeerKind() != TPeerKind::ComboBox) return;
  QSignalBlocker Block(W);
  static_cast<QComboBox*>(W)->setCurrentIndex(static_cast<TComboBox*>(Control)->ItemIndex());
}

void ApplyFormStyle(TCustomForm* F, QWidget* W) {
  Qt::WindowFlags Flags = Qt::Window;
  switch (F->BorderStyle()) {
    case bsToolWindow:
    // A small caption with a close box only, as on Windows: nothing to minimise it with.
    case bsSizeToolWin: Flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
    case bsDialog: Flags = Qt::Dialog; break;
    case bsNone: Flags |= Qt::FramelessWindowHint; break;
    default: break;
  }
  if (F->FormStyle() == fsStayOnTop) Flags |= Qt::WindowStaysOnTopHint;
  if (W->windowFlags() != Flags) {
    const bool WasVisible = W->isVisible();
    W->setWindowFlags(Flags);
    if (WasVisible) W->show();
  }
  const bool Fixed = F->BorderStyle() == bsSingle || F->BorderStyle() == bsDialog || F->BorderStyle() == bsToolWindow;
  if (Fixed) W->setFixedSize(F->ClientWidth(), F->ClientHeight() + static_cast<TQtForm*>(W)->MenuHeight());
  // A new window state of a shown window takes effect at once; a window not yet shown
  // gets it when it is.
  if (W->isVisible()) ApplyVisible(F, W);
}

void ApplyRichEditStyle(TRichEdit* Core, QTextEdit* E) {
  E->setReadOnly(Core->ReadOnly());
  // Rich text wraps at the box's width: its vertical bar comes when needed unless asked for.
  const bool V = Core->ScrollBars() == ssVertical || Core->ScrollBars() == ssBoth;
  E->setVerticalScrollBarPolicy(V ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void ApplyMemoStyle(TMemo* Core, QPlainTextEdit* E) {
  E->setReadOnly(Core->ReadOnly());
  const bool V = Core->ScrollBars() == ssVertical || Core->ScrollBars() == ssBoth;
  const bool H = Core->ScrollBars() == ssHorizontal || Core->ScrollBars() == ssBoth;
  E->setVerticalScrollBarPolicy(V ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  E->setHorizontalScrollBarPolicy(H ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  E->setLineWrapMode(H ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

void ApplyStyle(TWinControl* Control, QWidget* W) {
  switch (Control->PeerKind()) {
    case TPeerKind::Form: ApplyFormStyle(static_cast<TCustomForm*>(Control), W); break;
    case TPeerKind::CheckBox: ApplyCheckState(Control, W); break;
    case TPeerKind::Button: static_cast<QPushButton*>(W)->setDefault(static_cast<TButton*>(Control)->Default()); break;
    case TPeerKind::RichEdit: ApplyRichEditStyle(static_cast<TRichEdit*>(Control), static_cast<QTextEdit*>(W)); break;
    case TPeerKind::Memo: ApplyMemoStyle(static_cast<TMemo*>(Control), static_cast<QPlainTextEdit*>(W)); break;
    default:
      break;
  }
}

void ApplyTabOrder(TWinControl* Control) {
  std::vector<TWinControl*> Chain;
  Control->GetTabOrderList(Chain);
  QWidget* Prev = nullptr;
  for (TWinControl* C : Chain) {
    QWidget* Next = TQtWidgetSet::Widget(C);
    if (!Next) continue;
    Next->setFocusPolicy(C->TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    if (Prev && C->TabStop()) QWidget::setTabOrder(Prev, Next);
    if (C->TabStop()) Prev = Next;
  }
}

}  // namespace

void TQtWidgetSet::UpdatePeer(TWinControl* Control, TPeerChange What) {
  QWidget* W = Widget(Control);
  if (!W) return;
  switch (What) {
    case TPeerChange::Bounds: ApplyBounds(Control, W); break;
    case TPeerChange::Visible: ApplyVisible(Control, W); break;
    case TPeerChange::Enabled: W->setEnabled(Control->Enabled()); break;
    case TPeerChange::Text: ApplyText(Control, W); break;
    case TPeerChange::Font: ApplyFont(Control, W); break;
    case TPeerChange::Color: ApplyColor(Control, W); break;
    case TPeerChange::State: ApplyCheckState(Control, W); break;
    case TPeerChange::Parent: ApplyParent(Control, W); break;
    case TPeerChange::Menu: ApplyMenu(Control, W); break;
    case TPeerChange::Items: ApplyItems(Control, W); break;
    case TPeerChange::ItemIndex: ApplyItemIndex(Control, W); break;
    case TPeerChange::Style: ApplyStyle(Control, W); break;
    case TPeerChange::TabOrder: ApplyTabOrder(Control); break;
  }
}

void TQtWidgetSet::SetFocus(TWinControl* Control) {
  QWidget* W = Widget(Control);
  if (!W) return;
  if (QWidget* Top = W->window(); Top->isVisible() && Top->isMinimized()) {
    Unminimise(Top);
    Top->show();
  }
  W->setFocus(Qt::OtherFocusReason);
}

uintptr_t TQtWidgetSet::SetTimer(unsigned Interval, std::function<void()> OnTick) {
  auto* T = new QTimer;
  T->setTimerType(Qt::PreciseTimer);
  T->setInterval(static_cast<int>(Interval));
  QObject::connect(T, &QTimer::timeout, [Fn = std::move(OnTick)] { Fn(); });
  T->start();
  if (!T->isActive()) {
    delete T;
    return 0;
  }
  uintptr_t Id = FNextTimer++;
  FTimers[Id] = T;
  return Id;
}

void TQtWidgetSet::KillTimer(uintptr_t Id) {
  auto It = FTimers.find(Id);
  if (It == FTimers.end()) return;
  // The timer may be the one whose tick is running now.
  It->second->stop();
  It->second->deleteLater();
  FTimers.erase(It);
}

void TQtWidgetSet::Run() {
  if (!FTerminated) QApplication::exec();
}

void TQtWidgetSet::Terminate() {
  FTerminated = true;
  QCoreApplication::exit(0);
}

void TQtWidgetSet::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtWidgetSet::SetIdleHandler(std::function<bool()> OnIdle) {
  FIdle.reset();
  if (OnIdle) FIdle = std::make_unique<TQtIdleRunner>(std::move(OnIdle));
}

void TQtWidgetSet::Invalidate(TWinControl* Control) {
  if (QWidget* W = Widget(Control)) W->update();
}

void TQtWidgetSet::UpdateNow(TWinControl* Control) {
  if (QWidget* W = Widget(Control)) W->repaint();
}

void TQtWidgetSet::Post(std::function<void()> Fn) {
  QMetaObject::invokeMethod(qApp, [Fn = std::move(Fn)] { Guarded(Fn); }, Qt::QueuedConnection);
}

void TQtWidgetSet::DrawText(TBitmap& Target, const TRect& Clip, int X, int Y, const std::string& Text,
                            const TFont& Font) {
  QImage Image = ImageOf(Target);
  QPainter P(&Image);
  // The painter works in units; clip and position come in pixels.
  const double S = Target.Scale();
  if (S == 1.0) P.setClipRect(QRect(Clip.Left, Clip.Top, Clip.Width(), Clip.Height()));
  else P.setClipRect(QRectF(Clip.Left / S, Clip.Top / S, Clip.Width() / S, Clip.Height() / S));
  QFont F = ToQFont(Font);
  P.setFont(F);
  P.setPen(ToQColor(ColorToRGB(Font.Color)));
  QFontMetrics M(F);
  if (S == 1.0) P.drawText(X, Y + M.ascent(), Q(Text));
  else P.drawText(QPointF(X / S, Y / S + M.ascent()), Q(Text));
}

TSize TQtWidgetSet::TextExtent(const std::string& Text, const TFont& Font) {
  QFontMetrics M(ToQFont(Font));
  return TSize{M.horizontalAdvance(Q(Text)), M.height()};
}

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

TSize TQtWidgetSet::EstimateNonClient(TFormBorderStyle Style, bool HasMenu) {
  TSize Frame;
  QStyle* S = QApplication::style();
  const int Title = S->pixelMetric(QStyle::PM_TitleBarHeight);
  const int Border = S->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
  if (Style != bsNone) Frame = TSize{2 * Border, Title + 2 * Border};
  if (HasMenu) Frame.cy += QMenuBar().sizeHint().height();
  return Frame;
}

TPoint TQtWidgetSet::FormClientOrigin(const TCustomForm& Form) {
  auto* W = static_cast<TQtForm*>(Widget(&Form));
  QPoint P = W->ClientArea()->mapToGlobal(QPoint(0, 0));
  return TPoint{P.x(), P.y()};
}

TPoint TQtWidgetSet::CursorPos() const {
  if (!PositionsKnown()) {
    // Known only over one of the program's windows, and only relative to it.
    if (!FTracker || !FTracker->Window) return TPoint{TQtPointerTracker::Nowhere, TQtPointerTracker::Nowhere};
    const QPoint P = FTracker->Window->mapToGlobal(FTracker->Local);
    return TPoint{P.x(), P.y()};
  }
  QPoint P = QCursor::pos();
  return TPoint{P.x(), P.y()};
}

TSize TQtWidgetSet::ScreenSize() const {
  QScreen* S = QGuiApplication::primaryScreen();
  if (!S) return TSize{};
  return TSize{S->geometry().width(), S->geometry().height()};
}

int TQtWidgetSet::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  if (FBoxHook)
    if (auto Answer = FBoxHook(Text, Caption, Flags)) return *Answer;
  QMessageBox Box;
  Box.setWindowTitle(Q(Caption));
  Box.setText(Q(Text));
  switch (Flags & 0xF0) {
    case MB_ICONERROR: Box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: Box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: Box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: Box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  std::vector<std::pair<QMessageBox::StandardButton, int>> Buttons;
  switch (Flags & 0xF) {
    case MB_OKCANCEL: Buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNOCANCEL:
      Buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: Buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: Buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: Buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons Set;
  for (auto& [B, Id] : Buttons) Set |= B;
  Box.setStandardButtons(Set);
  size_t Default = (Flags >> 8) & 0xF;
  if (Default < Buttons.size()) Box.setDefaultButton(Buttons[Default].first);
  if (Flags & MB_TOPMOST) Box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (Flags & MB_SETFOREGROUND) {
    Box.show();
    Box.raise();
    Box.activateWindow();
  }
  int Result = Box.exec();
  for (auto& [B, Id] : Buttons)
    if (Result == B) return Id;
  return Buttons.size() == 1 ? IDOK : IDCANCEL;
}

}  // namespace tk
