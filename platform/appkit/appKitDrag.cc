#include "appKitDrag.h"

#include <optional>

namespace {

std::optional<NSPromisedFilesDrag> &Running()
{
    static std::optional<NSPromisedFilesDrag> drag;
    return drag;
}

}  // namespace

bool NSDragPromisedFiles(NSView *view, NSPromisedFilesDraggingSource *source,
                         const std::vector<std::string> &types, NSRect rect, NSEvent *,
                         bool slideBack)
{
    if (Running() || view == nullptr || source == nullptr) {
        return false;
    }
    view->retain();
    Running() = NSPromisedFilesDrag{view, source, types, rect, slideBack};
    return true;
}

const NSPromisedFilesDrag *NSCurrentPromisedFilesDrag()
{
    return Running() ? &*Running() : nullptr;
}

std::vector<std::string> NSDropPromisedFiles(const std::string &folder)
{
    if (!Running()) {
        return {};
    }
    NSPromisedFilesDrag drag = *Running();
    Running().reset();
    std::vector<std::string> names = drag.source->namesOfPromisedFilesDroppedAtDestination(folder);
    drag.view->release();
    return names;
}

void NSCancelPromisedFilesDrag()
{
    if (Running()) {
        NSView *view = Running()->view;
        Running().reset();
        view->release();
    }
}
