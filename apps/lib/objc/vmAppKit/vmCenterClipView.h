// A scroll view's clip view that centres a document smaller than itself and keeps a larger
// one anchored at its top-left corner across resizes.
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
    void positionDocument();

private:
    // Normalises and stores the offset; answers the bounds origin that realises it.
    NSPoint scrollPointForOffset(NSPoint wanted);
    NSPoint offset_;
};
