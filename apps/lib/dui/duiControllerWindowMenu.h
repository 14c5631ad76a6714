// The application's Window and Dock menus: the open VM documents, under each the windows it
// shows, and on the Dock menu the running guest's application launchers.
#pragma once

#include <vector>

#include "appKitMenu.h"

class DUIDocument;
class NSArray;
class NSWindow;

class DUIControllerWindowMenu : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Everything after the item with tag 100 is rebuilt; the items of windows that belong
    // to no document come back at the end after a separator.
    void updateWindowsMenu(id menu);
    // A new autoreleased menu: the documents with their launchers, then the delegate's items.
    NSMenu *applicationDockMenu(id sender);

    // YES when at least one document was added.
    bool addDocumentWindowsToMenu(NSMenu *menu, bool addInitialSeparator, bool attachGuestAppsMenu);
    // The documents with open windows or in Seamwork mode, by display name without regard
    // to case.
    std::vector<DUIDocument *> documentToDisplayInWindowMenu() const;
    // The document's visible or minimised windows with a title, by title without regard to
    // case.
    std::vector<NSWindow *> windowsForDocument(DUIDocument *document) const;
    // YES when the document's one window is its own VM window (not in Seamwork mode): that
    // window's item then stands for the document.
    bool shouldCollapseWindowMenuForDocument(DUIDocument *document,
                                             const std::vector<NSWindow *> &windows) const;
    // The window's item, added to the menu and marked.
    NSMenuItem *windowMenuItemForWindow(NSWindow *window, NSMenu *menu);
    // The items, in menu order, whose target is a window of no document.
    std::vector<NSMenuItem *> nonDocumentWindowMenuItemsFromMenu(NSMenu *menu) const;
    // A new autoreleased menu of the guest launch items (DUIGuestAppLaunchItem), folders as
    // submenus, each application launching through the target.
    NSMenu *menuForLaunchItems(NSArray *items, id target);
    // Brings the sender's represented window to the front.
    void showWindowFromDock(id sender);
};
