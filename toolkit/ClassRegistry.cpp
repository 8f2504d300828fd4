/*
 * Keeps the table of classes a layout can name and converts layout values that need more than
 * FromLayout. Classes are added with a link to their parent, and FindProperty follows those links
 * to find inherited setters. The converters for coordinates, pictures and colours report a bad
 * value through Ctx.Fail, which throws, so code after such a call runs only for a good value.
 */
#include "ClassRegistry.h"

#include "Picture.h"

namespace tk {

namespace {
std::string Lower(const std::string& S) {
  std::string L;
  // std::tolower is undefined for a negative char, hence the cast.
  for (char Ch : S) L += static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
  return L;
}
}  // namespace

const TPropertySetter* TClassInfo::FindProperty(const std::string& PropName) const {
  for (const TClassInfo* Info = this; Info; Info = Info->Parent) {
    auto It = Info->Properties.find(PropName);
    // An empty setter, stored by Unpublish, ends the search here: the property counts as missing
    // although a parent may have it.
    if (It != Info->Properties.end()) return It->second ? &It->second : nullptr;
  }
  return nullptr;
}

TClassRegistry& TClassRegistry::Instance() {
  static TClassRegistry Registry;
  return Registry;
}

TClassInfo& TClassRegistry::Add(const std::string& Name, const std::string& ParentName) {
  // Adding a name again reuses its entry. A std::map does not move its entries, so Parent pointers
  // and returned references outlive later additions.
  TClassInfo& Info = FClasses[Lower(Name)];
  Info.Name = Name;
  auto It = FClasses.find(Lower(ParentName));
  // The parent has to be registered first, or the link stays null. A class naming itself as parent
  // gets none, as FindProperty would then loop forever.
  Info.Parent = (It != FClasses.end() && &It->second != &Info) ? &It->second : nullptr;
  return Info;
}

const TClassInfo* TClassRegistry::Find(const std::string& Name) const {
  auto It = FClasses.find(Lower(Name));
  return It == FClasses.end() ? nullptr : &It->second;
}

namespace {
struct TColorName {
  const char* Name;
  TColor Value;
};
constexpr TColorName ColorNames[] = {
    {"clScrollBar", clScrollBar}, {"clBackground", clBackground}, {"clWindow", clWindow},
    {"clWindowText", clWindowText}, {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow}, {"clGrayText", clGrayText},
    {"clBtnText", clBtnText}, {"clBtnHighlight", clBtnHighlight}, {"clInfoBk", clInfoBk},
    {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive},
    {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray},
    {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime}, {"clYellow", clYellow},
    {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua}, {"clWhite", clWhite},
    {"clNone", clNone}, {"clDefault", clDefault},
};
}  // namespace

int CoordinateFromLayout(const TLayoutValue& Value, const TReadContext& Ctx) {
  const int V = FromLayout<int>(Value, Ctx);
  if (V < MinCoordinate || V > MaxCoordinate)
    Ctx.Fail(Value, std::to_string(V) + " is outside what a window can hold (" + std::to_string(MinCoordinate) + " to " +
                        std::to_string(MaxCoordinate) + ")");
  return V;
}

void LoadPictureFromLayout(TPicture& Picture, const TLayoutValue& Value, TReadContext& Ctx) {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  if (Value.Kind == TLayoutValue::TKind::Binary) {
    Data = Value.Bytes.data();
    Size = Value.Bytes.size();
  } else if (Value.Kind == TLayoutValue::TKind::String) {
    const TLayoutAttachment* A = Ctx.FindAttachment(Value.Text);
    if (!A) Ctx.Fail(Value, "no file '" + Value.Text + "' beside the layout");
    Data = A->Data;
    Size = A->Size;
  } else {
    Ctx.Fail(Value, "binary data or a file name expected");
  }
  if (!Picture.LoadFromData(Data, Size))
    Ctx.Fail(Value, "the picture cannot be read (an image of a kind the program has not registered, or damaged)");
}

TColor ColorFromLayout(const TLayoutValue& Val, const TReadContext& Ctx) {
  if (Val.Kind == TLayoutValue::TKind::Integer) {
    // Signed and unsigned spellings are both accepted: -1 and 4294967295 become the same 32 bits.
    if (Val.Int < INT32_MIN || Val.Int > UINT32_MAX) Ctx.Fail(Val, "colour out of range");
    return static_cast<TColor>(static_cast<uint32_t>(Val.Int));
  }
  if (Val.Kind == TLayoutValue::TKind::Ident)
    for (const auto& C : ColorNames)
      if (SameText(C.Name, Val.Text)) return C.Value;
  // Reached by an unlisted name and by values that are neither number nor identifier.
  Ctx.Fail(Val, "unknown colour");
}

}  // namespace tk
