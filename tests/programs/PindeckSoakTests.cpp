// A million polls on the virtual clock while the card's inputs change at random and, now and
// then, the user flips a direction box: every write the card sees is the one a model of the
// card and of the window predicts, nothing else is read, and memory does not grow. Run under
// the sanitizers as well, where a leak fails the run.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PINDECK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PINDECK_ASAN 1
#endif
#ifdef PINDECK_ASAN
// The sanitizer's own count of bytes in use (its runtime exports it; not every compiler ships
// the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include "SimTestState.h"
#include "driver/Velodrv.h"
#include "linecontrol/MainUnit.h"
#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

// Bytes in use on the heap; where the C library cannot tell (Windows), the memory check is
// left to the Linux runs and this answers 0.
size_t AllocatedBytes() {
#ifdef PINDECK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

// The card as the simulator documents it: a line reads its latch when its half is an output,
// the outside level otherwise.
struct CardModel {
  uint8_t Latch = 0, Input = 0, Direction = 0;
  uint8_t Read() const {
    const uint8_t Outputs = static_cast<uint8_t>(((Direction & 1) ? 0x0F : 0) | ((Direction & 2) ? 0xF0 : 0));
    return static_cast<uint8_t>((Latch & Outputs) | (Input & ~Outputs));
  }
};

struct Expected {
  int32_t Offset;
  uint32_t Value;
};

TEST(PindeckSoak, AMillionPollsWriteWhatTheModelPredictsAndHoldMemorySteady) {
  constexpr int Polls = 1000000;
  constexpr int CheckEvery = 256;  // at most 8 writes a poll: well inside the simulator's log
  auto Sim = testsupport::FreshSim(2);
  THeadlessWidgetSet Backend;
  TApplication App;
  App.Initialize();
  App.CreateForm(MainForm);
  MainForm->Show();
  MainForm->GoButton->PeerClicked();
  Sim->ClearWrites();
  const uint64_t ReadsAtGo = Sim->Cards().at(0).ReadCount;

  CardModel Card;
  std::array<bool, 8> Boxes{};
  uint16_t TTLData = 0;
  bool Out03 = false, Out47 = false;
  std::vector<Expected> Want;
  std::mt19937 Random(20261214);
  size_t MemoryAfterWarmUp = 0;
  uint64_t WritesChecked = 0;

  for (int Poll = 1; Poll <= Polls; ++Poll) {
    if (Random() % 4 == 0) {
      Card.Input = static_cast<uint8_t>(Random());
      Sim->SetInput(0, Card.Input);
    }
    if (Random() % 5000 == 0) {
      const bool Low = Random() % 2 == 0;
      (Low ? MainForm->CheckBoxOUT03 : MainForm->CheckBoxOUT47)->PeerClicked();
      (Low ? Out03 : Out47) = !(Low ? Out03 : Out47);
      Card.Direction = static_cast<uint8_t>((Out03 ? 1 : 0) | (Out47 ? 2 : 0));
      Want.push_back(Expected{DirectionRegister, Card.Direction});
    }
    Backend.Advance(15);
    // The window's poll: one read, then each box that differs, in line order, is set and
    // written at once, the card's latch following each write.
    const uint8_t Levels = Card.Read();
    for (int N = 0; N < 8; ++N) {
      const bool Bit = ((Levels >> N) & 1) != 0;
      if (Boxes[N] == Bit) continue;
      Boxes[N] = Bit;
      TTLData = static_cast<uint16_t>(Bit ? (TTLData | (1u << N)) : (TTLData & ~(1u << N)));
      Card.Latch = static_cast<uint8_t>(TTLData & 0xFF);
      Want.push_back(Expected{LineRegister, Card.Latch});
    }
    if (Poll % CheckEvery == 0 || Poll == Polls) {
      const auto Got = Sim->Writes();
      ASSERT_EQ(Got.size(), Want.size()) << "poll " << Poll;
      for (size_t I = 0; I < Got.size(); ++I) {
        ASSERT_EQ(Got[I].Card, 0) << "poll " << Poll;
        ASSERT_EQ(Got[I].Offset, Want[I].Offset) << "poll " << Poll << ", write " << I;
        ASSERT_EQ(Got[I].Value, Want[I].Value) << "poll " << Poll << ", write " << I;
      }
      for (int N = 0; N < 8; ++N) ASSERT_EQ(MainForm->TTLCheck[N]->Checked(), Boxes[N]) << "poll " << Poll;
      WritesChecked += Want.size();
      Want.clear();
      Sim->ClearWrites();
    }
    if (Poll == 100000) MemoryAfterWarmUp = AllocatedBytes();
  }
  EXPECT_EQ(Sim->Cards().at(0).ReadCount - ReadsAtGo, static_cast<uint64_t>(Polls));
  // About one poll in four changes the inputs, and half of their lines on average.
  EXPECT_GT(WritesChecked, static_cast<uint64_t>(Polls) / 4);
  // Nothing the polling does may pile up: the same bytes in use after 100,000 polls as after
  // a million, give or take a few small blocks of the checking itself.
  const size_t MemoryAtEnd = AllocatedBytes();
  EXPECT_LE(MemoryAtEnd, MemoryAfterWarmUp + 4096) << MemoryAfterWarmUp << " -> " << MemoryAtEnd;
  delete MainForm;
  MainForm = nullptr;
}

}  // namespace
