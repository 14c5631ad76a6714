#include "vmButtonGroup.h"

#include "appKitBindings.h"
#include "foundationValues.h"
#include "log.h"

namespace {

int IntegerOf(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    return number != nullptr ? number->intValue() : 0;
}

}  // namespace

const NSClassInfo &VMButtonGroup::Class()
{
    // The bindings go through these key-value accessors.
    static const NSClassInfo info("VMButtonGroup", &NSView::Class(),
                                  {{"selectedIndex", "@@:",
                                    [](id self, NSInvocation &) {
                                        return NSArgument::Object(NSNumber::numberWithInt(
                                            static_cast<VMButtonGroup *>(self)->selectedIndex()));
                                    }},
                                   {"setSelectedIndex:", "v@:@",
                                    [](id self, NSInvocation &inv) {
                                        static_cast<VMButtonGroup *>(self)->setSelectedIndex(
                                            IntegerOf(inv.arguments().at(0).object));
                                        return NSArgument();
                                    }},
                                   {"selectedTag", "@@:",
                                    [](id self, NSInvocation &) {
                                        return NSArgument::Object(NSNumber::numberWithInt(
                                            static_cast<VMButtonGroup *>(self)->selectedTag()));
                                    }},
                                   {"setSelectedTag:", "v@:@", [](id self, NSInvocation &inv) {
                                        static_cast<VMButtonGroup *>(self)->setSelectedTag(
                                            IntegerOf(inv.arguments().at(0).object));
                                        return NSArgument();
                                    }}});
    static const bool exposed = [] {
        NSExposeBinding(info, "selectedIndex");
        NSExposeBinding(info, "selectedTag");
        return true;
    }();
    (void)exposed;
    return info;
}

VMButtonGroup::~VMButtonGroup()
{
    NSUnbindAll(this);
    stopObserving();
}

// The selection announces its own changes.
bool VMButtonGroup::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "selectedIndex" && key != "selectedTag" &&
           NSView::automaticallyNotifiesObserversForKey(key);
}

void VMButtonGroup::stopObserving()
{
    for (const NSHolder<NSCell> &cell : observed_) {
        cell->removeObserver(this, "state");
    }
    observed_.clear();
}

std::vector<NSButton *> VMButtonGroup::buttons() const
{
    std::vector<NSButton *> found;
    for (NSView *view : subviews()) {
        if (auto *button = dynamic_cast<NSButton *>(view)) {
            found.push_back(button);
        }
    }
    return found;
}

void VMButtonGroup::awakeFromNib()
{
    stopObserving();
    for (NSButton *button : buttons()) {
        NSCell *cell = button->cell();
        cell->addObserver(this, "state");
        observed_.emplace_back(cell);
    }
}

void VMButtonGroup::observeValueForKeyPath(const std::string &keyPath, id object)
{
    auto *cell = dynamic_cast<NSCell *>(object);
    if (keyPath != "state" || cell == nullptr) {
        NSView::observeValueForKeyPath(keyPath, object);
        return;
    }
    if (cell->state() == NSOnState) {
        setSelectedButton(dynamic_cast<NSButton *>(cell->controlView()));
    }
}

NSButton *VMButtonGroup::selectedButton() const
{
    for (NSButton *button : buttons()) {
        if (button->state() == NSOnState) {
            return button;
        }
    }
    return nullptr;
}

void VMButtonGroup::setSelectedButton(NSButton *button)
{
    if (button == nullptr || selecting_) {
        return;
    }
    selecting_ = true;
    willChangeValueForKey("selectedIndex");
    willChangeValueForKey("selectedTag");
    for (NSButton *each : buttons()) {
        const int state = each == button ? NSOnState : NSOffState;
        if (each->state() != state) {
            each->setState(state);
        }
    }
    didChangeValueForKey("selectedIndex");
    didChangeValueForKey("selectedTag");
    selecting_ = false;
}

int VMButtonGroup::selectedIndex() const
{
    std::vector<NSButton *> all = buttons();
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i]->state() == NSOnState) {
            return (int)i;
        }
    }
    return -1;
}

void VMButtonGroup::setSelectedIndex(int index)
{
    std::vector<NSButton *> all = buttons();
    if (index < 0 || (size_t)index >= all.size()) {
        Log("%s: index %d is out of range (%zu buttons); ignored\n", __func__, index, all.size());
        return;
    }
    setSelectedButton(all[(size_t)index]);
}

int VMButtonGroup::selectedTag() const
{
    NSButton *button = selectedButton();
    return button != nullptr ? button->tag() : 0;
}

void VMButtonGroup::setSelectedTag(int tag)
{
    setSelectedButton(buttonWithTag(tag));
}

NSButton *VMButtonGroup::buttonWithTag(int tag) const
{
    for (NSButton *button : buttons()) {
        if (button->tag() == tag) {
            return button;
        }
    }
    return nullptr;
}

const NSClassInfo &VMButtonBarView::Class()
{
    static const NSClassInfo info("VMButtonBarView", &NSView::Class());
    return info;
}

void VMButtonBarView::drawRect(NSRect)
{
    if (leftButton_ == nullptr) {
        return;
    }
    NSButtonCell *cell = leftButton_->cell();
    const bool highlighted = cell->isHighlighted();
    cell->setHighlighted(false);
    NSRect b = bounds();
    cell->drawBezelWithFrame(
        NSMakeRect(b.origin.x, b.origin.y - 1, b.size.width, b.size.height + 2), this);
    cell->setHighlighted(highlighted);
}
