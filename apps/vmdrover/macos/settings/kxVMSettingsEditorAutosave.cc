/*
 * Edits a VM's automatic snapshot settings through controls that are built in code. The on/off
 * state and the frequency are written to the item at once, while a new maximum waits in maximum_
 * until a one-shot timer writes it. The item's change notifications return through
 * observeValueForKeyPath, which announces them under the editor's own keys, clears applying_ and
 * refreshes the controls. closeView writes a maximum that is still waiting, then stops observing
 * and drops the outlets. The destructor only cancels the timer and stops observing.
 */
#include "kxVMSettingsEditorAutosave.h"

#include <cstdlib>
#include <mutex>

#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitPopUpButton.h"
#include "appKitStepper.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiLocalized.h"
#include "duiVMAutosaveSnapshots.h"
#include "foundationMethod.h"
#include "foundationNumberFormatter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "msg.h"
#include "vmSmallControls.h"

using ns::Text;

namespace {

using C = KXVMSettingsEditorAutosave;

// In seconds. Each setMaximum starts the wait again, so steps at 0.0, 0.3 and 0.6 give a single
// write at about 1.1.
constexpr CFTimeInterval kDelayedApply = 0.5;
// Listed in the pop-up only while the item already has it, so it can be shown but not newly
// chosen.
constexpr int kCustomFrequency = 3;
// The keys observed on the item. Adding and removing the observer both loop over this array, which
// keeps the two matched.
const char *const kItemKeys[] = {"enabled", "frequency", "maximum"};
// The editor's key announced for each of the item's.
const char *EditorKey(const std::string &itemKey)
{
    // Only "frequency" has another name in the editor. Anything unknown falls through to
    // "maximum", so a key added to kItemKeys needs its own case here.
    return itemKey == "frequency" ? "selectedFrequency"
           : itemKey == "enabled" ? "enabled"
                                  : "maximum";
}

// The values travel through the menu item tags to the item's setFrequency and are compared with
// its frequency(), so they must be the item's own numbers. The array order is the menu order.
const struct {
    const char *name;
    int value;
} kFrequencies[] = {
    {"@&!*@*@(msg.halvar.setting.autosave.frequency.halfhour)30 minutes", 0},
    {"@&!*@*@(msg.halvar.setting.autosave.frequency.hour)1 hour", 1},
    {"@&!*@*@(msg.halvar.setting.autosave.frequency.day)1 day", 2},
    {"@&!*@*@(msg.halvar.setting.autosave.frequency.custom)Custom", kCustomFrequency},
};

// One layout serves the settings window and the snapshot window's sheet.
NSNibBuilder Builder()
{
    // The owner is cast without a check, so these layouts may be loaded only with this editor
    // class as the owner.
    return [](id owner) {
        auto *editor = static_cast<C *>(owner);
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 240));
        auto add = [view](NSView *subview) {
            view->addSubview(NSAdopt(subview).get());  // the new view goes to its parent
            return subview;
        };
        // add returns the base type, so each cast restores the class created in the same
        // expression.
        auto *image = static_cast<NSImageView *>(
            add((new NSImageView)->initWithFrame(NSMakeRect(20, 160, 64, 64))));
        auto *enabled = static_cast<NSButton *>(
            add((new NSButton)->initWithFrame(NSMakeRect(100, 200, 300, 18))));
        enabled->cell()->setButtonType(NSSwitchButton);
        enabled->setTitle(Text(
            DUILocalizedString("@&!*@*@(msg.halvar.setting.autosave.enable)Enable SnapWarden")));
        enabled->setTarget(editor);
        enabled->setAction(sel_registerName("onEnabledClicked:"));
        // It gets no target or action here: updateControls puts them on every menu item when it
        // fills the menu.
        auto *frequency = static_cast<NSPopUpButton *>(
            add((new NSPopUpButton)->initWithFrame(NSMakeRect(100, 160, 160, 26))));
        // A plain text field would not do: this class checks the text and sends the action when
        // the focus leaves.
        auto *field = static_cast<KXVMAutosaveMaximumField *>(
            add((new KXVMAutosaveMaximumField)->initWithFrame(NSMakeRect(100, 120, 50, 22))));
        field->setEditable(true);
        field->setTarget(editor);
        field->setAction(sel_registerName("onMaximumTyped:"));
        auto *stepper = static_cast<NSStepper *>(
            add((new NSStepper)->initWithFrame(NSMakeRect(152, 118, 19, 27))));
        stepper->setTarget(editor);
        stepper->setAction(sel_registerName("onMaximumStepped:"));
        auto *description = static_cast<NSTextField *>(
            add((new NSTextField)->initWithFrame(NSMakeRect(20, 20, 420, 90))));
        editor->setEditorView(view);
        editor->setImageView(image);
        editor->setEnabledButton(enabled);
        editor->setFrequencyButton(frequency);
        editor->setMaxTextField(field);
        editor->setMaxStepper(stepper);
        editor->setDescriptionField(description);
        return std::vector<id>{view};
    };
}

}  // namespace

// KXVMAutosaveMaximumField

const NSClassInfo &KXVMAutosaveMaximumField::Class()
{
    static const NSClassInfo info("KXVMAutosaveMaximumField", &NSTextField::Class());
    return info;
}

// Decides whether the user may leave the field. With the 1 to 100 range set in awakeFromNib, "250"
// is refused, its message is kept in lastRefusal_ and the focus stays, while "42" goes on to the
// action.
bool KXVMAutosaveMaximumField::resignFirstResponder()
{
    // With no number formatter on the cell, as after closeView, the text passes unchecked.
    auto *formatter = dynamic_cast<NSNumberFormatter *>(cell()->formatter());
    if (formatter != nullptr) {
        id value = nullptr;
        NSString *error = nullptr;
        if (!formatter->getObjectValue(
                &value, NSString::stringWithUTF8String(stringValue().c_str()), &error)) {
            lastRefusal_ = Text(error);
            return false;
        }
    }
    // Cleared as soon as the text is readable, so it is empty even if the base class then keeps
    // the focus.
    lastRefusal_.clear();
    if (!NSTextField::resignFirstResponder()) {
        return false;
    }
    // Sent only after the base class has agreed to let the focus go. The receiver, onMaximumTyped,
    // parses the text again for itself.
    sendAction();
    return true;
}

// KXVMSettingsEditorAutosave

const NSClassInfo &KXVMSettingsEditorAutosave::Class()
{
    // Actions and the timer are dispatched by name, so these strings must match the
    // sel_registerName calls in Builder, updateControls and setMaximum. In the type strings the
    // first character is the result, v for none and @ for an object, followed by self, the
    // selector and the arguments.
    static const NSClassInfo info(
        "KXVMSettingsEditorAutosave", &KXVMSettingsEditor::Class(),
        {
            NSMethodOf<&C::onEnabledClicked>("onEnabledClicked:"),
            NSMethodOf<&C::onFrequencyChosen>("onFrequencyChosen:"),
            NSMethodOf<&C::onMaximumStepped>("onMaximumStepped:"),
            NSMethodOf<&C::onMaximumTyped>("onMaximumTyped:"),
            {"onDelayedApplyTimer:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onDelayedApplyTimer(
                     dynamic_cast<NSTimer *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"numberFormatter:ErrorMessageForString:", "@@:@@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Object(NSString::stringWithUTF8String(
                     static_cast<C *>(self)
                         ->numberFormatter(
                             dynamic_cast<NSNumberFormatter *>(inv.arguments()[0].object),
                             dynamic_cast<NSString *>(inv.arguments()[1].object))
                         .c_str()));
             }},
        });
    return info;
}

KXVMSettingsEditorAutosave *KXVMSettingsEditorAutosave::initWithEditedItem(
    DUIVMItem *item, DUIDocument *document, const std::string &editorNibName)
{
    static std::once_flag once;
    // Builders are registered for the whole process, so once is enough for all editors. It happens
    // before the base class is given the nib name.
    std::call_once(once, [] {
        NSNibRegisterBuilder("kxVMAutosaveEditorAccessory", Builder());
        NSNibRegisterBuilder("kxVMSnapshotSettingsEditor", Builder());
    });
    KXVMSettingsEditor::initWithEditedItem(item, document, editorNibName);
    // Kept so that stopObserving unregisters from this very object, whatever editedItem() returns
    // later. An item of another class gives null: nothing is observed and maximum_ stays 0.
    observed_ = autosave();
    if (observed_ != nullptr) {
        for (const char *key : kItemKeys) {
            observed_->addObserver(this, key);
        }
        maximum_ = observed_->maximum();
    }
    return this;
}

KXVMSettingsEditorAutosave::~KXVMSettingsEditorAutosave()
{
    // A maximum still waiting is dropped here, not written; only the timer and closeView write it.
    setDelayedApplyTimer(nullptr);
    stopObserving();
}

// Null when there is no item or it is of another class, so callers test the result before using
// it.
DUIVMAutosaveSnapshots *KXVMSettingsEditorAutosave::autosave() const
{
    return dynamic_cast<DUIVMAutosaveSnapshots *>(editedItem());
}

void KXVMSettingsEditorAutosave::stopObserving()
{
    // Makes a second call do nothing, as when the destructor follows closeView.
    if (observed_ != nullptr) {
        for (const char *key : kItemKeys) {
            observed_->removeObserver(this, key);
        }
        observed_ = nullptr;
    }
}

bool KXVMSettingsEditorAutosave::isEnabled()
{
    return autosave() != nullptr && autosave()->isEnabled();
}

void KXVMSettingsEditorAutosave::setEnabled(bool on)
{
    if (DUIVMAutosaveSnapshots *item = autosave()) {
        // Set before the write, because the notification that clears it can arrive from inside the
        // item's setter. Set afterwards, it would then stay true. The frequency and the maximum
        // are written in the same order.
        applying_ = true;
        item->setEnabled(on);
    }
}

int KXVMSettingsEditorAutosave::selectedFrequency()
{
    // Without an item the result is 0, the same number as the 30 minutes choice.
    return autosave() != nullptr ? autosave()->frequency() : 0;
}

void KXVMSettingsEditorAutosave::setSelectedFrequency(int frequency)
{
    if (DUIVMAutosaveSnapshots *item = autosave()) {
        applying_ = true;
        item->setFrequency(frequency);
    }
}

bool KXVMSettingsEditorAutosave::isCustomFrequency()
{
    return selectedFrequency() == kCustomFrequency;
}

// Builds a new list on each call. A frequency of 1 gives three entries, and a frequency of 3 gives
// four, with "Custom" last.
NSArray *KXVMSettingsEditorAutosave::frequencies()
{
    NSMutableArray *list = NSMutableArray::array();
    const bool custom = isCustomFrequency();
    for (const auto &f : kFrequencies) {
        if (f.value == kCustomFrequency && !custom) {
            continue;
        }
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(DUILocalizedString(f.name), "name");
        entry->setObject(NSNumber::numberWithInt(f.value), "value");
        list->addObject(entry);
    }
    return list;
}

// Announces the new value to the interface immediately but leaves the item alone until the timer
// fires. The range is not checked here: the stepper and the formatter limit what the user can
// enter.
void KXVMSettingsEditorAutosave::setMaximum(int maximum)
{
    willChangeValueForKey("maximum");
    maximum_ = maximum;
    didChangeValueForKey("maximum");
    setDelayedApplyTimer(NSTimer::scheduledTimerWithTimeInterval(
        kDelayedApply, this, sel_registerName("onDelayedApplyTimer:"), nullptr, false));
}

void KXVMSettingsEditorAutosave::setDelayedApplyTimer(NSTimer *timer)
{
    // Setting the timer already held must not invalidate it.
    if (timer == delayedApplyTimer_) {
        return;
    }
    if (delayedApplyTimer_ != nullptr) {
        // Dropping the reference would not be enough, since the run loop keeps a scheduled timer
        // and would still fire it.
        delayedApplyTimer_->invalidate();
    }
    delayedApplyTimer_.reset(timer);
}

void KXVMSettingsEditorAutosave::onDelayedApplyTimer(NSTimer *)
{
    // A timer retains its target, so letting go of it below may release the last reference to this
    // editor. The extra one lasts through applyMaximum, and autorelease gives it back later.
    retain();
    // Cleared before the write, so that observeValueForKeyPath sees no waiting change and takes
    // over the maximum the item reports.
    setDelayedApplyTimer(nullptr);
    applyMaximum();
    autorelease();
}

void KXVMSettingsEditorAutosave::applyMaximum()
{
    if (DUIVMAutosaveSnapshots *item = autosave()) {
        applying_ = true;
        item->setMaximum(maximum_);
    }
}

void KXVMSettingsEditorAutosave::setNilValueForKey(const std::string &key)
{
    if (key == "maximum") {
        // Nothing changes between the two calls; they make observers of the key read the old
        // maximum again.
        willChangeValueForKey("maximum");
        didChangeValueForKey("maximum");
        updateControls();
    }
}

std::string KXVMSettingsEditorAutosave::tierSetDescription()
{
    DUIVMAutosaveSnapshots *item = autosave();
    if (item == nullptr || !item->isEnabled()) {
        return Text(DUILocalizedString(
            "@&!*@*@(msg.halvar.setting.autosave.tierDesc.disabled)SnapWarden is disabled."));
    }
    if (item->frequency() == kCustomFrequency) {
        return Text(
            DUILocalizedString("@&!*@*@(msg.halvar.setting.autosave.tierDesc.custom)The "
                               "SnapWarden configuration has been modified externally."));
    }
    // The ull factor makes the product 64 bits wide: 5000 MB is 5242880000 bytes, which would not
    // fit in 32 bits.
    char *size = Msg_FormatSizeInBytes(item->minimumMB() * 1048576ull);
    std::string text =
        Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.autosave.tierDesc.keep)SnapWarden "
                                "will keep a range of snapshots to provide different restore "
                                "options:\n\n")) +
        Text(item->tiersDescription()) +
        Text(DUILocalizedFormat("@&!*@*@(msg.halvar.setting.autosave.tierDesc.size)\n\nSnapWarden "
                                "will consume a minimum of %s of disk space.",
                                size != nullptr ? size : ""));
    // The returned buffer belongs to this method and is no longer needed once the text is built.
    // free accepts null.
    free(size);
    return text;
}

// Gives the same message for any refused text. Its limits repeat those set on the formatter and
// the stepper in awakeFromNib, so all three must change together.
std::string KXVMSettingsEditorAutosave::numberFormatter(NSNumberFormatter *, NSString *)
{
    return Text(DUILocalizedString(
        "@&!*@*@(msg.halvar.setting.autosaveMaxFormattingError)Ombrix Halvar can only keep up to "
        "100 SnapWarden snapshots. Please enter a number between 1 and 100."));
}

void KXVMSettingsEditorAutosave::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    if (imageView_ != nullptr) {
        imageView_->setImageNamed("toolbar-snapshot-revert");
    }
    // The same range as the formatter's below, so stepping cannot produce a number that the field
    // refuses.
    if (maxStepper_ != nullptr) {
        maxStepper_->setMinValue(1);
        maxStepper_->setMaxValue(100);
        maxStepper_->setIncrement(1);
    }
    if (maxTextField_ != nullptr) {
        auto formatter = NSAdopt(new VMNumberFormatter);
        // The formatter asks its delegate for the error message, which ends up in the field's
        // lastRefusal_. closeView undoes this link.
        formatter->setDelegate(this);
        formatter->setFormat("##0");
        formatter->setMinimum(NSNumber::numberWithInt(1));
        formatter->setMaximum(NSNumber::numberWithInt(100));
        // A text such as "12.5" is then refused.
        formatter->setAllowsFloats(false);
        formatter->setFormatterBehavior(NSNumberFormatterBehavior10_4);
        maxTextField_->cell()->setFormatter(formatter.get());
    }
    updateControls();
}

void KXVMSettingsEditorAutosave::updateControls()
{
    if (enabledButton_ != nullptr) {
        enabledButton_->setState(isEnabled() ? 1 : 0);
    }
    if (frequencyButton_ != nullptr) {
        // Rebuilt on every refresh, because "Custom" comes and goes with the item's frequency.
        frequencyButton_->cell()->removeAllItems();
        NSArray *choices = frequencies();
        const int current = selectedFrequency();
        for (CFIndex i = 0; i < choices->count(); i++) {
            auto *entry = static_cast<NSDictionary *>(choices->objectAtIndex(i));
            const int value = static_cast<NSNumber *>(entry->objectForKey("value"))->intValue();
            frequencyButton_->addItemWithTitle(entry->objectForKey("name")->description());
            NSMenuItem *item = frequencyButton_->lastItem();
            item->setTag(value);
            item->setTarget(this);
            item->setAction(sel_registerName("onFrequencyChosen:"));
            // Matched by value, not by position in the menu.
            if (value == current) {
                frequencyButton_->selectItemAtIndex(i);
            }
        }
    }
    if (maxStepper_ != nullptr) {
        // Shows the local copy, not the item's maximum, so a refresh during the wait does not set
        // the stepper back.
        maxStepper_->setIntValue(maximum_);
    }
    // A field with a current editor is being typed in, and setting its text would overwrite the
    // user's input.
    if (maxTextField_ != nullptr && maxTextField_->currentEditor() == nullptr) {
        maxTextField_->setStringValue(std::to_string(maximum_));
    }
    if (descriptionField_ != nullptr) {
        descriptionField_->setStringValue(tierSetDescription());
    }
}

void KXVMSettingsEditorAutosave::onEnabledClicked(id sender)
{
    if (auto *button = dynamic_cast<NSButton *>(sender)) {
        setEnabled(button->state() != 0);
    }
}

void KXVMSettingsEditorAutosave::onFrequencyChosen(id sender)
{
    auto *button = dynamic_cast<NSPopUpButton *>(sender);
    if (button != nullptr && button->selectedItem() != nullptr) {
        // The tag is the frequency value itself, as stored by updateControls.
        setSelectedFrequency(button->selectedItem()->tag());
    }
}

void KXVMSettingsEditorAutosave::onMaximumStepped(id sender)
{
    if (auto *stepper = dynamic_cast<NSStepper *>(sender)) {
        setMaximum(stepper->intValue());
        if (maxTextField_ != nullptr) {
            // Set directly, because the refresh comes only after the delayed write and would skip
            // a field that is being edited.
            maxTextField_->setStringValue(std::to_string(maximum_));
        }
    }
}

void KXVMSettingsEditorAutosave::onMaximumTyped(id sender)
{
    auto *field = dynamic_cast<NSTextField *>(sender);
    auto *formatter =
        field != nullptr ? dynamic_cast<NSNumberFormatter *>(field->cell()->formatter()) : nullptr;
    NSNumber *number = formatter != nullptr
                           ? formatter->numberFromString(
                                 NSString::stringWithUTF8String(field->stringValue().c_str()))
                           : nullptr;
    // Reached for an empty or unreadable text and for a field without a number formatter. The old
    // maximum stays and no write is scheduled.
    if (number == nullptr) {
        setNilValueForKey("maximum");
        return;
    }
    // The action is also sent when the focus merely leaves the field. An unchanged number then
    // starts no timer and causes no write.
    if (number->intValue() != maximum_) {
        setMaximum(number->intValue());
        // Lets the stepper count on from the typed number: after 40, one step up gives 41.
        if (maxStepper_ != nullptr) {
            maxStepper_->setIntValue(maximum_);
        }
    }
}

void KXVMSettingsEditorAutosave::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // The null test matters once stopObserving has cleared observed_, when a null object would
    // otherwise match it.
    if (object == nullptr || object != observed_) {
        KXVMSettingsEditor::observeValueForKeyPath(keyPath, object);
        return;
    }
    const char *key = EditorKey(keyPath);
    willChangeValueForKey(key);
    applying_ = false;
    // While a write is waiting, the user's newer value wins: with 12 waiting and the item
    // reporting 10, maximum_ stays 12 and the timer writes it later.
    if (keyPath == "maximum" && delayedApplyTimer_ == nullptr) {
        maximum_ = observed_->maximum();
    }
    didChangeValueForKey(key);
    updateControls();
}

std::vector<std::string> KXVMSettingsEditorAutosave::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "tierSetDescription") {
        // The description is computed from these three, so a change of one also counts as a change
        // of the description. They are the editor's keys, hence "selectedFrequency" and not the
        // item's "frequency".
        return {"enabled", "selectedFrequency", "maximum"};
    }
    return KXVMSettingsEditor::keyPathsForValuesAffectingValueForKey(key);
}

void KXVMSettingsEditorAutosave::closeView()
{
    // Closing within the half second must not lose the last change, so it is written now instead
    // of by the timer.
    if (delayedApplyTimer_ != nullptr) {
        setDelayedApplyTimer(nullptr);
        applyMaximum();
    }
    // Comes after the write, so that its notification can still reach the editor and clear
    // applying_.
    stopObserving();
    if (maxTextField_ != nullptr) {
        // The formatter holds the editor as its delegate.
        maxTextField_->cell()->setFormatter(nullptr);
    }
    // With the outlets null, a later updateControls skips every control.
    imageView_ = nullptr;
    maxStepper_ = nullptr;
    maxTextField_ = nullptr;
    enabledButton_ = nullptr;
    frequencyButton_ = nullptr;
    descriptionField_ = nullptr;
    KXVMSettingsEditor::closeView();
}
