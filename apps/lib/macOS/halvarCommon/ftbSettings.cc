/*
 * Stores one VM's title bar choices under its UUID and turns them into a menu and back. A stored
 * position is a display index plus an edge name, while in memory it is a frame plus an edge, so
 * reading and saving both translate through the topology held here. Menu items carry a choice in
 * their tag; the two action handlers decode it and call the save methods, which store first and
 * notify second. The topology has to be filled before a position is read, because an empty one
 * yields a zero frame. Without a UUID, reads give defaults and saves do nothing.
 */
#include "ftbSettings.h"

#include <string>

#include "appKitCell.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "duiLocalized.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmipcPrefs.h"

const char FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION[] =
    "FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION";
const char FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION[] =
    "FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION";
const char FTBShowPrefKey[] = "fullScreenTitleBarShow";
const char FTBPositionPrefKey[] = "fullScreenTitleBarPosition";

namespace {

// Both name lists are indexed by enum value, so their order must follow FTBFrameEdge and
// FTBShowMode: "left" is found at 2, which is FTBFrameEdgeLeft. The same texts are what gets
// stored, so after renaming one, values saved earlier would read as index 0.
const char *const kEdgeNames[] = {"top", "bottom", "left", "right"};
const char *const kShowNames[] = {"alwaysShow", "autoHide", "alwaysHide"};
const char kFrameEdgeKey[] = "frameEdge";
const char kTopologyIndexKey[] = "topologyIndex";

// The index of the text among the names; 0 for nil, another type or an unknown text.
template <size_t N>
int IndexOfName(id value, const char *const (&names)[N])
{
    auto *text = dynamic_cast<NSString *>(value);
    for (size_t i = 0; text != nullptr && i < N; i++) {
        if (text->UTF8String() == names[i]) {
            return (int)i;
        }
    }
    return 0;
}

// The menu order of the edges of one display area.
const FTBFrameEdge kMenuEdges[] = {FTBFrameEdgeTop, FTBFrameEdgeLeft, FTBFrameEdgeBottom,
                                   FTBFrameEdgeRight};

using ns::Text;

SEL ShowAction()
{
    return sel_registerName("onChangeShowPref:");
}

SEL PositionAction()
{
    return sel_registerName("onChangePosition:");
}

// The enabled flag set here lasts only in a menu with auto-enabling switched off, as both menus
// below have. The returned holder owns the item until the caller's scope ends.
NSHolder<NSMenuItem> NewItem(const std::string &title, SEL action, id target, int tag, bool enabled)
{
    auto item = NSAdopt((new NSMenuItem)->initWithTitle(title, action, ""));
    item->setTarget(target);
    item->setTag(tag);
    item->setEnabled(enabled);
    return item;
}

}  // namespace

const NSClassInfo &FTBSettings::Class()
{
    // The type text "v@:@" means no result and one object argument after self and the selector. A
    // sender that is not a menu item becomes null in the cast, which both handlers ignore.
    static const NSClassInfo info("FTBSettings", &NSObject::Class(),
                                  {{"onChangeShowPref:", "v@:@",
                                    [](id self, NSInvocation &inv) {
                                        static_cast<FTBSettings *>(self)->onChangeShowPref(
                                            dynamic_cast<NSMenuItem *>(inv.arguments()[0].object));
                                        return NSArgument();
                                    }},
                                   {"onChangePosition:", "v@:@", [](id self, NSInvocation &inv) {
                                        static_cast<FTBSettings *>(self)->onChangePosition(
                                            dynamic_cast<NSMenuItem *>(inv.arguments()[0].object));
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(FTBSettings);

FTBSettings *FTBSettings::initWithUUID(NSString *uuid)
{
    setUuid(uuid);
    return this;
}

FTBSettings::~FTBSettings()
{
    removeAllParentWindows();
}

void FTBSettings::setUuid(NSString *uuid)
{
    uuid_.reset(uuid);
}

void FTBSettings::setTopology(const std::vector<TopologyEntry> &topology)
{
    // Copying before the swap lets a caller pass this object's own topology(). The old entries are
    // released when next goes out of scope, by which time the member already holds the new list.
    std::vector<TopologyEntry> next = topology;
    topology_.swap(next);
}

void FTBSettings::addParentWindow(NSWindow *window, NSRect visibleFrame)
{
    // The order of these calls sets the index of each display, and that index is what a stored
    // position and the menu tags refer to.
    topology_.push_back({NSHolder<NSWindow>(window), visibleFrame});
}

void FTBSettings::removeAllParentWindows()
{
    // Swapping first empties the member, so releasing the windows cannot expose a half-cleared
    // list.
    std::vector<TopologyEntry> old;
    old.swap(topology_);
}

NSWindow *FTBSettings::parentWindowAtTopologyIndex(int index) const
{
    return index >= 0 && index < topologyCount() ? topology_[index].window.get() : nullptr;
}

NSRect FTBSettings::visibleFrameAtTopologyIndex(int index) const
{
    return index >= 0 && index < topologyCount() ? topology_[index].frame : NSRect();
}

int FTBSettings::topologyIndexFromFrame(NSRect frame) const
{
    for (int i = 0; i < topologyCount(); i++) {
        if (NSEqualRects(topology_[i].frame, frame)) {
            return i;
        }
    }
    // A frame that matches nothing gives the same answer as the first display, so callers cannot
    // tell the two apart.
    return 0;
}

NSRect FTBSettings::frameFromTopologyIndex(int index) const
{
    // A negative index (a stored value of another program) falls back like one too large.
    return visibleFrameAtTopologyIndex(index >= 0 && index < topologyCount() ? index : 0);
}

// Goes from frame to index to window. A frame that no longer matches a display therefore gets the
// first window, and an empty topology gives null.
NSWindow *FTBSettings::parentWindowForPosition(FTBPosition position) const
{
    return parentWindowAtTopologyIndex(topologyIndexFromFrame(position.frame));
}

FTBShowMode FTBSettings::readShowPref() const
{
    if (uuid_ == nullptr) {
        return FTBShowModeAlwaysShow;
    }
    // A missing or unknown value has index 0, which is always show; "autoHide" has index 1.
    return (FTBShowMode)IndexOfName(
        VMPrefsDictionaryValue(FTBShowPrefKey, uuid_->UTF8String().c_str(), nullptr), kShowNames);
}

void FTBSettings::saveShowPref(FTBShowMode mode)
{
    // The range check protects the index into kShowNames below, since a mode can come straight
    // from a menu item's tag.
    if (uuid_ == nullptr || mode < FTBShowModeAlwaysShow || mode > FTBShowModeAlwaysHide) {
        return;
    }
    VMPrefsSetDictionaryValue(FTBShowPrefKey, uuid_->UTF8String().c_str(),
                              NSString::stringWithUTF8String(kShowNames[mode]));
    NSNotificationCenter::defaultCenter()->postNotificationName(
        FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION, this);
}

// Resolves the stored index against the present topology. With index 1 stored and only one display
// left, the result is the frame of display 0 with the stored edge kept.
FTBPosition FTBSettings::readPositionPref() const
{
    if (uuid_ == nullptr) {
        return FTBPosition();
    }
    auto *stored = dynamic_cast<NSDictionary *>(
        VMPrefsDictionaryValue(FTBPositionPrefKey, uuid_->UTF8String().c_str(), nullptr));
    // These defaults stand when nothing is stored, when the value is not a dictionary, or, for the
    // index, when it holds no number.
    int index = 0;
    FTBFrameEdge edge = FTBFrameEdgeTop;
    if (stored != nullptr) {
        if (auto *number = NSDictionary::objectOfClassForKey<NSNumber>(stored, kTopologyIndexKey)) {
            index = number->intValue();
        }
        edge = (FTBFrameEdge)IndexOfName(stored->objectForKey(kFrameEdgeKey), kEdgeNames);
    }
    return FTBMakePosition(frameFromTopologyIndex(index), edge);
}

// Saves the display as its index, not its rectangle, so the choice survives a change of
// resolution. A frame that matches no display is saved as index 0.
void FTBSettings::savePositionPref(FTBPosition position)
{
    if (uuid_ == nullptr || position.frameEdge < FTBFrameEdgeTop ||
        position.frameEdge > FTBFrameEdgeRight) {
        return;
    }
    NSMutableDictionary *entry = NSMutableDictionary::dictionary();
    entry->setObject(NSString::stringWithUTF8String(kEdgeNames[position.frameEdge]), kFrameEdgeKey);
    entry->setObject(NSNumber::numberWithInt(topologyIndexFromFrame(position.frame)),
                     kTopologyIndexKey);
    VMPrefsSetDictionaryValue(FTBPositionPrefKey, uuid_->UTF8String().c_str(), entry);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION, this);
}

// Reads the preferences anew on each call, so the check marks show the state at the time the menu
// is built. Without display areas it ends after the show modes.
NSMenu *FTBSettings::settingsMenu()
{
    const bool enabled = uuid_ != nullptr;
    auto *menu = (new NSMenu)->initWithTitle("");
    menu->autorelease();
    // With auto-enabling on, AppKit would decide the enabled state itself and override the flag
    // given to NewItem.
    menu->setAutoenablesItems(false);
    const struct {
        const char *title;
        FTBShowMode mode;
    } shows[] = {
        {"@&!*@*@(msg.halvar.fullScreenTitleBar.alwaysShow)Always Show", FTBShowModeAlwaysShow},
        {"@&!*@*@(msg.halvar.fullScreenTitleBar.audoHide)Automatically Hide and Show",
         FTBShowModeAutoHide},
        {"@&!*@*@(msg.halvar.fullScreenTitleBar.alwaysHide)Always Hide", FTBShowModeAlwaysHide},
    };
    const FTBShowMode shown = readShowPref();
    for (const auto &show : shows) {
        const NSHolder<NSMenuItem> item =
            NewItem(Text(DUILocalizedString(show.title)), ShowAction(), this, show.mode, enabled);
        item->setState(show.mode == shown ? NSOnState : NSOffState);
        menu->addItem(item.get());
    }
    if (topology_.empty()) {
        return menu;
    }
    menu->addItem(NSMenuItem::separatorItem());
    const auto positions = NSAdopt((new NSMenu)->initWithTitle(""));
    positions->setAutoenablesItems(false);
    // Indexed by edge value, unlike kMenuEdges, which gives the order on screen.
    const char *const edgeTitles[] = {
        "@&!*@*@(msg.halvar.fullScreenTitleBar.positionTop)Top",
        "@&!*@*@(msg.halvar.fullScreenTitleBar.positionBottom)Bottom",
        "@&!*@*@(msg.halvar.fullScreenTitleBar.positionLeft)Left",
        "@&!*@*@(msg.halvar.fullScreenTitleBar.positionRight)Right",
    };
    const FTBPosition current = readPositionPref();
    const int currentIndex = topologyIndexFromFrame(current.frame);
    // Display headers and indentation appear only when there is more than one display to tell
    // apart.
    const bool several = topology_.size() >= 2;
    for (int i = 0; i < topologyCount(); i++) {
        if (several) {
            const NSHolder<NSMenuItem> header = NewItem(
                Text(DUILocalizedFormat(
                    "@&!*@*@(msg.halvar.fullScreenTitleBar.positionDisplay)Display %d", i + 1)),
                nullptr, nullptr, 0, true);
            positions->addItem(header.get());
        }
        for (FTBFrameEdge edge : kMenuEdges) {
            // The tag packs edge and display into one number: left (2) on the second display (i =
            // 1) gives 2 + 4 * 1 = 6. onChangePosition unpacks it, so the factor 4 must match
            // there.
            const NSHolder<NSMenuItem> item =
                NewItem(Text(DUILocalizedString(edgeTitles[edge])), PositionAction(), this,
                        edge + 4 * i, enabled);
            item->setIndentationLevel(several ? 1 : 0);
            item->setState(i == currentIndex && edge == current.frameEdge ? NSOnState : NSOffState);
            positions->addItem(item.get());
        }
    }
    const NSHolder<NSMenuItem> position = NewItem(
        Text(DUILocalizedString("@&!*@*@(msg.halvar.fullScreenTitleBar.positionMenu)Position on "
                                "Screen")),
        nullptr, nullptr, 0, true);
    position->setSubmenu(positions.get());
    menu->addItem(position.get());
    return menu;
}

void FTBSettings::onChangeShowPref(NSMenuItem *item)
{
    if (item != nullptr) {
        saveShowPref((FTBShowMode)item->tag());
    }
}

void FTBSettings::onChangePosition(NSMenuItem *item)
{
    // A negative tag is refused because its remainder would be negative too: -1 % 4 is -1, which
    // is no edge.
    if (item == nullptr || item->tag() < 0) {
        return;
    }
    const int tag = item->tag();
    // Tag 6 gives display 6 / 4 = 1 and edge 6 % 4 = 2, left. If that display has gone since the
    // menu was built, frameFromTopologyIndex falls back to display 0.
    savePositionPref(FTBMakePosition(frameFromTopologyIndex(tag / 4), (FTBFrameEdge)(tag % 4)));
}
