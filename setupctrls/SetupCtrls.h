// The board-setup components: the board image, its highlights and their popups, the radio
// panels and the two-pin jumper drawings.
#pragma once

#include "BoardHighlight.h"
#include "BoardImage.h"
#include "PopupForm.h"
#include "HelpForm.h"
#include "PCIForm.h"
#include "RadioPanel.h"
#include "SetupSupporter.h"
#include "TechForm.h"
#include "SetupTypes.h"
#include "TwoJumper.h"

namespace setup {

// Makes the components known to stored layouts; safe to call more than once.
void RegisterSetupCtrls();

}  // namespace setup
