// The native back end's message loop (run under Wine in CI): what Run promises the core (timer
// ticks, posted calls, the idle handler whenever the queue runs dry, the end at Terminate),
// whether it is waiting in the call that takes the next message or looking at the queue first.
#include <gtest/gtest.h>

#include "toolkit/win32/Win32WidgetSet.h"

#include <windows.h>

using namespace tk;

namespace {

class Win32Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quit an earlier case's Terminate posted to this thread, and whatever else it left.
    MSG Left;
    while (PeekMessageW(&Left, nullptr, 0, 0, PM_REMOVE)) {
    }
    // A loop that never ends fails its case after ten seconds instead of holding up the suite.
    ASSERT_NE(Backend.SetTimer(10000, [this] {
      TimedOut = true;
      Backend.Terminate();
    }), 0u);
  }

  int Argc = 1;
  char Arg0[5] = "loop";
  char* Argv[2] = {Arg0, nullptr};
  TWin32WidgetSet Backend{Argc, Argv};
  bool TimedOut = false;
};

TEST_F(Win32Loop, TicksAndPostedCallsRunUntilTerminate) {
  int Ticks = 0;
  bool Posted = false;
  Backend.SetTimer(10, [&] {
    if (++Ticks == 5) Backend.Post([&] {
        Posted = true;
        Backend.Terminate();
      });
  });
  Backend.Run();
  EXPECT_FALSE(TimedOut);
  EXPECT_TRUE(Posted);
  // A posted message is taken before the next tick.
  EXPECT_EQ(Ticks, 5);
}

TEST_F(Win32Loop, IdleHandlerRunsEachTimeTheQueueRunsDry) {
  int Ticks = 0, Idles = 0;
  Backend.SetIdleHandler([&] {
    ++Idles;
    return true;
  });
  Backend.SetTimer(10, [&] {
    if (++Ticks == 5) Backend.Terminate();
  });
  Backend.Run();
  EXPECT_FALSE(TimedOut);
  EXPECT_EQ(Ticks, 5);
  // Once before the first tick and once after each tick but the last, which ends the loop.
  EXPECT_GE(Idles, Ticks);
}

TEST_F(Win32Loop, IdleHandlerAskingForMoreIsCalledAgainWithoutAMessage) {
  int Idles = 0;
  Backend.SetIdleHandler([&] {
    if (++Idles == 100) Backend.Terminate();
    return false;
  });
  Backend.Run();
  EXPECT_FALSE(TimedOut);
  EXPECT_EQ(Idles, 100);
}

TEST_F(Win32Loop, IdleHandlerGivenWhileTheLoopWaitsRuns) {
  int Idles = 0;
  // Until the first tick the loop has no idle handler, so it waits for the next message.
  Backend.SetTimer(10, [&] {
    Backend.SetIdleHandler([&] {
      ++Idles;
      Backend.Terminate();
      return true;
    });
  });
  Backend.Run();
  EXPECT_FALSE(TimedOut);
  EXPECT_EQ(Idles, 1);
}

}  // namespace
