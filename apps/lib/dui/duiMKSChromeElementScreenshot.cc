/*
 * Fills an image view with a suspended VM's screenshots or with placeholder images, and gives the
 * chrome the size those screenshots need. Changes of the chrome and of the separately observed
 * screenshot object mostly end in update(), which lets the chrome open or close the element and
 * then sets the cell's images and topologies together. The element also runs the chrome's
 * suspendScreenshotPending flag: OnTransitioning() raises it when a suspend begins, and the
 * arrival of screenshots or a transition that ends without a suspend clears it.
 */
#include "duiMKSChromeElementScreenshot.h"

#include "duiDocument.h"
#include "duiVM.h"
#include "duiVMScreenshot.h"
#include "vmFileNames.h"
#include "vmLayout.h"

namespace {

const char kSuspendedScreenshots[] = "suspendedScreenshots";
constexpr int kPoweredOn = 1;
constexpr int kPoweredOff = 2;
constexpr int kSuspended = 3;

bool SameObject(id a, id b)
{
    // Two nils count as the same, and isEqual is called only on an a that is not nil.
    return a == b || (a != nullptr && a->isEqual(b));
}

}  // namespace

const NSClassInfo &DUIMKSChromeElementScreenshot::Class()
{
    static const NSClassInfo info("DUIMKSChromeElementScreenshot", &NSObject::Class());
    return info;
}

DUIMKSChromeElementScreenshot::~DUIMKSChromeElementScreenshot()
{
    setChrome(nullptr);
    if (imageView_ != nullptr) {
        imageView_->removeFromSuperview();
        // Others may still retain the image view, so it must not keep a delegate that is going
        // away.
        imageView_->setDelegate(nullptr);
    }
}

std::vector<std::string> DUIMKSChromeElementScreenshot::chromeKeyPaths() const
{
    return {"hasShadow",
            "useStackedLayout",
            "shouldCacheScaledImages",
            "backgroundColor",
            "badge",
            "forceBlankScreenshot",
            "blankScreenshotCount",
            "mksScreen",
            DUIMKSChromeVMKey,
            DUIMKSChromePowerStateKey,
            "document.vm.isPowerStateTransitioning"};
}

void DUIMKSChromeElementScreenshot::chromeDidChange()
{
    DUIVM *v = vm();
    ObserveScreenshots(v != nullptr ? v->screenshot() : nullptr);
}

void DUIMKSChromeElementScreenshot::ObserveScreenshots(DUIVMScreenshot *screenshots)
{
    // An object already observed is left alone, so it never gets this observer twice. A replaced
    // one loses the observer before its reference is dropped.
    if (screenshots == observedShots_) {
        return;
    }
    if (observedShots_ != nullptr) {
        observedShots_->removeObserver(this, kSuspendedScreenshots);
    }
    observedShots_.reset(screenshots);
    if (observedShots_ != nullptr) {
        observedShots_->addObserver(this, kSuspendedScreenshots);
    }
}

void DUIMKSChromeElementScreenshot::open()
{
    isOpen_ = true;
    DUIMKSChrome *c = chrome();
    imageView_ = NSHolder<VMImageView>::Adopt((new VMImageView)->initWithFrame(c->bounds()));
    imageView_->setDelegate(this);
    VMImageCell *cell = imageView_->cell();
    // The cell takes the chrome's settings and update() fills it before the view joins the chrome,
    // so it first appears with its content. NSWindowBelow without a sibling puts it under all
    // other subviews.
    cell->setHasShadow(c->hasShadow());
    cell->setBadge(c->badge());
    cell->setShouldCacheScaledImages(c->shouldCacheScaledImages());
    cell->setUseStackedLayout(c->useStackedLayout());
    cell->setBackgroundColor(c->backgroundColor());
    update();
    c->addSubview(imageView_.get(), NSWindowBelow, nullptr);
}

void DUIMKSChromeElementScreenshot::close()
{
    isOpen_ = false;
    if (imageView_ != nullptr) {
        imageView_->removeFromSuperview();
        imageView_->setDelegate(nullptr);
        imageView_.reset();
    }
}

bool DUIMKSChromeElementScreenshot::shouldOpen()
{
    // While the suspend's screenshot is awaited, a closed element with nothing to show stays
    // closed and leaves the live screens up. An open one is not closed for this reason.
    if (!isOpen_ && chrome()->suspendScreenshotPending()) {
        NSArray *items = screenshotItems();
        if (items == nullptr || items->count() == 0) {
            return false;
        }
    }
    DUIVM *v = vm();
    // No VM counts as not running, so the element may open and show a placeholder.
    return v == nullptr || v->powerState() != kPoweredOn;
}

void DUIMKSChromeElementScreenshot::resize()
{
    if (imageView_ != nullptr) {
        imageView_->setFrame(chrome()->bounds());
    }
}

NSArray *DUIMKSChromeElementScreenshot::screenshotItems() const
{
    NSObject *screen = chrome() != nullptr ? chrome()->mksScreen() : nullptr;
    if (screen != nullptr) {
        if (!screen->isKindOfClass(DUIVMScreenshotItem::Class())) {
            return nullptr;
        }
        NSMutableArray *one = NSMutableArray::array();
        one->addObject(screen);
        return one;
    }
    DUIVM *v = vm();
    return v != nullptr && v->screenshot() != nullptr ? v->screenshot()->suspendedScreenshots()
                                                      : nullptr;
}

void DUIMKSChromeElementScreenshot::update()
{
    DUIMKSChrome *c = chrome();
    if (c == nullptr) {
        return;
    }
    c->updateForChromeElement(this);
    // Tested after the chrome's turn, which may have closed the element and dropped the image
    // view.
    if (!isOpen_ || imageView_ == nullptr) {
        return;
    }
    VMImageCell *cell = imageView_->cell();
    // Keeps its default value unless screenshots are shown, so a change to a placeholder also
    // takes back the size the last screenshots asked for.
    NSSize preferred;
    DUIVM *v = vm();
    bool dark = false;
    bool shown = false;
    // Powered off gives the single dark image, suspended with items the screenshots; any other
    // state falls through to the placeholders. forceBlankScreenshot skips both cases, even for a
    // VM that is off.
    if (!c->forceBlankScreenshot() && v != nullptr) {
        int state = v->powerState();
        NSArray *items = screenshotItems();
        if (state == kPoweredOff) {
            dark = true;
        } else if (state == kSuspended && items != nullptr && items->count() > 0) {
            std::vector<NSImage *> images;
            std::vector<NSRect> topologies;
            for (CFIndex i = 0; i < items->count(); i++) {
                auto *item = dynamic_cast<DUIVMScreenshotItem *>(items->objectAtIndex(i));
                if (item == nullptr) {
                    continue;
                }
                // Both vectors grow in step, so image i belongs to topology i; an item of another
                // class is left out of both.
                images.push_back(item->image());
                topologies.push_back(NSRect{item->root(), item->size()});
            }
            cell->setTopologies(topologies);
            cell->setImages(images);
            // The screenshots' own size, whatever the view's bounds are now.
            preferred =
                VMUnionOfRects(VMFitRectsInFrame(NSRect(), topologies, c->hasShadow())).size;
            shown = true;
        }
    }
    if (!shown && !dark) {
        if (c->forceBlankScreenshot() || c->useStackedLayout()) {
            // A count of 3 gives the same shared image three times, a negative count none. The
            // topologies are emptied as well, or the places of earlier screenshots would stay in
            // the cell.
            int count = std::max(0, c->blankScreenshotCount());
            cell->setTopologies({});
            cell->setImages(std::vector<NSImage *>((size_t)count, VMImageCellSharedImage2()));
            shown = true;
        } else {
            dark = true;
        }
    }
    if (dark) {
        cell->setTopologies({});
        cell->setImages({VMImageCellSharedImage1()});
    }
    imageView_->setNeedsDisplay(true);
    if (!(preferred == c->preferredSize())) {
        c->setPreferredSize(preferred);
    }
}

bool DUIMKSChromeElementScreenshot::allowInteractionForImageView(VMImageView *)
{
    return chrome() != nullptr && chrome()->allowInteractionWithScreenshots();
}

std::vector<std::string> DUIMKSChromeElementScreenshot::fileNamesForDropDestination(
    const std::string &folder, const std::string &extension, VMImageView *view)
{
    DUIMKSChrome *c = chrome();
    if (c == nullptr || c->document() == nullptr || view == nullptr) {
        return {};
    }
    // One name is made for each image in the cell, each starting from the document's display name.
    return VMUniqueFileNames(folder, VMFileNameComponent(c->document()->displayName()), extension,
                             view->cell()->images().size());
}

void DUIMKSChromeElementScreenshot::OnSuspendedScreenshots()
{
    // The first update runs with the flag still up, so a closed element opens only if there are
    // items. Once the flag is cleared, a second update can open it for a suspended VM that has
    // none.
    update();
    DUIMKSChrome *c = chrome();
    if (c != nullptr && c->suspendScreenshotPending()) {
        c->setSuspendScreenshotPending(false);
        // Without screenshots nothing else brings this element back.
        if (!isOpen_) {
            update();
        }
    }
}

void DUIMKSChromeElementScreenshot::OnTransitioning()
{
    DUIVM *v = vm();
    DUIMKSChrome *c = chrome();
    if (v == nullptr || c == nullptr) {
        return;
    }
    // Raised only while the element is closed, that is, when the suspend starts from live screens.
    // After the suspend succeeds the flag stays up until the screenshots are reported.
    if (!isOpen_ && v->isPowerStateTransitioning() && v->pendingPowerState() == kSuspended) {
        c->setSuspendScreenshotPending(true);
    } else if (c->suspendScreenshotPending() && !v->isPowerStateTransitioning() &&
               v->powerState() != kSuspended) {
        // The request ended without a suspend (refused or replaced): no suspend screenshot
        // comes, so the live screens take over again.
        c->setSuspendScreenshotPending(false);
    }
}

void DUIMKSChromeElementScreenshot::observeValueForKeyPath(const std::string &keyPath, id object)
{
    DUIMKSChrome *c = chrome();
    // Tested before the chrome, because this change comes from the screenshot object and would
    // fail the chrome test below.
    if (object == observedShots_ && keyPath == kSuspendedScreenshots) {
        OnSuspendedScreenshots();
        return;
    }
    if (c == nullptr || object != c) {
        return;
    }
    VMImageCell *cell = imageView_ != nullptr ? imageView_->cell() : nullptr;
    if (keyPath == "hasShadow" || keyPath == "shouldCacheScaledImages" ||
        keyPath == "useStackedLayout") {
        if (cell != nullptr) {
            cell->setHasShadow(c->hasShadow());
            cell->setShouldCacheScaledImages(c->shouldCacheScaledImages());
            cell->setUseStackedLayout(c->useStackedLayout());
            imageView_->setNeedsDisplay(true);
        }
        // The placeholders depend on the stacked layout too.
        if (keyPath == "useStackedLayout") {
            update();
        }
    } else if (keyPath == "badge") {
        if (cell != nullptr && !SameObject(cell->badge(), c->badge())) {
            cell->setBadge(c->badge());
            imageView_->setNeedsDisplay(true);
        }
    } else if (keyPath == "backgroundColor") {
        if (cell != nullptr) {
            cell->setBackgroundColor(c->backgroundColor());
            imageView_->setNeedsDisplay(true);
        }
    } else if (keyPath == "document.vm.isPowerStateTransitioning") {
        OnTransitioning();
    } else {
        if (keyPath == DUIMKSChromeVMKey) {
            // Another VM has another screenshot object, so the observation moves over before
            // update() reads from it.
            chromeDidChange();
        }
        update();
    }
}
