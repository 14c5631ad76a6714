// The application preferences window: one shared window with a toolbar of panes. Clicking
// an item swaps the pane's view into the window and fits the window to it, its top edge in
// place. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "appKitToolbar.h"
#include "vmOneShotWindowController.h"

class NSImage;
class NSView;

// What every pane answers.
class KXPrefsPaneController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    virtual std::string identifier() = 0;
    // The localised pane name: toolbar label, palette label and window title.
    virtual std::string label() = 0;
    virtual NSImage *icon() = 0;
    // Made on first use, then kept; nil when it cannot be made.
    virtual NSView *view() = 0;
};

// The main bundle's identifier with the suffix appended directly.
std::string KXPrefsPaneIdentifierWithSuffix(const char *suffix);

// A new pane controller (the caller's reference).
using KXPrefsPaneFactory = KXPrefsPaneController *(*)();
struct KXPrefsPaneClass {
    const char *className;
    KXPrefsPaneFactory create;
};
// The panes in toolbar order; a pane joins the window with one row here.
std::vector<KXPrefsPaneClass> &KXPrefsPaneClasses();

// The General pane: its controls change the application preferences as they are clicked.
class KXGeneralPrefsPaneController : public KXPrefsPaneController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static KXPrefsPaneController *Make() { return new KXGeneralPrefsPaneController; }
    std::string identifier() override;
    std::string label() override;
    NSImage *icon() override;
    NSView *view() override;

protected:
    ~KXGeneralPrefsPaneController() override;

private:
    NSHolder<NSView> view_;
};

class KXPrefsWindowController : public VMOneShotWindowController, public NSToolbarDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "kxPrefsWindow"; }
    static KXPrefsWindowController *instance();
    // Makes the window when there is none; a hidden window takes its saved frame or is
    // centred; then it comes forward.
    static void show();
    // show, on the pane of the identifier; animated only when the window was visible.
    static void showWithPane(const std::string &identifier);

    // Builds the toolbar and shows the first pane.
    void windowDidLoad() override;
    // Switches to the pane: nothing when the window's first responder will not resign or
    // the pane has no view. Showing the pane already shown fits the window to it again.
    void showPreferencePane(const std::string &identifier, bool animate);
    void cancel(id sender);

    std::vector<std::string> toolbarAllowedItemIdentifiers(NSToolbar *toolbar) override;
    std::vector<std::string> toolbarDefaultItemIdentifiers(NSToolbar *toolbar) override;
    std::vector<std::string> toolbarSelectableItemIdentifiers(NSToolbar *toolbar);
    NSToolbarItem *toolbarItemForItemIdentifier(NSToolbar *toolbar, const std::string &identifier,
                                                bool willBeInserted) override;

    const std::vector<std::string> &paneIdentifiers() const { return paneIdentifiers_; }
    // Nil for an identifier of no pane.
    KXPrefsPaneController *paneController(const std::string &identifier) const;

protected:
    ~KXPrefsWindowController() override;

private:
    // Toolbar action: shows the item's pane unless the window's title is its label already.
    void onToolbarItemClicked(id sender);
    void createToolbar();

    std::vector<std::string> paneIdentifiers_;
    std::map<std::string, NSHolder<KXPrefsPaneController>> paneControllers_;
};
