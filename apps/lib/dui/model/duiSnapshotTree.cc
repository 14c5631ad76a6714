#include "duiSnapshotTree.h"

#include <list>
#include <memory>
#include <string>

#include "appKitImage.h"
#include "duiDlgMgr.h"
#include "duiLocalized.h"
#include "duiProgress.h"
#include "duiTrackableProxy.h"
#include "duiVM.h"
#include "foundationDate.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "vm_assert.h"

const char DUISnapshotTreeDidRefreshNotification[] = "DUISnapshotTreeDidRefreshNotification";
const char DUISnapshotTreeSnapshotUIDKey[] = "snapshotUID";
const char DUISnapshotTreeScreenshotKey[] = "screenshot";
const char DUISnapshotTreeRestoredPowerStateKey[] = "restoredSnapshotPowerState";

namespace {

const unsigned kClientFlagAutosave = 1u << 3;

SEL InvalidateSelector()
{
    return sel_registerName("invalidateAdaptation");
}

NSClassInfo::Method InvalidateEntry()
{
    return {"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                dynamic_cast<DUIAdaptor *>(self)->invalidateAdaptation();
                return NSArgument();
            }};
}

NSString *EmptyString()
{
    return NSString::stringWithUTF8String("");
}

void PerformIfSet(id delegate, SEL selector, id context)
{
    if (delegate != nullptr && selector != nullptr) {
        delegate->performSelector(selector, context);
    }
}

}  // namespace

// DUISnapshotUID

const NSClassInfo &DUISnapshotUID::Class()
{
    static const NSClassInfo info("DUISnapshotUID", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUISnapshotUID);

DUISnapshotUID *DUISnapshotUID::uidWithUID(int uid)
{
    return static_cast<DUISnapshotUID *>((new DUISnapshotUID)->initWithUID(uid)->autorelease());
}

DUISnapshotUID *DUISnapshotUID::initWithUID(int uid)
{
    mUID = uid;
    return this;
}

bool DUISnapshotUID::isEqual(id other) const
{
    if (other != nullptr && other->isKindOfClass(Class())) {
        return static_cast<DUISnapshotUID *>(other)->mUID == mUID;
    }
    return NSObject::isEqual(other);
}

// The hash of the UID's unsigned decimal text, so that equal UIDs hash alike in any
// collection that also holds such texts.
unsigned long DUISnapshotUID::hash() const
{
    NSString *text = NSString::stringWithUTF8String(std::to_string((unsigned)mUID).c_str());
    return text->hash();
}

std::string DUISnapshotUID::description() const
{
    return "Snapshot UID " + std::to_string(mUID);
}

id DUISnapshotUID::copyWithZone(void *)
{
    return (new DUISnapshotUID)->initWithUID(mUID);
}

// DUISnapshot

const NSClassInfo &DUISnapshot::Class()
{
    static const NSClassInfo info("DUISnapshot", &NSObject::Class(), {InvalidateEntry()});
    return info;
}

NS_REGISTER_CLASS(DUISnapshot);

DUISnapshot *DUISnapshot::snapshotWithCUISnapshot(const cui::Snapshot *snapshot)
{
    if (snapshot == nullptr) {
        return nullptr;
    }
    DUISnapshot *face = snapshot->IsYah() ? new DUISnapshotCurrentState : new DUISnapshot;
    return static_cast<DUISnapshot *>(face->initWithCUISnapshot(snapshot)->autorelease());
}

DUISnapshot *DUISnapshot::initWithCUISnapshot(const cui::Snapshot *snapshot)
{
    mSnapshot = snapshot;
    mTracker = new Tracker(snapshot, this, InvalidateSelector());
    return this;
}

DUISnapshot::~DUISnapshot()
{
    delete mTracker;
}

bool DUISnapshot::isValid() const
{
    return adaptationIsValid() && mSnapshot->IsValid();
}

bool DUISnapshot::isRoot() const
{
    return adaptationIsValid() && mSnapshot->IsRoot();
}

bool DUISnapshot::isYah() const
{
    return adaptationIsValid() && mSnapshot->IsYah();
}

bool DUISnapshot::isVisible() const
{
    return adaptationIsValid() && mSnapshot->IsVisible();
}

bool DUISnapshot::isReplay() const
{
    return adaptationIsValid() && mSnapshot->IsReplay();
}

bool DUISnapshot::isAutosave() const
{
    return adaptationIsValid() && (clientFlags() & kClientFlagAutosave) != 0;
}

DUISnapshotUID *DUISnapshot::uid() const
{
    return adaptationIsValid() ? DUISnapshotUID::uidWithUID(mSnapshot->GetUID()) : nullptr;
}

// The root entry carries no record texts: it answers the neutral values.
NSString *DUISnapshot::displayName() const
{
    if (!adaptationIsValid() || mSnapshot->IsRoot()) {
        return EmptyString();
    }
    NSString *name = DUINSStringFromUtf(mSnapshot->GetDisplayName());
    return name != nullptr ? name : EmptyString();
}

NSString *DUISnapshot::desc() const
{
    if (!adaptationIsValid() || mSnapshot->IsRoot()) {
        return EmptyString();
    }
    NSString *text = DUINSStringFromUtf(mSnapshot->GetDescription());
    return text != nullptr ? text : EmptyString();
}

NSDate *DUISnapshot::timestamp() const
{
    if (!adaptationIsValid() || mSnapshot->IsRoot()) {
        return nullptr;
    }
    return NSDate::dateWithTimeIntervalSince1970((double)(int32)mSnapshot->GetCreateTime());
}

int DUISnapshot::powerState() const
{
    return adaptationIsValid() && !mSnapshot->IsRoot() ? mSnapshot->GetPowerState() : 0;
}

int DUISnapshot::type() const
{
    return adaptationIsValid() && !mSnapshot->IsRoot() ? mSnapshot->GetType() : 0;
}

unsigned DUISnapshot::clientFlags() const
{
    return adaptationIsValid() && !mSnapshot->IsRoot() ? mSnapshot->GetClientFlags() : 0;
}

DUISnapshot *DUISnapshot::parent() const
{
    const cui::Snapshot *parent = adaptationIsValid() ? mSnapshot->GetParent() : nullptr;
    return parent != nullptr && !parent->IsRoot() ? snapshotWithCUISnapshot(parent) : nullptr;
}

DUISnapshot *DUISnapshot::visibleParent() const
{
    if (!adaptationIsValid() || mSnapshot->GetParent() == nullptr) {
        return nullptr;
    }
    const cui::Snapshot *parent = mSnapshot->GetVisibleParent();
    return parent != nullptr && !parent->IsRoot() ? snapshotWithCUISnapshot(parent) : nullptr;
}

NSMutableArray *DUISnapshot::tiers() const
{
    NSMutableArray *list = NSMutableArray::array();
    if (adaptationIsValid() && !mSnapshot->IsRoot()) {
        for (unsigned tier : mSnapshot->GetTiers()) {
            list->addObject(NSNumber::numberWithLongLong(tier));
        }
    }
    return list;
}

NSMutableArray *DUISnapshot::descendants() const
{
    NSMutableArray *list = NSMutableArray::array();
    if (adaptationIsValid()) {
        for (const cui::Snapshot *node : mSnapshot->GetDescendants()) {
            if (!node->IsYah()) {
                list->addObject(snapshotWithCUISnapshot(node));
            }
        }
    }
    return list;
}

NSMutableArray *DUISnapshot::filePaths() const
{
    NSMutableArray *list = NSMutableArray::array();
    if (adaptationIsValid() && !mSnapshot->IsRoot()) {
        for (const utf::string &path : mSnapshot->GetFilenames()) {
            list->addObject(DUINSStringFromUtf(path));
        }
    }
    return list;
}

// DUISnapshotCurrentState

const NSClassInfo &DUISnapshotCurrentState::Class()
{
    static const NSClassInfo info("DUISnapshotCurrentState", &DUISnapshot::Class());
    return info;
}

NS_REGISTER_CLASS(DUISnapshotCurrentState);

DUISnapshotUID *DUISnapshotCurrentState::uid() const
{
    return DUISnapshotUID::uidWithUID(0);
}

NSString *DUISnapshotCurrentState::displayName() const
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.snapshot.currentState)Current State");
}

NSString *DUISnapshotCurrentState::desc() const
{
    return EmptyString();
}

NSDate *DUISnapshotCurrentState::timestamp() const
{
    return NSDate::date();
}

NSMutableArray *DUISnapshotCurrentState::tiers() const
{
    return NSMutableArray::array();
}

NSMutableArray *DUISnapshotCurrentState::descendants() const
{
    return NSMutableArray::array();
}

NSMutableArray *DUISnapshotCurrentState::filePaths() const
{
    return NSMutableArray::array();
}

// DUISnapshotTree

const NSClassInfo &DUISnapshotTree::Class()
{
    static const NSClassInfo info("DUISnapshotTree", &NSObject::Class(), {InvalidateEntry()});
    return info;
}

NS_REGISTER_CLASS(DUISnapshotTree);

DUISnapshotTree *DUISnapshotTree::snapshotTreeWithCUISnapshotTree(cui::SnapshotTree *tree)
{
    DUISnapshotTree *face = (new DUISnapshotTree)->initWithCUISnapshotTree(tree);
    return face != nullptr ? static_cast<DUISnapshotTree *>(face->autorelease()) : nullptr;
}

DUISnapshotTree *DUISnapshotTree::initWithCUISnapshotTree(cui::SnapshotTree *tree)
{
    if (tree == nullptr) {
        release();
        return nullptr;
    }
    mSnapshotTree = tree;
    mTracker = new Tracker(tree, this, InvalidateSelector());
    tree->changed.connect(
        DUIMakePostNotificationSlot(this, *mTracker, DUISnapshotTreeDidRefreshNotification));
    return this;
}

DUISnapshotTree::~DUISnapshotTree()
{
    delete mTracker;
}

bool DUISnapshotTree::canDoMulti() const
{
    return adaptationIsValid() && mSnapshotTree->CanDoMulti();
}

bool DUISnapshotTree::canTakeSnapshots() const
{
    return adaptationIsValid() && mSnapshotTree->IsOperationAllowed(cui::SnapshotTree::OP_TAKE);
}

bool DUISnapshotTree::canRestoreSnapshots() const
{
    if (!adaptationIsValid()) {
        return false;
    }
    mSnapshotTree->Update();
    return mSnapshotTree->IsOperationAllowed(cui::SnapshotTree::OP_RESTORE);
}

bool DUISnapshotTree::canDeleteSnapshots() const
{
    if (!adaptationIsValid()) {
        return false;
    }
    mSnapshotTree->Update();
    return mSnapshotTree->IsOperationAllowed(cui::SnapshotTree::OP_DELETE);
}

bool DUISnapshotTree::canRenameSnapshots() const
{
    if (!adaptationIsValid()) {
        return false;
    }
    mSnapshotTree->Update();
    return mSnapshotTree->IsOperationAllowed(cui::SnapshotTree::OP_RENAME);
}

bool DUISnapshotTree::canManageSnapshots() const
{
    return adaptationIsValid() && mSnapshotTree->IsOperationAllowed(cui::SnapshotTree::OP_MANAGE);
}

int DUISnapshotTree::snapshotCount() const
{
    return adaptationIsValid() ? (int)mSnapshotTree->GetSnapshotCount() : 0;
}

DUISnapshot *DUISnapshotTree::currentSnapshot() const
{
    return adaptationIsValid()
               ? DUISnapshot::snapshotWithCUISnapshot(mSnapshotTree->GetCurrentSnapshot(false))
               : nullptr;
}

DUISnapshot *DUISnapshotTree::rootSnapshot() const
{
    return adaptationIsValid() ? DUISnapshot::snapshotWithCUISnapshot(mSnapshotTree->GetRoot())
                               : nullptr;
}

DUISnapshot *DUISnapshotTree::currentState() const
{
    return adaptationIsValid()
               ? DUISnapshot::snapshotWithCUISnapshot(mSnapshotTree->GetCurrentState())
               : nullptr;
}

DUISnapshot *DUISnapshotTree::snapshotWithUID(DUISnapshotUID *uid) const
{
    if (!adaptationIsValid() || uid == nullptr) {
        return nullptr;
    }
    return DUISnapshot::snapshotWithCUISnapshot(mSnapshotTree->GetSnapshot(uid->uid()));
}

NSMutableArray *DUISnapshotTree::Snapshots(bool visibleOnly) const
{
    NSMutableArray *list = NSMutableArray::array();
    if (!adaptationIsValid()) {
        return list;
    }
    mSnapshotTree->Update();
    for (auto it = mSnapshotTree->begin(); it.IsValid(); ++it) {
        const cui::Snapshot *node = *it;
        if (!visibleOnly || node->IsVisible()) {
            list->addObject(DUISnapshot::snapshotWithCUISnapshot(node));
        }
    }
    return list;
}

NSMutableArray *DUISnapshotTree::snapshots() const
{
    return Snapshots(false);
}

NSMutableArray *DUISnapshotTree::visibleSnapshots() const
{
    return Snapshots(true);
}

bool DUISnapshotTree::needsConsolidate() const
{
    return adaptationIsValid() && mSnapshotTree->NeedsConsolidate();
}

DUIDlgMgr *DUISnapshotTree::dlgMgr() const
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    cui::DlgMgr *mgr = mSnapshotTree->GetDlgMgr();
    auto *ours = dynamic_cast<dui::DlgMgr *>(mgr);
    if (mgr != nullptr && ours == nullptr) {
        NOT_IMPLEMENTED();
    }
    return ours != nullptr ? ours->GetOwner() : nullptr;
}

void DUISnapshotTree::setDlgMgr(DUIDlgMgr *dlgMgr)
{
    if (adaptationIsValid()) {
        mSnapshotTree->SetDlgMgr(dlgMgr != nullptr ? dlgMgr->adaptedDlgMgr() : nullptr);
    }
}

void DUISnapshotTree::refresh()
{
    if (adaptationIsValid()) {
        mSnapshotTree->RefreshSnapshotState(cui::AbortSlot(), cui::DoneSlot());
    }
}

const sigc::trackable &DUISnapshotTree::BoundTo(id delegate) const
{
    return dynamic_cast<DUITrackable *>(delegate) != nullptr ? DUITrackableOf(delegate) : *mTracker;
}

// Operations

namespace {

int UIDOf(DUISnapshotUID *uid)
{
    return uid != nullptr ? uid->uid() : 0;
}

// The abort slot of the custom outcomes: empty without a delegate.
cui::AbortSlot MakeAbort(id delegate, const sigc::trackable &bound, SEL abortSelector,
                         const DUISlotContext &context)
{
    return delegate != nullptr ? DUIMakeAbortSlot(delegate, bound, abortSelector, context)
                               : cui::AbortSlot();
}

// Sets key in the context, tells the delegate and gives the context back.
void Finish(id delegate, SEL doneSelector, const DUISlotContext &shared, const char *key, id value)
{
    auto *context = static_cast<NSMutableDictionary *>(shared.get());
    context->setAnyObject(value, key);
    PerformIfSet(delegate, doneSelector, context);
    shared.giveBack();
}

}  // namespace

NSMutableArray *DUISnapshotScreenshotImages(const std::vector<cui::Screenshot> &records)
{
    static const char kFunction[] = "DUISnapshotTreeOnScreenshotForSnapshotDone";
    std::vector<NSImage *> images;
    images.reserve(records.size());
    for (const cui::Screenshot &record : records) {
        NSImage *image = (new NSImage)->initWithData(record.data.data(), record.data.size());
        if (image == nullptr) {
            Log("%s, Parsing screenshot data failed\n", kFunction);
            continue;
        }
        image->autorelease();
        if (image->size().width == 0 || image->size().height == 0) {
            Log("%s, Screenshot data is invalid\n", kFunction);
            continue;
        }
        if (record.isPrimary) {
            images.insert(images.begin(), image);
        } else {
            images.push_back(image);
        }
    }
    NSMutableArray *list = NSMutableArray::array();
    for (NSImage *image : images) {
        list->addObject(image);
    }
    return list;
}

void DUISnapshotTree::prepareToTakeSnapshotForDelegate(id delegate, SEL abortSelector,
                                                       SEL doneSelector,
                                                       NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mSnapshotTree->PrepareToTake(abort, done);
}

void DUISnapshotTree::takeSnapshot(NSString *name, NSString *description, id delegate,
                                   SEL abortSelector, SEL doneSelector,
                                   NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    const sigc::trackable &bound = BoundTo(delegate);
    const DUISlotContext shared(contextInfo);
    cui::AbortSlot abort = MakeAbort(delegate, bound, abortSelector, shared);
    cui::SnapshotTree::UIDSlot done;
    if (delegate != nullptr) {
        done = sigc::track_obj(
            [delegate, doneSelector, shared](int uid) {
                Finish(delegate, doneSelector, shared, DUISnapshotTreeSnapshotUIDKey,
                       DUISnapshotUID::uidWithUID(uid));
            },
            bound);
    }
    mSnapshotTree->Take(DUIUtfFromNSString(name), DUIUtfFromNSString(description), true, abort,
                        done, cui::SnapshotTree::ProgressSlot());
}

void DUISnapshotTree::restoreSnapshotWithUID(DUISnapshotUID *uid, bool suppressPowerOn, id delegate,
                                             SEL abortSelector, SEL doneSelector,
                                             NSMutableDictionary *contextInfo,
                                             NSString *messageText)
{
    if (!adaptationIsValid()) {
        return;
    }
    auto *progress = (new DUIProgressCustom)->initWithBlocking(true, false);
    // Whichever outcome comes ends the progress once, whether or not the delegate still
    // listens.
    const std::function<void()> finish = DUIProgressCustomFinisher(progress);
    progress->setText(
        DUILocalizedFormat("@&!*@*@(msg.dui.snapshot.restoreProgress)Restoring snapshot..."));
    progress->setCancellable(false);
    auto *vm = dynamic_cast<dui::VM *>(mSnapshotTree->GetVM());
    DUIProgressMgr *mgr = vm != nullptr ? vm->GetDUIVM()->progressMgr() : nullptr;
    if (mgr != nullptr) {
        mgr->addProgress(progress);
    }
    const sigc::trackable &bound = BoundTo(delegate);
    const DUISlotContext shared(contextInfo);
    cui::AbortSlot delegateAbort = MakeAbort(delegate, bound, abortSelector, shared);
    cui::AbortSlot abort = [finish, delegateAbort](bool cancelled, const cui::Error &error) {
        finish();
        if (!delegateAbort.empty() && !delegateAbort.blocked()) {
            delegateAbort(cancelled, error);
        }
    };
    cui::SnapshotTree::UIDSlot delegateDone;
    if (delegate != nullptr) {
        delegateDone = sigc::track_obj(
            [delegate, doneSelector, shared](int powerState) {
                Finish(delegate, doneSelector, shared, DUISnapshotTreeRestoredPowerStateKey,
                       NSNumber::numberWithInt(powerState));
            },
            bound);
    }
    cui::SnapshotTree::UIDSlot done = [finish, delegateDone](int powerState) {
        finish();
        if (!delegateDone.empty()) {
            delegateDone(powerState);
        }
    };
    mSnapshotTree->Restore(UIDOf(uid), DUIUtfFromNSString(messageText), suppressPowerOn, nullptr,
                           abort, done, cui::SnapshotTree::ProgressSlot());
}

void DUISnapshotTree::deleteSnapshotWithUID(DUISnapshotUID *uid, bool deleteChildren,
                                            bool interactive, id delegate, SEL abortSelector,
                                            SEL doneSelector, NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mSnapshotTree->DeleteSnapshot(UIDOf(uid), deleteChildren, interactive, nullptr, abort, done);
}

void DUISnapshotTree::deleteSnapshotsWithUIDs(NSArray *uids, bool deleteChildren, bool interactive,
                                              id delegate, SEL abortSelector, SEL doneSelector,
                                              NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    std::list<int> list;
    for (CFIndex i = 0; uids != nullptr && i < uids->count(); i++) {
        list.push_back(UIDOf(dynamic_cast<DUISnapshotUID *>(uids->objectAtIndex(i))));
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mSnapshotTree->DeleteSnapshots(list, deleteChildren, interactive, nullptr, abort, done);
}

void DUISnapshotTree::renameSnapshotWithUID(DUISnapshotUID *uid, NSString *name,
                                            NSString *description, id delegate, SEL abortSelector,
                                            SEL doneSelector, NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mSnapshotTree->Rename(UIDOf(uid), DUIUtfFromNSString(name), DUIUtfFromNSString(description),
                          abort, done);
}

void DUISnapshotTree::setClientFlagsForSnapshotWithUID(DUISnapshotUID *uid, unsigned clientFlags,
                                                       id delegate, SEL abortSelector,
                                                       SEL doneSelector,
                                                       NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mSnapshotTree->SetClientFlags(UIDOf(uid), clientFlags, abort, done);
}

void DUISnapshotTree::setTiersForSnapshotWithUID(DUISnapshotUID *uid, NSArray *tiers, id delegate,
                                                 SEL abortSelector, SEL doneSelector,
                                                 NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    std::list<unsigned> list;
    for (CFIndex i = 0; tiers != nullptr && i < tiers->count(); i++) {
        auto *number = dynamic_cast<NSNumber *>(tiers->objectAtIndex(i));
        list.push_back(number != nullptr ? (unsigned)number->longLongValue() : 0);
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mSnapshotTree->SetTiers(UIDOf(uid), list, abort, done);
}

void DUISnapshotTree::screenshotForSnapshotWithUID(DUISnapshotUID *uid, id delegate,
                                                   SEL abortSelector, SEL doneSelector,
                                                   NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    const sigc::trackable &bound = BoundTo(delegate);
    const DUISlotContext shared(contextInfo);
    cui::AbortSlot abort = MakeAbort(delegate, bound, abortSelector, shared);
    cui::ScreenshotsSlot done;
    if (delegate != nullptr) {
        done = sigc::track_obj(
            [delegate, doneSelector, shared](const std::vector<cui::Screenshot> &records) {
                Finish(delegate, doneSelector, shared, DUISnapshotTreeScreenshotKey,
                       DUISnapshotScreenshotImages(records));
            },
            bound);
    }
    mSnapshotTree->GetScreenshot(UIDOf(uid), abort, done);
}

void DUISnapshotTree::consolidateInteractive(bool interactive, id delegate, SEL abortSelector,
                                             SEL doneSelector, NSMutableDictionary *contextInfo,
                                             DUIProgress **progress)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    cui::progress::ProgressListener::Ref handedBack;
    mSnapshotTree->Consolidate(interactive, abort, done,
                               progress != nullptr ? &handedBack : nullptr, false);
    if (progress != nullptr) {
        *progress = handedBack ? DUIProgress::progressWithCUIProgress(handedBack) : nullptr;
    }
}
