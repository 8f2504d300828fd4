// Each control's widget: made for its kind, ended, and brought up to date one kind of change at a
// time (UpdatePeer).
#include "QtPrivate.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <vector>
#include "../Button.h"
#include "../CheckBox.h"
#include "../ComboBox.h"
#include "../GroupBox.h"
#include "../Memo.h"
#include "../RichEdit.h"
#include "../StatusBar.h"
#include "QtFonts.h"

namespace tk {

using namespace qt;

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

}  // namespace tk
