// Each control's widget: how each kind shows each change, the table of kinds (NativeKinds), and
// the widgets made, ended and brought up to date one kind of change at a time (UpdatePeer).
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
#include <vector>
#include "../Button.h"
#include "../CheckBox.h"
#include "../ComboBox.h"
#include "../GroupBox.h"
#include "../Memo.h"
#include "../PeerKinds.h"
#include "../RichEdit.h"
#include "../StatusBar.h"
#include "QtFonts.h"

namespace tk {

using namespace qt;

// ---- bringing a peer up to date, one kind of change at a time ------------------------

namespace {

void ApplyFormBounds(TWinControl* Control, QWidget* W) {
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
}

void ApplyBounds(TWinControl* Control, QWidget* W) {
  W->setGeometry(Control->Left(), Control->Top(), Control->Width(), Control->Height());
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
void ApplyFormVisible(TWinControl* Control, QWidget* W) {
  auto* F = static_cast<TCustomForm*>(Control);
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

void ApplyVisible(TWinControl* Control, QWidget* W) { W->setVisible(Control->Visible()); }

void ApplyEnabled(TWinControl* Control, QWidget* W) { W->setEnabled(Control->Enabled()); }

void ApplyFormText(TWinControl* Control, QWidget* W) { W->setWindowTitle(Q(Control->Caption())); }

void ApplyGroupText(TWinControl* Control, QWidget* W) { static_cast<QGroupBox*>(W)->setTitle(Q(Control->Caption())); }

void ApplyButtonText(TWinControl* Control, QWidget* W) {
  static_cast<QAbstractButton*>(W)->setText(Q(Control->Caption()));
}

// A window has a font of its own; a control shows its parent's (the desktop's) unless given one.
void ShowFont(TWinControl* Control, QWidget* W, bool Own) {
  W->setFont(Own ? ToQFont(Control->Font()) : QFont());
  if (!Own) return;
  QPalette P = W->palette();
  if (!(Control->Font().Color & clSystemColor)) P.setColor(QPalette::WindowText, ToQColor(Control->Font().Color));
  W->setPalette(P);
}

void ApplyFormFont(TWinControl* Control, QWidget* W) { ShowFont(Control, W, true); }

void ApplyFont(TWinControl* Control, QWidget* W) { ShowFont(Control, W, !Control->ParentFont()); }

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
  W->setParent(TQtWidgetSet::Container(Control->Parent()));
  W->setGeometry(Control->Left(), Control->Top(), Control->Width(), Control->Height());
  W->setVisible(Control->Visible());
}

void ApplyStatusPanels(TWinControl* Control, QWidget* W) {
  auto* Core = static_cast<TStatusBar*>(Control);
  auto* B = static_cast<QStatusBar*>(W);
  for (QLabel* L : B->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) delete L;
  for (int I = 0; I < Core->PanelCount(); ++I) {
    auto* L = new QLabel(Q(Core->Panels(I).Text));
    if (Core->Panels(I).Bevel != bvNone) L->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    B->addWidget(L, I + 1 == Core->PanelCount() ? 1 : 0);
  }
}

void ApplyRichDocument(TWinControl* Control, QWidget* W) {
  ShowRichDocument(static_cast<QTextEdit*>(W), static_cast<TRichEdit*>(Control)->Document());
}

void ApplyMemoLines(TWinControl* Control, QWidget* W) {
  static_cast<QPlainTextEdit*>(W)->setPlainText(Q(JoinLines(static_cast<TMemo*>(Control)->Lines(), "\n")));
}

void ApplyComboItems(TWinControl* Control, QWidget* W) {
  auto* Core = static_cast<TComboBox*>(Control);
  auto* B = static_cast<QComboBox*>(W);
  QSignalBlocker Block(B);
  B->clear();
  for (const auto& S : Core->Items().Items()) B->addItem(Q(S));
  B->setCurrentIndex(Core->ItemIndex());
}

void ApplyItemIndex(TWinControl* Control, QWidget* W) {
  QSignalBlocker Block(W);
  static_cast<QComboBox*>(W)->setCurrentIndex(static_cast<TComboBox*>(Control)->ItemIndex());
}

void ApplyFormStyle(TWinControl* Control, QWidget* W) {
  auto* F = static_cast<TCustomForm*>(Control);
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
  if (W->isVisible()) ApplyFormVisible(F, W);
}

void ApplyButtonStyle(TWinControl* Control, QWidget* W) {
  static_cast<QPushButton*>(W)->setDefault(static_cast<TButton*>(Control)->Default());
}

void ApplyRichEditStyle(TWinControl* Control, QWidget* W) {
  auto* Core = static_cast<TRichEdit*>(Control);
  auto* E = static_cast<QTextEdit*>(W);
  E->setReadOnly(Core->ReadOnly());
  // Rich text wraps at the box's width: its vertical bar comes when needed unless asked for.
  const bool V = Core->ScrollBars() == ssVertical || Core->ScrollBars() == ssBoth;
  E->setVerticalScrollBarPolicy(V ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void ApplyMemoStyle(TWinControl* Control, QWidget* W) {
  auto* Core = static_cast<TMemo*>(Control);
  auto* E = static_cast<QPlainTextEdit*>(W);
  E->setReadOnly(Core->ReadOnly());
  const bool V = Core->ScrollBars() == ssVertical || Core->ScrollBars() == ssBoth;
  const bool H = Core->ScrollBars() == ssHorizontal || Core->ScrollBars() == ssBoth;
  E->setVerticalScrollBarPolicy(V ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  E->setHorizontalScrollBarPolicy(H ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  E->setLineWrapMode(H ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

void ApplyTabOrder(TWinControl* Control, QWidget*) {
  QWidget* Prev = nullptr;
  for (TWinControl* C : PeerTabChain(Control)) {
    QWidget* Next = TQtWidgetSet::Widget(C);
    Next->setFocusPolicy(C->TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    if (Prev && C->TabStop()) QWidget::setTabOrder(Prev, Next);
    if (C->TabStop()) Prev = Next;
  }
}

constexpr TPeerAppliers<QWidget*> Common{.Enabled = ApplyEnabled,
                                         .State = ApplyCheckState,
                                         .ItemIndex = ApplyItemIndex,
                                         .Menu = ApplyMenu,
                                         .Parent = ApplyParent,
                                         .TabOrder = ApplyTabOrder};

}  // namespace

// ---- the kinds of widget -----------------------------------------------------------

namespace {

QWidget* MakeForm(TWinControl* Control, QWidget*) { return new TQtForm(static_cast<TCustomForm*>(Control)); }

QWidget* MakePanel(TWinControl* Control, QWidget* Parent) { return new TQtPainted(Control, Parent); }

QWidget* MakeGroupBox(TWinControl*, QWidget* Parent) { return new QGroupBox(Parent); }

QWidget* MakeButton(TWinControl* Control, QWidget* Parent) {
  auto* B = new QPushButton(Parent);
  B->setAutoDefault(false);
  auto* Core = static_cast<TButton*>(Control);
  QObject::connect(B, &QPushButton::clicked, [Core] { Guarded([Core] { Core->PeerClicked(); }); });
  return B;
}

QWidget* MakeCheckBox(TWinControl* Control, QWidget* Parent) {
  auto* B = new TQtCheckBox(Parent);
  auto* Core = static_cast<TCheckBox*>(Control);
  QObject::connect(B, &QCheckBox::clicked, [Core] { Guarded([Core] { Core->PeerClicked(); }); });
  return B;
}

QWidget* MakeComboBox(TWinControl* Control, QWidget* Parent) {
  auto* B = new QComboBox(Parent);
  auto* Core = static_cast<TComboBox*>(Control);
  QObject::connect(B, &QComboBox::activated, [Core](int I) { Guarded([Core, I] { Core->PeerSelected(I); }); });
  return B;
}

QWidget* MakeMemo(TWinControl*, QWidget* Parent) {
  auto* E = new QPlainTextEdit(Parent);
  new TQtNoDragOut<QPlainTextEdit>(E);
  return E;
}

QWidget* MakeRichEdit(TWinControl*, QWidget* Parent) {
  auto* E = new QTextEdit(Parent);
  new TQtNoDragOut<QTextEdit>(E);
  return E;
}

QWidget* MakeStatusBar(TWinControl*, QWidget* Parent) { return new QStatusBar(Parent); }

// The widget each kind of control is made as, and how it shows each change; a new widget is
// made bare and brought up to date with every change.
constexpr TNativeKind NativeKinds[] = {
    {.Peer = {.Kind = TPeerKind::Form, .Create = MakeForm, .Bounds = ApplyFormBounds, .Visible = ApplyFormVisible,
              .Text = ApplyFormText, .Font = ApplyFormFont, .Color = ApplyColor, .Style = ApplyFormStyle}},
    {.Peer = {.Kind = TPeerKind::Panel, .Create = MakePanel, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor}},
    {.Peer = {.Kind = TPeerKind::GroupBox, .Create = MakeGroupBox, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Text = ApplyGroupText, .Font = ApplyFont, .Color = ApplyColor}},
    {.Peer = {.Kind = TPeerKind::Button, .Create = MakeButton, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Text = ApplyButtonText, .Font = ApplyFont, .Color = ApplyColor, .Style = ApplyButtonStyle}},
    {.Peer = {.Kind = TPeerKind::CheckBox, .Create = MakeCheckBox, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Text = ApplyButtonText, .Font = ApplyFont, .Color = ApplyColor, .Style = ApplyCheckState}},
    {.Peer = {.Kind = TPeerKind::ComboBox, .Create = MakeComboBox, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyComboItems}},
    {.Peer = {.Kind = TPeerKind::Memo, .Create = MakeMemo, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyMemoLines, .Style = ApplyMemoStyle}},
    {.Peer = {.Kind = TPeerKind::RichEdit, .Create = MakeRichEdit, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyRichDocument, .Style = ApplyRichEditStyle}},
    {.Peer = {.Kind = TPeerKind::StatusBar, .Create = MakeStatusBar, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyStatusPanels}},
};
static_assert(InKindOrder(NativeKinds));

}  // namespace

namespace qt {
const TNativeKind& NativeKindOf(TPeerKind Kind) { return NativeKinds[static_cast<size_t>(Kind)]; }
}  // namespace qt

void TQtWidgetSet::CreatePeer(TWinControl* Control) {
  const TPeerKindRecord<QWidget*>& Kind = NativeKindOf(Control->PeerKind()).Peer;
  QWidget* W = Kind.Create(Control, Control->Parent() ? Container(Control->Parent()) : nullptr);
  W->setObjectName(QString::fromStdString(Control->Name()));
  Control->SetHandle(W);
  BringUpToDate(*this, Control, Kind.MadeWith);
}

void TQtWidgetSet::DestroyPeer(TWinControl* Control) {
  QWidget* W = Widget(Control);
  Control->SetHandle(nullptr);
  delete W;
}

void TQtWidgetSet::UpdatePeer(TWinControl* Control, TPeerChange What) {
  if (QWidget* W = Widget(Control)) ApplyPeerChange(NativeKindOf(Control->PeerKind()).Peer, Common, Control, W, What);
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
