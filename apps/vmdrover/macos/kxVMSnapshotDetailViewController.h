// The detail pane of the snapshot manager: one pane per kind of selection (a SnapWarden
// snapshot, a snapshot, the current state, several, none), its fields read from and edits
// passed to the delegate, its buttons wired to the delegate's targets; the bar under the
// list; and a button that looks like the default one but leaves its key to the focused view.
#pragma once

#include <string>
#include <vector>

#include "appKitControls.h"
#include "foundationValues.h"
#include "vmFileOwner.h"
#include "vmImageView.h"

class KXVMScreenshotView;
class KXVMSnapshotDetailViewController;
class NSArray;
class NSDate;
class NSTextField;
class VMImageCell;

enum : int {
    KXVMSnapshotDetailSnapWarden = 0,
    KXVMSnapshotDetailSnapshot = 1,
    KXVMSnapshotDetailCurrentState = 2,
    KXVMSnapshotDetailMultiple = 3,
    KXVMSnapshotDetailEmpty = 4,
};

class KXVMSnapshotDetailViewDelegate {
public:
    using Detail = KXVMSnapshotDetailViewController;
    virtual NSString *nameForSnapshotDetailView(Detail *detail) = 0;
    virtual NSDate *timestampForSnapshotDetailView(Detail *detail) = 0;
    virtual NSString *descriptionForSnapshotDetailView(Detail *detail) = 0;
    virtual NSString *statusForSnapshotDetailView(Detail *detail) = 0;
    virtual VMImageCell *screenshotCellForSnapshotDetailView(Detail *detail) = 0;
    virtual NSString *fileSizeForSnapshotDetailView(Detail *detail) = 0;
    virtual id takeTargetForSnapshotDetailView(Detail *detail) = 0;
    virtual SEL takeActionForSnapshotDetailView(Detail *detail) = 0;
    virtual id restoreTargetForSnapshotDetailView(Detail *detail) = 0;
    virtual SEL restoreActionForSnapshotDetailView(Detail *detail) = 0;
    virtual id deleteTargetForSnapshotDetailView(Detail *detail) = 0;
    virtual SEL deleteActionForSnapshotDetailView(Detail *detail) = 0;
    virtual id keepTargetForSnapshotDetailView(Detail *detail) = 0;
    virtual SEL keepActionForSnapshotDetailView(Detail *detail) = 0;
    virtual void nameInSnapshotDetailViewWasChangedTo(Detail *detail, NSString *name) = 0;
    virtual void descriptionInSnapshotDetailViewWasChangedTo(Detail *detail,
                                                             NSString *description) = 0;

protected:
    ~KXVMSnapshotDetailViewDelegate() = default;
};

class KXVMSnapshotDetailViewController : public VMFileOwner, public VMImageViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The delegate is not retained; the uids are copied.
    KXVMSnapshotDetailViewController *initWithDelegate(KXVMSnapshotDetailViewDelegate *delegate,
                                                       int viewType, NSArray *selectedUIDs);
    int viewType() const { return viewType_; }
    NSArray *selectedUIDs() const { return selectedUIDs_.get(); }
    // The pane of the view type; the panes are made on the first request.
    NSView *view();
    void closeView();
    void reloadData();
    void reloadScreenshot();
    void doValidation();

    // The bound keys.
    NSString *name() const;
    void setName(NSString *name);
    // nil for an empty text.
    NSString *notes() const;
    void setNotes(NSString *notes);
    // The actions of the name and notes fields, sent when their edit ends.
    void onNameEdited(id sender);
    void onNotesEdited(id sender);
    // The status, else the timestamp in the long date style with the short time style.
    std::string timestamp() const;
    NSString *fileSize() const;
    VMImageCell *screenshotCell() const;

    // The pane's controls, for its fields and buttons.
    NSTextField *nameField() const { return nameField_; }
    NSTextField *notesField() const { return notesField_; }
    NSTextField *timestampField() const { return timestampField_; }
    NSTextField *fileSizeField() const { return fileSizeField_; }
    NSButton *takeButton() const { return takeButton_; }
    NSButton *restoreButton() const { return restoreButton_; }
    NSButton *multiRestoreButton() const { return multiRestoreButton_; }
    NSButton *autoRestoreButton() const { return autoRestoreButton_; }
    NSButton *deleteButton() const { return deleteButton_; }
    NSButton *multiDeleteButton() const { return multiDeleteButton_; }
    NSButton *autoDeleteButton() const { return autoDeleteButton_; }
    NSButton *keepButton() const { return keepButton_; }
    // The screenshot view of the pane: nil for the empty selection.
    VMImageView *paneScreenshotView() const;

    // VMImageViewDelegate: the screenshots may always be dragged out, under names free in
    // the folder made from the snapshot's name as one path component.
    bool allowInteractionForImageView(VMImageView *view) override;
    std::vector<std::string> fileNamesForDropDestination(const std::string &folder,
                                                         const std::string &extension,
                                                         VMImageView *view) override;
    // Commits a field being edited; false when the window refuses.
    bool endEditing();

protected:
    ~KXVMSnapshotDetailViewController() override;

private:
    void buildPanes();
    void awakeFromNib();
    void reloadButtons();
    void reloadFields();

    KXVMSnapshotDetailViewDelegate *delegate_ = nullptr;
    NSHolder<NSView> snapwardenView_;
    NSHolder<NSView> snapshotView_;
    NSHolder<NSView> currentStateView_;
    NSHolder<NSView> multipleSelectionView_;
    NSHolder<NSView> emptySelectionView_;
    KXVMScreenshotView *snapwardenScreenshotView_ = nullptr;
    KXVMScreenshotView *snapshotScreenshotView_ = nullptr;
    KXVMScreenshotView *currentStateScreenshotView_ = nullptr;
    VMImageView *multipleSelectionScreenshotView_ = nullptr;
    NSButton *takeButton_ = nullptr;
    NSButton *restoreButton_ = nullptr;
    NSButton *multiRestoreButton_ = nullptr;
    NSButton *autoRestoreButton_ = nullptr;
    NSButton *deleteButton_ = nullptr;
    NSButton *multiDeleteButton_ = nullptr;
    NSButton *autoDeleteButton_ = nullptr;
    NSButton *keepButton_ = nullptr;
    NSTextField *nameField_ = nullptr;
    NSTextField *notesField_ = nullptr;
    NSTextField *timestampField_ = nullptr;
    NSTextField *fileSizeField_ = nullptr;
    int viewType_ = KXVMSnapshotDetailEmpty;
    NSHolder<NSArray> selectedUIDs_;
};

class KXVMSnapshotButtonBar : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Calibrated white 0.91, a 0.694 line one below the top, a 0.973 line under it.
    void drawRect(NSRect dirtyRect) override;
};

class KXVMSnapshotDefaultButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Declines its own key equivalent so the focused view gets it.
    bool performKeyEquivalent(NSEvent *event) override;
};
