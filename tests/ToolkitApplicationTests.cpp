/*
 * Runs the toolkit's application object, forms, timer and component ownership on a headless back
 * end, with no real windows and a clock that moves only when a test advances it. The tests act as
 * the user or the system would, through clicks, idle calls and elapsed time, and then ask the back
 * end which boxes, timers and focus resulted. Errors thrown in handlers are expected to end up as
 * message boxes there.
 */
#include <gtest/gtest.h>

#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/CustomForm.h"
#include "toolkit/SysUtils.h"
#include "toolkit/Timer.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

// Member order matters: Backend is built before App and destroyed after it.
struct AppFixture : ::testing::Test {
  THeadlessWidgetSet Backend;
  TApplication App;
  void SetUp() override {
    App.SetTitle("Pindeck");
    App.Initialize();
  }
};

TEST_F(AppFixture, AnEscapedErrorIsShownInTheErrorBoxAndTheProgramGoesOn) {
  TForm* F = new TForm(&App);
  auto* B = new TButton(F);
  B->SetParent(F);
  int Runs = 0;
  B->OnClick = TNotifyEvent([&](TComponent*) {
    ++Runs;
    throw ERangeError();
  });
  // Guard stops the handler's exception here; without it, the throw would end the test before the
  // second click.
  App.Guard([&] { B->PeerClicked(); });
  App.Guard([&] { B->PeerClicked(); });
  EXPECT_EQ(Runs, 2);
  ASSERT_EQ(Backend.ShownBoxes().size(), 2u);
  EXPECT_EQ(Backend.ShownBoxes()[0].Text, "Range check error.");
  EXPECT_EQ(Backend.ShownBoxes()[0].Caption, "Pindeck");
  EXPECT_EQ(Backend.ShownBoxes()[0].Flags, MB_OK | MB_ICONERROR);
}

TEST(FullStop, IsAddedOnlyWhereMissing) {
  EXPECT_EQ(WithFullStop("Integer overflow"), "Integer overflow.");
  EXPECT_EQ(WithFullStop("Already one."), "Already one.");
  EXPECT_EQ(WithFullStop(""), "");
}

TEST_F(AppFixture, TimerTicksOnTheVirtualClockAndSurvivesErrors) {
  TForm* F = new TForm(&App);
  auto* T = new TTimer(F);
  int Ticks = 0;
  T->SetInterval(15);
  T->SetOnTimer(TNotifyEvent([&](TComponent*) {
    if (++Ticks == 2) throw EIntOverflow();
  }));
  Backend.Advance(14);
  EXPECT_EQ(Ticks, 0);
  Backend.Advance(1);
  EXPECT_EQ(Ticks, 1);
  // At 15 a tick, time 15 plus 45 brings ticks at 30, 45 and 60. The one at 30 throws after
  // counting, and the later two still come.
  Backend.Advance(45);
  EXPECT_EQ(Ticks, 4);
  ASSERT_EQ(Backend.ShownBoxes().size(), 1u);
  EXPECT_EQ(Backend.ShownBoxes()[0].Text, "Integer overflow.");
  T->SetEnabled(false);
  Backend.Advance(100);
  EXPECT_EQ(Ticks, 4);
  EXPECT_EQ(Backend.TimerCount(), 0);
}

TEST_F(AppFixture, RefusedTimerRaisesOutOfResources) {
  auto* T = new TTimer(&App);
  // A timer starts out enabled, so it is switched off first; otherwise setting the handler could
  // already start it before the refusal is in place.
  T->SetEnabled(false);
  T->SetOnTimer(TNotifyEvent([](TComponent*) {}));
  Backend.RefuseTimers(true);
  try {
    T->SetEnabled(true);
    FAIL();
  } catch (const EOutOfResources& E) {
    EXPECT_STREQ(E.what(), "Not enough timers available");
  }
}

TEST_F(AppFixture, IdleHandlerCanUnbindItself) {
  int Calls = 0;
  App.SetOnIdle(TIdleEvent([&](TComponent*, bool&) {
    ++Calls;
    // The handler replaces the very event that is running it, so the caller must cope with that
    // event changing during the call.
    App.SetOnIdle(TIdleEvent());
  }));
  EXPECT_TRUE(Backend.Idle());
  EXPECT_TRUE(Backend.Idle());
  EXPECT_EQ(Calls, 1);
}

TEST_F(AppFixture, ClosingTheMainFormEndsTheProgramOtherFormsHide) {
  TForm* Main = nullptr;
  App.CreateForm(Main);
  TForm* Other = nullptr;
  App.CreateForm(Other);
  // The first form created through App becomes the main form, which is why closing Other only
  // hides it.
  EXPECT_EQ(App.MainForm(), Main);
  Other->Show();
  Other->Close();
  EXPECT_FALSE(Other->Visible());
  EXPECT_FALSE(Backend.Terminated());
  Main->Show();
  Main->Close();
  EXPECT_TRUE(Backend.Terminated());
}

// Says when it goes, so that a test can see its owner free it.
struct TTracked : TComponent {
  // Flag is held by reference and must outlive the component, since the destructor writes to it.
  TTracked(TComponent* AOwner, bool& Flag) : TComponent(AOwner), Gone(Flag) {}
  ~TTracked() override { Gone = true; }
  bool& Gone;
};

TEST_F(AppFixture, OwnerFreesItsComponentsAndNamesAreUnique) {
  auto* F = new TForm(&App);
  auto* B = new TButton(F);
  B->SetName("GoButton");
  B->SetParent(F);
  EXPECT_EQ(F->FindComponent("gobutton"), B);
  auto* C = new TButton(F);
  EXPECT_THROW(C->SetName("GOBUTTON"), EComponentError);
  bool OwnedByForm = false, OwnedByButton = false;
  new TTracked(F, OwnedByForm);
  // Owned by the button, which the form owns, so deleting the form has to reach two levels down.
  new TTracked(B, OwnedByButton);
  delete F;
  EXPECT_TRUE(OwnedByForm);
  EXPECT_TRUE(OwnedByButton) << "a component's own components go with it";
  EXPECT_EQ(Screen->FormCount(), 0);
}

TEST_F(AppFixture, FocusBeforeShowIsKeptForTheShow) {
  auto* F = new TForm(&App);
  auto* B = new TButton(F);
  B->SetParent(F);
  B->SetFocus();
  // The form remembers the choice at once, while the back end has no focus to give until Show.
  EXPECT_EQ(F->ActiveControl(), B);
  EXPECT_EQ(Backend.FocusedControl(), nullptr);
  F->Show();
  EXPECT_EQ(Backend.FocusedControl(), B);
}

}  // namespace
