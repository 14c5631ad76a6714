/*
 * Feeds the document of one library entry to the DUIMKSChrome base and follows its changes.
 * setLibraryEntry moves the observation from the old entry to the new one, and
 * observeValueForKeyPath passes on each later document. preferredHeight works apart from this,
 * from the frame and the preferred size.
 */
#include "kxLibraryScreenshotView.h"

#include <cmath>

#include "vmLibraryEntry.h"

KXLibraryScreenshotView::KXLibraryScreenshotView() = default;

const NSClassInfo &KXLibraryScreenshotView::Class()
{
    static const NSClassInfo info("KXLibraryScreenshotView", &DUIMKSChrome::Class());
    return info;
}

KXLibraryScreenshotView *KXLibraryScreenshotView::initWithFrame(NSRect frame)
{
    DUIMKSChrome::initWithFrame(frame);
    setUseStackedLayout(true);
    setAllowInteractionWithScreenshots(true);
    setHasShadow(true);
    setBackgroundColor(NSColor::colorWithCalibratedWhite(0, 0));
    // Scaled images are cached only if neither width nor height follows the superview.
    if ((autoresizingMask() & (NSViewWidthSizable | NSViewHeightSizable)) == 0) {
        setShouldCacheScaledImages(true);
    }
    return this;
}

KXLibraryScreenshotView::~KXLibraryScreenshotView()
{
    // Ends the observation, or the entry would notify a destroyed view.
    setLibraryEntry(nullptr);
}

void KXLibraryScreenshotView::setLibraryEntry(VMLibraryEntry *entry)
{
    if (entry == libraryEntry_) {
        return;
    }
    // Must precede the reset, which may drop the last reference to the old entry.
    if (libraryEntry_ != nullptr) {
        libraryEntry_->removeObserver(this, "document");
    }
    libraryEntry_.reset(entry);
    if (entry != nullptr) {
        entry->addObserver(this, "document");
    }
    setDocument(entry != nullptr ? entry->document() : nullptr);
}

void KXLibraryScreenshotView::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == "document" && object == libraryEntry_) {
        setDocument(libraryEntry_ != nullptr ? libraryEntry_->document() : nullptr);
        return;
    }
    DUIMKSChrome::observeValueForKeyPath(keyPath, object);
}

CGFloat KXLibraryScreenshotView::preferredHeight() const
{
    const NSRect f = frame();
    if ((autoresizingMask() & NSViewHeightSizable) == 0) {
        return f.size.height;
    }
    const NSSize s = preferredSize();
    // Avoids dividing by zero; a width of 320 then gives 200.
    if (s.width == 0 || s.height == 0) {
        return std::round(f.size.width / 1.6);
    }
    // Keeps the aspect ratio: 1024 x 768 at width 320 gives 240.
    return std::round(f.size.width / (s.width / s.height));
}
