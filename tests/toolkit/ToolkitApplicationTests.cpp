/*
 * Runs the toolkit's application, timers, forms and component ownership against the headless back
 * end, which records message boxes and moves its clock only when told to. Most tests share a
 * fixture that pairs one back end with one initialised application; they act through controls or
 * the back end, then read the outcome from either side. The full-stop test needs no fixture, and
 * the Linux-only one at the end looks at real memory pages through the kernel.
 */
#include <gtest/gtest.h>

#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Exceptions.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Prefault.h"
#include "toolkit/Timer.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

#include <vector>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace tk;

namespace {

// Members are destroyed in reverse order, so App goes while Backend still exists; keep Backend
// declared first. Each test gets a fresh pair.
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
  // Guard stops the exception here, so the second click still reaches the handler: two runs, two
  // boxes.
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
  // The clock goes from 15 to 60, so ticks fall due at 30, 45 and 60. The one at 30 throws, yet
  // the other two still come, which makes four ticks and one box.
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
  // Disabled before the handler is set, so that the later SetEnabled(true) is the call that asks
  // for a timer, after refusal is switched on.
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
    // Counted before the unbinding, so the handler uses none of its captures once it has been
    // replaced.
    ++Calls;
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
  // The form created first is the main one; creating Other does not displace it.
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
  // Flag is held by reference and written in the destructor, so the caller's bool must outlive the
  // component.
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
  // Names compare without regard to case, so this clashes with GoButton under the same owner.
  EXPECT_THROW(C->SetName("GOBUTTON"), EComponentError);
  bool OwnedByForm = false, OwnedByButton = false;
  new TTracked(F, OwnedByForm);
  new TTracked(B, OwnedByButton);
  // Deleted inside the test, while both flags are still in scope for the destructors to set.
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
  // The form remembers the choice while the back end has no focused control; Show then passes it
  // on.
  EXPECT_EQ(F->ActiveControl(), B);
  EXPECT_EQ(Backend.FocusedControl(), nullptr);
  F->Show();
  EXPECT_EQ(Backend.FocusedControl(), B);
}

}  // namespace

#ifdef __linux__
// Memory about to be written whole is made present ahead, whole pages only and contents kept;
// a stretch of a few pages is left to fault in by itself.
TEST(Prefault, MakesTheWholePagesInsidePresentAndKeepsWhatTheyHold) {
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), Pages = 64;
  void* Map = mmap(nullptr, Pages * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Map, MAP_FAILED);
  auto* Base = static_cast<unsigned char*>(Map);
  // Tries the advice on the last page to learn whether the kernel knows it. Success makes that
  // page present, which is why the check below stops one page short.
  if (madvise(Base + (Pages - 1) * Page, Page, MADV_POPULATE_WRITE) != 0) {
    munmap(Map, Pages * Page);
    GTEST_SKIP() << "this kernel cannot make pages present ahead";
  }
  Base[5 * Page + 7] = 0x5A;  // one page already written
  auto Present = [&] {
    std::vector<unsigned char> In(Pages);
    EXPECT_EQ(mincore(Map, Pages * Page, In.data()), 0);
    std::vector<bool> Out(Pages);
    // Only the lowest bit of each mincore byte says whether the page is resident; the others carry
    // no defined meaning.
    for (size_t I = 0; I < Pages; ++I) Out[I] = In[I] & 1;
    return Out;
  };
  // From the middle of page 2 to the middle of page 40: pages 3 to 39 lie wholly inside.
  PrefaultForWriting(Base + 2 * Page + 100, 38 * Page);
  std::vector<bool> After = Present();
  for (size_t I = 0; I < Pages - 1; ++I) EXPECT_EQ(After[I], (I >= 3 && I < 40) || I == 5) << "page " << I;
  EXPECT_EQ(Base[5 * Page + 7], 0x5A);
  // Page 20 was never written by the test, so it must still read as zero after being made present.
  EXPECT_EQ(Base[20 * Page], 0);
  // A few pages: left alone.
  PrefaultForWriting(Base + 44 * Page, 8 * Page);
  // Pages 44 to 51 lie beyond the first call's end in page 40, so nothing earlier has made them
  // present.
  After = Present();
  for (size_t I = 44; I < 52; ++I) EXPECT_FALSE(After[I]) << "page " << I;
  munmap(Map, Pages * Page);
}
#endif
