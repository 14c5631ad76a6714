// Views that keep a content view placed sensibly in a larger container: a scroll view's clip
// view that centres a small document and keeps a larger one anchored at its top-left corner
// across resizes, a clip view that pins a short document to its top, and a view that centres
// its last subview. Coordinates are the views' own, y upwards.
#pragma once

#include "appKitView.h"

class VMCenterClipView : public NSClipView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document's position relative to the clip: x from the clip's left edge to the
    // document's, y from the clip's top edge to the document's top, upwards.
    NSPoint offset() const { return offset_; }
    NSPoint constrainScrollPoint(NSPoint proposed) override;
    void setFrame(NSRect frame) override;
    // A new document is placed at once.
    void setDocumentView(NSView *view) override;
    // The document's frame changed: the stored offset survives the standard handling.
    void viewFrameChanged(NSNotification *notification) override;
    void positionDocument();

private:
    // Normalises and stores the offset; answers the bounds origin that realises it.
    NSPoint scrollPointForOffset(NSPoint wanted);
    NSPoint offset_;
};

// Pins a document shorter than the clip to its top; a narrow one sits at the left edge, or
// centred when pinCentered is set.
class VMPinnedClipView : public NSClipView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool pinCentered() const { return pinCentered_; }
    void setPinCentered(bool on) { pinCentered_ = on; }
    NSPoint constrainScrollPoint(NSPoint proposed) override;
    void setFrame(NSRect frame) override;
    void positionDocument();

private:
    bool pinCentered_ = false;
};

// Centres its last subview, keeping the subview's size; never at negative coordinates.
class VMCenteringView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
};
