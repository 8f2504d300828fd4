// Plain value types shared by every part of the toolkit.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace tk {

// 0x00BBGGRR for a plain colour; 0x80000000 plus an index for a system colour.
using TColor = int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor clInfoBk = clSystemColor | 24;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// The range of a window's coordinates and sizes (16-bit, as on the platform we model): values
// from outside (layouts, image headers) are held to it, so that no arithmetic on bounds overflows.
constexpr int MinCoordinate = -32768;
constexpr int MaxCoordinate = 32767;

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const TSize&) const = default;
};

// A box includes its left and top edge and excludes its right and bottom edge.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(TPoint P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(const TRect& R) const {
    return R.Left >= Left && R.Top >= Top && R.Right <= Right && R.Bottom <= Bottom;
  }
  bool Intersects(const TRect& R) const {
    return R.Left < Right && Left < R.Right && R.Top < Bottom && Top < R.Bottom;
  }
  bool operator==(const TRect&) const = default;
};

inline TRect Intersection(const TRect& A, const TRect& B) {
  TRect R{A.Left > B.Left ? A.Left : B.Left, A.Top > B.Top ? A.Top : B.Top, A.Right < B.Right ? A.Right : B.Right,
          A.Bottom < B.Bottom ? A.Bottom : B.Bottom};
  if (R.Empty()) return TRect{};
  return R;
}

inline TRect Union(const TRect& A, const TRect& B) {
  return TRect{A.Left < B.Left ? A.Left : B.Left, A.Top < B.Top ? A.Top : B.Top, A.Right > B.Right ? A.Right : B.Right,
               A.Bottom > B.Bottom ? A.Bottom : B.Bottom};
}

inline TRect Bounds(int ALeft, int ATop, int AWidth, int AHeight) {
  return TRect{ALeft, ATop, ALeft + AWidth, ATop + AHeight};
}

// A small set of enumeration values, like the classic "set of" types.
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Items) {
    for (E Item : Items) Bits |= Bit(Item);
  }
  constexpr bool Contains(E Item) const { return (Bits & Bit(Item)) != 0; }
  constexpr TSet& Include(E Item) { Bits |= Bit(Item); return *this; }
  constexpr TSet& Exclude(E Item) { Bits &= ~Bit(Item); return *this; }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr uint32_t Raw() const { return Bits; }
  constexpr bool operator==(const TSet&) const = default;

 private:
  static constexpr uint32_t Bit(E Item) { return 1u << static_cast<unsigned>(Item); }
  uint32_t Bits = 0;
};

enum class TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
using enum TAlign;

// Border styles of forms; controls with a border use the first two (TBorderStyle).
enum class TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using enum TFormBorderStyle;
using TBorderStyle = TFormBorderStyle;

enum class TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using enum TAnchorKind;
using TAnchors = TSet<TAnchorKind>;

}  // namespace tk
