// The snapshot manager's data side: the list views' data source, the detail pane's
// delegate, the screenshot cache and the sizes of snapshots on disk.
#include <sys/stat.h>

#include "appKitImage.h"
#include "duiAction.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "duiVMScreenshot.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMScreenshotView.h"
#include "kxVMSnapshotController.h"
#include "kxVMSnapshotWindowController.h"
#include "log.h"
#include "vm_assert.h"
#include "vmImageAdditions.h"
#include "vmNumbers.h"

namespace {

// Snapshot images are scaled to this width before caching, with the height following from the
// aspect. Images of the current state are cached at the size they arrive in.
const CGFloat kScreenshotWidth = 164;
// NSImageInterpolationHigh.
const int kHighInterpolation = 3;

using ns::Sel;

// Returns nil if the transformer gives back something other than a string;
// fileSizeForSnapshotDetailView turns that into empty text.
NSString *SizeText(uint64_t bytes)
{
    auto format = NSAdopt(new VMStringFromUnsignedNumberInBytes);
    auto *text = dynamic_cast<NSString *>(
        format->transformedValue(NSNumber::numberWithLongLong((int64)bytes)));
    return text;
}

}  // namespace

// Counts the same list that snapshotUIDForIndex reads, which keeps the view's valid indexes at 0
// to count - 1.
long KXVMSnapshotWindowController::snapshotsCount()
{
    return snapshots()->count();
}

// This and the index methods below first turn the row into a uid, then use the per-uid method, so
// rows and detail pane cannot give different answers.
NSString *KXVMSnapshotWindowController::nameForSnapshotWithIndex(long index)
{
    return nameForSnapshotWithUID(snapshotUIDForIndex(index));
}

NSDate *KXVMSnapshotWindowController::timestampForSnapshotWithIndex(long index)
{
    return timestampForSnapshotWithUID(snapshotUIDForIndex(index));
}

NSString *KXVMSnapshotWindowController::descriptionForSnapshotWithIndex(long index)
{
    return descriptionForSnapshotWithUID(snapshotUIDForIndex(index));
}

// An index that yields no uid still gets a cell, the blank one, whereas the text and date methods
// give nil.
KXVMScreenshotCell *KXVMSnapshotWindowController::screenshotCellForSnapshotWithIndex(long index)
{
    return screenshotCellForSnapshotWithUID(snapshotUIDForIndex(index));
}

NSString *KXVMSnapshotWindowController::statusForSnapshotWithIndex(long index)
{
    return statusForSnapshotWithUID(snapshotUIDForIndex(index));
}

NSString *KXVMSnapshotWindowController::nameForSnapshotWithUID(DUISnapshotUID *uid) const
{
    DUISnapshot *snapshot = snapshotWithUID(uid);
    return snapshot != nullptr ? snapshot->displayName() : nullptr;
}

NSDate *KXVMSnapshotWindowController::timestampForSnapshotWithUID(DUISnapshotUID *uid) const
{
    DUISnapshot *snapshot = snapshotWithUID(uid);
    return snapshot != nullptr ? snapshot->timestamp() : nullptr;
}

NSString *KXVMSnapshotWindowController::descriptionForSnapshotWithUID(DUISnapshotUID *uid) const
{
    DUISnapshot *snapshot = snapshotWithUID(uid);
    return snapshot != nullptr ? snapshot->desc() : nullptr;
}

// Only the current state has a status: the label of the power action that DUIPowerActionForState
// picks for the VM's state. A real snapshot, or a document without VM or action controller, gives
// nil.
NSString *KXVMSnapshotWindowController::statusForSnapshotWithUID(DUISnapshotUID *uid) const
{
    DUIDocument *document = duiDocument();
    if (!isCurrentState(uid) || document == nullptr || document->vm() == nullptr ||
        document->actionController() == nullptr) {
        return nullptr;
    }
    DUIAction *action = DUIPowerActionForState(document->vm()->powerState(), false);
    return action != nullptr ? document->actionController()->descriptionLabelForAction(action)
                             : nullptr;
}

KXVMScreenshotCell *KXVMSnapshotWindowController::screenshotCellForSnapshotWithUID(
    DUISnapshotUID *uid)
{
    // Tested first because the uid's number is read just below.
    if (uid == nullptr) {
        return blankCell_.get();
    }
    auto found = screenshotCells_.find(uid->uid());
    if (found != screenshotCells_.end()) {
        return found->second.get();
    }
    // The placeholder goes in before the load starts. Later redraws then find an entry and do not
    // ask again, and a load that finishes at once overwrites the placeholder instead of being
    // overwritten by it.
    screenshotCells_[uid->uid()] = blankCell_;
    if (KXVMSnapshotController *controller = snapshotController()) {
        controller->loadScreenshotsForSnapshotWithUID(uid);
    }
    // The first request returns the blank cell even if the load has already finished;
    // onSnapshotScreenshotLoaded reloads the views so that they fetch the real one.
    return blankCell_.get();
}

// Uids come out in ascending order, as the map is sorted by key, and include those that still have
// only the blank placeholder.
std::vector<int> KXVMSnapshotWindowController::cachedScreenshotUIDs() const
{
    std::vector<int> uids;
    for (const auto &entry : screenshotCells_) {
        uids.push_back(entry.first);
    }
    return uids;
}

// Snapshots number their power states differently from the VM, so the value is translated: a
// snapshot's 2 becomes 1 (running) and 3 stays 3 (suspended). For example, a snapshot storing 2 is
// drawn with the same state as a VM whose powerState() is 1.
int KXVMSnapshotWindowController::powerStateForSnapshotWithUID(DUISnapshotUID *uid) const
{
    if (isCurrentState(uid)) {
        DUIDocument *document = duiDocument();
        // Without a VM the answer is 2, the same value updateCurrentStateScreenshots falls back
        // to, for which no screenshot is requested.
        return document != nullptr && document->vm() != nullptr ? document->vm()->powerState() : 2;
    }
    DUISnapshot *snapshot = snapshotWithUID(uid);
    // A uid that finds no snapshot is treated as state 0, so it logs the warning too and is then
    // shown as 2.
    switch (snapshot != nullptr ? snapshot->powerState() : 0) {
        case 2:
            return 1;
        case 3:
            return 3;
        case 0:
            Warning(
                "%s: Snapshot has an undefined power state. This is likely due to our cache "
                "being invalid.\n",
                "-[KXVMSnapshotWindowController(Private) powerStateForSnapshotWithUID:]");
            return 2;
        default:
            return 2;
    }
}

// Each image scaled to the cell width, its aspect kept, in a new cell cached under the uid.
void KXVMSnapshotWindowController::scaleAndCache(DUISnapshotUID *uid, NSArray *images)
{
    NSMutableArray *scaled = NSMutableArray::array();
    for (CFIndex i = 0; images != nullptr && i < images->count(); i++) {
        auto *image = dynamic_cast<NSImage *>(images->objectAtIndex(i));
        // Written as "not greater than zero" so that NaN is refused along with zero and negative
        // sizes. The width is a divisor below, and a zero would spoil the computed height.
        if (image == nullptr || !(image->size().width > 0) || !(image->size().height > 0)) {
            continue;
        }
        // The height is the cell width times the image's height over width: an image of 1024 by
        // 768 becomes 164 by 164 * 0.75 = 123.
        const NSSize size = {kScreenshotWidth,
                             kScreenshotWidth * (image->size().height / image->size().width)};
        scaled->addObject(NSImageVMAppKitAdditions::initWithImage(image, size, kHighInterpolation));
    }
    // A new cell is made instead of filling the cached one, because the cached one may be the
    // shared blankCell_. If all images were skipped, the new cell has none, but its entry still
    // stops another load.
    auto cell = NSAdopt(new KXVMScreenshotCell);
    cell->initImageCell(nullptr);
    cell->setVMScreenshots(scaled, powerStateForSnapshotWithUID(uid));
    screenshotCells_[uid->uid()] = cell;
}

void KXVMSnapshotWindowController::onSnapshotScreenshotLoaded(id notification)
{
    auto *note = dynamic_cast<NSNotification *>(notification);
    NSDictionary *info = note != nullptr ? note->userInfo() : nullptr;
    auto *uid = NSDictionary::objectOfClassForKey<DUISnapshotUID>(info, "snapshotScreenshotUID");
    if (uid == nullptr) {
        return;
    }
    // The cache is filled before the views are told, since their reload comes back to
    // screenshotCellForSnapshotWithUID and would otherwise get the blank cell again. A missing
    // image array is accepted and gives a cell without images.
    scaleAndCache(uid, NSDictionary::objectOfClassForKey<NSArray>(info, "snapshotScreenshotArray"));
    if (snapshotView_ != nullptr) {
        snapshotView_->reloadData();
    }
    if (detailController_ != nullptr) {
        detailController_->reloadScreenshot();
    }
    if (snapshotView_ != nullptr) {
        // Marks the whole view and draws it now rather than at the next pass of the event loop.
        snapshotView_->view()->setNeedsDisplay(true);
        snapshotView_->view()->displayIfNeeded();
    }
}

void KXVMSnapshotWindowController::setCurrentStateScreenshotItems(NSArray *items, int powerState)
{
    NSMutableArray *images = NSMutableArray::array();
    for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
        // Items of another class, and those whose image is not there, are skipped, so the cell can
        // end up with fewer images than items.
        auto *item = dynamic_cast<DUIVMScreenshotItem *>(items->objectAtIndex(i));
        if (item != nullptr && item->image() != nullptr) {
            images->addObject(item->image());
        }
    }
    auto cell = NSAdopt(new KXVMScreenshotCell);
    cell->initImageCell(nullptr);
    cell->setVMScreenshots(images, powerState);
    // The current state has key 0 in the cache. Storing the cell before the reloads lets both
    // views find it there and not start a snapshot load for it.
    screenshotCells_[0] = cell;
    if (snapshotView_ != nullptr) {
        snapshotView_->reloadData();
    }
    if (detailController_ != nullptr) {
        detailController_->reloadScreenshot();
    }
}

void KXVMSnapshotWindowController::updateCurrentStateScreenshots()
{
    DUIDocument *document = duiDocument();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    const int state = vm != nullptr ? vm->powerState() : 2;
    DUIVMScreenshot *screenshot = vm != nullptr ? vm->screenshot() : nullptr;
    // Running (1) and suspended (3) VMs have different sources of screenshots, and each delivers
    // to its own callback on this object. The other states, and a VM without a screenshot object,
    // are settled at once with a cell that has no images.
    if (state == 1 && screenshot != nullptr) {
        screenshot->liveScreenshotsForDelegate(this, Sel("onLiveScreenshotsDone:"));
    } else if (state == 3 && screenshot != nullptr) {
        screenshot->suspendScreenshotsForDelegate(this, Sel("onSuspendScreenshotsDone:"));
    } else {
        setCurrentStateScreenshotItems(nullptr, state);
    }
}

void KXVMSnapshotWindowController::onLiveScreenshotsDone(NSArray *items)
{
    DUIDocument *document = duiDocument();
    // The state is read again on arrival. If the VM was suspended or stopped since the request,
    // the live images are dropped and do not replace what the newer state has put in the cache.
    if (document != nullptr && document->vm() != nullptr && document->vm()->powerState() == 1) {
        setCurrentStateScreenshotItems(items, 1);
    }
}

void KXVMSnapshotWindowController::onSuspendScreenshotsDone(NSArray *items)
{
    DUIDocument *document = duiDocument();
    // The same check for the suspended state: images that arrive after the VM has resumed are
    // ignored.
    if (document != nullptr && document->vm() != nullptr && document->vm()->powerState() == 3) {
        setCurrentStateScreenshotItems(items, 3);
    }
}

// An entry, key 0 included, survives only if its uid is in the controller's full list. Without a
// controller there is no list and the cache is emptied; the cells are then requested again when
// next shown.
void KXVMSnapshotWindowController::pruneScreenshotCells()
{
    KXVMSnapshotController *controller = snapshotController();
    NSMutableArray *all = controller != nullptr ? controller->allSnapshots() : nullptr;
    for (auto it = screenshotCells_.begin(); it != screenshotCells_.end();) {
        bool listed = false;
        for (CFIndex i = 0; all != nullptr && i < all->count() && !listed; i++) {
            listed = static_cast<DUISnapshotUID *>(all->objectAtIndex(i))->uid() == it->first;
        }
        if (listed) {
            ++it;
        } else {
            // erase returns the next valid iterator, which is why the loop header does not advance
            // it.
            it = screenshotCells_.erase(it);
        }
    }
}

// The folder is the document's path up to the last slash: "/vms/box/box.vmx" gives "/vms/box", and
// a bare "box.vmx" gives ".". A path directly under the root gives an empty string, and the "/"
// added by the caller makes it right again.
std::string KXVMSnapshotWindowController::snapshotsDirectory() const
{
    DUIDocument *document = duiDocument();
    NSString *rux = nullptr;
    if (document == nullptr ||
        DUIDocumentController::normalizeURL(document->fileURL(), &rux, nullptr) == nullptr ||
        rux == nullptr) {
        return std::string();
    }
    const std::string &path = rux->UTF8String();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The upper bound adds up all of the snapshot's files that can be found, the lower bound only
// those ending in "vmem". With a vmem file of 4 MB and another file of 1 MB, minSize is 4 MB and
// maxSize 5 MB.
void KXVMSnapshotWindowController::fileSizeForSnapshotWithUID(DUISnapshotUID *uid,
                                                              uint64_t *minSize,
                                                              uint64_t *maxSize) const
{
    *minSize = 0;
    *maxSize = 0;
    DUISnapshot *snapshot = isCurrentState(uid) ? nullptr : snapshotWithUID(uid);
    NSMutableArray *names = snapshot != nullptr ? snapshot->filePaths() : nullptr;
    const std::string folder = snapshotsDirectory();
    for (CFIndex i = 0; names != nullptr && i < names->count(); i++) {
        auto *name = dynamic_cast<NSString *>(names->objectAtIndex(i));
        if (name == nullptr || name->UTF8String().empty()) {
            continue;
        }
        const std::string &text = name->UTF8String();
        struct stat info;
        // A file that cannot be read with stat adds nothing to either sum, and the rest are still
        // counted.
        if (stat((folder + "/" + text).c_str(), &info) != 0) {
            continue;
        }
        *maxSize += (uint64_t)info.st_size;
        // The last dot decides, so "box-1.vmem" counts for the lower bound and "box.vmem.old" does
        // not. The comparison is case-sensitive.
        const size_t dot = text.rfind('.');
        if (dot != std::string::npos && text.substr(dot + 1) == "vmem") {
            *minSize += (uint64_t)info.st_size;
        }
    }
}

NSArray *KXVMSnapshotWindowController::detailUIDs(KXVMSnapshotDetailViewController *detail) const
{
    return detail != nullptr ? detail->selectedUIDs() : nullptr;
}

DUISnapshotUID *KXVMSnapshotWindowController::firstDetailUID(
    KXVMSnapshotDetailViewController *detail) const
{
    NSArray *uids = detailUIDs(detail);
    return uids != nullptr && uids->count() > 0
               ? static_cast<DUISnapshotUID *>(uids->objectAtIndex(0))
               : nullptr;
}

// A single uid gives its own name; several give a count. The current state is not counted, so
// selecting it together with one snapshot reads "1 Snapshot", and with two snapshots "2
// Snapshots".
NSString *KXVMSnapshotWindowController::nameForSnapshotDetailView(
    KXVMSnapshotDetailViewController *detail)
{
    NSArray *uids = detailUIDs(detail);
    const CFIndex n = uids != nullptr ? uids->count() : 0;
    if (n == 0) {
        return nullptr;
    }
    if (n == 1) {
        return nameForSnapshotWithUID(firstDetailUID(detail));
    }
    int count = 0;
    for (CFIndex i = 0; i < n; i++) {
        count += isCurrentState(static_cast<DUISnapshotUID *>(uids->objectAtIndex(i))) ? 0 : 1;
    }
    return count == 1
               ? DUILocalizedFormat("@&!*@*@(msg.halvar.snapshot.snapshotCountSingular)1 Snapshot")
               : DUILocalizedFormat("@&!*@*@(msg.halvar.snapshot.snapshotCountPlural)%d Snapshots",
                                    count);
}

NSDate *KXVMSnapshotWindowController::timestampForSnapshotDetailView(
    KXVMSnapshotDetailViewController *detail)
{
    NSArray *uids = detailUIDs(detail);
    return uids != nullptr && uids->count() == 1
               ? timestampForSnapshotWithUID(firstDetailUID(detail))
               : nullptr;
}

NSString *KXVMSnapshotWindowController::descriptionForSnapshotDetailView(
    KXVMSnapshotDetailViewController *detail)
{
    NSArray *uids = detailUIDs(detail);
    return uids != nullptr && uids->count() == 1
               ? descriptionForSnapshotWithUID(firstDetailUID(detail))
               : nullptr;
}

NSString *KXVMSnapshotWindowController::statusForSnapshotDetailView(
    KXVMSnapshotDetailViewController *detail)
{
    NSArray *uids = detailUIDs(detail);
    return uids != nullptr && uids->count() == 1 ? statusForSnapshotWithUID(firstDetailUID(detail))
                                                 : nullptr;
}

// The multiple-selection cell stands for the whole group, so selecting many snapshots does not
// start loads from here.
VMImageCell *KXVMSnapshotWindowController::screenshotCellForSnapshotDetailView(
    KXVMSnapshotDetailViewController *detail)
{
    NSArray *uids = detailUIDs(detail);
    const CFIndex n = uids != nullptr ? uids->count() : 0;
    if (n == 0) {
        return nullptr;
    }
    return n > 1 ? multipleSelectionCell_.get()
                 : screenshotCellForSnapshotWithUID(firstDetailUID(detail));
}

// Adds up both bounds over the selection: snapshots of 4 to 5 MB and 0 to 2 MB give 4 to 7 MB. A
// dash is shown when nothing is selected or no file was found, which is also the case for the
// current state alone.
NSString *KXVMSnapshotWindowController::fileSizeForSnapshotDetailView(
    KXVMSnapshotDetailViewController *detail)
{
    NSArray *uids = detailUIDs(detail);
    const CFIndex n = uids != nullptr ? uids->count() : 0;
    uint64_t minSum = 0, maxSum = 0;
    for (CFIndex i = 0; i < n; i++) {
        uint64_t minSize = 0, maxSize = 0;
        fileSizeForSnapshotWithUID(static_cast<DUISnapshotUID *>(uids->objectAtIndex(i)), &minSize,
                                   &maxSize);
        minSum += minSize;
        maxSum += maxSize;
    }
    if (n == 0 || maxSum == 0) {
        return NSString::stringWithUTF8String("-");
    }
    NSString *low = SizeText(minSum);
    NSString *high = SizeText(maxSum);
    return DUILocalizedFormat("@&!*@*@(msg.halvar.snapshot.fileSizeRange)%s - %s",
                              low != nullptr ? low->UTF8String().c_str() : "",
                              high != nullptr ? high->UTF8String().c_str() : "");
}

// A nil target lets AppKit look along the responder chain, so without a document the action is not
// tied to one receiver.
id KXVMSnapshotWindowController::takeTargetForSnapshotDetailView(KXVMSnapshotDetailViewController *)
{
    return duiDocument();
}

SEL KXVMSnapshotWindowController::takeActionForSnapshotDetailView(
    KXVMSnapshotDetailViewController *)
{
    return Sel("takeSnapshot:");
}

id KXVMSnapshotWindowController::restoreTargetForSnapshotDetailView(
    KXVMSnapshotDetailViewController *)
{
    return this;
}

// The selector names here are plain strings that the compiler does not check: renaming one of the
// actions means changing its string as well.
SEL KXVMSnapshotWindowController::restoreActionForSnapshotDetailView(
    KXVMSnapshotDetailViewController *)
{
    return Sel("restoreSelectedSnapshot:");
}

id KXVMSnapshotWindowController::deleteTargetForSnapshotDetailView(
    KXVMSnapshotDetailViewController *)
{
    return this;
}

SEL KXVMSnapshotWindowController::deleteActionForSnapshotDetailView(
    KXVMSnapshotDetailViewController *)
{
    return Sel("deleteSelectedSnapshot:");
}

id KXVMSnapshotWindowController::keepTargetForSnapshotDetailView(KXVMSnapshotDetailViewController *)
{
    return this;
}

SEL KXVMSnapshotWindowController::keepActionForSnapshotDetailView(
    KXVMSnapshotDetailViewController *)
{
    return Sel("keepSelectedSnapshot:");
}

void KXVMSnapshotWindowController::nameInSnapshotDetailViewWasChangedTo(
    KXVMSnapshotDetailViewController *detail, NSString *name)
{
    DUISnapshotUID *uid = firstDetailUID(detail);
    // The detail pane must not offer editing for the current state or for an empty selection,
    // since neither can be renamed.
    VERIFY(uid != nullptr && !isCurrentState(uid));
    if (KXVMSnapshotController *controller = snapshotController()) {
        // The controller takes name and description together, so the one that was not edited is
        // read back and passed along; leaving it out would lose it.
        controller->renameSnapshotWithUID(uid, name, descriptionForSnapshotWithUID(uid));
    }
}

void KXVMSnapshotWindowController::descriptionInSnapshotDetailViewWasChangedTo(
    KXVMSnapshotDetailViewController *detail, NSString *description)
{
    DUISnapshotUID *uid = firstDetailUID(detail);
    VERIFY(uid != nullptr && !isCurrentState(uid));
    if (KXVMSnapshotController *controller = snapshotController()) {
        controller->renameSnapshotWithUID(uid, nameForSnapshotWithUID(uid), description);
    }
}
