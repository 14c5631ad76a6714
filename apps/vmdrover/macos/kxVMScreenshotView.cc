/*
 * Picks what a VM's screenshot cell draws from its power state: the given screenshots or one of
 * two shared placeholder images. The view turns on caching of scaled images and passes the call to
 * its cell. The array form filters its objects and ends in the vector form, so the choice is made
 * in one place.
 */
#include "kxVMScreenshotView.h"

#include "foundationValues.h"

const NSClassInfo &KXVMScreenshotCell::Class()
{
    static const NSClassInfo info("KXVMScreenshotCell", &VMImageCell::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMScreenshotCell);

void KXVMScreenshotCell::setVMScreenshots(const std::vector<NSImage *> &screenshots, int powerState)
{
    powerState_ = powerState;
    switch (powerState) {
        case 0:
        case 2:
            setImages({VMImageCellSharedImage1()});
            return;
        case 3:
        case 1:
        case 4:
        case 5:
        case 6:
            // An empty list leaves the switch and falls to the second placeholder, so state 1 with
            // no pictures still draws something.
            if (!screenshots.empty()) {
                setImages(screenshots);
                setShineFraction(powerState == 3 ? 1.0 : 0.0);
                return;
            }
            break;
        default:
            break;
    }
    setImages({VMImageCellSharedImage2()});
}

void KXVMScreenshotCell::setVMScreenshots(NSArray *screenshots, int powerState)
{
    std::vector<NSImage *> images;
    // A null array fails the loop condition before count() is reached and gives an empty list.
    for (CFIndex i = 0; screenshots != nullptr && i < screenshots->count(); i++) {
        if (auto *image = dynamic_cast<NSImage *>(screenshots->objectAtIndex(i))) {
            images.push_back(image);
        }
    }
    setVMScreenshots(images, powerState);
}

const NSClassInfo &KXVMScreenshotView::Class()
{
    static const NSClassInfo info("KXVMScreenshotView", &VMImageView::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMScreenshotView);

void KXVMScreenshotView::setVMScreenshots(const std::vector<NSImage *> &screenshots, int powerState)
{
    screenshotCell()->setShouldCacheScaledImages(true);
    screenshotCell()->setVMScreenshots(screenshots, powerState);
}

void KXVMScreenshotView::setScreenshotCell(VMImageCell *source)
{
    // Copies only the images; the cell's own powerState_ keeps its last value.
    cell()->setImages(source != nullptr ? source->images() : std::vector<NSImage *>());
    setNeedsDisplay(true);
}

const NSClassInfo &KXImageMatrix::Class()
{
    static const NSClassInfo info("KXImageMatrix", &NSMatrix::Class());
    return info;
}
NS_REGISTER_CLASS(KXImageMatrix);
