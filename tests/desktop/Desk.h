// What the desktop checks share: where a point of a window is on the screen the input goes to,
// learnt from the windows' own pointer events where the program cannot know it (Wayland), which
// window the pointer is over as those events tell, and the check's findings.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "bench/monkey/Monkey.h"

namespace desk {

class TDesk : public QObject {
 public:
  explicit TDesk(monkey::TMonkey& M);
  ~TDesk() override;

  // The desktop's name (tests/desktop/session's ENV), and whether windows know their place.
  const std::string& Name() const { return FName; }
  bool PositionsKnown() const { return FKnown; }

  // A point of a widget on the input screen. Without known positions the widget's window must
  // have been found first (Find).
  QPoint ToScreen(QWidget* W, QPoint Local) const;
  QPoint Centre(QWidget* W) const { return ToScreen(W, W->rect().center()); }
  QRect ScreenRect(QWidget* W) const { return QRect(ToScreen(W, QPoint(0, 0)), W->size()); }
  // Where a window is: from Qt where positions are known; else the pointer is moved to a point
  // believed to be over it and the window's own event says where that point lies in it.
  bool Find(QWidget* Window, QPoint Guess);
  bool Found(QWidget* Window) const { return FKnown || FOffsets.count(Window); }
  void Forget(QWidget* Window) { FOffsets.erase(Window); }

  // The window the pointer was last seen over through its events, and how often a window was
  // entered.
  QWidget* Over() const { return FOver; }
  int Entered(QWidget* Window) const;

  // The input screen as it looks now.
  QImage Grab() const;
  // Where a new window appeared between two looks at the screen, leaving out what is known to
  // have changed besides (a ring lit, a caption gone inactive).
  static QRect NewArea(const QImage& Before, const QImage& After, const std::vector<QRect>& Besides);
  // A look at the screen kept as a file (a screenshot for the notes).
  void Save(const std::string& Path);

  // A finding: Ok false fails the check. Each is printed; Cell adds it to the summary row.
  void Expect(bool Ok, const std::string& What);
  void Cell(const std::string& Column, const std::string& Value);
  int Finish();
  // Where positions are not known, a window is found by the pointer event the compositor gives
  // it; a nested compositor that gives none (seen with weston's X11 back end on some machines,
  // the same with code that passed elsewhere) leaves nothing to check: the check is skipped
  // (ctest's 77) with the reason, having counted what it saw before.
  int Unreachable(const std::string& Why);

 protected:
  bool eventFilter(QObject* Receiver, QEvent* E) override;

 private:
  monkey::TMonkey& M;
  std::string FName;
  bool FKnown;
  std::map<QWidget*, QPoint> FOffsets;
  QPointer<QWidget> FOver;
  QPoint FLocal;
  std::map<QWidget*, int> FEntered;
  std::vector<std::pair<std::string, std::string>> FCells;
  int FFailures = 0;
};

}  // namespace desk
