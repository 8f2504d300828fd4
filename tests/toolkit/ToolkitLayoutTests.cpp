/*
 * Reads forms from layout text and checks the result. Each test hands its text to a form whose
 * constructor binds names and then reads the layout, so by the time the constructor returns the
 * tree is complete, or an ELayoutError has been thrown. The good layouts are checked for
 * properties, ownership, resizing and tab order; the bad ones for the message they produce.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/CheckBox.h"
#include "toolkit/ComboBox.h"
#include "toolkit/CustomForm.h"
#include "toolkit/GroupBox.h"
#include "toolkit/LayoutReader.h"
#include "toolkit/Timer.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

// A form whose layout is given by the test, with one field and two handlers.
class TTestForm : public TForm {
  // This is the class name a layout must give on its first line; the error cases include one for
  // TOtherForm, which is refused.
  TK_CLASS_NAME(TTestForm)
 public:
  TTestForm(TComponent* AOwner, const std::string& Text, bool WithField = false) : TForm(AOwner) {
    // Names are bound before ReadLayout, which looks them up. Binding the field is optional
    // because a bound field makes its component compulsory: a layout without Box then fails with
    // "no component named 'Box'".
    if (WithField) BindField("Box", Box);
    BindHandler("BoxClick", this, &TTestForm::BoxClick);
    BindHandler("FormClose", this, &TTestForm::FormClose);
    // The first value is the name that error messages start with.
    TLayoutResource R{"Test.layout", Text.data(), Text.size()};
    ReadLayout(R);
  }
  void BoxClick(TComponent*) { ++Clicks; }
  // Its second parameter makes it unfit for OnClick, which one of the error cases relies on.
  void FormClose(TComponent*, TCloseAction&) {}
  TCheckBox* Box = nullptr;
  int Clicks = 0;
};

struct LayoutFixture : ::testing::Test {
  THeadlessWidgetSet Backend;
  TApplication App;
  void SetUp() override { App.Initialize(); }
};

TEST_F(LayoutFixture, PropertiesChildrenAndHandlersAreRead) {
  // The caption joins several notations: a doubled quote stands for one quote, #32 is the
  // character with code 32, a space, and + carries the string on to the next line.
  auto* F = new TTestForm(&App, R"(object TestForm: TTestForm
  Caption = 'It''s a'#32'test' +
    ' form'
  ClientWidth = 300
  ClientHeight = 200
  object Group: TGroupBox
    Left = 0
    Top = 0
    Width = 300
    Height = 50
    Align = alTop
    object Box: TCheckBox
      Tag = 7
      Left = $10
      Top = 16
      Width = 97
      Height = 17
      Anchors = [akTop, akRight]
      Checked = True
      OnClick = BoxClick
    end
  end
  object List: TComboBox
    Items.Strings = (
      'one'
      'two')
    ItemIndex = 1
  end
end
)", true);
  EXPECT_EQ(F->Caption(), "It's a test form");
  EXPECT_EQ(F->ClientWidth(), 300);
  ASSERT_NE(F->Box, nullptr);
  // The lookup ignores case, as the layout says Group. The parent is the enclosing group box,
  // while the owner is the form.
  EXPECT_EQ(F->Box->Parent(), F->FindComponent("group"));
  EXPECT_EQ(F->Box->Owner(), F);
  EXPECT_EQ(F->Box->Tag(), 7);
  // $10 is hexadecimal, hence 16.
  EXPECT_EQ(F->Box->Left(), 16);
  EXPECT_TRUE(F->Box->Checked());
  // Checked = True changes the state during reading, yet must not reach the handler; the
  // SetChecked(false) below shows that the handler is connected.
  EXPECT_EQ(F->Clicks, 0) << "no click while the layout is read";
  EXPECT_FALSE(F->Box->IsLoading());
  F->Box->SetChecked(false);
  EXPECT_EQ(F->Clicks, 1);
  auto* List = static_cast<TComboBox*>(F->FindComponent("List"));
  EXPECT_EQ(List->Items().Count(), 2);
  // ItemIndex counts from 0, so 1 selects the second string.
  EXPECT_EQ(List->Text(), "two");
}

TEST_F(LayoutFixture, AlignedAndAnchoredChildrenFollowTheWindow) {
  auto* F = new TTestForm(&App, R"(object TestForm: TTestForm
  ClientWidth = 300
  ClientHeight = 200
  object Group: TGroupBox
    Width = 300
    Height = 50
    Align = alTop
    object Wide: TComboBox
      Left = 8
      Width = 200
      Anchors = [akLeft, akTop, akRight]
    end
    object Right: TButton
      Left = 220
      Width = 80
      Anchors = [akTop, akRight]
    end
  end
  object Bottom: TButton
    Left = 10
    Top = 170
    Anchors = [akLeft, akBottom]
  end
end
)");
  // The window grows by 100 across and 60 down. Group, aligned to the top, takes the full width of
  // 400. Wide is held at both sides and stretches from 200 to 300; Right is held only at the right
  // and moves from 220 to 320. Bottom keeps its distance from the lower edge, so its top goes from
  // 170 to 230.
  F->PeerResized(400, 260);
  auto Get = [F](const char* N) { return static_cast<TControl*>(F->FindComponent(N)); };
  EXPECT_EQ(Get("Group")->Width(), 400);
  EXPECT_EQ(Get("Wide")->Width(), 300);
  EXPECT_EQ(Get("Right")->Left(), 320);
  EXPECT_EQ(Get("Bottom")->Top(), 230);
  // Going back to the first size must restore the first geometry exactly, so that repeated
  // resizing does not let controls drift.
  F->PeerResized(300, 200);
  EXPECT_EQ(Get("Wide")->Width(), 200);
  EXPECT_EQ(Get("Right")->Left(), 220);
}

TEST_F(LayoutFixture, TabOrderIsSortedOnceEverythingIsRead) {
  // A asks for place 2 before B and C exist, so the order can only be settled once all three have
  // been read.
  auto* F = new TTestForm(&App, R"(object TestForm: TTestForm
  object A: TButton
    TabOrder = 2
  end
  object B: TButton
    TabOrder = 0
  end
  object C: TButton
    TabOrder = 1
  end
end
)");
  EXPECT_EQ(static_cast<TWinControl*>(F->FindComponent("B"))->TabOrder(), 0);
  EXPECT_EQ(static_cast<TWinControl*>(F->FindComponent("C"))->TabOrder(), 1);
  EXPECT_EQ(static_cast<TWinControl*>(F->FindComponent("A"))->TabOrder(), 2);
}

struct ErrorCase {
  const char* Text;
  const char* Expected;  // the message must contain this, after "Test.layout:"
  bool WithField = false;
};

void PrintTo(const ErrorCase& C, std::ostream* Os) { *Os << C.Expected; }

class LayoutErrorTest : public LayoutFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LayoutErrorTest, NamesFileLineAndName) {
  try {
    // When the constructor throws, the language destroys what was built and frees the memory, so
    // there is nothing to delete here.
    new TTestForm(&App, GetParam().Text, GetParam().WithField);
    FAIL() << "the layout was accepted";
  } catch (const ELayoutError& E) {
    std::string Msg = E.what();
    // With position 0, rfind can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(Msg.rfind("Test.layout:", 0), 0u) << Msg;
    EXPECT_NE(Msg.find(GetParam().Expected), std::string::npos) << Msg;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LayoutErrorTest,
    ::testing::Values(
        ErrorCase{"object TestForm: TTestForm\n  object X: TNoSuchClass\n  end\nend\n", ":2: unknown class 'TNoSuchClass'"},
        ErrorCase{"object TestForm: TTestForm\n  Colour = 5\nend\n", ":2: unknown property 'Colour'"},
        ErrorCase{"object TestForm: TTestForm\n  object B: TCheckBox\n    OnClick = NoSuchHandler\n  end\nend\n",
                  ":3: B: TCheckBox: unknown handler 'NoSuchHandler'"},
        ErrorCase{"object TestForm: TTestForm\n  object B: TCheckBox\n    OnClick = FormClose\n  end\nend\n",
                  ":3: B: TCheckBox: handler 'FormClose' does not fit"},
        ErrorCase{"object TestForm: TTestForm\n  ActiveControl = Nobody\nend\n", ":2: TestForm: TTestForm: unknown component 'Nobody'"},
        ErrorCase{"object TestForm: TTestForm\n  ClientWidth = 'wide'\nend\n", ":2: TestForm: TTestForm: integer expected"},
        ErrorCase{"object TestForm: TTestForm\n  Position = poSomewhere\nend\n", "unknown value 'poSomewhere'"},
        ErrorCase{"object TestForm: TTestForm\n  Caption = 'open\nend\n", ":2: unterminated string"},
        ErrorCase{"object TestForm: TTestForm\nend\nextra\n", ":3: text after the last 'end'"},
        ErrorCase{"object TestForm: TTestForm\n  object A: TButton\n  end\n  object A: TButton\n  end\nend\n",
                  ":4: A component named A already exists"},
        ErrorCase{"object TestForm: TTestForm\n  object Box: TButton\n  end\nend\n", "'Box' does not fit the field", true},
        ErrorCase{"object TestForm: TTestForm\nend\n", "no component named 'Box'", true},
        ErrorCase{"object Other: TOtherForm\nend\n", ":1: the layout is for class 'TOtherForm'"},
        ErrorCase{"object TestForm: TTestForm\n  Caption = 'x'\n", ":3: 'end' expected for TestForm"},
        // Geometry a window cannot hold is refused before any arithmetic on it can overflow.
        ErrorCase{"object TestForm: TTestForm\n  object X: TButton\n    Left = 2147483647\n    Width = 97\n  end\nend\n",
                  ":3: X: TButton: 2147483647 is outside what a window can hold (-32768 to 32767)"},
        ErrorCase{"object TestForm: TTestForm\n  ClientHeight = 32768\nend\n", ":2: TestForm: TTestForm: 32768 is outside"},
        ErrorCase{"object TestForm: TTestForm\n  object X: TButton\n    Top = -32769\n  end\nend\n", ":3: X: TButton: -32769 is outside"},
        ErrorCase{"object TestForm: TTestForm\n  Constraints.MaxWidth = 40000\nend\n", ":2: TestForm: TTestForm: 40000 is outside"}));

TEST_F(LayoutFixture, DeepNestingIsAnErrorNotACrash) {
  std::string Text = "object TestForm: TTestForm\n  Caption = ";
  // None of the parentheses is closed, so the reader must stop at a depth limit of its own.
  // Recursing once for each of 100000 levels could exhaust the stack, which no catch block can
  // handle.
  Text += std::string(100000, '(');
  try {
    new TTestForm(&App, Text);
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_NE(std::string(E.what()).find("nested too deeply"), std::string::npos);
  }
}

}  // namespace
