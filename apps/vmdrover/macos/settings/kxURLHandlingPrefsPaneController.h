// The Default Applications pane: rows of URL-scheme groups, each with a switch that says
// whether the guest hands links of those schemes to the Mac and a pop-up of the Mac
// applications that can open them. Choosing one makes it the Mac's default handler of the
// schemes. The rows are stored under the user default "URLHandlers"; every change posts
// KXURLHandlingUpdatedNotification. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitPopUpButton.h"
#include "kxPrefsWindowController.h"
#include "vmFileOwner.h"

class NSArray;
class NSDictionary;
class NSNumber;
class KXURLHandlingPrefsPaneController;

extern const char KXURLHandlingUpdatedNotification[];

// One known group of schemes.
struct KXURLHandlingGroup {
    int tag;
    std::string name;  // localised at first use
    std::vector<std::string> protocols;
};
// The known groups by tag, built once.
const std::vector<KXURLHandlingGroup> &KXURLHandlingKnownGroups();

// An application that can open a row's schemes.
struct KXURLHandlingCandidate {
    std::string bundleIdentifier;
    std::string name;  // "CFBundleName"; empty when the application has none
    bool hasName = false;
    std::string path;
};

// One row of the pane.
class KXURLHandlingTemplate : public VMFileOwner {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Builds the row's views; the controller is not retained.
    KXURLHandlingTemplate *initWithController(KXURLHandlingPrefsPaneController *controller);
    KXURLHandlingTemplate *initWithController(KXURLHandlingPrefsPaneController *controller,
                                              NSDictionary *properties);

    // The stored form: "name", "protocols", "tag", "enabled".
    NSDictionary *properties() const;
    // Takes the stored form; values of the wrong type are left out. Shows "enabled" only.
    void setProperties(NSDictionary *properties);

    const std::string &name() const { return name_; }
    void setName(const std::string &name);
    const std::vector<std::string> &protocols() const { return protocols_; }
    void setProtocols(const std::vector<std::string> &protocols);
    int knownProtocolsTag() const { return knownProtocolsTag_; }
    void setKnownProtocolsTag(int tag) { knownProtocolsTag_ = tag; }

    bool isEnabled() const;
    // Shows the state and has the controller save.
    void setEnabled(bool enabled);
    void displayTemplateUIEnabled(bool enabled);
    void toggleEnabled(id sender);
    void remove(id sender);

    // The Mac's current handler of the schemes: the first scheme that has one decides; ""
    // for none.
    std::string defaultHandlerBundleIdentifier() const;
    // The applications that can open the schemes, by name (those without one last).
    std::vector<KXURLHandlingCandidate> rebuildApplicationList() const;
    void rebuildApplicationMenu();
    // Menu actions: the item's application, or one chosen in an open panel.
    void setDefaultHandler(id sender);
    void selectOtherHandler(id sender);
    // Makes the application the default handler of each scheme; a failure rolls the
    // schemes changed so far back. Nothing for "" or a disabled row.
    void setDefaultHandlerByBundleIdentifier(const std::string &bundleIdentifier);

    NSView *view() const { return view_.get(); }
    NSButton *handlerEnabled() const { return handlerEnabled_.get(); }
    NSPopUpButton *handlers() const { return handlers_.get(); }
    NSTextField *labelText() const { return labelText_.get(); }

protected:
    ~KXURLHandlingTemplate() override;

private:
    KXURLHandlingPrefsPaneController *controller_ = nullptr;
    std::vector<std::string> protocols_;
    std::string name_;
    int knownProtocolsTag_ = 0;
    NSHolder<NSView> view_;
    NSHolder<NSButton> handlerEnabled_;
    NSHolder<NSPopUpButton> handlers_;
    NSHolder<NSTextField> labelText_;
};

class KXURLHandlingPrefsPaneController : public KXPrefsPaneController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static KXPrefsPaneController *Make() { return new KXURLHandlingPrefsPaneController; }
    static std::string prefPaneIdentifier();
    std::string identifier() override { return prefPaneIdentifier(); }
    std::string label() override;
    NSImage *icon() override;
    // Built on first use; the rows are loaded then.
    NSView *view() override;

    void removeTemplate(KXURLHandlingTemplate *row);
    // Every row goes; Mail and Web Pages come back switched off.
    void resetDefaults(id sender);
    // Add-menu action: the row of the item's group, switched on.
    void onAddProtocols(id sender);
    // One entry per scheme ("URLHandlingScheme", "URLHandlingHandler", "URLHandlingEnabled"),
    // the first row naming a scheme deciding it, then the known schemes no row names; nil
    // when nothing is stored. Needs no view.
    NSArray *handlersToPush();

    // Writes the rows to "URLHandlers" and posts the notification.
    void updatePrefs();

    NSView *containerView() const { return containerView_.get(); }
    NSMenu *protocolMenu() const { return protocolMenu_.get(); }
    NSButton *addButton() const { return addButton_.get(); }
    NSView *noTemplateView() const { return noTemplateView_.get(); }
    std::vector<KXURLHandlingTemplate *> handlerViews() const
    {
        return NSHeldObjects(handlerViews_);
    }

protected:
    ~KXURLHandlingPrefsPaneController() override;

private:
    void awakeFromNib();
    void loadHandlers();
    void rebuildKnownProtocolsMenu();
    void addTemplate(KXURLHandlingTemplate *row);
    void addTemplateWithProperties(NSDictionary *properties);
    void addTemplateForName(const std::string &name, const std::vector<std::string> &protocols,
                            NSNumber *knownProtocolsTag, bool enabled);
    void addTemplateForKnownTag(int tag, bool enabled);
    void addNoTemplateView();
    void removeNoTemplateView();
    KXURLHandlingTemplate *handlerViewTemplateForProtocols(
        const std::vector<std::string> &protocols) const;
    KXURLHandlingTemplate *handlerViewTemplateForTag(int tag) const;
    // The window re-fits to this pane when it shows it.
    void refitWindow();

    NSHolder<NSView> view_;
    NSHolder<NSView> containerView_;
    NSHolder<NSMenu> protocolMenu_;
    NSHolder<NSButton> addButton_;
    NSHolder<NSView> noTemplateView_;
    std::vector<NSHolder<KXURLHandlingTemplate>> handlerViews_;
};

// The known group of the tag, or nil; the first group whose schemes are these, or nil.
const KXURLHandlingGroup *KXURLHandlingKnownProtocolForTag(int tag);
const KXURLHandlingGroup *KXURLHandlingKnownProtocolsForProtocols(
    const std::vector<std::string> &protocols);
