// What the Qt back end's files share: the Qt headers, the windows of ours (a form's frame, the
// windows the core paints, the boxes whose state the core owns), the loop's idle runner and the
// pointer tracker, and the helpers that more than one concern uses. Only this folder includes it.
#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <functional>
#include <string>

#include "../Application.h"
#include "../Bitmap.h"
#include "../CustomForm.h"
#include "../Menus.h"
#include "../PeerKinds.h"
#include "../RichText.h"
#include "QtWidgetSet.h"

class QMenu;
class QMenuBar;
class QTextEdit;

namespace tk {

namespace qt {

inline void Guarded(const std::function<void()>& Fn) {
  if (Application) Application->Guard(Fn);
  else Fn();
}

inline QString Q(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

inline QColor ToQColor(TColor C) {
  C = ColorToRGB(C);
  return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF);
}

// Our pixels as Qt sees them, in place; a bitmap of more than one pixel to the unit is an image of
// that device pixel ratio, drawn and painted on in the window's units.
inline QImage ImageOf(TBitmap& B) {
  QImage Image(reinterpret_cast<uchar*>(B.Bits()), B.Width(), B.Height(), B.Width() * 4, QImage::Format_RGB32);
  Image.setDevicePixelRatio(B.Scale());
  return Image;
}

// QtPeers.cpp: the record of each kind of widget, the core's record alone.
struct TNativeKind {
  TPeerKindRecord<QWidget*> Peer;
};
const TNativeKind& NativeKindOf(TPeerKind Kind);
// QtText.cpp: a rich text box's document.
void ShowRichDocument(QTextEdit* E, const TRichDocument& Doc);
// QtMenus.cpp: a form's menu bar brought up to date.
void ApplyMenu(TWinControl* Control, QWidget* W);
// QtDesktop.cpp: the platform the program asks Qt for, before the application object is made.
void PreferXWayland();

}  // namespace qt

// A window the core paints itself: panels and forms. The core draws into a bitmap of ours,
// which is shown as it is; mouse messages go to the core, which finds the windowless child.
class TQtPainted : public QWidget {
 public:
  TQtPainted(TWinControl* C, QWidget* Parent);

 protected:
  void paintEvent(QPaintEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override { Mouse(E); }
  void mouseReleaseEvent(QMouseEvent* E) override { Mouse(E); }
  void mouseDoubleClickEvent(QMouseEvent* E) override { Mouse(E); }
  void mouseMoveEvent(QMouseEvent* E) override { Mouse(E); }

 private:
  void Mouse(QMouseEvent* E);
  TWinControl* Control;
};

// A top-level window: the menu bar (when the form has a menu) above a client area that the
// core paints. The frame and the menu bar are the form's non-client part.
class TQtForm : public QWidget {
 public:
  explicit TQtForm(TCustomForm* F) : QWidget(nullptr), Form(F), Client(new TQtPainted(F, this)) {}
  TQtPainted* ClientArea() const { return Client; }
  TCustomForm* Core() const { return Form; }
  int MenuHeight() const;

  bool MenuBuilt() const { return Built; }
  bool MenuPending() const { return Pending; }
  void SetMenuPending(bool Value) { Pending = Value; }
  void RebuildMenu();  // QtMenus.cpp
  void Arrange();

 protected:
  void closeEvent(QCloseEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  void moveEvent(QMoveEvent* E) override;
  void changeEvent(QEvent* E) override;

 private:
  static void KeepStayOnTopAbove();
  void ReportFrame();
  static void AddItems(QMenuBar* Top, QMenu* Into, TMenuItem* Parent);  // QtMenus.cpp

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
// In QtDesktop.cpp.
class TQtPointerTracker : public QObject {
 public:
  // The window the pointer is over, and its place in that window (Wayland).
  QPointer<QWidget> Window;
  QPoint Local;

  // A point over none of the program's windows, for a pointer known to be outside them all.
  static constexpr int Nowhere = -1000000;

 protected:
  bool eventFilter(QObject* Receiver, QEvent* E) override;

 private:
  static constexpr int LeaveGraceMs = 30;
  // Notes where the pointer is; false for a window left, whose leave is told a little later.
  bool Follow(QWidget* W, QEvent* E);
  void Track();
};

}  // namespace tk
