// The info pane shown while several library items are selected: the number of selected VMs,
// a stack of three blank screenshots and a Delete item for the whole selection, which goes up
// the responder chain to the library window. Main thread only.
#pragma once

#include "kxLibraryEntryViewController.h"

class KXLibraryWindowController;

extern const char KXLibraryMultiSelectDeleteItemIdentifier[];

class KXLibraryMultiSelectViewController : public KXLibraryEntryBaseViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; the window is not retained.
    static KXLibraryMultiSelectViewController *viewControllerWithDelegate(
        KXLibraryWindowController *window);
    KXLibraryMultiSelectViewController *initWithDelegate(KXLibraryWindowController *window);

    KXLibraryWindowController *delegate() const { return delegate_; }
    VMLibraryEntry *libraryEntry() const override { return libraryEntry_.get(); }
    void setLibraryEntry(VMLibraryEntry *entry);
    // The count text, "Virtual Machines: %d" with the window's selected VM count.
    std::string name() const override;
    bool isDeleteEntryEnabled() override;
    std::string tooltipStringForDeleteButton();
    VMToolbarView *toolbarView() const { return infoViewToolbar(); }
    // Blank screenshots the pane draws for the group.
    int blankScreenshotCount() const { return blankScreenshotCount_; }

    void openViewController() override { updateButtons(); }
    void closeViewController() override;
    void updateButtons() override;
    void updateEverything() override;
    void updateInfoViewLayout() {}

    std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *view) override;
    std::vector<std::string> toolbarViewAllowedItemIdentifiers(VMToolbarView *view);
    NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *view,
                                                    const std::string &identifier,
                                                    bool willBeInserted) override;

protected:
    ~KXLibraryMultiSelectViewController() override;

private:
    KXLibraryWindowController *delegate_ = nullptr;
    NSHolder<VMLibraryEntry> libraryEntry_;
    int blankScreenshotCount_ = 0;
};
