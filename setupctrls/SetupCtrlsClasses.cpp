// The published properties of the board-setup components, as stored layouts name them.
#include "SetupCtrls.h"
#include "toolkit/ClassRegistry.h"
#include "toolkit/EnumNames.h"

namespace tk {

// These specialisations tie the identifiers written in layouts to the enum values. They must stand
// before the registrations that use them, since a template has to be specialised before its first
// use. A new enum value needs its own entry here to be named in a layout.
template <>
struct TEnumNames<setup::THighlightType> {
  static constexpr std::pair<const char*, setup::THighlightType> Items[] = {
      {"htOptions", setup::htOptions}, {"htSettings", setup::htSettings}, {"htCalibration", setup::htCalibration}};
};
template <>
struct TEnumNames<setup::TOrientationType> {
  static constexpr std::pair<const char*, setup::TOrientationType> Items[] = {
      {"otUp", setup::otUp}, {"otDown", setup::otDown}, {"otLeft", setup::otLeft}, {"otRight", setup::otRight}};
};

}  // namespace tk

namespace setup {

using namespace tk;

void RegisterSetupCtrls() {
  // Set before the work starts, so a repeated call returns at once and nothing is registered
  // twice.
  static bool Done = false;
  if (Done) return;
  Done = true;
  RegisterToolkitClasses();

  RegisterClass<TTwoJumper, TControl>()
      .Prop("Closed", &TTwoJumper::SetClosed)
      .Color("BaseColor", &TTwoJumper::SetBaseColor)
      .Color("PinColor", &TTwoJumper::SetPinColor)
      .Color("JumperColor", &TTwoJumper::SetJumperColor)
      .Prop("Orientation", &TTwoJumper::SetOrientation)
      .Prop("BorderStyle", &TTwoJumper::SetBorderStyle)
      .Event("OnClick", &TControl::OnClick)
      .Event("OnMouseDown", &TControl::OnMouseDown)
      .Event("OnMouseMove", &TControl::OnMouseMove)
      .Event("OnMouseUp", &TControl::OnMouseUp)
      .Unpublish("Caption");

  // Anchors is withdrawn and FinalAnchors offered in its place, because the panel stays anchored
  // left and top until its popup takes it. A value read from a layout before then is only stored
  // by the setter.
  RegisterClass<TRadioPanel, TCustomPanel>()
      .Prop("RadioEnabled", &TRadioPanel::SetRadioEnabled)
      .Strings("Lines.Strings", &TRadioPanel::Lines)
      .Coordinate("MemoHeight", &TRadioPanel::SetMemoHeight)
      .Prop("FinalAnchors", &TRadioPanel::SetFinalAnchors)
      .Event("OnRadioChange", &TRadioPanel::OnRadioChange)
      .Event("OnActivate", &TRadioPanel::OnActivate)
      .Event("OnDeactivate", &TRadioPanel::OnDeactivate)
      .Unpublish("Caption")
      .Unpublish("Anchors");

  // The drawing options and the picture may be read in either order: each setter that changes a
  // value runs ApplyPicture, and so does a change of the picture, so the last one to arrive
  // settles the result.
  RegisterClass<TBoardImage, TCustomPanel>()
      .Reference("First", &TBoardImage::SetFirst)
      .Reference("Menu", &TBoardImage::SetMenu)
      .Prop("CenterOnForm", &TBoardImage::SetCenterOnForm)
      .Prop("Scale", &TBoardImage::SetScale)
      .Prop("Center", &TBoardImage::SetCenter)
      .Prop("Stretch", &TBoardImage::SetStretch)
      .Prop("Transparent", &TBoardImage::SetTransparent)
      .Custom("Picture.Data", [](TBoardImage* C, const TLayoutValue& V, TReadContext& Ctx) {
        // Loads into the picture the image already owns, so its change handler stays attached.
        LoadPictureFromLayout(C->Picture(), V, Ctx);
      })
      .Custom("Picture.File", [](TBoardImage* C, const TLayoutValue& V, TReadContext& Ctx) {
        // Both keys go to the same loader, which receives the stored value as it is.
        LoadPictureFromLayout(C->Picture(), V, Ctx);
      })
      .Unpublish("Caption")
      .Unpublish("Color")
      .Unpublish("BevelOuter")
      .Unpublish("BevelInner")
      .Unpublish("BevelWidth");

  // Builds a reader for one string field. The member pointer is captured by value, as the returned
  // lambda outlives this call; Flag does the same for bool fields.
  auto Text = [](std::string TSetupSupporter::*Field) {
    return [Field](TSetupSupporter* S, const TLayoutValue& V, TReadContext& Ctx) { S->*Field = FromLayout<std::string>(V, Ctx); };
  };
  auto Flag = [](bool TSetupSupporter::*Field) {
    return [Field](TSetupSupporter* S, const TLayoutValue& V, TReadContext& Ctx) { S->*Field = FromLayout<bool>(V, Ctx); };
  };
  RegisterClass<TSetupSupporter, TComponent>()
      .Custom("CompanyName", Text(&TSetupSupporter::CompanyName))
      .Custom("CardNameA", Text(&TSetupSupporter::CardNameA))
      .Custom("CardNameB", Text(&TSetupSupporter::CardNameB))
      .Custom("UseCardNameB", Flag(&TSetupSupporter::UseCardNameB))
      .Custom("CallHow", Text(&TSetupSupporter::CallHow))
      .Custom("MultiPort", Flag(&TSetupSupporter::MultiPort))
      .Custom("Channels", [](TSetupSupporter* S, const TLayoutValue& V, TReadContext& Ctx) {
        S->Channels = FromLayout<uint8_t>(V, Ctx);
      })
      .Custom("ChangeButtons", Flag(&TSetupSupporter::ChangeButtons))
      .Custom("bSeries", Flag(&TSetupSupporter::bSeries))
      .Event("OnGetCardString", &TSetupSupporter::OnGetCardString)
      .Event("OnGetCalibString", &TSetupSupporter::OnGetCalibString)
      .Event("OnStopButtonClick", &TSetupSupporter::OnStopButtonClick)
      .Event("OnStartButtonClick", &TSetupSupporter::OnStartButtonClick)
      .Event("OnBeginCalib", &TSetupSupporter::SetOnBeginCalib);

  // Title, HighlightType and RadioPanel go through their setters, not straight into the fields, so
  // reading a layout runs the same code as a change made by the program.
  RegisterClass<TBoardHighlight, TControl>()
      .Prop("CreatePopup", &TBoardHighlight::SetCreatePopup)
      .Prop("HighlightType", &TBoardHighlight::SetHighlightType)
      .Reference("RadioPanel", &TBoardHighlight::SetRadioPanel)
      .Prop("Title", &TBoardHighlight::SetTitle)
      .Event("OnClick", &TControl::OnClick)
      .Event("OnMouseDown", &TControl::OnMouseDown)
      .Event("OnMouseMove", &TControl::OnMouseMove)
      .Event("OnMouseUp", &TControl::OnMouseUp)
      .Unpublish("Caption");
}

}  // namespace setup
