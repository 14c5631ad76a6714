// The base of every settings editor: the view and logic that edit one settings item inside
// a settings category. It loads its interface file, holds the edited item and its
// transaction helper, answers whether it may close (asking to apply pending edits first) and
// drops the edits when the VM's power state changes. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"
#include "kxVMSettingsTransactionHelper.h"
#include "vmFileOwner.h"

class DUIDocument;
class DUIVM;
class DUIVMItem;
class NSDictionary;
class NSFont;
class NSView;

// The caller's answer to a can-close question, parked with a transaction helper while it asks:
// sends the delegate's selector (BOOL answer, void *context).
class KXVMSettingsCloseAnswer : public NSObject {
public:
    KXVMSettingsCloseAnswer(id delegate, SEL selector, void *context);
    void send(bool answer);

protected:
    ~KXVMSettingsCloseAnswer() override;

private:
    NSHolder<NSObject> delegate_;
    SEL selector_;
    void *context_;
};

class KXVMSettingsEditor : public VMFileOwner, public KXVMSettingsTransactionHelperDelegate {
public:
    // Out of line: the holders' types are complete there.
    KXVMSettingsEditor();
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Keeps the interface file's name and the document (retained), then edits the item.
    KXVMSettingsEditor *initWithEditedItem(DUIVMItem *item, DUIDocument *document,
                                           const std::string &editorNibName);

    // Registers an interface file of the name that is an empty view (once per name), for
    // editors whose page has nothing of its own to edit yet.
    static void registerPlainInterfaceFile(const std::string &nibName);
    // Registers an interface file of the name (once per name) whose page is a column of
    // check boxes, each titled by its localisable text and bound to a key of the edited item.
    struct CheckBox {
        const char *title;
        const char *key;
    };
    static void registerCheckBoxInterfaceFile(const std::string &nibName,
                                              std::vector<CheckBox> boxes);

    // Loads the interface file on first use and from then on follows the VM's power state.
    NSView *editorView();
    // The interface file's outlet.
    void setEditorView(NSView *view) { editorView_ = view; }
    bool hasLoadedView() const { return viewLoaded_; }

    // Answers the delegate's selector, which takes (BOOL answer, void *context): at once NO
    // while the editor is busy (a sheet on its window, an action pending), at once YES
    // without an edited item, else once the helper has applied, discarded or removed the
    // edits (YES) or the user kept them (NO).
    virtual void canCloseEditorWithDelegate(id delegate, SEL shouldCloseSelector,
                                            void *contextInfo);

    // Retains the item and makes its helper (none for nil); the old helper goes later.
    virtual void setEditedItem(DUIVMItem *item);
    DUIVMItem *editedItem() const { return editedItem_.get(); }
    DUIDocument *document() const { return document_.get(); }
    DUIVM *vm() const;
    KXVMSettingsTransactionHelper *transactionHelper() const { return transactionHelper_.get(); }
    bool actionPending() const { return actionPending_; }
    void setActionPending(bool pending) { actionPending_ = pending; }
    // YES: ask before applying; a subclass may apply silently.
    virtual bool promptIfDirty() { return true; }

    // The interface file's actions.
    void apply(id sender);
    void cancel(id sender);
    virtual void remove(id sender);

    // Ends a sheet on the editor's window as Cancel, then removes a new item or discards the
    // item's edits.
    void discardAllChanges();
    virtual void onPowerStateChanged() { discardAllChanges(); }
    // Stops observing, drops the item (and the helper with it), takes the view out and
    // closes the interface file.
    virtual void closeView();
    virtual void awakeFromNib() {}

    // The helper's delegate.
    id transactionHelperDelegateObject() override { return this; }
    NSView *viewForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return editorView();
    }
    DUIDocument *documentForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return document_.get();
    }
    void onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *helper) override;

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsEditor() override;
    // Loads the interface file and starts following the power state, once.
    void loadViewIfNeeded();

private:
    NSView *editorView_ = nullptr;     // a top-level object of the interface file
    NSHolder<DUIVMItem> editedItem_;
    NSHolder<DUIDocument> document_;
    std::string editorNibName_;
    NSHolder<KXVMSettingsTransactionHelper> transactionHelper_;
    bool actionPending_ = false;
    bool viewLoaded_ = false;
    bool observingPowerState_ = false;
};

// The two-line cell of a device table: its object value is a dictionary whose "title" is
// drawn in the label font of 13 points and whose "status" below it in 11 points, both cut at
// the tail, the pair centred vertically in the frame.
class KXVMSettingsTitleAndStatusCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    struct Layout {
        NSRect title;
        NSRect status;
    };
    // Where the two lines go for the value's texts in a (non-)flipped view.
    static Layout layoutForFrame(NSRect frame, bool flipped, const std::string &title,
                                 const std::string &status);
    // Keeps the dictionary (retained); other values are shown as nothing.
    void setObjectValue(id value) override;
    NSDictionary *dictionaryValue() const { return value_.get(); }
    void drawWithFrame(NSRect frame, NSView *view) override;

protected:
    ~KXVMSettingsTitleAndStatusCell() override;

private:
    NSHolder<NSDictionary> value_;
};

class DUIVMDeviceBackedProxy;
class VMOpenPanelPopUpButton;

// The editor of a device backed by a file (CD/DVD and floppy drives, serial and parallel
// ports): its pop-up picks the file through the file panel. A new device that still has no
// file opens the panel at once, and a cancelled panel removes such a device again (or gives an
// existing one back its previous backing). While the panel is pending the editor refuses to
// close.
class KXVMSettingsEditorFileBackend : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The plain interface file: the pop-up alone; a builder of it is registered on first use.
    static const char kNibName[];
    static KXVMSettingsEditorFileBackend *editorForVMItem(DUIVMItem *item, DUIDocument *document,
                                                          const std::string &nibName = kNibName);
    // Registers the plain interface file under another name too.
    static void registerInterfaceFile(const std::string &nibName);

    // Follows the item's backing.
    void setEditedItem(DUIVMItem *item) override;
    // The backed device, or nil.
    DUIVMDeviceBackedProxy *backend() const;
    // The interface file's outlet.
    VMOpenPanelPopUpButton *openPanelPopUp() const { return openPanelPopUp_; }
    void setOpenPanelPopUp(VMOpenPanelPopUpButton *popUp) { openPanelPopUp_ = popUp; }
    const std::string &openPanelMessage() const { return openPanelMessage_; }
    void setOpenPanelMessage(const std::string &message) { openPanelMessage_ = message; }

    // The backing type the interface shows (1 device, 2 file, 3 pipe, 5 printing).
    int backendType() const { return backendType_; }
    int oldBackendType() const { return oldBackendType_; }
    // Ignored while the file panel is pending; the file backing without a file opens it.
    void setBackendType(int type);
    // Opens the file panel on the next pass of the run loop, unless an action is pending.
    void promptFileBackend();
    bool selectFileBackendPending() const { return actionPending(); }
    // The pop-up's answers: a file chosen, the panel cancelled.
    void onSelectFile(id sender);
    void onSelectFileCanceled(id sender);

    void awakeFromNib() override;
    void closeView() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsEditorFileBackend() override;

private:
    void openFilePanel();
    void setObservedItem(DUIVMDeviceBackedProxy *item);

    VMOpenPanelPopUpButton *openPanelPopUp_ = nullptr;  // outlet
    int backendType_ = 0;
    int oldBackendType_ = 0;
    std::string openPanelMessage_;
    NSHolder<DUIVMDeviceBackedProxy> observedItem_;  // while observed
};
