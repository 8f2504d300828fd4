// Types shared by the board-setup components.
#pragma once

#include <cstdint>

#include "toolkit/Events.h"

namespace setup {

// The kind of a board highlight: ring colour, menu and popup tag.
enum class THighlightType : uint8_t { htOptions, htSettings, htCalibration };
using enum THighlightType;

// The way a two-pin jumper is drawn: otUp and otDown with the pins side by side, otLeft and
// otRight with the pins one above the other.
enum class TOrientationType : uint8_t { otUp, otDown, otLeft, otRight };
using enum TOrientationType;

using TRadioPanelChangeEvent = tk::TNotifyEvent;

// The private message that starts the guided tour at a board image's first highlight.
constexpr uint32_t WM_VISITFIRST = 0x0400 + 162;

}  // namespace setup
