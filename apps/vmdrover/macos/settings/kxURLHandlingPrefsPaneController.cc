/*
 * Lets the user choose which Mac applications open certain URL schemes. Rows, each for a group of
 * schemes, are kept in the user defaults, while the chosen application is not stored there: it is
 * read from and written to the Mac's own handler settings. Building the pane's view turns the
 * stored rows into row objects; adding or removing one then adjusts the views, rewrites the stored
 * list, posts a notification and rebuilds the "+" menu. Separately, handlersToPush works from the
 * stored list alone and flattens it into one entry per scheme, so it does not need the pane to be
 * built.
 */
#include "kxURLHandlingPrefsPaneController.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "appKitApplication.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "appKitPopUpButton.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiLocalized.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "log.h"
#include "vmFoundationAdditions.h"
#include "vmWorkspaceAdditions.h"

using ns::String;

// Posted with a nil object after the rows are written, and also after a pop-up choice, which
// changes the Mac's handler but nothing in the stored rows.
const char KXURLHandlingUpdatedNotification[] = "KXURLHandlingUpdatedNotification";

using ns::Sel;

namespace {

using Workspace = NSWorkspaceVMAppKitAdditions;

// Holds an array of dictionaries in the form KXURLHandlingTemplate::properties makes. Absent and
// empty differ: absent brings in the default rows, empty means a list without rows.
const char kStoredKey[] = "URLHandlers";
// The pane is the button strip plus its rows: two rows make 40 + 2 * 56 = 152 high, and the pane
// without rows is 40 + 48 = 88.
const CGFloat kPaneWidth = 480;
const CGFloat kButtonStripHeight = 40;
const CGFloat kRowHeight = 56;
const CGFloat kNoRowHeight = 48;
const char kRowClass[] = "KXURLHandlingTemplate";

std::string Localized(const char *localizable)
{
    NSString *text = DUILocalizedString(localizable);
    return text != nullptr ? text->UTF8String() : std::string();
}

std::string Joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts) {
        out += (out.empty() ? "" : ", ") + p;
    }
    return out;
}

// "%s" in the message replaced by each argument in turn.
std::string Format(const std::string &format, const std::vector<std::string> &args)
{
    // "Open %s (%s) with:" with "Mail" and "mailto" gives "Open Mail (mailto) with:". Inserted
    // text is not scanned again, so a "%s" inside a name stays as it is, and so does a placeholder
    // with no argument left.
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format.compare(i, 2, "%s") == 0 && next < args.size()) {
            out += args[next++];
            i++;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Used for bundle identifiers, whose letter case may differ between the sources they come from.
bool SameText(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return (char)tolower(c); });
    return text;
}

std::string SampleURL(const std::string &scheme)
{
    NSURL *url = NSURLVMFoundationAdditions::sampleURLWithScheme(String(scheme));
    NSString *text = url != nullptr ? url->absoluteString() : nullptr;
    return text != nullptr ? text->UTF8String() : std::string();
}

// The Mac's handler of one scheme: the application assigned to its sample URL, else the
// scheme's default; "" for none.
std::string HandlerOfScheme(const std::string &scheme)
{
    std::string handler =
        Workspace::bundleIdentifierOfAssignedApplicationForFileOrURL(SampleURL(scheme));
    if (handler.empty()) {
        handler = Workspace::bundleIdentifierOfDefaultApplicationForURLScheme(scheme);
    }
    return handler;
}

// The strings of an array, anything else left out, and so is a string with a NUL inside: no
// scheme holds one, and the text before it would be pushed as a scheme of its own.
std::vector<std::string> Strings(NSArray *array)
{
    std::vector<std::string> out;
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        auto *s = dynamic_cast<NSString *>(array->objectAtIndex(i));
        if (s != nullptr && s->UTF8String().find('\0') == std::string::npos) {
            out.push_back(s->UTF8String());
        }
    }
    return out;
}

NSArray *StringArray(const std::vector<std::string> &strings)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &s : strings) {
        array->addObject(String(s));
    }
    return array;
}

// The stored rows; nil when absent or not an array.
NSArray *StoredRows()
{
    return dynamic_cast<NSArray *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(kStoredKey));
}

template <class T>
T *Object(NSDictionary *dictionary, const char *key)
{
    return NSDictionary::objectOfClassForKey<T>(dictionary, key);
}

// Unchecked: it is reached through the action table of the row class, where self is a row.
KXURLHandlingTemplate *Row(id self)
{
    return static_cast<KXURLHandlingTemplate *>(self);
}

KXURLHandlingPrefsPaneController *Pane(id self)
{
    return static_cast<KXURLHandlingPrefsPaneController *>(self);
}

template <class T>
NSHolder<T> MakeView(NSRect frame)
{
    // Adopt takes over the reference that new made, so the holder is the sole owner until the view
    // is added to a parent.
    return NSHolder<T>::Adopt(static_cast<T *>((new T)->initWithFrame(frame)));
}

// Moves the container's subviews below y up by height.
void CloseGap(NSView *container, CGFloat y, CGFloat height)
{
    // y grows upwards, so the views below have a smaller y. The loop runs over a copy of the
    // subview list.
    for (NSView *sub : std::vector<NSView *>(container->subviews())) {
        NSRect f = sub->frame();
        if (f.origin.y < y) {
            sub->setFrameOrigin(NSMakePoint(f.origin.x, f.origin.y + height));
        }
    }
}

void GrowBy(NSView *view, CGFloat height)
{
    // A negative height shrinks the view. The origin stays, so the change is at the top edge, and
    // subviews follow by their autoresizing masks where the view resizes them.
    NSRect f = view->frame();
    view->setFrameSize(NSMakeSize(f.size.width, f.size.height + height));
}

}  // namespace

// Known groups

const std::vector<KXURLHandlingGroup> &KXURLHandlingKnownGroups()
{
    // Built on the first call, so the names keep the language of that moment. Tags are saved in
    // the stored rows and must keep their meaning; 0 is taken to mean no known group.
    // resetDefaults relies on tags 2 and 6, and the "+" menu follows this order.
    static const std::vector<KXURLHandlingGroup> groups = {
        {1,
         Localized("@&!*@*@(msg.halvar.urlHandlers.fileTransfers)File Transfers"),
         {"ftp", "sftp"}},
        {2, Localized("@&!*@*@(msg.halvar.urlHandlers.mail)Mail"), {"mailto"}},
        {3, Localized("@&!*@*@(msg.halvar.urlHandlers.newsgroups)Newsgroups"), {"news"}},
        {4,
         Localized("@&!*@*@(msg.halvar.urlHandlers.remoteSessions)Remote Sessions"),
         {"telnet", "ssh"}},
        {5, Localized("@&!*@*@(msg.halvar.urlHandlers.rss)RSS Feeds"), {"feed"}},
        {6, Localized("@&!*@*@(msg.halvar.urlHandlers.webpages)Web Pages"), {"http", "https"}},
    };
    return groups;
}

const KXURLHandlingGroup *KXURLHandlingKnownProtocolForTag(int tag)
{
    for (const KXURLHandlingGroup &g : KXURLHandlingKnownGroups()) {
        if (g.tag == tag) {
            return &g;
        }
    }
    return nullptr;
}

// The lists must be equal in order too: {"http", "https"} finds group 6, {"https", "http"} finds
// nothing.
const KXURLHandlingGroup *KXURLHandlingKnownProtocolsForProtocols(
    const std::vector<std::string> &protocols)
{
    for (const KXURLHandlingGroup &g : KXURLHandlingKnownGroups()) {
        if (g.protocols == protocols) {
            return &g;
        }
    }
    return nullptr;
}

// A row

const NSClassInfo &KXURLHandlingTemplate::Class()
{
    // Wraps a method as the handler of an Objective-C style action: the first argument becomes the
    // sender, or nil when there is none.
    auto action = [](void (KXURLHandlingTemplate::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (Row(self)->*method)(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // These selector names must match those given to Sel where the buttons and menu items are set
    // up, or the actions do not reach the row.
    static const NSClassInfo info(
        kRowClass, &VMFileOwner::Class(),
        {{"toggleEnabled:", "v@:@", action(&KXURLHandlingTemplate::toggleEnabled)},
         {"remove:", "v@:@", action(&KXURLHandlingTemplate::remove)},
         {"setDefaultHandler:", "v@:@", action(&KXURLHandlingTemplate::setDefaultHandler)},
         {"selectOtherHandler:", "v@:@", action(&KXURLHandlingTemplate::selectOtherHandler)}});
    return info;
}

// A null controller is allowed: the row can then be filled and read, but setEnabled and remove
// reach no pane. The controls are made here, before any setter runs, because the setters and
// isEnabled use them without a check.
KXURLHandlingTemplate *KXURLHandlingTemplate::initWithController(
    KXURLHandlingPrefsPaneController *controller)
{
    controller_ = controller;
    view_ = MakeView<NSView>(NSMakeRect(0, 0, kPaneWidth, kRowHeight));
    // The flexible bottom margin keeps the row at its distance from the container's top, so it
    // slides up when the container grows and down when it shrinks.
    view_->setAutoresizingMask(NSViewMinYMargin);

    handlerEnabled_ = MakeView<NSButton>(NSMakeRect(12, 28, 360, 22));
    handlerEnabled_->cell()->setButtonType(NSSwitchButton);
    handlerEnabled_->setTarget(this);
    handlerEnabled_->setAction(Sel("toggleEnabled:"));
    view_->addSubview(handlerEnabled_.get());

    labelText_ = MakeView<NSTextField>(NSMakeRect(32, 28, 360, 22));
    labelText_->setEditable(false);
    view_->addSubview(labelText_.get());

    handlers_ = MakeView<NSPopUpButton>(NSMakeRect(32, 4, 300, 22));
    view_->addSubview(handlers_.get());

    auto removeButton = MakeView<NSButton>(NSMakeRect(kPaneWidth - 40, 16, 28, 24));
    removeButton->setTitle("-");
    removeButton->setTarget(this);
    removeButton->setAction(Sel("remove:"));
    view_->addSubview(removeButton.get());
    return this;
}

KXURLHandlingTemplate *KXURLHandlingTemplate::initWithController(
    KXURLHandlingPrefsPaneController *controller, NSDictionary *properties)
{
    initWithController(controller);
    setProperties(properties);
    return this;
}

KXURLHandlingTemplate::~KXURLHandlingTemplate() {}

// The counterpart of setProperties. The handler is left out because it is the Mac's setting,
// looked up afresh whenever it is needed.
NSDictionary *KXURLHandlingTemplate::properties() const
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(String(name_), "name");
    d->setObject(StringArray(protocols_), "protocols");
    d->setObject(NSNumber::numberWithInt(knownProtocolsTag_), "tag");
    d->setObject(NSNumber::numberWithBool(isEnabled()), "enabled");
    return d;
}

void KXURLHandlingTemplate::setProperties(NSDictionary *properties)
{
    auto *name = Object<NSString>(properties, "name");
    setName(name != nullptr ? name->UTF8String() : "");
    setProtocols(Strings(Object<NSArray>(properties, "protocols")));
    auto *tag = Object<NSNumber>(properties, "tag");
    int t = tag != nullptr ? tag->intValue() : 0;
    // A row stored without a tag is matched by its schemes: {"mailto"} gets tag 2. With no match
    // the tag stays 0 and the stored name is kept.
    if (t == 0) {
        const KXURLHandlingGroup *group = KXURLHandlingKnownProtocolsForProtocols(protocols_);
        t = group != nullptr ? group->tag : 0;
    }
    knownProtocolsTag_ = t;
    // A known group's own name replaces the stored one, so the label follows the current language
    // and not the one the row was saved in.
    if (const KXURLHandlingGroup *group = KXURLHandlingKnownProtocolForTag(t)) {
        setName(group->name);
    }
    // A missing value counts as off. setEnabled would be wrong here: it writes the pane's list,
    // which does not hold this row yet.
    auto *enabled = Object<NSNumber>(properties, "enabled");
    displayTemplateUIEnabled(enabled != nullptr && enabled->boolValue());
}

void KXURLHandlingTemplate::setName(const std::string &name)
{
    name_ = name;
    labelText_->setStringValue(
        Format(Localized("@&!*@*@(msg.halvar.urlHandlers.labelFormat)Open %s (%s) with:"),
               {name_, Joined(protocols_)}));
}

void KXURLHandlingTemplate::setProtocols(const std::vector<std::string> &protocols)
{
    protocols_ = protocols;
    // The label names the schemes and the menu lists applications for them, so both are rebuilt.
    setName(name_);
    rebuildApplicationMenu();
}

bool KXURLHandlingTemplate::isEnabled() const
{
    // The checkbox is the store of this state; there is no separate flag.
    return handlerEnabled_->state() == 1;
}

void KXURLHandlingTemplate::setEnabled(bool enabled)
{
    // The controls change first because updatePrefs reads the state back from the checkbox.
    displayTemplateUIEnabled(enabled);
    if (controller_ != nullptr) {
        controller_->updatePrefs();
    }
}

void KXURLHandlingTemplate::displayTemplateUIEnabled(bool enabled)
{
    handlerEnabled_->setState(enabled ? 1 : 0);
    handlers_->setEnabled(enabled);
}

void KXURLHandlingTemplate::toggleEnabled(id)
{
    // The button has already flipped its state when the action arrives, so the state is read and
    // not inverted.
    setEnabled(handlerEnabled_->state() == 1);
}

void KXURLHandlingTemplate::remove(id)
{
    if (controller_ != nullptr) {
        controller_->removeTemplate(this);
    }
}

std::string KXURLHandlingTemplate::defaultHandlerBundleIdentifier() const
{
    static const char kMethod[] = "-[KXURLHandlingTemplate defaultHandlerBundleIdentifier]";
    if (protocols_.empty()) {
        return "";
    }
    // The first scheme with a handler speaks for the whole row: if "http" has none and "https" has
    // one, the latter's is returned. The schemes of a row may have different handlers on the Mac,
    // and the others do not show.
    for (const std::string &scheme : protocols_) {
        const std::string handler = HandlerOfScheme(scheme);
        if (!handler.empty()) {
            Log("%s: got default handler '%s' for protocols {%s}, based on '%s'\n", kMethod,
                handler.c_str(), Joined(protocols_).c_str(), scheme.c_str());
            return handler;
        }
    }
    Log("%s: could not find default handler for protocols {%s}\n", kMethod,
        Joined(protocols_).c_str());
    return "";
}

std::vector<KXURLHandlingCandidate> KXURLHandlingTemplate::rebuildApplicationList() const
{
    std::set<std::string> identifiers;
    auto collect = [&](const std::string &identifier) {
        if (!identifier.empty()) {
            // Lower case in a set, so "A.b" and "a.b" from different sources count as one
            // application.
            identifiers.insert(Lower(identifier));
        }
    };
    // Candidates are the union over the row's schemes, so an application that opens just one of
    // them is offered as well.
    for (const std::string &scheme : protocols_) {
        const std::string sample = SampleURL(scheme);
        collect(Workspace::bundleIdentifierOfAssignedApplicationForFileOrURL(sample));
        collect(Workspace::bundleIdentifierOfDefaultApplicationForURLScheme(scheme));
        for (const std::string &id :
             Workspace::bundleIdentifiersOfApplicationsForURLScheme(scheme)) {
            collect(id);
        }
        for (const std::string &id :
             Workspace::bundleIdentifiersOfApplicationsForFileOrURL(sample)) {
            collect(id);
        }
    }
    std::vector<KXURLHandlingCandidate> list;
    NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
    for (const std::string &identifier : identifiers) {
        const std::string path = workspace->absolutePathForAppBundleWithIdentifier(identifier);
        NSDictionary *info =
            path.empty() ? nullptr : Workspace::bundleInfoDictionaryOfApplicationAtURL(path);
        // Taken from the bundle itself, which restores the letter case lost in the set. An
        // application without a path or an identifier is left out.
        auto *bundleId = Object<NSString>(info, "CFBundleIdentifier");
        if (bundleId == nullptr) {
            continue;
        }
        auto *name = Object<NSString>(info, "CFBundleName");
        list.push_back({bundleId->UTF8String(), name != nullptr ? name->UTF8String() : "",
                        name != nullptr, path});
    }
    // Named applications by name, without regard to case; those without a name after them.
    std::stable_sort(list.begin(), list.end(),
                     [](const KXURLHandlingCandidate &a, const KXURLHandlingCandidate &b) {
                         if (a.hasName != b.hasName) {
                             return a.hasName;
                         }
                         // Two entries without a name compare as equal, and the stable sort then
                         // leaves them in the set's identifier order.
                         return a.hasName && strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
                     });
    return list;
}

void KXURLHandlingTemplate::rebuildApplicationMenu()
{
    auto menu = NSAdopt((new NSMenu)->initWithTitle("Select"));
    auto none =
        NSAdopt((new NSMenuItem)
                    ->initWithTitle(Localized("@&!*@*@(msg.halvar.urlHandlers.noHandler)None"),
                                    nullptr, ""));
    // Tag 1 marks the item to select at the end. It starts on "None" and passes to the current
    // handler's item if there is one.
    none->setTag(1);
    menu->addItem(none.get());
    const std::string current = defaultHandlerBundleIdentifier();
    bool found = false;
    NSFileManager *files = NSFileManager::defaultManager();
    for (const KXURLHandlingCandidate &c : rebuildApplicationList()) {
        if (c.path.empty()) {
            continue;
        }
        NSString *title = files->displayNameAtPath(String(c.path));
        auto item = NSAdopt((new NSMenuItem)
                                ->initWithTitle(title != nullptr ? title->UTF8String() : c.path,
                                                Sel("setDefaultHandler:"), ""));
        NSImage *icon = NSWorkspace::sharedWorkspace()->iconForFile(c.path);
        if (icon != nullptr) {
            icon->setSize(NSMakeSize(16, 16));
            item->setImage(icon);
        }
        // setDefaultHandler reads the identifier back from here. "None" has no represented object
        // and so changes nothing.
        item->setRepresentedObject(String(c.bundleIdentifier));
        item->setTarget(this);
        item->setTag(0);
        // "None" was added first and is still at index 0, so that is what gets removed. The found
        // flag makes this happen once; a second match would remove an application. With candidates
        // a, b, c and b current, the menu is a, b, c, separator, "Select...", with index 1
        // selected; without a match "None" stays and index 0 is selected.
        if (!found && !current.empty() && SameText(c.bundleIdentifier, current)) {
            found = true;
            item->setTag(1);
            menu->removeItemAtIndex(0);
        }
        menu->addItem(item.get());
    }
    menu->addItem(NSMenuItem::separatorItem());
    auto other =
        NSAdopt((new NSMenuItem)
                    ->initWithTitle(Localized("@&!*@*@(msg.halvar.urlHandlers.select)Select..."),
                                    Sel("selectOtherHandler:"), ""));
    other->setTarget(this);
    menu->addItem(other.get());
    handlers_->cell()->setMenu(menu.get());
    const auto &items = handlers_->itemArray();
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i]->tag() == 1) {
            handlers_->selectItemAtIndex((long)i);
            break;
        }
    }
}

void KXURLHandlingTemplate::setDefaultHandler(id sender)
{
    // The item itself, or the pop-up it was chosen in.
    auto *item = dynamic_cast<NSMenuItem *>(sender);
    if (auto *popUp = dynamic_cast<NSPopUpButton *>(sender)) {
        item = popUp->selectedItem();
    }
    auto *identifier =
        item != nullptr ? dynamic_cast<NSString *>(item->representedObject()) : nullptr;
    // An item without an identifier gives "", which the setter ignores.
    setDefaultHandlerByBundleIdentifier(identifier != nullptr ? identifier->UTF8String() : "");
    // Rebuilt even when the change failed, so the pop-up shows the handler the Mac really has.
    rebuildApplicationMenu();
    NSNotificationCenter::defaultCenter()->postNotificationName(KXURLHandlingUpdatedNotification,
                                                                nullptr);
}

void KXURLHandlingTemplate::selectOtherHandler(id)
{
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    // Applications are folders on disk; this makes the panel offer each as one selectable item.
    panel->setTreatsFilePackagesAsDirectories(false);
    panel->setDirectory("/Applications");
    panel->setAllowedFileTypes({"app"});
    if (NSApp != nullptr && NSApp->runModalForWindow(panel) == NSOKButton &&
        !panel->filename().empty()) {
        setDefaultHandlerByBundleIdentifier(
            Workspace::bundleIdentifierOfApplicationAtURL(panel->filename()));
    }
    // Also needed after a cancel: "Select..." is then the pop-up's chosen item, and rebuilding
    // returns the selection to the current handler.
    rebuildApplicationMenu();
}

void KXURLHandlingTemplate::setDefaultHandlerByBundleIdentifier(const std::string &identifier)
{
    static const char kMethod[] = "-[KXURLHandlingTemplate setDefaultHandlerByBundleIdentifier:]";
    if (identifier.empty()) {
        return;
    }
    // A row that is switched off leaves the Mac's settings alone.
    if (!isEnabled()) {
        Log("%s: skipping disabled template for protocols: {%s}\n", kMethod,
            Joined(protocols_).c_str());
        return;
    }
    std::vector<std::pair<std::string, std::string>> changed;  // scheme, old handler
    for (const std::string &scheme : protocols_) {
        const std::string current = HandlerOfScheme(scheme);
        // With no known old handler there is nothing to go back to, so the scheme is not noted in
        // changed and a later failure leaves its new handler in place.
        if (current.empty()) {
            Log("%s: changing handler for protocol '%s' from (unknown) to '%s'\n", kMethod,
                scheme.c_str(), identifier.c_str());
        } else if (!SameText(current, identifier)) {
            Log("%s: changing handler for protocol '%s' from '%s' to '%s'\n", kMethod,
                scheme.c_str(), current.c_str(), identifier.c_str());
            // Noted before the attempt, so a scheme that fails is in the list itself; the loop
            // that undoes the changes skips it.
            changed.emplace_back(scheme, current);
        } else {
            Log("%s: skipping protocol '%s', already set to handler '%s'\n", kMethod,
                scheme.c_str(), current.c_str());
            continue;
        }
        const OSStatus status = Workspace::setDefaultHandlerForURLScheme(scheme, identifier);
        if (status == 0) {
            continue;
        }
        Log("%s: error %ld while setting handler for '%s' to '%s'\n", kMethod, (long)status,
            scheme.c_str(), identifier.c_str());
        // Puts the earlier schemes back so that a row is not left half changed: if "http" went
        // from A to B and "https" then fails, "http" returns to A. The first failed reset ends the
        // loop, and schemes after the failing one are not tried.
        for (const auto &[back, old] : changed) {
            if (back == scheme) {
                continue;
            }
            Log("%s: resetting handler for protocol '%s' to '%s'\n", kMethod, back.c_str(),
                old.c_str());
            const OSStatus undo = Workspace::setDefaultHandlerForURLScheme(back, old);
            if (undo != 0) {
                Log("%s: error %ld while resetting handler for '%s' to '%s'\n", kMethod, (long)undo,
                    back.c_str(), old.c_str());
                break;
            }
        }
        return;
    }
}

// The pane

const NSClassInfo &KXURLHandlingPrefsPaneController::Class()
{
    static const NSClassInfo info(
        "KXURLHandlingPrefsPaneController", &KXPrefsPaneController::Class(),
        {{"onAddProtocols:", "v@:@",
          [](id self, NSInvocation &inv) {
              Pane(self)->onAddProtocols(inv.arguments().empty() ? nullptr
                                                                 : inv.arguments()[0].object);
              return NSArgument();
          }},
         {"resetDefaults:", "v@:@", [](id self, NSInvocation &inv) {
              Pane(self)->resetDefaults(inv.arguments().empty() ? nullptr
                                                                : inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

std::string KXURLHandlingPrefsPaneController::prefPaneIdentifier()
{
    return KXPrefsPaneIdentifierWithSuffix("kxURLHandlingPrefsPane");
}

std::string KXURLHandlingPrefsPaneController::label()
{
    return Localized("@&!*@*@(msg.halvar.URLHandlingPrefsPane)Default Applications");
}

NSImage *KXURLHandlingPrefsPaneController::icon()
{
    return NSImage::imageNamed("prefs-default-apps");
}

KXURLHandlingPrefsPaneController::~KXURLHandlingPrefsPaneController() {}

NSView *KXURLHandlingPrefsPaneController::view()
{
    if (view_ != nullptr) {
        return view_.get();
    }
    // Set before the rows are loaded: addTemplate lays rows out only when view_ exists, and a
    // further call of view() returns this one instead of building a second. The container above
    // the strip starts with height 0 and grows with its rows.
    view_ = MakeView<NSView>(NSMakeRect(0, 0, kPaneWidth, kButtonStripHeight));
    // The pane sizes its parts itself as rows come and go.
    view_->setAutoresizesSubviews(false);
    containerView_ = MakeView<NSView>(NSMakeRect(0, kButtonStripHeight, kPaneWidth, 0));
    view_->addSubview(containerView_.get());

    // Has no action of its own; rebuildKnownProtocolsMenu gives it the menu of groups.
    addButton_ = MakeView<NSButton>(NSMakeRect(12, 8, 28, 24));
    addButton_->setTitle("+");
    view_->addSubview(addButton_.get());
    auto reset = MakeView<NSButton>(NSMakeRect(kPaneWidth - 140, 8, 128, 24));
    reset->setTitle(Localized("@&!*@*@(msg.halvar.urlHandlers.reset)Restore Defaults"));
    reset->setTarget(this);
    reset->setAction(Sel("resetDefaults:"));
    view_->addSubview(reset.get());

    noTemplateView_ = MakeView<NSView>(NSMakeRect(0, 0, kPaneWidth, kNoRowHeight));
    noTemplateView_->setAutoresizingMask(NSViewMinYMargin);
    auto text = MakeView<NSTextField>(NSMakeRect(12, 12, kPaneWidth - 24, 22));
    text->setEditable(false);
    text->setStringValue(Localized(
        "@&!*@*@(msg.halvar.urlHandlers.noHandlers)Links from the guest open in the guest."));
    noTemplateView_->addSubview(text.get());

    protocolMenu_ = NSAdopt((new NSMenu)->initWithTitle(""));
    // Last, because loading uses the container, the no-rows view and the menu made above.
    awakeFromNib();
    return view_.get();
}

void KXURLHandlingPrefsPaneController::awakeFromNib()
{
    loadHandlers();
    // Adding rows rebuilds the menu already, but an empty stored list adds none, and the menu
    // would stay empty.
    rebuildKnownProtocolsMenu();
}

void KXURLHandlingPrefsPaneController::loadHandlers()
{
    // The holder keeps the array alive: the stored value is replaced below while its rows are
    // still being read.
    NSHolder<NSArray> stored(StoredRows());
    handlerViews_.clear();
    // Nothing was ever stored, so the default rows are made. An empty array is a real choice and
    // leads to the no-rows text instead.
    if (stored == nullptr) {
        resetDefaults(nullptr);
        return;
    }
    // The list is written back as rows are added, since each addTemplate that succeeds saves the
    // rows so far. Entries that are not dictionaries, or give a row without a name, drop out of
    // the store this way.
    NSUserDefaults::standardUserDefaults()->setObject(NSMutableArray::array(), kStoredKey);
    if (stored->count() == 0) {
        addNoTemplateView();
    }
    for (CFIndex i = 0; i < stored->count(); i++) {
        if (auto *properties = dynamic_cast<NSDictionary *>(stored->objectAtIndex(i))) {
            addTemplateWithProperties(properties);
        }
    }
}

void KXURLHandlingPrefsPaneController::addTemplate(KXURLHandlingTemplate *row)
{
    if (row->name().empty()) {
        return;
    }
    removeNoTemplateView();
    // A row of a known group replaces an earlier one with the same tag. Rows with tag 0 are not
    // compared, so several can stand side by side.
    if (row->knownProtocolsTag() != 0) {
        if (KXURLHandlingTemplate *old = handlerViewTemplateForTag(row->knownProtocolsTag())) {
            removeTemplate(old);
        }
    }
    // The list takes its own reference; the callers release theirs when they return.
    handlerViews_.emplace_back(row);
    NSView *rowView = row->view();
    const CGFloat height = rowView->frame().size.height;
    if (view_ != nullptr) {
        // The container grows before the row goes in. Earlier rows slide up by their bottom margin
        // and free the space at 0: a first row at 0 moves to 56, and the new one takes 0. Added
        // sooner, the new row would slide up as well.
        GrowBy(view_.get(), height);
        GrowBy(containerView_.get(), height);
        rowView->setFrameOrigin(NSMakePoint(0, 0));
        containerView_->addSubview(rowView);
    }
    // After the row is in handlerViews_, which is what updatePrefs writes.
    updatePrefs();
    rebuildKnownProtocolsMenu();
}

void KXURLHandlingPrefsPaneController::addTemplateWithProperties(NSDictionary *properties)
{
    auto row = NSAdopt((new KXURLHandlingTemplate)->initWithController(this, properties));
    addTemplate(row.get());
}

void KXURLHandlingPrefsPaneController::addTemplateForName(const std::string &name,
                                                          const std::vector<std::string> &protocols,
                                                          NSNumber *knownProtocolsTag, bool enabled)
{
    auto row = NSAdopt((new KXURLHandlingTemplate)->initWithController(this));
    row->setName(name);
    row->setProtocols(protocols);
    // A null tag leaves the row's tag alone; unlike setProperties, this path does not look for a
    // group by the schemes.
    if (knownProtocolsTag != nullptr) {
        row->setKnownProtocolsTag(knownProtocolsTag->intValue());
    }
    row->displayTemplateUIEnabled(enabled);
    addTemplate(row.get());
}

void KXURLHandlingPrefsPaneController::addTemplateForKnownTag(int tag, bool enabled)
{
    if (const KXURLHandlingGroup *group = KXURLHandlingKnownProtocolForTag(tag)) {
        addTemplateForName(group->name, group->protocols, NSNumber::numberWithInt(tag), enabled);
    }
}

void KXURLHandlingPrefsPaneController::removeTemplate(KXURLHandlingTemplate *row)
{
    auto found = std::find(handlerViews_.begin(), handlerViews_.end(), row);
    if (found == handlerViews_.end()) {
        return;
    }
    // Saves the row as disabled and posts the notification while it is still listed; the call of
    // updatePrefs at the end saves the list without it.
    row->setEnabled(false);
    NSView *rowView = row->view();
    // Frame and parent are read before the view is taken out, as the gap is worked out from them.
    // The nil test keeps a row without a parent from matching a container that was never made.
    const NSRect f = rowView->frame();
    const bool shown = rowView->superview() == containerView_ && containerView_ != nullptr;
    rowView->removeFromSuperview();
    // Held to the end: the row's own button may have sent this.
    found = std::find(handlerViews_.begin(), handlerViews_.end(), row);
    NSHolder<KXURLHandlingTemplate> held = std::move(*found);
    handlerViews_.erase(found);
    if (shown) {
        // Rows at 112, 56 and 0, the middle one removed: the lowest moves from 0 to 56, then the
        // container shrinks by 56 and both remaining rows slide down, to 56 and 0. The pane
        // shrinks by the same amount.
        CloseGap(containerView_.get(), f.origin.y, f.size.height);
        GrowBy(containerView_.get(), -f.size.height);
        GrowBy(view_.get(), -f.size.height);
    }
    if (handlerViews_.empty()) {
        addNoTemplateView();
    }
    refitWindow();
    updatePrefs();
    rebuildKnownProtocolsMenu();
}

void KXURLHandlingPrefsPaneController::addNoTemplateView()
{
    // Does nothing before the pane is built, or when the text is already in place, so the heights
    // are not added twice.
    if (view_ == nullptr || noTemplateView_->superview() == containerView_) {
        return;
    }
    const NSRect f = noTemplateView_->frame();
    GrowBy(view_.get(), f.size.height);
    GrowBy(containerView_.get(), f.size.height);
    noTemplateView_->setFrameOrigin(NSMakePoint(0, 0));
    containerView_->addSubview(noTemplateView_.get());
}

void KXURLHandlingPrefsPaneController::removeNoTemplateView()
{
    if (view_ == nullptr || noTemplateView_->superview() != containerView_) {
        return;
    }
    const NSRect f = noTemplateView_->frame();
    noTemplateView_->removeFromSuperview();
    // The gap is closed before the container shrinks, as in removeTemplate, and both heights go
    // back by what addNoTemplateView added.
    CloseGap(containerView_.get(), f.origin.y, f.size.height);
    GrowBy(containerView_.get(), -f.size.height);
    GrowBy(view_.get(), -f.size.height);
}

void KXURLHandlingPrefsPaneController::resetDefaults(id)
{
    // Runs over a copy because removeTemplate erases from handlerViews_; the copy also keeps the
    // rows alive meanwhile.
    for (const NSHolder<KXURLHandlingTemplate> &row :
         std::vector<NSHolder<KXURLHandlingTemplate>>(handlerViews_)) {
        removeTemplate(row.get());
    }
    // Mail and web pages, both switched off, so restoring the defaults turns no handler on.
    addTemplateForKnownTag(2, false);
    addTemplateForKnownTag(6, false);
    refitWindow();
}

void KXURLHandlingPrefsPaneController::onAddProtocols(id sender)
{
    auto *item = dynamic_cast<NSMenuItem *>(sender);
    if (item == nullptr) {
        return;
    }
    // The menu item's tag is the group's tag. A row the user adds starts switched on, unlike the
    // default rows.
    addTemplateForKnownTag(item->tag(), true);
    refitWindow();
}

void KXURLHandlingPrefsPaneController::rebuildKnownProtocolsMenu()
{
    if (protocolMenu_ == nullptr) {
        return;
    }
    protocolMenu_->removeAllItems();
    const std::string format = Localized("@&!*@*@(msg.halvar.urlHandlers.menuFormat)%s (%s)");
    for (const KXURLHandlingGroup &g : KXURLHandlingKnownGroups()) {
        // A group is taken when a row has its tag or exactly its schemes. The second test catches
        // a row added without a tag.
        const bool free = handlerViewTemplateForTag(g.tag) == nullptr &&
                          handlerViewTemplateForProtocols(g.protocols) == nullptr;
        // A taken group stays in the menu without action or target, which AppKit shows as
        // disabled.
        auto item = NSAdopt((new NSMenuItem)
                                ->initWithTitle(Format(format, {g.name, Joined(g.protocols)}),
                                                free ? Sel("onAddProtocols:") : nullptr, ""));
        item->setTag(g.tag);
        if (free) {
            item->setTarget(this);
        }
        protocolMenu_->addItem(item.get());
    }
    if (addButton_ != nullptr) {
        addButton_->setMenu(protocolMenu_.get());
    }
}

void KXURLHandlingPrefsPaneController::updatePrefs()
{
    // The whole list is rewritten in row order each time. It is stored before the notification
    // goes out, so a listener that calls handlersToPush reads the new rows.
    NSMutableArray *rows = NSMutableArray::array();
    for (const NSHolder<KXURLHandlingTemplate> &row : handlerViews_) {
        rows->addObject(row->properties());
    }
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(rows, kStoredKey);
    defaults->synchronize();
    NSNotificationCenter::defaultCenter()->postNotificationName(KXURLHandlingUpdatedNotification,
                                                                nullptr);
}

KXURLHandlingTemplate *KXURLHandlingPrefsPaneController::handlerViewTemplateForProtocols(
    const std::vector<std::string> &protocols) const
{
    for (const NSHolder<KXURLHandlingTemplate> &row : handlerViews_) {
        if (row->protocols() == protocols) {
            return row.get();
        }
    }
    return nullptr;
}

KXURLHandlingTemplate *KXURLHandlingPrefsPaneController::handlerViewTemplateForTag(int tag) const
{
    for (const NSHolder<KXURLHandlingTemplate> &row : handlerViews_) {
        if (row->knownProtocolsTag() == tag) {
            return row.get();
        }
    }
    return nullptr;
}

void KXURLHandlingPrefsPaneController::refitWindow()
{
    KXPrefsWindowController *window = KXPrefsWindowController::instance();
    // Goes on only when this pane is the one on show; otherwise showPreferencePane would switch
    // the user over to it. Showing it again fits the window to the pane's new height.
    if (window != nullptr && window->isWindowLoaded() &&
        window->paneController(identifier()) == this && window->window()->toolbar() != nullptr &&
        window->window()->toolbar()->selectedItemIdentifier() == identifier()) {
        window->showPreferencePane(identifier(), true);
    }
}

NSArray *KXURLHandlingPrefsPaneController::handlersToPush()
{
    // Nil when nothing was ever stored. An empty list still gives entries, namely the known
    // schemes, all disabled.
    NSArray *stored = StoredRows();
    if (stored == nullptr) {
        return nullptr;
    }
    NSMutableArray *push = NSMutableArray::array();
    std::set<std::string> listed;
    auto add = [&](const std::string &scheme, const std::string &handler, bool enabled) {
        // The first entry for a scheme wins: rows come before the known groups and earlier rows
        // before later ones.
        if (!listed.insert(scheme).second) {
            return;
        }
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(String(scheme), "URLHandlingScheme");
        entry->setObject(String(handler), "URLHandlingHandler");
        entry->setObject(NSNumber::numberWithBool(enabled), "URLHandlingEnabled");
        push->addObject(entry);
    };
    for (CFIndex i = 0; i < stored->count(); i++) {
        auto *properties = dynamic_cast<NSDictionary *>(stored->objectAtIndex(i));
        if (properties == nullptr) {
            continue;
        }
        // A temporary row without a pane: it reads the properties by the same rules as a visible
        // one and writes nothing to the defaults.
        auto row = NSAdopt((new KXURLHandlingTemplate)->initWithController(nullptr, properties));
        const std::string handler = row->defaultHandlerBundleIdentifier();
        for (const std::string &scheme : row->protocols()) {
            // One handler serves the whole row, whatever the Mac has for each scheme. A row that
            // is on but has no handler is sent as disabled.
            add(scheme, handler, !handler.empty() && row->isEnabled());
        }
    }
    // Known schemes that no row covers are sent explicitly as off. One enabled mail row with
    // handler X gives "mailto" with X and enabled, then "ftp", "sftp", "news", "telnet", "ssh",
    // "feed", "http" and "https" with "" and disabled: 9 entries.
    for (const KXURLHandlingGroup &g : KXURLHandlingKnownGroups()) {
        for (const std::string &scheme : g.protocols) {
            add(scheme, "", false);
        }
    }
    return push;
}
