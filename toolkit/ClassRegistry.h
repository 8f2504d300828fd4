// Classes that a stored layout can name: how to create each, and its published properties.
#pragma once

#include <any>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Component.h"
#include "Events.h"
#include "Types.h"
#include "LayoutValue.h"
#include "Strings.h"
#include "Exceptions.h"
#include "TextCompare.h"

namespace tk {

// A stored layout that cannot be read; the message names the file, the line and the name.
class ELayoutError : public Exception {
 public:
  using Exception::Exception;
};

// A binary file compiled in beside a layout.
struct TLayoutAttachment {
  const char* Name;
  const unsigned char* Data;
  size_t Size;
};

class TPicture;

// What a property setter can reach while a layout is read.
class TReadContext {
 public:
  virtual ~TReadContext() = default;
  virtual TComponent* Root() const = 0;
  // Raises ELayoutError at the value's line.
  [[noreturn]] void Fail(const TLayoutValue& At, const std::string& What) const { throw ELayoutError(Where(At) + What); }
  // "file:line: " of a value, for error messages.
  virtual std::string Where(const TLayoutValue& At) const = 0;
  // Runs Fixup once the whole layout is read, for references to components named later.
  virtual void AddFixup(std::function<void()> Fixup) = 0;
  virtual TComponent* FindByName(const std::string& Name) const = 0;
  virtual const TLayoutAttachment* FindAttachment(const std::string& Name) const = 0;
};

// Picture.Data = {hex of the image file} or Picture.File = 'name of a file beside the layout'.
void LoadPictureFromLayout(TPicture& Picture, const TLayoutValue& Value, TReadContext& Ctx);
int CoordinateFromLayout(const TLayoutValue& Value, const TReadContext& Ctx);

using TPropertySetter = std::function<void(TComponent*, const TLayoutValue&, TReadContext&)>;

struct TClassInfo {
  std::string Name;
  const TClassInfo* Parent = nullptr;
  std::function<TComponent*(TComponent* Owner)> Create;  // null for classes only used as roots
  std::map<std::string, TPropertySetter> Properties;     // keys in lower case

  const TPropertySetter* FindProperty(const std::string& PropName) const;
};

class TClassRegistry {
 public:
  static TClassRegistry& Instance();
  TClassInfo& Add(const std::string& Name, const std::string& ParentName);
  const TClassInfo* Find(const std::string& Name) const;

 private:
  std::map<std::string, TClassInfo> FClasses;  // keys in lower case
};

// Enumeration names as a layout spells them; specialised for each enumeration type.
template <typename E>
struct TEnumNames;

template <typename E>
E EnumFromLayout(const TLayoutValue& V, const TReadContext& Ctx, const std::string& Name) {
  for (const auto& [Text, Value] : TEnumNames<E>::Items)
    if (SameText(Text, Name)) return Value;
  Ctx.Fail(V, "unknown value '" + Name + "'");
}

template <typename T>
struct TIsSet : std::false_type {};
template <typename E>
struct TIsSet<TSet<E>> : std::true_type {
  using Element = E;
};

// Converts a layout value to the type a setter takes.
template <typename V>
V FromLayout(const TLayoutValue& Val, const TReadContext& Ctx) {
  using T = std::remove_cvref_t<V>;
  using Kind = TLayoutValue::TKind;
  if constexpr (std::is_same_v<T, bool>) {
    if (Val.Kind == Kind::Ident && SameText(Val.Text, "True")) return true;
    if (Val.Kind == Kind::Ident && SameText(Val.Text, "False")) return false;
    Ctx.Fail(Val, "True or False expected");
  } else if constexpr (std::is_enum_v<T>) {
    if (Val.Kind != Kind::Ident) Ctx.Fail(Val, "identifier expected");
    return EnumFromLayout<T>(Val, Ctx, Val.Text);
  } else if constexpr (std::is_integral_v<T>) {
    if (Val.Kind != Kind::Integer) Ctx.Fail(Val, "integer expected");
    if (!std::in_range<T>(Val.Int)) Ctx.Fail(Val, "integer out of range");
    return static_cast<T>(Val.Int);
  } else if constexpr (std::is_same_v<T, double>) {
    if (Val.Kind == Kind::Integer) return static_cast<double>(Val.Int);
    if (Val.Kind != Kind::Float) Ctx.Fail(Val, "number expected");
    return Val.Float;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (Val.Kind != Kind::String) Ctx.Fail(Val, "string expected");
    return Val.Text;
  } else if constexpr (TIsSet<T>::value) {
    if (Val.Kind != Kind::Set) Ctx.Fail(Val, "set expected");
    T Result;
    for (const auto& N : Val.Names) Result.Include(EnumFromLayout<typename TIsSet<T>::Element>(Val, Ctx, N));
    return Result;
  } else {
    static_assert(sizeof(T) == 0, "no layout conversion for this type");
  }
}

// A colour: a name (clBtnFace) or a number ($00FF00).
TColor ColorFromLayout(const TLayoutValue& Val, const TReadContext& Ctx);

// The argument type of a setter given as a member-function pointer of T or of a base of T.
template <typename M>
struct TSetterArg;
template <typename C, typename V>
struct TSetterArg<void (C::*)(V)> {
  using Type = V;
};

// Registers a class and its published properties.
template <typename T>
class TClassBuilder {
 public:
  explicit TClassBuilder(TClassInfo& AInfo) : Info(AInfo) {}

  template <typename M>
  TClassBuilder& Prop(const std::string& Name, M Setter) {
    using V = typename TSetterArg<M>::Type;
    return Custom(Name, [Setter](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      (C->*Setter)(FromLayout<V>(Val, Ctx));
    });
  }

  // A position or size in pixels: refused outside the 16-bit range a window's coordinates
  // have, so that no arithmetic on bounds can overflow.
  template <typename M>
  TClassBuilder& Coordinate(const std::string& Name, M Setter) {
    return Custom(Name, [Setter](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      (C->*Setter)(CoordinateFromLayout(Val, Ctx));
    });
  }

  template <typename M>
  TClassBuilder& Color(const std::string& Name, M Setter) {
    return Custom(Name, [Setter](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      (C->*Setter)(ColorFromLayout(Val, Ctx));
    });
  }

  // An event property: the value names a handler of the layout's root.
  template <typename Sig, typename C0>
  TClassBuilder& Event(const std::string& Name, TEvent<Sig> C0::*Field) {
    return Custom(Name, [Field](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      C->*Field = HandlerFromLayout<Sig>(Val, Ctx);
    });
  }
  template <typename Sig, typename C0>
  TClassBuilder& Event(const std::string& Name, void (C0::*Setter)(TEvent<Sig>)) {
    return Custom(Name, [Setter](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      (C->*Setter)(HandlerFromLayout<Sig>(Val, Ctx));
    });
  }

  // A plain reference to another component of the layout, resolved once all are read.
  template <typename C2, typename C0>
  TClassBuilder& Reference(const std::string& Name, void (C0::*Setter)(C2*)) {
    return Custom(Name, [Setter](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      if (Val.Kind != TLayoutValue::TKind::Ident) Ctx.Fail(Val, "component name expected");
      // The place is taken now: the reference is resolved after the whole layout is read.
      Ctx.AddFixup([C, Setter, Name = Val.Text, At = Ctx.Where(Val), &Ctx] {
        TComponent* Target = Ctx.FindByName(Name);
        if (!Target) throw ELayoutError(At + "unknown component '" + Name + "'");
        auto* Typed = dynamic_cast<C2*>(Target);
        if (!Typed) throw ELayoutError(At + "component '" + Name + "' is not a " + C2::StaticClassName());
        (C->*Setter)(Typed);
      });
    });
  }

  // A list of strings: ( 'one' 'two' ).
  TClassBuilder& Strings(const std::string& Name, TStrings& (T::*Getter)()) {
    return Custom(Name, [Getter](T* C, const TLayoutValue& Val, TReadContext& Ctx) {
      if (Val.Kind != TLayoutValue::TKind::List) Ctx.Fail(Val, "list of strings expected");
      std::vector<std::string> Lines;
      for (const auto& Item : Val.Items) Lines.push_back(FromLayout<std::string>(Item, Ctx));
      (C->*Getter)().Assign(Lines);
    });
  }

  // A property of a base class that this class does not publish.
  TClassBuilder& Unpublish(const std::string& Name) {
    std::string Key;
    for (char Ch : Name) Key += static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    Info.Properties[Key] = nullptr;
    return *this;
  }

  TClassBuilder& Custom(const std::string& Name, std::function<void(T*, const TLayoutValue&, TReadContext&)> Fn) {
    std::string Key;
    for (char Ch : Name) Key += static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    Info.Properties[Key] = [Fn = std::move(Fn)](TComponent* C, const TLayoutValue& Val, TReadContext& Ctx) {
      Fn(static_cast<T*>(C), Val, Ctx);
    };
    return *this;
  }

 private:
  template <typename Sig>
  static TEvent<Sig> HandlerFromLayout(const TLayoutValue& Val, TReadContext& Ctx) {
    if (Val.Kind != TLayoutValue::TKind::Ident) Ctx.Fail(Val, "handler name expected");
    const std::any* Handler = Ctx.Root()->MethodAddress(Val.Text);
    if (!Handler) Ctx.Fail(Val, "unknown handler '" + Val.Text + "'");
    const auto* Typed = std::any_cast<TEvent<Sig>>(Handler);
    if (!Typed) Ctx.Fail(Val, "handler '" + Val.Text + "' does not fit this event");
    return *Typed;
  }
  TClassInfo& Info;
};

// Registers class T under its class name, with Base's properties inherited.
template <typename T, typename Base>
TClassBuilder<T> RegisterClass(bool Creatable = true) {
  TClassInfo& Info = TClassRegistry::Instance().Add(T::StaticClassName(), Base::StaticClassName());
  if (Creatable) {
    if constexpr (std::is_constructible_v<T, TComponent*>) Info.Create = [](TComponent* Owner) -> TComponent* { return new T(Owner); };
  }
  return TClassBuilder<T>(Info);
}

// The toolkit's own classes; safe to call more than once.
void RegisterToolkitClasses();

}  // namespace tk
