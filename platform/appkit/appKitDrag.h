// Drags as whoever plays the user carries them. A view starts an image drag (dragImage) or a
// drag of promised files; the model keeps it until it is dropped or cancelled: the image
// drag's source then hears how it ended, a promised-files drop on a folder makes the source
// name the files it will write there. A drag over a destination view is described to it by
// an NSDraggingInfo.
#pragma once

#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitView.h"

// The side of a view that promises files.
class NSPromisedFilesDraggingSource {
public:
    virtual std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(
        const std::string &folder) = 0;

protected:
    ~NSPromisedFilesDraggingSource() = default;
};

struct NSPromisedFilesDrag {
    NSHolder<NSView> view;  // while the drag runs
    NSPromisedFilesDraggingSource *source = nullptr;
    std::vector<std::string> types;
    NSRect rect;  // in the view's coordinates
    bool slideBack = false;
};

// Starts the drag; FALSE (nothing started) while another one runs.
bool NSDragPromisedFiles(NSView *view, NSPromisedFilesDraggingSource *source,
                         const std::vector<std::string> &types, NSRect rect, NSEvent *event,
                         bool slideBack);
// The running drag, or NULL.
const NSPromisedFilesDrag *NSCurrentPromisedFilesDrag();
// Ends the running drag on the folder and answers the names its source promised there.
std::vector<std::string> NSDropPromisedFiles(const std::string &folder);
void NSCancelPromisedFilesDrag();

// What a destination view learns of the drag over it.
class NSDraggingInfo {
public:
    NSDraggingInfo(NSPasteboard *pasteboard, NSPoint locationInWindow, id source,
                   NSDragOperation sourceMask)
        : pasteboard_(pasteboard), location_(locationInWindow), source_(source), mask_(sourceMask)
    {
    }
    NSPasteboard *draggingPasteboard() const { return pasteboard_; }
    // In the destination window's base coordinates.
    NSPoint draggingLocation() const { return location_; }
    void setDraggingLocation(NSPoint location) { location_ = location; }
    // The view that started the drag within the application, or nil.
    id draggingSource() const { return source_; }
    NSDragOperation draggingSourceOperationMask() const { return mask_; }

private:
    NSPasteboard *pasteboard_;
    NSPoint location_;
    id source_;
    NSDragOperation mask_;
};

struct NSImageDrag {
    NSHolder<NSView> view;    // while the drag runs
    NSHolder<NSImage> image;  // while the drag runs
    NSPoint at;               // in the view's coordinates
    NSPasteboard *pasteboard = nullptr;
    id source = nullptr;  // the view that hears how it ended, when it is one
    bool slideBack = false;
};

// The running image drag, or NULL.
const NSImageDrag *NSCurrentImageDrag();
// Ends the running image drag with the operation (None: cancelled); its source view hears
// draggedImage:endedAt:operation:.
void NSEndImageDrag(NSDragOperation operation, NSPoint endedAt);
