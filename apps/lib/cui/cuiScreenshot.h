// The guest display images a "getScreenshot" command returns, one per display.
#pragma once

#include <vector>

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "vm_basic_types.h"

namespace cui {

struct Screenshot {
    std::vector<uint8> data;
    int displayID = 0;
    bool isPrimary = false;
    int positionX = 0;
    int positionY = 0;
};

using ScreenshotsSlot = sigc::slot<void, const std::vector<Screenshot> &>;

// The completion handler of a "getScreenshot" command: done gets the images in the order of
// the output array; a read failure goes to abort (not cancelled) and done is not called.
void ReadScreenshots(const dudoLayout::rpc::CmdImpl::Ref &cmd, const AbortSlot &abort,
                     const ScreenshotsSlot &done);

}  // namespace cui
