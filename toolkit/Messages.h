// Window message numbers the controls understand through Perform.
#pragma once

#include <cstdint>

namespace tk {

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_QUERYNEWPALETTE = 0x030F;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t CM_BASE = 0xB000;
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;

// A mouse message's point, in the control's client coordinates: X in the low 16 bits of LParam
// and Y in the high ones, each signed (a point left of or above the control is negative).
inline intptr_t MakeLParam(int X, int Y) {
  return static_cast<intptr_t>(static_cast<uint16_t>(X) | (static_cast<uint32_t>(static_cast<uint16_t>(Y)) << 16));
}
inline int LParamX(intptr_t L) { return static_cast<int16_t>(L & 0xFFFF); }
inline int LParamY(intptr_t L) { return static_cast<int16_t>((L >> 16) & 0xFFFF); }

}  // namespace tk
