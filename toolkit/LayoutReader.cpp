#include "LayoutReader.h"

#include <cctype>
#include <cstdlib>

#include "Control.h"
#include "CustomForm.h"
#include "Exceptions.h"
#include "TextCompare.h"
#include "Utf8.h"
#include "WinControl.h"

namespace tk {

const char* TLayoutValue::KindName() const {
  switch (Kind) {
    case TKind::Integer: return "integer";
    case TKind::Float: return "number";
    case TKind::String: return "string";
    case TKind::Ident: return "identifier";
    case TKind::Set: return "set";
    case TKind::List: return "list";
    case TKind::Binary: return "binary data";
  }
  return "value";
}

namespace {

std::string Lower(const std::string& S) {
  std::string L;
  // tolower needs a value in the range of unsigned char, and a plain char may be negative.
  for (char Ch : S) L += static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
  return L;
}

// Good for one Read: the position and the collected lists are not reset afterwards.
class TParser : public TReadContext {
 public:
  TParser(const TLayoutResource& L, TComponent* ARoot) : Layout(L), RootComponent(ARoot) {}

  void Read() {
    SkipBlanks();
    ReadObject(nullptr);
    SkipBlanks();
    if (Pos < Layout.Size) Error(Line, "text after the last 'end'");
    // Run after the whole text is read, so that a property can refer to a component that stands
    // further down.
    for (size_t I = 0; I < Fixups.size(); ++I) Fixups[I]();
    BindFields();
    // Created holds the root first and a container before its children, so Loaded runs in that
    // order, with the fields already bound.
    for (TComponent* C : Created) C->Loaded();
  }

  TComponent* Root() const override { return RootComponent; }
  // CurrentName is empty again after the outermost object, so a message built in a fixup has only
  // file and line.
  std::string Where(const TLayoutValue& At) const override {
    return std::string(Layout.FileName) + ":" + std::to_string(At.Line) + ": " +
           (CurrentName.empty() ? "" : CurrentName + ": ");
  }
  void AddFixup(std::function<void()> Fixup) override { Fixups.push_back(std::move(Fixup)); }
  // The name must match exactly, including case. The result points into the layout's own array.
  const TLayoutAttachment* FindAttachment(const std::string& Name) const override {
    for (size_t I = 0; I < Layout.AttachmentCount; ++I)
      if (Name == Layout.Attachments[I].Name) return &Layout.Attachments[I];
    return nullptr;
  }
  TComponent* FindByName(const std::string& Name) const override {
    if (SameText(RootComponent->Name(), Name)) return RootComponent;
    return RootComponent->FindComponent(Name);
  }

 private:
  [[noreturn]] void Error(int AtLine, const std::string& What) const {
    throw ELayoutError(std::string(Layout.FileName) + ":" + std::to_string(AtLine) + ": " + What);
  }

  // Gives '\0' past the end, so the scanning loops and comparisons stop there without a bounds
  // test of their own.
  char Peek(size_t Ahead = 0) const { return Pos + Ahead < Layout.Size ? Layout.Text[Pos + Ahead] : '\0'; }
  bool AtEnd() const { return Pos >= Layout.Size; }

  void SkipBlanks() {
    while (!AtEnd()) {
      char Ch = Peek();
      if (Ch == '\n') {
        // Line breaks are counted here alone. Strings may not span lines, so no other method has
        // to count.
        ++Line;
        ++Pos;
      } else if (Ch == ' ' || Ch == '\t' || Ch == '\r') {
        ++Pos;
      } else if (Ch == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') ++Pos;
      } else {
        break;
      }
    }
  }

  static bool IsIdentStart(char Ch) { return std::isalpha(static_cast<unsigned char>(Ch)) || Ch == '_'; }
  static bool IsIdentChar(char Ch) { return std::isalnum(static_cast<unsigned char>(Ch)) || Ch == '_'; }

  // With AllowDots a dot is taken only before another identifier start: "Font.Name" is read whole,
  // but "end." stops before the dot.
  std::string ReadIdent(bool AllowDots, const char* What) {
    SkipBlanks();
    if (!IsIdentStart(Peek())) Error(Line, std::string(What) + " expected");
    std::string Id;
    while (!AtEnd() && (IsIdentChar(Peek()) || (AllowDots && Peek() == '.' && IsIdentStart(Peek(1))))) Id += Layout.Text[Pos++];
    return Id;
  }

  void Expect(char Ch) {
    SkipBlanks();
    if (Peek() != Ch) Error(Line, std::string("'") + Ch + "' expected");
    ++Pos;
  }

  // object Name: TClass, its properties and children, then end.
  void ReadObject(TComponent* Container) {
    DepthGuard Guard(*this);
    std::string Keyword = ReadIdent(false, "'object'");
    if (!SameText(Keyword, "object")) Error(Line, "'object' expected");
    int ObjectLine = Line;
    std::string Name = ReadIdent(false, "component name");
    Expect(':');
    std::string ClassName = ReadIdent(false, "class name");
    TComponent* Component = CreateComponent(Container, Name, ClassName, ObjectLine);
    std::string SavedName = CurrentName;
    CurrentName = Name + ": " + ClassName;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) Error(Line, "'end' expected for " + Name);
      // An 'object' keyword belongs to the nested ReadObject, which reads it itself, so position
      // and line are put back before the recursion.
      size_t Mark = Pos;
      int MarkLine = Line;
      std::string Id = ReadIdent(true, "property, 'object' or 'end'");
      if (SameText(Id, "end")) break;
      if (SameText(Id, "object")) {
        Pos = Mark;
        Line = MarkLine;
        ReadObject(Component);
        continue;
      }
      Expect('=');
      TLayoutValue Value = ReadValue();
      ApplyProperty(Component, ClassName, Id, Value, MarkLine);
    }
    // Gives the enclosing object its name back for the messages about its remaining properties.
    CurrentName = SavedName;
  }

  // A null Container marks the outermost object, which is the existing root: it is checked against
  // the stored class and named, not created. Other objects are created through the registry.
  TComponent* CreateComponent(TComponent* Container, const std::string& Name, const std::string& ClassName, int AtLine) {
    const TClassInfo* Info = TClassRegistry::Instance().Find(ClassName);
    if (!Container) {
      if (!SameText(ClassName, RootComponent->ClassName()))
        Error(AtLine, "the layout is for class '" + ClassName + "', not '" + RootComponent->ClassName() + "'");
      // A form class of a program need not register itself: it has TForm's properties.
      if (!Info && dynamic_cast<TForm*>(RootComponent)) Info = TClassRegistry::Instance().Find("TForm");
      // Kept for ApplyProperty, because looking up the root's own class name again would miss the
      // TForm fallback.
      RootInfo = Info;
      RootComponent->BeginLoading();
      RootComponent->SetName(Name);
      Created.push_back(RootComponent);
      return RootComponent;
    }
    if (!Info || !Info->Create) Error(AtLine, "unknown class '" + ClassName + "' of " + Name);
    TComponent* C = Info->Create(RootComponent);
    C->BeginLoading();
    try {
      C->SetName(Name);
    } catch (const Exception& E) {
      // C is not in Created yet and has no parent, so it is deleted before the naming error is
      // reported again with its line.
      delete C;
      Error(AtLine, E.Message());
    }
    Created.push_back(C);
    // The enclosing object becomes the parent, while the root stays the owner whatever the
    // nesting.
    C->SetParentComponent(Container);
    return C;
  }

  void ApplyProperty(TComponent* C, const std::string& ClassName, const std::string& Prop, const TLayoutValue& Value,
                     int AtLine) {
    const TClassInfo* Info = C == RootComponent ? RootInfo : TClassRegistry::Instance().Find(ClassName);
    // The property name is looked up in lower case, so the layout may write it in either case.
    const TPropertySetter* Setter = Info ? Info->FindProperty(Lower(Prop)) : nullptr;
    if (!Setter) Error(AtLine, "unknown property '" + Prop + "' of " + CurrentName);
    try {
      (*Setter)(C, Value, *this);
    } catch (const ELayoutError&) {
      // Already carries its file and line; wrapping it below would put a second position in front.
      throw;
    } catch (const Exception& E) {
      Error(AtLine, "property '" + Prop + "' of " + CurrentName + ": " + E.Message());
    }
  }

  TLayoutValue ReadValue() {
    DepthGuard Guard(*this);
    SkipBlanks();
    TLayoutValue V;
    // The line where the value starts, which Where later uses for messages about it.
    V.Line = Line;
    char Ch = Peek();
    if (Ch == '\'' || Ch == '#') {
      V.Kind = TLayoutValue::TKind::String;
      V.Text = ReadString();
    } else if (Ch == '-' || Ch == '+' || Ch == '$' || std::isdigit(static_cast<unsigned char>(Ch))) {
      ReadNumber(V);
    } else if (Ch == '[') {
      ++Pos;
      V.Kind = TLayoutValue::TKind::Set;
      SkipBlanks();
      // A comma before the closing bracket is accepted, so [a, b,] gives the same two names as [a,
      // b]. At the end of the text ReadIdent raises the error that ends the loop.
      while (Peek() != ']') {
        V.Names.push_back(ReadIdent(false, "set member"));
        SkipBlanks();
        if (Peek() == ',') ++Pos;
        else if (Peek() != ']') Error(Line, "',' or ']' expected");
        SkipBlanks();
      }
      ++Pos;
    } else if (Ch == '(') {
      ++Pos;
      V.Kind = TLayoutValue::TKind::List;
      SkipBlanks();
      // List items are separated by blanks, not commas, and may be lists themselves: (1 (2 3))
      // gives two items, the second holding two.
      while (Peek() != ')') {
        if (AtEnd()) Error(Line, "')' expected");
        V.Items.push_back(ReadValue());
        SkipBlanks();
      }
      ++Pos;
    } else if (Ch == '{') {
      ++Pos;
      V.Kind = TLayoutValue::TKind::Binary;
      ReadBinary(V.Bytes);
    } else if (IsIdentStart(Ch)) {
      V.Kind = TLayoutValue::TKind::Ident;
      V.Text = ReadIdent(true, "value");
    } else {
      Error(Line, "value expected");
    }
    return V;
  }

  // 'text' and #code parts, joined directly or with '+' across lines.
  std::string ReadString() {
    std::string S;
    for (;;) {
      char Ch = Peek();
      if (Ch == '\'') {
        ++Pos;
        for (;;) {
          if (AtEnd() || Peek() == '\n') Error(Line, "unterminated string");
          char C = Layout.Text[Pos++];
          if (C == '\'') {
            if (Peek() == '\'') {
              S += '\'';
              ++Pos;
            } else {
              break;
            }
          } else {
            S += C;
          }
        }
      } else if (Ch == '#') {
        ++Pos;
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) Error(Line, "character code expected");
        unsigned long Code = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
          Code = Code * 10 + static_cast<unsigned long>(Layout.Text[Pos++] - '0');
          // Tested after each digit, so Code stays far below the point where it could overflow.
          if (Code > 0xFFFF) Error(Line, "character code out of range");
        }
        AppendUtf8(S, static_cast<char32_t>(Code));
      } else {
        // A '+' may stand on a later line, so blanks are skipped to look for it. If there is none,
        // the skipped blanks are given back and Line again names the line where the string ended.
        size_t Mark = Pos;
        int MarkLine = Line;
        SkipBlanks();
        if (Peek() == '+') {
          ++Pos;
          SkipBlanks();
          if (Peek() == '\'' || Peek() == '#') continue;
          Error(Line, "string expected after '+'");
        }
        Pos = Mark;
        Line = MarkLine;
        return S;
      }
    }
  }

  // The sign is taken first and applied at the end to either kind. For example, -$1F is read as 1
  // * 16 + 15 = 31 and stored as -31.
  void ReadNumber(TLayoutValue& V) {
    bool Negative = false;
    if (Peek() == '-' || Peek() == '+') Negative = Layout.Text[Pos++] == '-';
    uint64_t Magnitude = 0;
    const uint64_t Limit = uint64_t(1) << 62;
    if (Peek() == '$') {
      ++Pos;
      if (!std::isxdigit(static_cast<unsigned char>(Peek()))) Error(Line, "hexadecimal digits expected");
      while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
        char C = static_cast<char>(std::tolower(static_cast<unsigned char>(Layout.Text[Pos++])));
        Magnitude = Magnitude * 16 + static_cast<uint64_t>(C <= '9' ? C - '0' : C - 'a' + 10);
        if (Magnitude > Limit) Error(Line, "number out of range");
      }
    } else {
      size_t Start = Pos;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) Error(Line, "digits expected");
      while (std::isdigit(static_cast<unsigned char>(Peek()))) {
        Magnitude = Magnitude * 10 + static_cast<uint64_t>(Layout.Text[Pos++] - '0');
        if (Magnitude > Limit) Error(Line, "number out of range");
      }
      // The dot counts only with a digit after it, so 2.5 becomes a Float, while "2." gives the
      // Integer 2 and leaves the dot unread.
      if (Peek() == '.' && std::isdigit(static_cast<unsigned char>(Peek(1)))) {
        ++Pos;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) ++Pos;
        V.Kind = TLayoutValue::TKind::Float;
        V.Float = std::strtod(std::string(Layout.Text + Start, Pos - Start).c_str(), nullptr);
        if (Negative) V.Float = -V.Float;
        return;
      }
    }
    V.Kind = TLayoutValue::TKind::Integer;
    V.Int = Negative ? -static_cast<int64_t>(Magnitude) : static_cast<int64_t>(Magnitude);
  }

  // Blanks and line breaks may stand between any two digits, since they are skipped before each
  // one.
  void ReadBinary(std::vector<uint8_t>& Bytes) {
    int Nibbles = 0;
    uint8_t Byte = 0;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) Error(Line, "'}' expected");
      char Ch = Layout.Text[Pos++];
      if (Ch == '}') break;
      if (!std::isxdigit(static_cast<unsigned char>(Ch))) Error(Line, "hexadecimal digit expected in binary data");
      Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
      // The first digit of a pair ends up as the high half: "4a" gives 4, then 4 * 16 + 10 = 74.
      Byte = static_cast<uint8_t>(Byte * 16 + (Ch <= '9' ? Ch - '0' : Ch - 'a' + 10));
      if (++Nibbles == 2) {
        Bytes.push_back(Byte);
        Nibbles = 0;
        Byte = 0;
      }
    }
    if (Nibbles != 0) Error(Line, "odd number of hexadecimal digits in binary data");
  }

  // Matches components and form fields both ways: a component must fit the field of its name, and
  // no field may be left without one. Roots that are not a TCustomForm are skipped.
  void BindFields() {
    auto* Form = dynamic_cast<TCustomForm*>(RootComponent);
    if (!Form) return;
    for (TComponent* C : Created) {
      if (C == RootComponent) continue;
      if (!Form->AssignField(C->Name(), C))
        Error(1, "component '" + C->Name() + "' does not fit the field of that name in " + Form->ClassName());
    }
    auto Missing = Form->UnassignedFields();
    if (!Missing.empty()) Error(1, "no component named '" + Missing.front() + "' for the field of " + Form->ClassName());
  }

  // Nesting is bounded so that no text can exhaust the stack.
  struct DepthGuard {
    // Objects and values share the counter, so a property value inside the outermost object is at
    // depth 2. Depth 64 still passes and 65 raises the error.
    explicit DepthGuard(TParser& AP) : P(AP) {
      if (++P.Depth > 64) P.Error(P.Line, "nested too deeply");
    }
    ~DepthGuard() { --P.Depth; }
    TParser& P;
  };

  const TLayoutResource& Layout;
  TComponent* RootComponent;
  int Depth = 0;
  // Stays null if no class information is found for the root; its properties are then reported as
  // unknown.
  const TClassInfo* RootInfo = nullptr;
  size_t Pos = 0;
  int Line = 1;
  std::string CurrentName;
  // Does not own the components; they were created with the root as owner.
  std::vector<TComponent*> Created;
  std::vector<std::function<void()>> Fixups;
};

}  // namespace

void TLayoutReader::ReadRoot(TComponent* Root) {
  // Must come before parsing, which finds classes and their property setters in the registry.
  RegisterToolkitClasses();
  TParser(FLayout, Root).Read();
}

}  // namespace tk
