// The screenshot of a library entry's VM: the guest-screen chrome showing the entry's
// document, stacked, with a shadow on a clear background, following the entry's document.
// Main thread only.
#pragma once

#include "duiMKSChrome.h"

class VMLibraryEntry;

class KXLibraryScreenshotView : public DUIMKSChrome {
public:
    KXLibraryScreenshotView();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The chrome set up as the library shows screenshots; scaled images are cached when the
    // view resizes neither in width nor in height.
    KXLibraryScreenshotView *initWithFrame(NSRect frame);

    VMLibraryEntry *libraryEntry() const { return libraryEntry_.get(); }
    // Retained; its "document" is shown and followed.
    void setLibraryEntry(VMLibraryEntry *entry);
    // The frame height when the height is fixed; else the width over the preferred aspect
    // (1.6 without a preferred size), rounded.
    CGFloat preferredHeight() const;
    // Kept for the owner; never sent by the view.
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXLibraryScreenshotView() override;

private:
    NSHolder<VMLibraryEntry> libraryEntry_;
    id target_ = nullptr;
    SEL action_ = nullptr;
};
