// The view controllers of library entries. One entry is shown in three places (view types):
// 0 the info pane of the library window, 1 its row in the library list, 2 the head of the
// VM settings window. Each controller loads one interface file and owns its view. The own
// VM's controller is where the power road starts: play, a double click and the library's
// Start Up all end in onPlay, which opens the entry's document, re-opens its VM, or performs
// the entry's current power action on the document. Main thread only.
#pragma once

#include <string>
#include <utility>

#include "vmFileOwner.h"
#include "vmToolbarView.h"

class DUIAction;
class DUIActionController;
class DUIDocument;
class DUIMKSChrome;
class DUIVM;
class KXLibraryScreenshotView;
class NSAlert;
class NSButton;
class NSDictionary;
class NSError;
class NSImage;
class NSImageView;
class NSMenu;
class NSMenuItem;
class NSString;
class NSTextField;
class NSView;
class VMLibraryEntry;
class VMRolloverButton;

// What the library window needs of every entry controller.
class KXLibraryEntryViewControllerProtocol {
public:
    virtual NSView *view() const = 0;
    virtual VMLibraryEntry *libraryEntry() const = 0;
    virtual void openViewController() = 0;
    virtual void closeViewController() = 0;
    virtual void onDoubleAction(id sender) = 0;
    virtual bool isPowerOnEnabled() = 0;
    virtual bool isSettingsEnabled() = 0;
    virtual bool isDeleteEntryEnabled() = 0;
    virtual bool isImportEnabled() = 0;
    virtual NSMenu *contextMenu() const = 0;
    // The info pane's large screenshot, or nil.
    virtual DUIMKSChrome *infoViewScreenshotView() const = 0;
    // The narrowest info pane the view still fits.
    virtual CGFloat minWidth() = 0;
    virtual bool canMoveEntryToTrash() = 0;
    // Removes the entry from the library; with moveToTrash its files also go to the Trash.
    virtual void deleteEntry(bool moveToTrash) = 0;

protected:
    ~KXLibraryEntryViewControllerProtocol() = default;
};

// Holds an entry controller by the object every implementer is, and reaches it through the
// protocol; a copy holds it too, a move hands it on.
class KXLibraryEntryHolder {
public:
    KXLibraryEntryHolder() = default;
    explicit KXLibraryEntryHolder(KXLibraryEntryViewControllerProtocol *controller)
        : object_(dynamic_cast<NSObject *>(controller)),
          controller_(object_ != nullptr ? controller : nullptr)
    {
    }
    KXLibraryEntryHolder(const KXLibraryEntryHolder &) = default;
    KXLibraryEntryHolder &operator=(const KXLibraryEntryHolder &) = default;
    KXLibraryEntryHolder(KXLibraryEntryHolder &&other) noexcept
        : object_(std::move(other.object_)), controller_(std::exchange(other.controller_, nullptr))
    {
    }
    KXLibraryEntryHolder &operator=(KXLibraryEntryHolder &&other) noexcept
    {
        object_ = std::move(other.object_);
        controller_ = std::exchange(other.controller_, nullptr);
        return *this;
    }

    KXLibraryEntryViewControllerProtocol *get() const { return controller_; }
    KXLibraryEntryViewControllerProtocol *operator->() const { return controller_; }
    explicit operator bool() const { return controller_ != nullptr; }
    bool operator==(const KXLibraryEntryViewControllerProtocol *controller) const
    {
        return controller_ == controller;
    }

private:
    NSHolder<NSObject> object_;
    KXLibraryEntryViewControllerProtocol *controller_ = nullptr;
};

class KXLibraryEntryBaseViewController : public VMFileOwner,
                                         public KXLibraryEntryViewControllerProtocol,
                                         public VMToolbarViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSView *view() const override { return view_; }
    VMLibraryEntry *libraryEntry() const override { return nullptr; }
    virtual NSError *error() const { return nullptr; }
    virtual std::string name() const { return std::string(); }
    virtual bool isInLibraryWindow() const { return true; }
    bool isImportEnabled() override { return false; }
    bool isDeleteEntryEnabled() override { return false; }
    bool isPowerOnEnabled() override { return false; }
    bool isSettingsEnabled() override { return false; }
    // Nothing without normalizedURL; else whether its file can go to the Trash.
    bool canMoveEntryToTrash() override;
    void deleteEntry(bool) override {}
    // Moves the URL's file (its last component, from its folder) into the Trash and answers
    // whether it went; a nil URL answers YES.
    bool moveEntryURLToTrash(NSString *url);
    // The entry's file as the document controller normalizes it; empty here.
    virtual std::string normalizedURL() const { return std::string(); }
    void openViewController() override {}
    void onDoubleAction(id) override {}
    CGFloat minWidth() override { return 20; }
    DUIMKSChrome *infoViewScreenshotView() const override;
    // The small screenshot's badge; none here.
    virtual NSImage *badge() const { return nullptr; }
    virtual void applicationWillTerminate() {}
    virtual void updateButtons() {}
    virtual void updateStatusField() {}
    virtual void updateEverything();
    void updateNameField();
    // Fits the large screenshot between the top and the field box: its preferred height at
    // most, its top edge 26 points below the pane's, the field box moved along with it.
    void updateInfoViewLayout();
    // Reveals the entry's file in the file viewer.
    void onShowInFinder(id sender);
    virtual NSString *statusStringFromError(NSError *error);
    // Stops the notifications, removes the view and unloads the interface file.
    void closeViewController() override;
    virtual bool validateMenuItem(NSMenuItem *item);

    // The info view's toolbar: no items here.
    std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *) override
    {
        return {};
    }
    NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *, const std::string &,
                                                    bool) override
    {
        return nullptr;
    }

    // Outlets.
    NSTextField *statusField() const { return statusField_; }
    NSTextField *nameField() const { return nameField_; }
    NSTextField *guestOSField() const { return guestOSField_; }
    NSMenu *contextMenu() const override { return contextMenu_; }
    VMToolbarView *infoViewToolbar() const { return infoViewToolbar_; }
    NSView *infoViewFieldBox() const { return infoViewFieldBox_; }
    KXLibraryScreenshotView *thumbnailScreenshotView() const { return thumbnailScreenshotView_; }
    void setOutlet(const std::string &name, id object);

protected:
    ~KXLibraryEntryBaseViewController() override;

    // The waking steps every controller shares: the screenshots get the entry, the view's
    // frame changes lay the info view out, everything is shown.
    void awakeBase();
    // Both screenshot views show the entry.
    void setScreenshotEntry(VMLibraryEntry *entry);

    NSView *view_ = nullptr;
    NSTextField *statusField_ = nullptr;
    NSTextField *nameField_ = nullptr;
    NSTextField *guestOSField_ = nullptr;
    NSMenu *contextMenu_ = nullptr;
    VMToolbarView *infoViewToolbar_ = nullptr;
    VMRolloverButton *playButton_ = nullptr;
    VMRolloverButton *progressButton_ = nullptr;
    VMRolloverButton *favoriteVMButton_ = nullptr;
    NSTextField *powerStateField_ = nullptr;
    NSImageView *powerStateImageView_ = nullptr;
    NSView *infoViewFieldBox_ = nullptr;
    KXLibraryScreenshotView *thumbnailScreenshotView_ = nullptr;
    KXLibraryScreenshotView *infoViewScreenshotView_ = nullptr;
};

// Posted when an entry's controller changed the favourite VM; every controller follows it.
extern const char KXLibraryFavoriteVMChanged[];

// The file a Getting Started name of a VM stands for, when it may be opened as a document: a
// regular file that is not executable; a relative name must stay inside the VM's folder (no
// ".." and no link leading out). Empty for anything else: folders, applications, programs.
std::string KXLibraryReadmePathToOpen(const std::string &vmFolder, const std::string &name);

// The current power action of an entry.
enum KXLibraryPowerAction : int {
    KXLibraryPowerActionPowerOff = 0,
    KXLibraryPowerActionPowerOn = 1,
    KXLibraryPowerActionResume = 2,
    KXLibraryPowerActionSuspend = 3,
};

class KXLibraryEntryViewController : public KXLibraryEntryBaseViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // View type 0, 1 or 2 (any other: nil); autoreleased.
    static KXLibraryEntryViewController *viewControllerWithEntry(VMLibraryEntry *entry,
                                                                 int viewType);
    static KXLibraryEntryViewController *viewControllerWithEntry(VMLibraryEntry *entry,
                                                                 const std::string &nibName);
    static const char *nibNameForViewType(int viewType);
    virtual KXLibraryEntryViewController *initWithLibraryEntry(VMLibraryEntry *entry,
                                                               const std::string &nibName);

    VMLibraryEntry *libraryEntry() const override { return libraryEntry_.get(); }
    virtual void setLibraryEntry(VMLibraryEntry *entry);
    std::string name() const override;
    NSError *error() const override;
    bool isInLibraryWindow() const override { return powerStateImageView_ == nullptr; }
    virtual bool isLoading() const;
    bool isVMFileNotFound() const;

    KXLibraryPowerAction currentPowerAction() const;
    // The power state the action controller is handed for the current action.
    int powerStateForLibraryAction() const;
    DUIAction *currentAction() const;
    virtual bool isCurrentPowerActionEnabled() const;
    DUIActionController *actionController() const;

    bool isPowerOnEnabled() override;
    bool isSettingsEnabled() override;
    bool isDeleteEntryEnabled() override;
    bool validateMenuItem(NSMenuItem *item) override;
    // When deleting is enabled: the favourite stops being one, then the store removes the
    // entry (closing its document first) and, with moveToTrash, has its files go to the Trash.
    void deleteEntry(bool moveToTrash) override;

    // Actions.
    virtual void onPlay(id sender);
    void onDoubleAction(id sender) override;
    void onShowWindow(id sender);
    virtual void onShowSettings(id sender);
    void onMouseEnteredButton(id sender);
    void onMouseExitedButton(id sender);
    // The screenshot's size may have changed: lays the info view out again.
    void onScreenshotChanged(id sender);

    // The favourite VM opens when the application starts ("VMDefaultVM").
    bool isFavoriteVM() const;
    bool isFavoriteVMEnabled() const;
    void onFavoriteVM(id sender);
    void updateFavoriteVMButton();
    // 2 the menu item's form, any other the button's.
    std::string actionStringForFavoriteVMButton(int kind) const;

    // The guest OS menu of the guest OS field: a submenu per family of the local host's
    // table, the VM's own OS checked; nil without a VM. Choosing another OS asks first.
    NSMenu *guestOSMenu();
    NSMenu *versionsMenuForGuestOSFamily(NSDictionary *family);
    void updateGuestOSMenu();
    void onGuestOSMenu(NSMenuItem *item);
    // 1001, the second button, changes the VM's guest OS to the key; the key is released.
    void onConfirmChangeGuestOS(NSAlert *alert, int returnCode, NSString *key);

    // Getting Started: offered in the toolbar when the VM names readme files, else dropped
    // from the context menu.
    void updateReadme();
    // The VM's readme names, each opened as a document when it may be.
    void onShowReadmeFiles(id sender);
    // The folder relative readme names lie in: the bundle, or the configuration's folder.
    std::string readmeBaseFolder() const;
    // The entry's path as the document controller normalizes it, else as stored.
    std::string normalizedURL() const override;

    // Texts and images.
    std::string actionStringForRolloverPlayButton() const;
    // 0 short label, 1 tooltip, 2 menu title.
    virtual std::string actionStringForPlayButton(int kind) const;
    std::string statusStringForPowerState(int state) const;
    // The progress button's text; the same whether the open is pending or not.
    std::string actionStringForLoadingVMButton(bool pending) const;
    static const char *statusImageForPowerState(int state);
    const char *playButtonImageName() const;
    std::string toolbarImageNameForPlayButton() const;
    NSString *statusStringFromError(NSError *error) override;
    // Not found, another error, loading, or none.
    NSImage *badge() const override;
    const std::string &buttonStatusString() const { return buttonStatusString_; }

    void updateEverything() override;
    void updateButtons() override;
    void updateStatusField() override;
    void updatePowerStateField();
    void updatePowerStateImageView();
    void updatePlayButton();
    void updateProgressButton();
    void showCurrentPowerActionButton();

    std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *view) override;
    NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *view,
                                                    const std::string &identifier,
                                                    bool willBeInserted) override;

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void closeViewController() override;
    void awakeFromNib();

protected:
    ~KXLibraryEntryViewController() override;

private:
    DUIDocument *document() const;
    DUIVM *vm() const;
    void observeEntry(bool on);

    void trimContextMenu();

    NSHolder<VMLibraryEntry> libraryEntry_;
    std::string buttonStatusString_;
    // The URL whose files go to the Trash once the store has removed the entry.
    NSHolder<NSString> trashURL_;
};
