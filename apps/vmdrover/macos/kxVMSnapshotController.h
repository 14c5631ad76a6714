// The snapshot operations of one VM document: the take sheet, the restore and delete
// confirmations, rename, keep and screenshot requests, each run on the VM's snapshot tree
// with its failures shown in alerts, and a cache of the tree's snapshot uids from which the
// snapshot lists are built. Made by the document's delegate, which keeps it. Main thread only.
#pragma once

#include "duiTrackableProxy.h"
#include "vmFileOwner.h"

class DUIDocument;
class DUISnapshot;
class DUISnapshotTree;
class DUISnapshotUID;
class NSAlert;
class NSArray;
class NSMutableArray;
class NSMutableDictionary;
class NSString;
class NSTextField;
class NSWindow;

extern const char kxVMSnapshotControllerCacheDidUpdate[];
extern const char kxVMSnapshotControllerNewSnapshot[];
extern const char kxVMSnapshotControllerScreenshotDidLoad[];

class KXVMSnapshotController : public VMFileOwner, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A new controller (one reference, the caller's).
    static KXVMSnapshotController *snapshotControllerForDocument(DUIDocument *document);
    // The document is not retained.
    KXVMSnapshotController *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }

    // New arrays of uids: the current state first, then every snapshot from the highest uid
    // down; the same without hidden, SnapWarden and replay snapshots; the current state and
    // its ancestors, nearest first, keeping hidden SnapWarden ones.
    NSMutableArray *allSnapshots() const;
    NSMutableArray *userSnapshots() const;
    NSMutableArray *relatedSnapshots() const;
    // The current state for its uid, else the tree's snapshot; nil when there is none.
    DUISnapshot *snapshotWithUID(DUISnapshotUID *uid) const;

    // The document's actions; the sender is ignored.
    void takeSnapshot(id sender);
    void revertToParentSnapshot(id sender);
    void showSnapshots(id sender);
    void showRollback(id sender);

    void restoreSnapshotWithUID(DUISnapshotUID *uid);
    void deleteSnapshotWithUID(DUISnapshotUID *uid);
    void deleteSnapshotsWithUIDs(NSArray *uids);
    // A nil name or description is sent as the empty string.
    void renameSnapshotWithUID(DUISnapshotUID *uid, NSString *name, NSString *description);
    // Turns a SnapWarden snapshot into an ordinary one.
    void keepSnapshotWithUID(DUISnapshotUID *uid);
    void loadScreenshotsForSnapshotWithUID(DUISnapshotUID *uid);

    // Both buttons of the take sheet: the button's tag ends the sheet (0 cancels).
    void onConfirmTakeSnapshotButtonClicked(id sender);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // The take sheet's outlets.
    NSWindow *confirmTakeSnapshotSheet() const { return confirmTakeSnapshotSheet_; }
    NSTextField *confirmTakeSnapshotName() const { return confirmTakeSnapshotName_; }
    NSTextField *confirmTakeSnapshotDescription() const { return confirmTakeSnapshotDescription_; }
    void setTakeSheet(NSWindow *sheet, NSTextField *name, NSTextField *description);

    // The tree's and the dialog manager's callbacks.
    void documentDidOpen(id notification);
    void onSnapshotTreeChanged(id notification);
    void takeSnapshotSheetDidEnd(NSWindow *sheet, int returnCode, void *contextInfo);
    void restoreAlertDidEnd(NSAlert *alert, int returnCode, void *contextInfo);
    void deleteAlertDidEnd(NSAlert *alert, int returnCode, void *contextInfo);
    void snapshotPrepareDidAbort(NSMutableDictionary *context);
    void snapshotPrepareDidSucceed(NSMutableDictionary *context);
    void snapshotTakeDidAbort(NSMutableDictionary *context);
    void snapshotTakeDidSucceed(NSMutableDictionary *context);
    void snapshotRestoreDidAbort(NSMutableDictionary *context);
    void snapshotDeleteDidAbort(NSMutableDictionary *context);
    void snapshotRenameDidAbort(NSMutableDictionary *context);
    void snapshotKeepSetClientFlagsDidAbort(NSMutableDictionary *context);
    void snapshotKeepSetClientFlagsDidSucceed(NSMutableDictionary *context);
    void snapshotKeepSetTiersDidAbort(NSMutableDictionary *context);
    void snapshotScreenshotDidAbort(NSMutableDictionary *context);
    void snapshotScreenshotDidSucceed(NSMutableDictionary *context);

protected:
    ~KXVMSnapshotController() override;

private:
    DUISnapshotTree *snapshotTree() const;
    void cacheSnapshots();
    void observeTree(DUISnapshotTree *tree);
    void confirmTakeSnapshot(NSMutableDictionary *context);
    void takeSnapshotWithContextInfo(NSMutableDictionary *context);
    void confirmRestoreSnapshotWithUID(DUISnapshotUID *uid, NSMutableDictionary *context);
    void restoreSnapshotWithUID(DUISnapshotUID *uid, NSMutableDictionary *context);
    void confirmDelete(const std::string &message, const std::string &informative,
                       NSMutableDictionary *context);
    void showReplayError();
    void showAlert(const std::string &message, const std::string &informative);
    // The abort's alert, unless the user cancelled.
    void showFailure(NSMutableDictionary *context, const char *message, bool recovery);
    void logFailure(NSMutableDictionary *context, const char *method, const char *what);

    DUIDocument *document_ = nullptr;
    DUITrackableProxySlot trackableProxyImpl;
    NSHolder<NSMutableArray> snapshotUIDs_;  // replaced whole at each refresh
    NSWindow *confirmTakeSnapshotSheet_ = nullptr;
    NSTextField *confirmTakeSnapshotName_ = nullptr;
    NSTextField *confirmTakeSnapshotDescription_ = nullptr;
    void *confirmTakeSnapshotSheetID_ = nullptr;
    unsigned sheetEnds_ = 0;                   // answers the take sheet had
    NSHolder<DUISnapshotTree> observedTree_;   // while its refreshes are heard
    bool observingVm_ = false;
};
