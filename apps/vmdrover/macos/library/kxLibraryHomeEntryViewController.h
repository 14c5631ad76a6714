// The Home item of the library: its row below the separator (view type 1) and its page in the
// info pane (view type 0), with the commands for getting a new VM. Its entry is a placeholder;
// every VM command is disabled while it is selected. "isBootCampAvailable" is observable: each
// disk the Boot Camp scan reports announces a change, and a read asks the scan again. Main
// thread only.
#pragma once

#include "kxLibraryEntryViewController.h"

class NSNotification;
class NSScrollView;

class KXLibraryHomeEntryViewController : public VMFileOwner,
                                         public KXLibraryEntryViewControllerProtocol {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // 0 the page, 1 the row; 2 is a programming error; any other type gives nil. Autoreleased.
    static KXLibraryHomeEntryViewController *viewControllerWithEntry(VMLibraryEntry *entry,
                                                                     int viewType);
    static const char *nibNameForViewType(int viewType);
    KXLibraryHomeEntryViewController *initWithLibraryEntry(VMLibraryEntry *entry,
                                                           const std::string &nibName);

    NSView *view() const override { return view_; }
    NSScrollView *scrollView() const { return scrollView_; }
    VMLibraryEntry *libraryEntry() const override { return libraryEntry_.get(); }
    void setLibraryEntry(VMLibraryEntry *entry);
    void setOutlet(const std::string &name, id object);

    void doCreateNewVirtualMachine(id sender);
    void doConvertExisting(id sender);
    void doDownloadAppliance(id sender);
    bool isBootCampAvailable() const;
    void onBootCampDiskDone(NSNotification *notification);

    CGFloat minWidth() override { return 150; }
    bool isDeleteEntryEnabled() override { return false; }
    bool isPowerOnEnabled() override { return false; }
    bool isSettingsEnabled() override { return false; }
    bool isImportEnabled() override { return false; }
    bool canMoveEntryToTrash() override { return false; }
    NSMenu *contextMenu() const override { return nullptr; }
    DUIMKSChrome *infoViewScreenshotView() const override { return nullptr; }
    void onDoubleAction(id) override {}
    void openViewController() override {}
    void applicationWillTerminate() {}
    void deleteEntry(bool) override {}
    // Stops the notifications, lets go of the entry and the view, unloads the interface file.
    void closeViewController() override;
    // The page keeps its content centred in the pane.
    void awakeFromNib();

protected:
    ~KXLibraryHomeEntryViewController() override;

private:
    // The page's Boot Camp note shows while the scan has found a partition.
    void showBootCampNote();

    NSView *view_ = nullptr;
    NSScrollView *scrollView_ = nullptr;
    NSView *bootCampNote_ = nullptr;  // the page's, held by its view
    NSHolder<VMLibraryEntry> libraryEntry_;
};
