// Drags of promised files: a view starts one, the model keeps it until whoever plays the user
// drops it on a folder (the source then names the files it will write there) or cancels it.
#pragma once

#include <string>
#include <vector>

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
    NSView *view = nullptr;  // retained while the drag runs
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
