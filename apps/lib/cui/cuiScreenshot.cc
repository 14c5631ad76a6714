#include "cuiScreenshot.h"

#include "dudoError.h"

namespace cui {

void ReadScreenshots(const dudoLayout::rpc::CmdImpl::Ref &cmd, const AbortSlot &abort,
                     const ScreenshotsSlot &done)
{
    std::vector<Screenshot> shots;
    try {
        for (dudo::ChildIterator it = cmd->Out("#/").Iterate(); it.IsValid(); ++it) {
            const utf::string element = *it;
            Screenshot shot;
            shot.data = cmd->Out(element + "screenshotData/").GetBinary();
            shot.displayID = cmd->Out(element + "displayID/");
            shot.isPrimary = cmd->Out(element + "isPrimary/");
            shot.positionX = cmd->Out(element + "positionX/");
            shot.positionY = cmd->Out(element + "positionY/");
            shots.push_back(std::move(shot));
        }
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    done(shots);
}

}  // namespace cui
