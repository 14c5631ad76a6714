#include "appKitDrag.h"

#include <optional>

#include "appKitImage.h"

namespace {

std::optional<NSPromisedFilesDrag> &Running()
{
    static std::optional<NSPromisedFilesDrag> drag;
    return drag;
}

std::optional<NSImageDrag> &RunningImageDrag()
{
    static std::optional<NSImageDrag> drag;
    return drag;
}

}  // namespace

void NSView::dragImage(NSImage *image, NSPoint at, NSSize, NSEvent *, NSPasteboard *pasteboard,
                       id source, bool slideBack)
{
    if (RunningImageDrag() || image == nullptr) {
        return;
    }
    retain();
    image->retain();
    RunningImageDrag() = NSImageDrag{this, image, at, pasteboard, source, slideBack};
}

const NSImageDrag *NSCurrentImageDrag()
{
    return RunningImageDrag() ? &*RunningImageDrag() : nullptr;
}

void NSEndImageDrag(NSDragOperation operation, NSPoint endedAt)
{
    if (!RunningImageDrag()) {
        return;
    }
    NSImageDrag drag = *RunningImageDrag();
    RunningImageDrag().reset();
    if (auto *source = dynamic_cast<NSView *>(drag.source)) {
        source->draggedImage(drag.image, endedAt, operation);
    }
    drag.image->release();
    drag.view->release();
}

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
