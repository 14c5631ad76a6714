// The snapshot manager: one window per VM document listing its snapshots as a grid of
// screenshots or a table grouped by age, in two styles (every snapshot, or only the user's
// own, with a button bar; the current state and its ancestors, without), with the selection
// shown in a detail pane. The operations go to the document's snapshot controller; the data
// side answers the list views and the detail pane and caches one screenshot cell per uid.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "appKitToolbar.h"
#include "duiDocumentWindowController.h"
#include "duiTrackableProxy.h"
#include "kxVMSnapshotDetailViewController.h"
#include "kxVMSnapshotView.h"

class DUIDlgMgr;
class DUISnapshot;
class DUISnapshotUID;
class KXVMScreenshotCell;
class KXVMSnapshotButtonBar;
class KXVMSnapshotController;
class NSArray;
class NSImageCell;
class NSMenu;
class NSMutableArray;
class NSMutableDictionary;
class NSObjectController;
class NSScrollView;
class VMColoredBackgroundView;
class VMContextualActionButton;
class VMImageCell;
class VMSegmentedControl;

extern const char KXVMSnapshotViewStyleKey[];  // "snapshots-view-style"
extern const char KXVMSnapshotShowAllKey[];    // "ShowAllSnapshots"
extern const char KXVMSnapshotShowAllChangedNotification[];

// The two sets are independent but reuse the values 1 and 2, so a bare int does not tell a view
// style from a show style. Pass the view constants only to setViewStyle and viewForStyle, and the
// show constants only to setShowStyle.
enum : int {
    KXVMSnapshotViewStyleGrid = 1,
    KXVMSnapshotViewStyleList = 2,
    KXVMSnapshotShowStyleSnapshots = 1,
    KXVMSnapshotShowStyleRollback = 2,
};

// The list view and the detail pane end in the same per-uid methods. The list view asks by index,
// which snapshotUIDForIndex turns into a uid; the detail pane passes itself, and its own selected
// uids are read from it. A change to a per-uid answer therefore shows in both places.
class KXVMSnapshotWindowController : public DUIDocumentWindowController,
                                     public KXVMSnapshotViewDataSource,
                                     public KXVMSnapshotViewDelegate,
                                     public KXVMSnapshotDetailViewDelegate,
                                     public NSToolbarDelegate,
                                     public DUITrackable {
public:
    KXVMSnapshotWindowController();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document's manager (made and added when it has none), in the style, shown.
    static KXVMSnapshotWindowController *showSnapshotsForDocument(DUIDocument *document);
    static KXVMSnapshotWindowController *showRollbackForDocument(DUIDocument *document);
    static KXVMSnapshotWindowController *controllerForDocument(DUIDocument *document);

    KXVMSnapshotWindowController *init();
    std::string classWindowNibName() const override { return "kxVMSnapshotWindow"; }
    NSString *windowTitleSuffix() const override;
    void windowDidLoad() override;
    void setDocument(NSDocument *document) override;
    void showWindow(id sender) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // Actions.
    void showSnapshots(id sender);
    void showRollback(id sender);
    void changeView(id sender);
    void restoreSelectedSnapshot(id sender);
    void deleteSelectedSnapshot(id sender);
    void keepSelectedSnapshot(id sender);
    void showSnapwardenSettings(id sender);
    bool validateUserInterfaceItem(id item);

    int viewStyle() const { return viewStyle_; }
    void setViewStyle(int style);
    int showStyle() const { return showStyle_; }
    void setShowStyle(int style);
    // "ShowAllSnapshots" negated; setting it tells every manager window.
    bool onlyShowUserSnapshots() const;
    void setOnlyShowUserSnapshots(bool only);
    NSMenu *contextMenu() override { return contextMenu_.get(); }

    // The list view and the outlets.
    KXVMSnapshotView *snapshotView() const { return snapshotView_; }
    NSScrollView *scrollView() const { return scrollView_; }
    VMColoredBackgroundView *backgroundView() const { return backgroundView_; }
    VMColoredBackgroundView *snapshotDetailBox() const { return snapshotDetailBox_; }
    KXVMSnapshotButtonBar *buttonBar() const { return buttonBar_.get(); }
    VMSegmentedControl *viewControl() const { return viewControl_.get(); }
    VMContextualActionButton *contextButton() const { return contextButton_.get(); }
    KXVMSnapshotDetailViewController *detailViewController() const
    {
        return detailController_.get();
    }
    NSArray *selectedUIDs() const;
    // NSToolbarDelegate: the window's items.
    std::vector<std::string> toolbarAllowedItemIdentifiers(NSToolbar *toolbar) override;
    std::vector<std::string> toolbarDefaultItemIdentifiers(NSToolbar *toolbar) override;
    NSToolbarItem *toolbarItemForItemIdentifier(NSToolbar *toolbar, const std::string &identifier,
                                                bool willBeInserted) override;
    // Uids whose cells are cached.
    std::vector<int> cachedScreenshotUIDs() const;

    // The list: uids of the window's style.
    NSMutableArray *snapshots() const;
    // An index has meaning only against the current snapshots() list of this window. Once the list
    // changes, the same index can name another snapshot, so keep uids rather than indexes across a
    // reload.
    DUISnapshotUID *snapshotUIDForIndex(long index) const;
    long indexOfSnapshotWithUID(DUISnapshotUID *uid) const;
    // The per-uid queries take a nil result as "no such snapshot" and pass nil on, so a uid that
    // has just gone from the list gives empty fields.
    DUISnapshot *snapshotWithUID(DUISnapshotUID *uid) const;

    // KXVMSnapshotViewDataSource.
    long snapshotsCount() override;
    NSString *nameForSnapshotWithIndex(long index) override;
    NSDate *timestampForSnapshotWithIndex(long index) override;
    NSString *descriptionForSnapshotWithIndex(long index) override;
    KXVMScreenshotCell *screenshotCellForSnapshotWithIndex(long index) override;
    NSString *statusForSnapshotWithIndex(long index) override;

    // KXVMSnapshotViewDelegate.
    void selectionDidChangeInSnapshotView(NSView *view) override;
    void selectionWasDoubleClickedInSnapshotView(NSView *view) override;
    void selectionWasDeletedInSnapshotView(NSView *view) override;

    // Per uid.
    NSString *nameForSnapshotWithUID(DUISnapshotUID *uid) const;
    NSDate *timestampForSnapshotWithUID(DUISnapshotUID *uid) const;
    NSString *descriptionForSnapshotWithUID(DUISnapshotUID *uid) const;
    NSString *statusForSnapshotWithUID(DUISnapshotUID *uid) const;
    // Not const, unlike the other per-uid queries: a miss puts a placeholder in the cache and
    // starts a load. The pointer returned is owned by the cache or by blankCell_, so a caller that
    // keeps it beyond the next cache change must hold it.
    KXVMScreenshotCell *screenshotCellForSnapshotWithUID(DUISnapshotUID *uid);
    // The answer is on the VM's scale of power states, not the snapshot's own, so that current
    // state and snapshots can be drawn by the same cell code.
    int powerStateForSnapshotWithUID(DUISnapshotUID *uid) const;
    // Both results are overwritten, starting from zero, so neither pointer may be null. The
    // current state and an unknown uid leave both at zero.
    void fileSizeForSnapshotWithUID(DUISnapshotUID *uid, uint64_t *minSize,
                                    uint64_t *maxSize) const;
    std::string snapshotsDirectory() const;
    // Shared by all entries that still wait for their screenshots, so it must not be given images
    // of its own: they would appear under each waiting uid.
    KXVMScreenshotCell *blankCell() const { return blankCell_.get(); }
    VMImageCell *multipleSelectionCell() const { return multipleSelectionCell_.get(); }

    // Screenshots.
    void onSnapshotScreenshotLoaded(id notification);
    // Takes the power state as an argument, so the cell is drawn for the state the images were
    // asked for. Nil items are valid and give a cell without images.
    void setCurrentStateScreenshotItems(NSArray *items, int powerState);
    // Only starts the work when the VM is running or suspended; the images then arrive through one
    // of the two callbacks below.
    void updateCurrentStateScreenshots();
    void onLiveScreenshotsDone(NSArray *items);
    void onSuspendScreenshotsDone(NSArray *items);
    // Works from the controller's full snapshot list, not from the filtered snapshots(), so
    // switching the window's style does not throw away loaded screenshots.
    void pruneScreenshotCells();

    // KXVMSnapshotDetailViewDelegate.
    NSString *nameForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    // Answers for exactly one selected uid; an empty or multiple selection gives nil. The
    // description and the status follow the same rule, while the name, screenshot and file size
    // also have an answer for several.
    NSDate *timestampForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    NSString *descriptionForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    NSString *statusForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    VMImageCell *screenshotCellForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    NSString *fileSizeForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    // Taking a snapshot is sent to the document, whereas restore, delete and keep come back to
    // this controller because they need its selection.
    id takeTargetForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    SEL takeActionForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    id restoreTargetForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    SEL restoreActionForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    id deleteTargetForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    SEL deleteActionForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    id keepTargetForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    SEL keepActionForSnapshotDetailView(KXVMSnapshotDetailViewController *) override;
    // Valid only while the pane shows a real snapshot: the first selected uid is renamed, and an
    // empty selection or the current state fails the check inside.
    void nameInSnapshotDetailViewWasChangedTo(KXVMSnapshotDetailViewController *,
                                              NSString *name) override;
    void descriptionInSnapshotDetailViewWasChangedTo(KXVMSnapshotDetailViewController *,
                                                     NSString *description) override;

    // Notifications.
    void onCacheDidUpdate(id notification);
    void onNewSnapshot(id notification);
    void onShowAllChanged(id notification);
    void onWindowDidBecomeKey(id notification);
    void windowWillClose(id notification);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    // Protected, so outside code can neither delete a controller nor place one on the stack; its
    // life is governed by reference counting.
    ~KXVMSnapshotWindowController() override;

private:
    // Can be nil, and the callers in the data source test for that before using it.
    KXVMSnapshotController *snapshotController() const;
    NSArray *selectedSnapshotUIDs() const;
    void setSelectedUIDs(NSArray *uids);
    void selectSnapshotsWithUIDs(NSArray *uids);
    void setSnapshotView(KXVMSnapshotView *view);
    KXVMSnapshotView *viewForStyle(int style);
    void updateShowStyle();
    void updateDetailView();
    void updateContextMenu();
    void setDetailViewController(KXVMSnapshotDetailViewController *controller);
    void reloadData();
    void setupToolbar();
    void buildViews();
    // The one selected snapshot, or nil for none or several.
    DUISnapshot *singleSelection() const;
    // Sets the live machine apart from real snapshots: it takes its power state from the VM, has
    // no file size, cannot be renamed, and is left out of the count shown for a multiple
    // selection.
    bool isCurrentState(DUISnapshotUID *uid) const;
    void observeDocument(DUIDocument *document, bool observe);
    NSArray *detailUIDs(KXVMSnapshotDetailViewController *detail) const;
    DUISnapshotUID *firstDetailUID(KXVMSnapshotDetailViewController *detail) const;
    // The uid must not be null, as its number is the cache key. An existing entry, placeholder or
    // not, is replaced.
    void scaleAndCache(DUISnapshotUID *uid, NSArray *images);

    // These three are plain pointers, unlike the holders that follow, and by themselves keep no
    // view alive.
    VMColoredBackgroundView *backgroundView_ = nullptr;
    NSScrollView *scrollView_ = nullptr;
    VMColoredBackgroundView *snapshotDetailBox_ = nullptr;
    NSHolder<VMSegmentedControl> viewControl_;
    NSHolder<VMContextualActionButton> contextButton_;
    NSHolder<KXVMSnapshotButtonBar> buttonBar_;
    NSHolder<NSObjectController> controllerProxy_;
    DUITrackableProxySlot trackableProxyImpl;
    KXVMSnapshotView *snapshotView_ = nullptr;  // its view held below
    NSHolder<NSView> shownView_;                // the snapshot view's object
    NSHolder<NSMenu> contextMenu_;
    NSHolder<DUIDlgMgr> dlgMgr_;
    NSHolder<NSMutableArray> selectedUIDs_;
    // Zero matches neither the grid nor the list constant, so a new controller starts with no view
    // style chosen.
    int viewStyle_ = 0;
    int showStyle_ = KXVMSnapshotShowStyleSnapshots;
    NSHolder<KXVMSnapshotDetailViewController> detailController_;
    bool ignoreSelectionChange_ = false;
    // A uid mapped to blankCell_ has been requested but not delivered; a missing uid has not been
    // requested. Key 0 is where the current state's cell is stored.
    std::map<int, NSHolder<KXVMScreenshotCell>> screenshotCells_;  // by uid
    NSHolder<KXVMScreenshotCell> blankCell_;
    // Shown by the detail pane in place of a screenshot when more than one uid is selected.
    NSHolder<VMImageCell> multipleSelectionCell_;
    DUIDocument *observedDocument_ = nullptr;
};
