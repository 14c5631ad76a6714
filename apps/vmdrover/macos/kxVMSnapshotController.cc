/*
 * Runs the snapshot commands of one document and keeps a list of its snapshots' UIDs. Take,
 * restore and delete follow one path: look up the tree, ask through a sheet or alert, then start
 * the tree's operation, which reports back by selector to a DidSucceed or DidAbort method. A
 * mutable dictionary goes along that path with the answers and UIDs, so a restore can wait for a
 * take and resume afterwards. The UID list is rebuilt when the document opens, its VM changes or
 * the tree refreshes, and a notification tells observers.
 */
#include "kxVMSnapshotController.h"

#include <time.h>

#include <mutex>

#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "foundationDate.h"
#include "foundationError.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMSnapshotWindowController.h"
#include "log.h"
#include "productState.h"
#include "vm_assert.h"

// All three are posted with the document as the object, so an observer can listen to one document.
// The new snapshot's user info has "newSnapshotUID", the screenshot's has "snapshotScreenshotUID"
// and "snapshotScreenshotArray", and the cache's update has none.
const char kxVMSnapshotControllerCacheDidUpdate[] = "kxVMSnapshotControllerCacheDidUpdate";
const char kxVMSnapshotControllerNewSnapshot[] = "kxVMSnapshotControllerNewSnapshot";
const char kxVMSnapshotControllerScreenshotDidLoad[] = "kxVMSnapshotControllerScreenshotDidLoad";

namespace {

const char kNibName[] = "kxVMSnapshotTakeSheet";

// Keys of the context dictionary. Each operation stores its UID under its own key, and a restore
// key found in the context of a finished take is what makes that take go on to a restore.
const char kTakeName[] = "takeSnapshotName";
const char kTakeDesc[] = "takeSnapshotDesc";
const char kRestoreUID[] = "restoreSnapshotUID";
const char kDeleteUID[] = "deleteSnapshotUID";
const char kDeleteUIDs[] = "deleteSnapshotArrayUID";
const char kKeepUID[] = "keepSnapshotUID";
const char kScreenshotUID[] = "screenshotSnapshotUID";

const char kRestoreFailed[] =
    "@&!*@*@(msg.dui.snapshot.restoreSnapshotFailed)There was an error "
    "while trying to restore to the snapshot.";
const char kTakeFailed[] =
    "@&!*@*@(msg.dui.snapshot.takeSnapshotFailed)There was an error while trying to take the "
    "snapshot.";
const char kDeleteFailed[] =
    "@&!*@*@(msg.dui.snapshot.deleteSnapshotFailed)There was an error "
    "while trying to delete the snapshot.";

// The alerts' button codes.
constexpr int kFirstButton = 1000;
// Codes follow the order in which buttons are added, so a third button answers 1002. No constant
// names that code; the restore handler reaches it by ruling out the others.
constexpr int kSecondButton = 1001;

// The SnapWarden and the hidden bits that keeping a snapshot clears.
constexpr unsigned kKeepClearedFlags = 1 | 8;

using ns::Sel;
using ns::String;
using ns::Text;

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// The date and the time in medium styles.
std::string MediumDateTime(NSDate *date)
{
    // Without a date the caller's sentence is still built, with nothing in the place of the time.
    if (date == nullptr) {
        return std::string();
    }
    time_t seconds = (time_t)date->timeIntervalSince1970();
    struct tm local;
    localtime_r(&seconds, &local);
    char text[64];
    // A day 4 comes out of %e as a blank and "4", which makes two blanks after the format's own.
    // The loop below removes one blank per pass until no pair is left.
    strftime(text, sizeof text, "%b %e, %Y at %l:%M:%S %p", &local);
    std::string result(text);
    // strftime pads the day and the hour with blanks.
    for (size_t at; (at = result.find("  ")) != std::string::npos;) {
        result.erase(at, 1);
    }
    return result;
}

// Registers the code that builds the take sheet under the nib's name. It has to run before
// loadNibNamed() asks for that name. Once is enough for all controllers, because the builder gets
// its controller as the owner.
void RegisterInterfaceFile()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(kNibName, [](id owner) {
            auto *controller = static_cast<KXVMSnapshotController *>(owner);
            auto *sheet =
                (new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 420, 190), NSWindowStyleMaskTitled,
                                          NSBackingStoreBuffered, true);
            NSView *content = sheet->contentView();
            auto field = [&](NSRect frame) {
                // The content view holds the field once this holder lets go, so the returned
                // pointer is good for as long as the field stays in the sheet.
                auto text =
                    NSAdopt(static_cast<NSTextField *>((new NSTextField)->initWithFrame(frame)));
                text->setEditable(true);
                content->addSubview(text.get());
                return text.get();
            };
            NSTextField *name = field(NSMakeRect(20, 130, 380, 24));
            NSTextField *description = field(NSMakeRect(20, 60, 380, 60));
            // Escape cancels, Return takes the snapshot.
            const struct {
                const char *title;
                int tag;
                CGFloat x;
                const char *key;
            } buttons[] = {
                {"@&!*@*@(button.cancel)Cancel", 0, 160, "\x1b"},
                {"@&!*@*@(button.dui.snapshot.take)Take Snapshot", 1, 280, "\r"},
            };
            for (const auto &entry : buttons) {
                auto button = NSAdopt(static_cast<NSButton *>(
                    (new NSButton)->initWithFrame(NSMakeRect(entry.x, 16, 120, 28))));
                button->setTitle(Localized(entry.title));
                // The tag becomes the sheet's return code: 0 leaves without a snapshot, 1 takes
                // one.
                button->setTag(entry.tag);
                button->setKeyEquivalent(entry.key);
                button->setTarget(owner);
                button->setAction(Sel("onConfirmTakeSnapshotButtonClicked:"));
                content->addSubview(button.get());
            }
            // The controller needs these pointers to show the sheet and read its fields;
            // confirmTakeSnapshot() refuses to go on while the sheet is null.
            controller->setTakeSheet(sheet, name, description);
            return std::vector<id>{sheet};
        });
    });
}

NSMutableDictionary *NewContext()
{
    return NSMutableDictionary::dictionary();
}

// The context handed to the dialog manager, which holds it as an integer until the end
// handler takes it back.
void *HoldContext(NSMutableDictionary *context)
{
    // The extra retain keeps the dictionary alive while nothing but an integer refers to it. The
    // end handler has to balance it exactly once, on a real answer and not on a hide.
    return NSRetain(context);  // handed over with the integer
}

NSMutableDictionary *ContextFromInfo(void *contextInfo)
{
    // Takes no ownership by itself. The end handlers wrap the result in an adopting holder, which
    // pays back the retain made by HoldContext().
    return static_cast<NSMutableDictionary *>(static_cast<id>(contextInfo));
}

void PostFromDocument(const char *name, DUIDocument *document, NSDictionary *userInfo = nullptr)
{
    NSNotificationCenter::defaultCenter()->postNotificationName(name, document, userInfo);
}

}  // namespace

// Builds the table through which buttons, notifications, the dialog manager and the snapshot tree
// call in by selector. A method whose selector is handed to one of them needs an entry here, and
// its type string has to match the arguments the handler reads.
const NSClassInfo &KXVMSnapshotController::Class()
{
    using C = KXVMSnapshotController;
    auto self = [](id o) { return static_cast<C *>(o); };
    auto takesObject = [=](void (C::*method)(id)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // An object of another type arrives as a null context, which is why the handlers behind this
    // test for null before they read it.
    auto takesContext = [=](void (C::*method)(NSMutableDictionary *)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    // For operations whose success needs no further step here. Their selectors are still passed to
    // the tree, so they have an entry that does nothing.
    auto ignoresContext = [](id, NSInvocation &) { return NSArgument(); };
    // The context travels as the 64-bit integer that "q" stands for in the type string and becomes
    // a pointer again here; the return code is the "i" before it.
    auto alertEnd = [=](void (C::*method)(NSAlert *, int, void *)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                               (int)inv.arguments()[1].integer,
                               (void *)(intptr_t)inv.arguments()[2].integer);
            return NSArgument();
        };
    };
    auto takesUID = [=](void (C::*method)(DUISnapshotUID *)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<DUISnapshotUID *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    // Built on the first call and kept. The handlers capture their helper and method pointer by
    // value, because the locals above are gone by the time a selector is sent.
    static const NSClassInfo info(
        "KXVMSnapshotController", &VMFileOwner::Class(),
        {
            {"takeSnapshot:", "v@:@", takesObject(&C::takeSnapshot)},
            {"revertToParentSnapshot:", "v@:@", takesObject(&C::revertToParentSnapshot)},
            {"showSnapshots:", "v@:@", takesObject(&C::showSnapshots)},
            {"showRollback:", "v@:@", takesObject(&C::showRollback)},
            {"onConfirmTakeSnapshotButtonClicked:", "v@:@",
             takesObject(&C::onConfirmTakeSnapshotButtonClicked)},
            {"documentDidOpen:", "v@:@", takesObject(&C::documentDidOpen)},
            {"onSnapshotTreeChanged:", "v@:@", takesObject(&C::onSnapshotTreeChanged)},
            {"restoreSnapshotWithUID:", "v@:@", takesUID(&C::restoreSnapshotWithUID)},
            {"deleteSnapshotWithUID:", "v@:@", takesUID(&C::deleteSnapshotWithUID)},
            {"keepSnapshotWithUID:", "v@:@", takesUID(&C::keepSnapshotWithUID)},
            {"loadScreenshotsForSnapshotWithUID:", "v@:@",
             takesUID(&C::loadScreenshotsForSnapshotWithUID)},
            {"allSnapshots", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->allSnapshots()); }},
            {"userSnapshots", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->userSnapshots()); }},
            {"relatedSnapshots", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->relatedSnapshots()); }},
            {"trackableProxy", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->trackableProxy()); }},
            {"invalidateTrackableProxy", "v@:",
             [=](id o, NSInvocation &) {
                 self(o)->invalidateTrackableProxy();
                 return NSArgument();
             }},
            {"takeSnapshotSheetDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->takeSnapshotSheetDidEnd(
                     dynamic_cast<NSWindow *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer, (void *)(intptr_t)inv.arguments()[2].integer);
                 return NSArgument();
             }},
            {"restoreAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             alertEnd(&C::restoreAlertDidEnd)},
            {"deleteAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             alertEnd(&C::deleteAlertDidEnd)},
            {"snapshotPrepareDidAbort:", "v@:@", takesContext(&C::snapshotPrepareDidAbort)},
            {"snapshotPrepareDidSucceed:", "v@:@", takesContext(&C::snapshotPrepareDidSucceed)},
            {"snapshotTakeDidAbort:", "v@:@", takesContext(&C::snapshotTakeDidAbort)},
            {"snapshotTakeDidSucceed:", "v@:@", takesContext(&C::snapshotTakeDidSucceed)},
            {"snapshotRestoreDidAbort:", "v@:@", takesContext(&C::snapshotRestoreDidAbort)},
            {"snapshotRestoreDidSucceed:", "v@:@", ignoresContext},
            {"snapshotDeleteDidAbort:", "v@:@", takesContext(&C::snapshotDeleteDidAbort)},
            {"snapshotDeleteDidSucceed:", "v@:@", ignoresContext},
            {"snapshotRenameDidAbort:", "v@:@", takesContext(&C::snapshotRenameDidAbort)},
            {"snapshotRenameDidSucceed:", "v@:@", ignoresContext},
            {"snapshotKeepSetClientFlagsDidAbort:", "v@:@",
             takesContext(&C::snapshotKeepSetClientFlagsDidAbort)},
            {"snapshotKeepSetClientFlagsDidSucceed:", "v@:@",
             takesContext(&C::snapshotKeepSetClientFlagsDidSucceed)},
            {"snapshotKeepSetTiersDidAbort:", "v@:@",
             takesContext(&C::snapshotKeepSetTiersDidAbort)},
            {"snapshotKeepSetTiersDidSucceed:", "v@:@", ignoresContext},
            {"snapshotScreenshotDidAbort:", "v@:@", takesContext(&C::snapshotScreenshotDidAbort)},
            {"snapshotScreenshotDidSucceed:", "v@:@",
             takesContext(&C::snapshotScreenshotDidSucceed)},
        });
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotController);

KXVMSnapshotController *KXVMSnapshotController::snapshotControllerForDocument(DUIDocument *document)
{
    // The object comes straight from new with no autorelease, so the caller owns a reference and
    // has to release it.
    return (new KXVMSnapshotController)->initWithDocument(document);
}

KXVMSnapshotController *KXVMSnapshotController::initWithDocument(DUIDocument *document)
{
    document_ = document;
    // The list starts out empty and not null, so the list methods can run before there is a tree.
    snapshotUIDs_.reset(NSMutableArray::array());
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("documentDidOpen:"),
                                                       DUIDocumentDidOpenNotification, document);
    // The document may have sent its notification before this controller existed, so the handler
    // is called directly when a VM is already there.
    if (document != nullptr && document->vm() != nullptr) {
        documentDidOpen(nullptr);
    }
    RegisterInterfaceFile();
    loadNibNamed(kNibName);
    return this;
}

KXVMSnapshotController::~KXVMSnapshotController()
{
    invalidateTrackableProxy();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The flag is set only after a non-null document was observed, so it stands in for a null test
    // and also prevents removing an observer that was not added.
    if (observingVm_) {
        document_->removeObserver(this, "vm");
    }
    closeNib();
}

DUITrackableProxy *KXVMSnapshotController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void KXVMSnapshotController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void KXVMSnapshotController::setTakeSheet(NSWindow *sheet, NSTextField *name,
                                          NSTextField *description)
{
    confirmTakeSnapshotSheet_ = sheet;
    confirmTakeSnapshotName_ = name;
    confirmTakeSnapshotDescription_ = description;
}

DUISnapshotTree *KXVMSnapshotController::snapshotTree() const
{
    // Looked up on each use and not stored, because the document's VM can change between the steps
    // of an operation. Null means no document, no VM or no tree, and callers have to check for it.
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    return vm != nullptr ? vm->snapshotTree() : nullptr;
}

// The cache.

void KXVMSnapshotController::observeTree(DUISnapshotTree *tree)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The old tree is unregistered through the held pointer, since the document's VM may already
    // be another one by now. Removing before adding also keeps a repeated call with the same tree
    // from registering twice.
    if (observedTree_ != nullptr) {
        center->removeObserver(this, DUISnapshotTreeDidRefreshNotification, observedTree_.get());
        observedTree_ = nullptr;
    }
    if (tree != nullptr) {
        observedTree_.reset(tree);
        center->addObserver(this, Sel("onSnapshotTreeChanged:"),
                            DUISnapshotTreeDidRefreshNotification, tree);
    }
}

void KXVMSnapshotController::documentDidOpen(id)
{
    observeTree(snapshotTree());
    // This handler can run more than once, from the initializer and from the notification. The
    // flag keeps it to one key-value observer, matching the single removal in the destructor.
    if (!observingVm_ && document_ != nullptr) {
        document_->addObserver(this, "vm");
        observingVm_ = true;
    }
    cacheSnapshots();
}

void KXVMSnapshotController::onSnapshotTreeChanged(id)
{
    cacheSnapshots();
}

void KXVMSnapshotController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // Handles just the "vm" key of this document; other keys and objects go to the base class.
    if (keyPath != "vm" || object != document_) {
        VMFileOwner::observeValueForKeyPath(keyPath, object);
        return;
    }
    DUISnapshotTree *tree = snapshotTree();
    observeTree(tree);
    // Without a tree the old list stays and no update is posted. Lookups by UID answer null in
    // that state, so userSnapshots() comes out empty while allSnapshots() still gives the old
    // UIDs.
    if (tree != nullptr) {
        cacheSnapshots();
    }
}

void KXVMSnapshotController::cacheSnapshots()
{
    DUISnapshotTree *tree = snapshotTree();
    // A tree that fails this test leaves the previous list as it was, and observers are not told.
    if (tree == nullptr || !tree->canDoMulti()) {
        return;
    }
    // A new array is filled and then swapped in, so a reader holding the old one goes on with an
    // unchanged list.
    NSMutableArray *uids = NSMutableArray::array();
    NSMutableArray *snapshots = tree->snapshots();
    for (CFIndex i = 0; i < snapshots->count(); i++) {
        uids->addObject(static_cast<DUISnapshot *>(snapshots->objectAtIndex(i))->uid());
    }
    // The current state goes last. With snapshots A and B the list is [A, B, here]; the list
    // methods read it backwards and return [here, B, A].
    if (DUISnapshot *here = tree->currentState()) {
        uids->addObject(here->uid());
    }
    snapshotUIDs_.reset(uids);
    PostFromDocument(kxVMSnapshotControllerCacheDidUpdate, document_);
}

// The lists.

NSMutableArray *KXVMSnapshotController::allSnapshots() const
{
    NSMutableArray *uids = NSMutableArray::array();
    const NSHolder<NSMutableArray> cached = snapshotUIDs_;
    // CFIndex is signed, so an empty list starts at -1 and the loop does not run.
    for (CFIndex i = cached->count() - 1; i >= 0; i--) {
        uids->addObject(cached->objectAtIndex(i));
    }
    return uids;
}

NSMutableArray *KXVMSnapshotController::userSnapshots() const
{
    NSMutableArray *uids = NSMutableArray::array();
    // Held: looking a snapshot up may refresh the tree, which replaces the cache.
    const NSHolder<NSMutableArray> cached = snapshotUIDs_;
    for (CFIndex i = cached->count() - 1; i >= 0; i--) {
        auto *uid = static_cast<DUISnapshotUID *>(cached->objectAtIndex(i));
        DUISnapshot *snapshot = snapshotWithUID(uid);
        // A UID whose snapshot can no longer be found is left out, as are hidden snapshots,
        // autosaves and replays.
        if (snapshot != nullptr && snapshot->isVisible() && !snapshot->isAutosave() &&
            !snapshot->isReplay()) {
            uids->addObject(uid);
        }
    }
    return uids;
}

NSMutableArray *KXVMSnapshotController::relatedSnapshots() const
{
    NSMutableArray *uids = NSMutableArray::array();
    DUISnapshotTree *tree = snapshotTree();
    if (tree == nullptr) {
        return uids;
    }
    // A ".vmsd" whose parents loop would walk for ever: no chain is longer than the tree.
    int steps = tree->snapshotCount();
    // Goes from the current state up through its parents, so the result runs from the nearest to
    // the farthest; snapshots on other branches do not appear.
    for (DUISnapshot *node = tree->currentState(); node != nullptr; node = node->parent()) {
        const bool visible = node->isVisible();
        // A visible node is listed unless it is a replay, a hidden one only if it is an autosave.
        // Hidden autosaves therefore appear here, though userSnapshots() leaves them out.
        if ((visible && !node->isReplay()) || (!visible && node->isAutosave())) {
            uids->addObject(node->uid());
        }
        // The counter is tested after the node was handled, so at most snapshotCount() + 1 nodes
        // are visited. With a count of 3 that is the current state and three parents; the fourth
        // pass ends the walk.
        if (steps-- <= 0) {
            break;
        }
    }
    return uids;
}

DUISnapshot *KXVMSnapshotController::snapshotWithUID(DUISnapshotUID *uid) const
{
    DUISnapshotTree *tree = snapshotTree();
    if (tree == nullptr || uid == nullptr) {
        return nullptr;
    }
    DUISnapshot *here = tree->currentState();
    // The current state is matched before the tree's own lookup is asked. isEqual() compares the
    // UIDs, so a different object for the same snapshot matches as well.
    if (here != nullptr && here->uid() != nullptr && here->uid()->isEqual(uid)) {
        return here;
    }
    return tree->snapshotWithUID(uid);
}

// The actions.

void KXVMSnapshotController::takeSnapshot(id)
{
    DUISnapshotTree *tree = snapshotTree();
    if (tree == nullptr || !tree->canTakeSnapshots()) {
        NSBeep();
        return;
    }
    // A fresh context marks a plain take: it holds no restore UID, so nothing follows the finished
    // snapshot.
    confirmTakeSnapshot(NewContext());
}

void KXVMSnapshotController::revertToParentSnapshot(id)
{
    DUISnapshotTree *tree = snapshotTree();
    DUISnapshot *here = tree != nullptr ? tree->currentState() : nullptr;
    DUISnapshot *parent = here != nullptr ? here->visibleParent() : nullptr;
    // Without a current state or a visible parent there is nothing to go back to.
    if (parent == nullptr) {
        NSBeep();
        return;
    }
    // Uses the one-argument form, so reverting refuses replays and asks for confirmation like
    // other restores.
    restoreSnapshotWithUID(parent->uid());
}

void KXVMSnapshotController::showSnapshots(id)
{
    KXVMSnapshotWindowController::showSnapshotsForDocument(document_);
}

void KXVMSnapshotController::showRollback(id)
{
    KXVMSnapshotWindowController::showRollbackForDocument(document_);
}

// Take.

void KXVMSnapshotController::confirmTakeSnapshot(NSMutableDictionary *context)
{
    // Serves both a plain take and the Save answer of a restore. In the second case the context
    // already holds the UID to restore once the snapshot is done.
    DUISnapshotTree *tree = snapshotTree();
    DUIDlgMgr *dialogs = tree != nullptr ? tree->dlgMgr() : nullptr;
    if (dialogs == nullptr || confirmTakeSnapshotSheet_ == nullptr) {
        Warning("%s: no take sheet can be shown\n", __func__);
        NSBeep();
        return;
    }
    // A stored ID means that an earlier sheet has no answer yet. If it is on screen it comes to
    // the front and the new context goes unused. If it is hidden it is ended with 0, which takes
    // no snapshot, before a new sheet begins.
    if (confirmTakeSnapshotSheetID_ != nullptr) {
        if (confirmTakeSnapshotSheet_->isVisible()) {
            confirmTakeSnapshotSheet_->makeKeyAndOrderFront(nullptr);
            return;
        }
        void *stale = confirmTakeSnapshotSheetID_;
        // Cleared before the sheet is ended, because the end handler may run within that call.
        confirmTakeSnapshotSheetID_ = nullptr;
        dialogs->endSheet(stale, 0);
    }
    confirmTakeSnapshotName_->setStringValue(
        Localized("@&!*@*@(msg.dui.snapshot.newSnapshotName)New Snapshot"));
    confirmTakeSnapshotDescription_->setStringValue("");
    // The name, all selected, takes what is typed first.
    confirmTakeSnapshotSheet_->makeFirstResponder(nullptr);
    // The focus was dropped just before, so the field becomes first responder anew even if it had
    // the focus when the sheet was last used.
    confirmTakeSnapshotSheet_->makeFirstResponder(confirmTakeSnapshotName_);
    // If the count is 4 here and the end handler runs inside beginSheet(), it is 5 afterwards and
    // the returned handle is not stored; a later take would otherwise try to end a sheet that is
    // gone. A hide is not counted, so its handle is kept.
    const unsigned endsBefore = sheetEnds_;
    void *handle = dialogs->beginSheet(confirmTakeSnapshotSheet_, this,
                                       Sel("takeSnapshotSheetDidEnd:returnCode:contextInfo:"),
                                       HoldContext(context));
    // A sheet answered at once has ended already, and its handle with it.
    confirmTakeSnapshotSheetID_ = sheetEnds_ == endsBefore ? handle : nullptr;
}

void KXVMSnapshotController::onConfirmTakeSnapshotButtonClicked(id sender)
{
    auto *button = dynamic_cast<NSButton *>(sender);
    DUISnapshotTree *tree = snapshotTree();
    DUIDlgMgr *dialogs = tree != nullptr ? tree->dlgMgr() : nullptr;
    void *handle = confirmTakeSnapshotSheetID_;
    // The handle is null once the sheet has been answered, so a second click does nothing.
    if (handle == nullptr || dialogs == nullptr) {
        return;
    }
    confirmTakeSnapshotSheetID_ = nullptr;
    // A sender that is no button counts as 0, the same as Cancel.
    dialogs->endSheet(handle, button != nullptr ? button->tag() : 0);
}

void KXVMSnapshotController::takeSnapshotSheetDidEnd(NSWindow *sheet, int returnCode,
                                                     void *contextInfo)
{
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    if (returnCode == DUIDlgMgrHideReturnCode) {
        return;  // no answer: the sheet comes back
    }
    // Placed after the hide test so that it counts real answers only; confirmTakeSnapshot()
    // compares it before and after beginSheet().
    sheetEnds_++;
    // Pays back the retain from HoldContext() on Cancel as well as on Take. The hide return above
    // leaves the retain in place, because the same context comes back with the later answer.
    NSHolder<NSMutableDictionary> context =
        NSHolder<NSMutableDictionary>::Adopt(ContextFromInfo(contextInfo));
    if (returnCode != 0) {
        // The texts go into the context now: the snapshot itself starts later, after the prepare
        // step, and by then the fields may have been reset for another sheet.
        context->setObject(String(confirmTakeSnapshotName_->stringValue()), kTakeName);
        context->setObject(String(confirmTakeSnapshotDescription_->stringValue()), kTakeDesc);
        if (DUISnapshotTree *tree = snapshotTree()) {
            // A take has two steps, and the snapshot is started only by the success handler of the
            // first. An abort shows the failure and ends the chain, so a restore waiting in the
            // context does not start either.
            tree->prepareToTakeSnapshotForDelegate(this, Sel("snapshotPrepareDidAbort:"),
                                                   Sel("snapshotPrepareDidSucceed:"),
                                                   context.get());
        }
    }
}

void KXVMSnapshotController::snapshotPrepareDidSucceed(NSMutableDictionary *context)
{
    takeSnapshotWithContextInfo(context);
}

void KXVMSnapshotController::takeSnapshotWithContextInfo(NSMutableDictionary *context)
{
    DUISnapshotTree *tree = snapshotTree();
    // The tree was looked up again, as the document's VM may have changed while the preparation
    // ran.
    if (tree == nullptr || context == nullptr) {
        return;
    }
    tree->takeSnapshot(dynamic_cast<NSString *>(context->objectForKey(kTakeName)),
                       dynamic_cast<NSString *>(context->objectForKey(kTakeDesc)), this,
                       Sel("snapshotTakeDidAbort:"), Sel("snapshotTakeDidSucceed:"), context);
}

void KXVMSnapshotController::snapshotTakeDidSucceed(NSMutableDictionary *context)
{
    if (context == nullptr) {
        return;
    }
    // The new UID is read from the same context that was given to the tree. Without one no
    // notification goes out, but a waiting restore still continues.
    if (id uid = context->objectForKey(DUISnapshotTreeSnapshotUIDKey)) {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setAnyObject(uid, "newSnapshotUID");
        PostFromDocument(kxVMSnapshotControllerNewSnapshot, document_, info);
    }
    // This key is present only when the take began from the restore alert; a plain take ends here.
    auto *restore = dynamic_cast<DUISnapshotUID *>(context->objectForKey(kRestoreUID));
    if (restore == nullptr) {
        return;
    }
    DUISnapshotTree *tree = snapshotTree();
    // The target may have gone while the snapshot was being taken. If it is still there, the
    // two-argument form restores it without a second question, since the user has already agreed.
    if (tree != nullptr && tree->snapshotWithUID(restore) != nullptr) {
        restoreSnapshotWithUID(restore, context);
    } else {
        showAlert(Localized(kRestoreFailed), std::string());
    }
}

// Restore.

void KXVMSnapshotController::restoreSnapshotWithUID(DUISnapshotUID *uid)
{
    DUISnapshot *snapshot = snapshotWithUID(uid);
    if (snapshot == nullptr) {
        NSBeep();
        return;
    }
    // Replays are refused before the user is asked anything.
    if (snapshot->isReplay()) {
        showReplayError();
        return;
    }
    confirmRestoreSnapshotWithUID(uid, NewContext());
}

void KXVMSnapshotController::confirmRestoreSnapshotWithUID(DUISnapshotUID *uid,
                                                           NSMutableDictionary *context)
{
    DUISnapshotTree *tree = snapshotTree();
    DUIDlgMgr *dialogs = tree != nullptr ? tree->dlgMgr() : nullptr;
    DUISnapshot *snapshot = snapshotWithUID(uid);
    // Nothing is held yet at this point. HoldContext() is called with the alert, so leaving here
    // needs no release.
    if (dialogs == nullptr || snapshot == nullptr) {
        NSBeep();
        return;
    }
    DUISnapshot *here = tree->currentState();
    DUISnapshot *parent = here != nullptr ? here->visibleParent() : nullptr;
    std::string informative;
    // The visible parent is the point from which the text counts the changes that would be lost.
    // An autosave is named with its time, another snapshot by its name alone, and without a parent
    // the text speaks of all changes.
    if (parent == nullptr) {
        informative = Localized(
            "@&!*@*@(msg.dui.snapshot.restoreWarningInfo)This will discard all changes made to "
            "the virtual machine. Do you want to save your changes by taking a new snapshot "
            "before restoring?");
    } else if (parent->isAutosave()) {
        informative = Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.snapshot.restoreWarningInfoSinceSnapWarden)This will discard all "
            "changes made to the virtual machine since the '%s' snapshot taken on %s. Do you "
            "want to save your changes by taking a new snapshot before restoring?",
            Text(parent->displayName()).c_str(), MediumDateTime(parent->timestamp()).c_str()));
    } else {
        informative = Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.snapshot.restoreWarningInfoSince)This will discard all changes made "
            "to the virtual machine since the '%s' snapshot. Do you want to save your changes by "
            "taking a new snapshot before restoring?",
            Text(parent->displayName()).c_str()));
    }
    auto alert = NSAdopt(new NSAlert);
    alert->setAlertStyle(2);
    alert->setMessageText(Text(DUILocalizedFormat(
        "@&!*@*@(msg.dui.snapshot.restoreWarning)Ombrix Halvar will now restore the \"%s\" "
        "snapshot.",
        Text(snapshot->displayName()).c_str())));
    alert->setInformativeText(informative);
    // The order fixes the codes that restoreAlertDidEnd() tests: Save answers 1000, Cancel 1001
    // and Don't Save 1002. Moving a title changes what its button does.
    for (const char *title :
         {"@&!*@*@(button.dui.snapshot.confirm.save)Save...", "@&!*@*@(button.cancel)Cancel",
          "@&!*@*@(button.dui.snapshot.confirm.dontsave)Don't Save"}) {
        alert->addButtonWithTitle(Localized(title));
    }
    // Both ways on from the alert read the target from this key: the direct restore, and the one
    // that follows a finished take.
    context->setAnyObject(uid, kRestoreUID);
    dialogs->beginAlert(alert.get(), this, Sel("restoreAlertDidEnd:returnCode:contextInfo:"),
                        HoldContext(context));
}

void KXVMSnapshotController::restoreAlertDidEnd(NSAlert *alert, int returnCode, void *contextInfo)
{
    // The alert's window is taken off the screen before the take sheet may be shown in its place.
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // A hidden alert has no answer yet: it neither restores nor takes.
    if (returnCode == DUIDlgMgrHideReturnCode) {
        return;
    }
    // Pays back the retain for each real answer, Cancel included, where nothing else happens.
    NSHolder<NSMutableDictionary> context =
        NSHolder<NSMutableDictionary>::Adopt(ContextFromInfo(contextInfo));
    if (returnCode == kFirstButton) {
        // confirmTakeSnapshot() retains the context again for its sheet, so it outlives this
        // holder. The restore UID inside it lets snapshotTakeDidSucceed() resume the restore.
        confirmTakeSnapshot(context.get());
    } else if (returnCode != kSecondButton) {
        // Don't Save, code 1002, arrives here, and so would any further button added to the alert.
        restoreSnapshotWithUID(dynamic_cast<DUISnapshotUID *>(context->objectForKey(kRestoreUID)),
                               context.get());
    }
}

// Does the restore without asking, so callers have to hold the user's consent already: the Don't
// Save answer, or a take that was started by Save.
void KXVMSnapshotController::restoreSnapshotWithUID(DUISnapshotUID *uid,
                                                    NSMutableDictionary *context)
{
    DUISnapshotTree *tree = snapshotTree();
    if (tree == nullptr || uid == nullptr) {
        return;
    }
    // document_ needs no null test here, because a non-null tree can only have come from it.
    document_->showWindows();
    tree->restoreSnapshotWithUID(uid, false, this, Sel("snapshotRestoreDidAbort:"),
                                 Sel("snapshotRestoreDidSucceed:"), context, nullptr);
}

void KXVMSnapshotController::showReplayError()
{
    showAlert(Localized("@&!*@*@(msg.dui.snapshot.replayError)Cannot restore to Replay snapshot."),
              Text(DUILocalizedFormat(
                  "@&!*@*@(msg.dui.snapshot.replayErrorInformative)This snapshot was created "
                  "with the Replay snapshots feature in another Ombrix product. %s does not "
                  "support restoring to Replay snapshots.",
                  ProductState_GetName())));
}

// Delete.

void KXVMSnapshotController::deleteSnapshotWithUID(DUISnapshotUID *uid)
{
    DUISnapshot *snapshot = snapshotWithUID(uid);
    // A null UID ends here too, since the lookup answers null for it.
    if (snapshot == nullptr) {
        NSBeep();
        return;
    }
    const std::string name = Text(snapshot->displayName());
    NSMutableDictionary *context = NewContext();
    // The names in the texts are for the reader; the UID stored here is what deleteAlertDidEnd()
    // acts on.
    context->setAnyObject(uid, kDeleteUID);
    confirmDelete(Text(DUILocalizedFormat("@&!*@*@(msg.dui.snapshot.discardWarning)This will "
                                          "delete the \"%s\" snapshot.",
                                          name.c_str())),
                  Text(DUILocalizedFormat(
                      "@&!*@*@(msg.dui.snapshot.discardWarningInformative)Your virtual "
                      "machine's current state will be unaffected but the \"%s\" snapshot will "
                      "be permanently deleted. This action cannot be undone. Do you wish to "
                      "continue deleting the snapshot?",
                      name.c_str())),
                  context);
}

void KXVMSnapshotController::deleteSnapshotsWithUIDs(NSArray *uids)
{
    // An empty selection is refused here, so the question cannot read "0 snapshots".
    if (uids == nullptr || uids->count() == 0) {
        NSBeep();
        return;
    }
    const int count = (int)uids->count();
    NSMutableDictionary *context = NewContext();
    // Stored under its own key, because the end handler tells one snapshot from several by the key
    // it finds. The UIDs are passed on without a lookup, unlike in the single delete.
    context->setAnyObject(uids, kDeleteUIDs);
    confirmDelete(Text(DUILocalizedFormat("@&!*@*@(msg.dui.snapshot.discardMultiWarning)This "
                                          "will delete %d snapshots.",
                                          count)),
                  Text(DUILocalizedFormat(
                      "@&!*@*@(msg.dui.snapshot.discardMultiWarningInformative)Your virtual "
                      "machine's current state will be unaffected but %d snapshots will be "
                      "permanently deleted. This action cannot be undone. Do you wish to "
                      "continue deleting these snapshots?",
                      count)),
                  context);
}

void KXVMSnapshotController::confirmDelete(const std::string &message,
                                           const std::string &informative,
                                           NSMutableDictionary *context)
{
    DUISnapshotTree *tree = snapshotTree();
    DUIDlgMgr *dialogs = tree != nullptr ? tree->dlgMgr() : nullptr;
    // The context has not been retained yet, so giving up here leaves nothing to release.
    if (dialogs == nullptr) {
        NSBeep();
        return;
    }
    auto alert = NSAdopt(new NSAlert);
    alert->setAlertStyle(0);
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    // Cancel is added first and answers 1000, Delete answers 1001. The end handler goes by
    // position, so swapping these two lines would make Cancel delete.
    alert->addButtonWithTitle(Localized("@&!*@*@(button.cancel)Cancel"));
    alert->addButtonWithTitle(Localized("@&!*@*@(button.dui.snapshot.confirm.delete)Delete"));
    dialogs->beginAlert(alert.get(), this, Sel("deleteAlertDidEnd:returnCode:contextInfo:"),
                        HoldContext(context));
}

void KXVMSnapshotController::deleteAlertDidEnd(NSAlert *alert, int returnCode, void *contextInfo)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // A hidden alert has no answer yet: it deletes nothing.
    if (returnCode == DUIDlgMgrHideReturnCode) {
        return;
    }
    // The context is released at the end of the method also when the user cancelled or the tree
    // has gone. The tree's delete calls get the plain pointer.
    NSHolder<NSMutableDictionary> context =
        NSHolder<NSMutableDictionary>::Adopt(ContextFromInfo(contextInfo));
    DUISnapshotTree *tree = snapshotTree();
    if (returnCode != kFirstButton && tree != nullptr) {
        SEL abort = Sel("snapshotDeleteDidAbort:");
        SEL done = Sel("snapshotDeleteDidSucceed:");
        // The single UID is tried first, then the array; success needs no work here, while an
        // abort comes back to show an alert.
        if (auto *uid = dynamic_cast<DUISnapshotUID *>(context->objectForKey(kDeleteUID))) {
            tree->deleteSnapshotWithUID(uid, false, false, this, abort, done, context.get());
        } else if (auto *uids = dynamic_cast<NSArray *>(context->objectForKey(kDeleteUIDs))) {
            tree->deleteSnapshotsWithUIDs(uids, false, false, this, abort, done, context.get());
        } else {
            // Reached only with neither key in the context; both callers of confirmDelete() set
            // one.
            NOT_IMPLEMENTED();
        }
    }
}

// Rename, keep and screenshots.

void KXVMSnapshotController::renameSnapshotWithUID(DUISnapshotUID *uid, NSString *name,
                                                   NSString *description)
{
    DUISnapshotTree *tree = snapshotTree();
    if (tree == nullptr) {
        return;
    }
    // The tree gets both texts in each call, with an empty string in place of a null one.
    NSString *empty = String("");
    tree->renameSnapshotWithUID(
        uid, name != nullptr ? name : empty, description != nullptr ? description : empty, this,
        Sel("snapshotRenameDidAbort:"), Sel("snapshotRenameDidSucceed:"), NewContext());
}

void KXVMSnapshotController::keepSnapshotWithUID(DUISnapshotUID *uid)
{
    DUISnapshotTree *tree = snapshotTree();
    DUISnapshot *snapshot = snapshotWithUID(uid);
    // Ends silently if there is no tree or snapshot, with no beep as in the take, restore and
    // delete commands.
    if (tree == nullptr || snapshot == nullptr) {
        return;
    }
    // Just these two bits are cleared and the others keep their values: flags of 13 (8 + 4 + 1)
    // become 4.
    const unsigned flags = snapshot->clientFlags() & ~kKeepClearedFlags;
    NSMutableDictionary *context = NewContext();
    // Carried along for the second step, which starts in the success handler and has no other way
    // to know the snapshot.
    context->setAnyObject(uid, kKeepUID);
    tree->setClientFlagsForSnapshotWithUID(uid, flags, this,
                                           Sel("snapshotKeepSetClientFlagsDidAbort:"),
                                           Sel("snapshotKeepSetClientFlagsDidSucceed:"), context);
}

void KXVMSnapshotController::snapshotKeepSetClientFlagsDidSucceed(NSMutableDictionary *context)
{
    DUISnapshotTree *tree = snapshotTree();
    auto *uid = context != nullptr ? dynamic_cast<DUISnapshotUID *>(context->objectForKey(kKeepUID))
                                   : nullptr;
    if (tree == nullptr || uid == nullptr) {
        return;
    }
    // The second step of keeping a snapshot: its tiers are set to an empty list. If this fails the
    // error is logged, and nothing here puts back the flags cleared by the first step.
    tree->setTiersForSnapshotWithUID(uid, NSMutableArray::array(), this,
                                     Sel("snapshotKeepSetTiersDidAbort:"),
                                     Sel("snapshotKeepSetTiersDidSucceed:"), context);
}

void KXVMSnapshotController::loadScreenshotsForSnapshotWithUID(DUISnapshotUID *uid)
{
    DUISnapshotTree *tree = snapshotTree();
    DUISnapshot *snapshot = snapshotWithUID(uid);
    // Skipped without a sound or a notification, also when isYah() is true, so a caller cannot
    // count on getting an answer.
    if (tree == nullptr || snapshot == nullptr || snapshot->isYah()) {
        return;
    }
    NSMutableDictionary *context = NewContext();
    context->setAnyObject(uid, kScreenshotUID);
    tree->screenshotForSnapshotWithUID(uid, this, Sel("snapshotScreenshotDidAbort:"),
                                       Sel("snapshotScreenshotDidSucceed:"), context);
}

void KXVMSnapshotController::snapshotScreenshotDidSucceed(NSMutableDictionary *context)
{
    id images = context != nullptr ? context->objectForKey(DUISnapshotTreeScreenshotKey) : nullptr;
    // A success that brought no images is dropped, and observers are not told.
    if (images == nullptr) {
        return;
    }
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    // The UID goes with the images so that an observer with several requests open can tell which
    // snapshot they belong to.
    info->setAnyObject(context->objectForKey(kScreenshotUID), "snapshotScreenshotUID");
    info->setAnyObject(images, "snapshotScreenshotArray");
    PostFromDocument(kxVMSnapshotControllerScreenshotDidLoad, document_, info);
}

// Failures.

void KXVMSnapshotController::showAlert(const std::string &message, const std::string &informative)
{
    DUISnapshotTree *tree = snapshotTree();
    DUIDlgMgr *dialogs = tree != nullptr ? tree->dlgMgr() : nullptr;
    // The dialog manager comes from the tree, so it is missing when the VM is gone. The text then
    // goes to the log so that the failure leaves a trace.
    if (dialogs == nullptr) {
        Warning("%s: %s %s\n", __func__, message.c_str(), informative.c_str());
        return;
    }
    auto alert = NSAdopt(new NSAlert);
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    alert->addButtonWithTitle(Localized("@&!*@*@(button.ok)OK"));
    // The answer to a plain OK alert changes nothing, so there is no end handler, no context and
    // no retain to pay back.
    dialogs->beginAlert(alert.get(), nullptr, nullptr, nullptr);
}

// A missing context or a missing entry counts as not cancelled, so in doubt the failure is
// reported.
static bool Cancelled(NSMutableDictionary *context)
{
    auto *cancelled = context != nullptr
                          ? dynamic_cast<NSNumber *>(context->objectForKey(DUICBInfoAbortCancelled))
                          : nullptr;
    return cancelled != nullptr && cancelled->boolValue();
}

// Null if the context is missing or holds no error under this key; both users then report the
// failure without details.
static NSError *AbortError(NSMutableDictionary *context)
{
    return context != nullptr ? dynamic_cast<NSError *>(context->objectForKey(DUICBInfoAbortError))
                              : nullptr;
}

void KXVMSnapshotController::showFailure(NSMutableDictionary *context, const char *message,
                                         bool recovery)
{
    // A cancelled operation is no failure, so no alert follows it.
    if (Cancelled(context)) {
        return;
    }
    std::string informative;
    if (NSError *error = AbortError(context)) {
        // The take steps ask for the error's recovery suggestion, restore and delete for its
        // description. With no error, or no user info to read the suggestion from, the alert has
        // its message alone.
        if (!recovery) {
            informative = error->localizedDescription();
        } else if (NSDictionary *info = error->userInfo()) {
            informative = Text(dynamic_cast<NSString *>(
                info->objectForKey(NSLocalizedRecoverySuggestionErrorKey)));
        }
    }
    showAlert(Localized(message), informative);
}

// Used by rename, keep and screenshots, whose failures go to the log and show no alert. Cancelled
// operations are not logged.
void KXVMSnapshotController::logFailure(NSMutableDictionary *context, const char *method,
                                        const char *what)
{
    if (Cancelled(context)) {
        return;
    }
    NSError *error = AbortError(context);
    Log("%s: Failed to %s: %s\n", method, what,
        error != nullptr ? error->localizedDescription().c_str() : "");
}

void KXVMSnapshotController::snapshotPrepareDidAbort(NSMutableDictionary *context)
{
    // The same message as for a failed take, because the user sees preparing and taking as one
    // command.
    showFailure(context, kTakeFailed, true);
}

void KXVMSnapshotController::snapshotTakeDidAbort(NSMutableDictionary *context)
{
    showFailure(context, kTakeFailed, true);
}

void KXVMSnapshotController::snapshotRestoreDidAbort(NSMutableDictionary *context)
{
    // When the restore came after a Save, the new snapshot already exists by now; this failure
    // does not undo it.
    showFailure(context, kRestoreFailed, false);
}

void KXVMSnapshotController::snapshotDeleteDidAbort(NSMutableDictionary *context)
{
    showFailure(context, kDeleteFailed, false);
}

void KXVMSnapshotController::snapshotRenameDidAbort(NSMutableDictionary *context)
{
    // The method's name is passed as plain text, so it has to be changed by hand if the method is
    // renamed.
    logFailure(context, "-[KXVMSnapshotController(Private) snapshotRenameDidAbort:]",
               "rename snapshot");
}

void KXVMSnapshotController::snapshotKeepSetClientFlagsDidAbort(NSMutableDictionary *context)
{
    // Keeping ends here with the tiers not set, as that step is started by the success handler
    // alone.
    logFailure(context, "-[KXVMSnapshotController(Private) snapshotKeepSetClientFlagsDidAbort:]",
               "set client flags on snapshot");
}

void KXVMSnapshotController::snapshotKeepSetTiersDidAbort(NSMutableDictionary *context)
{
    logFailure(context, "-[KXVMSnapshotController(Private) snapshotKeepSetTiersDidAbort:]",
               "set tiers on snapshot");
}

void KXVMSnapshotController::snapshotScreenshotDidAbort(NSMutableDictionary *context)
{
    // No notification is sent on a failure, so an observer waiting for the images hears nothing.
    logFailure(context, "-[KXVMSnapshotController(Private) snapshotScreenshotDidAbort:]",
               "get snapshot screenshot");
}
