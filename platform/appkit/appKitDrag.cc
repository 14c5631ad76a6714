/*
 * Keeps at most one image drag and one promised-files drag, each in its own static slot, so the
 * two kinds can overlap. Starting a drag fills an empty slot and is refused while it is full; the
 * query functions hand out pointers into the slot, which go stale once that drag ends. Ending a
 * drag empties the slot before the source is called, so the source can start a new drag from its
 * callback.
 */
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
    RunningImageDrag() = NSImageDrag{
        NSHolder<NSView>(this), NSHolder<NSImage>(image), at, pasteboard, source, slideBack};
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
    // The copy keeps the view and image held until the callback returns, though the slot is
    // already empty.
    NSImageDrag drag = *RunningImageDrag();
    RunningImageDrag().reset();
    if (auto *source = dynamic_cast<NSView *>(drag.source)) {
        source->draggedImage(drag.image.get(), endedAt, operation);
    }
}

bool NSDragPromisedFiles(NSView *view, NSPromisedFilesDraggingSource *source,
                         const std::vector<std::string> &types, NSRect rect, NSEvent *,
                         bool slideBack)
{
    if (Running() || view == nullptr || source == nullptr) {
        return false;
    }
    Running() = NSPromisedFilesDrag{NSHolder<NSView>(view), source, types, rect, slideBack};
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
    return drag.source->namesOfPromisedFilesDroppedAtDestination(folder);
}

void NSCancelPromisedFilesDrag()
{
    if (Running()) {
        // Taken out first, so the view is let go only after the slot is empty.
        const NSHolder<NSView> view = std::move(Running()->view);
        Running().reset();
    }
}
