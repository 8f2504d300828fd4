/*
 * Checks when a check box raises OnClick and which state its handler sees. The fixture hangs a
 * recording handler on a box in a form; the tests then drive the box from code or through
 * PeerClicked and compare the recorded states with the expected ones. The last test swaps in
 * handlers that log the order of nested calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/Application.h"
#include "toolkit/CheckBox.h"
#include "toolkit/CustomForm.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

struct CheckBoxFixture : ::testing::Test {
  // Declared first so that it exists before App and the controls, and is destroyed after App.
  THeadlessWidgetSet Backend;
  TApplication App;
  TForm* Form = new TForm(&App);
  TCheckBox* Box = new TCheckBox(Form);
  std::vector<TCheckBoxState> Seen;
  void SetUp() override {
    Box->SetParent(Form);
    // Records the state the handler sees, to show that it runs after the change.
    Box->OnClick = TNotifyEvent([this](TComponent* Sender) {
      EXPECT_EQ(Sender, Box);
      Seen.push_back(Box->State());
    });
  }
};

TEST_F(CheckBoxFixture, CodeChangesRaiseOneClickEachAndEqualValuesNone) {
  Box->SetChecked(true);
  Box->SetChecked(true);
  Box->SetState(cbGrayed);
  Box->SetState(cbGrayed);
  Box->SetChecked(false);
  Box->SetChecked(false);
  EXPECT_EQ(Seen, (std::vector<TCheckBoxState>{cbChecked, cbGrayed, cbUnchecked}));
}

TEST_F(CheckBoxFixture, CheckingAGrayedBoxIsAChange) {
  Box->SetAllowGrayed(true);
  Box->SetState(cbGrayed);
  // Drops the cbGrayed that SetState has just recorded, leaving only what SetChecked(false)
  // raises.
  Seen.clear();
  Box->SetChecked(false);
  EXPECT_EQ(Seen, (std::vector<TCheckBoxState>{cbUnchecked}));
  EXPECT_FALSE(Box->Checked());
}

struct ToggleCase {
  bool AllowGrayed;
  std::vector<TCheckBoxState> Cycle;
};

void PrintTo(const ToggleCase& C, std::ostream* Os) { *Os << (C.AllowGrayed ? "AllowGrayed" : "TwoStates"); }

class ToggleTest : public CheckBoxFixture, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, UserClicksWalkTheStates) {
  Box->SetAllowGrayed(GetParam().AllowGrayed);
  // One click for each expected state, starting from unchecked: with grayed allowed, four clicks
  // give grayed, checked, unchecked and grayed again.
  for (size_t I = 0; I < GetParam().Cycle.size(); ++I) Box->PeerClicked();
  EXPECT_EQ(Seen, GetParam().Cycle);
}

INSTANTIATE_TEST_SUITE_P(Cycles, ToggleTest,
                         ::testing::Values(ToggleCase{false, {cbChecked, cbUnchecked, cbChecked}},
                                           ToggleCase{true, {cbGrayed, cbChecked, cbUnchecked, cbGrayed}}));

TEST_F(CheckBoxFixture, DisabledBoxIgnoresTheUser) {
  Box->SetEnabled(false);
  Box->PeerClicked();
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(Box->State(), cbUnchecked);
}

TEST_F(CheckBoxFixture, HandlerMayChangeOtherBoxesNested) {
  auto* Other = new TCheckBox(Form);
  std::vector<std::string> Order;
  Other->OnClick = TNotifyEvent([&](TComponent*) { Order.push_back("other"); });
  Box->OnClick = TNotifyEvent([&](TComponent*) {
    Order.push_back("box begins");
    // Other's handler runs inside this call, so its entry falls between the two made here.
    Other->SetChecked(Box->Checked());
    Order.push_back("box ends");
  });
  Box->SetChecked(true);
  EXPECT_EQ(Order, (std::vector<std::string>{"box begins", "other", "box ends"}));
}

}  // namespace
