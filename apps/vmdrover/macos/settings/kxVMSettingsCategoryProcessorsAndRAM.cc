/*
 * Lets the user choose a VM's processor count and memory size, and keeps the controls in step with
 * the devices behind them. The CPU and memory proxies are found by scanning the VM's device list,
 * and the scan runs again when that list is reported as updated. A chosen processor count goes
 * straight to its device. A stepped memory size stays in the device's transaction until a short
 * timer, or a request to close the view, has the transaction helper validate and apply it. A power
 * state change drops uncommitted edits and reloads the controls.
 */
#include "kxVMSettingsCategoryProcessorsAndRAM.h"

#include <mutex>

#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitPopUpButton.h"
#include "appKitStepper.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceMemoryProxy.h"
#include "duiVMDevices.h"
#include "model/duiModelKeyLists.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "kxVMSettingsEditor.h"
#include "log.h"

using ns::Text;

const char KXVMSettingsCategoryProcessorsAndRAM::kNibName[] = "kxVMProcessorsAndRAMEditorAccessory";
const char KXVMSettingsCategoryProcessorsAndRAM::kType[] = "PROCESSORS_RAM";

namespace {

using C = KXVMSettingsCategoryProcessorsAndRAM;

// In seconds, counted from the last step, because a new timer replaces the one before. Steps at 0,
// 0.05 and 0.09 s lead to one commit at about 0.19 s.
constexpr CFTimeInterval kMemoryCommitDelay = 0.1;
// Observed on the document, not on the VM, so the observer stays on one object and the path leads
// through "vm".
const char kPowerStateKeyPath[] = "vm.powerState";

// Registers a builder that creates the controls and hands them to the category that loads the nib.
// The owner is cast unchecked, so it must be a KXVMSettingsCategoryProcessorsAndRAM.
void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(C::kNibName, [](id owner) {
            auto *category = static_cast<C *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 160));
            auto processors = NSAdopt(static_cast<NSPopUpButton *>(
                (new NSPopUpButton)->initWithFrame(NSMakeRect(160, 110, 200, 26))));
            auto stepper = NSAdopt(static_cast<NSStepper *>(
                (new NSStepper)->initWithFrame(NSMakeRect(360, 40, 19, 27))));
            // The stepper's value is used as megabytes, so one click takes 512 to 516.
            stepper->setIncrement(4);
            stepper->setTarget(category);
            stepper->setAction(sel_registerName("onMemoryStepped:"));
            view->addSubview(processors.get());
            view->addSubview(stepper.get());
            // The pop-up's and the stepper's labels, and the size the stepper sets.
            const struct {
                const char *text;
                NSRect frame;
            } labels[] = {
                {"@&!*@*@(msg.halvar.setting.cpu.label)Processors:", NSMakeRect(20, 114, 130, 18)},
                {"@&!*@*@(msg.halvar.setting.memory.label)Memory:", NSMakeRect(20, 45, 130, 18)},
                {"", NSMakeRect(160, 45, 190, 18)},
            };
            for (const auto &entry : labels) {
                auto label = NSAdopt(
                    static_cast<NSTextField *>((new NSTextField)->initWithFrame(entry.frame)));
                view->addSubview(label.get());
                if (entry.text[0] == '\0') {
                    category->setMemorySizeField(label.get());
                } else {
                    label->setStringValue(Text(DUILocalizedString(entry.text)));
                }
            }
            category->setEditorView(view);
            category->setProcessorButton(processors.get());
            category->setMemoryStepperView(stepper.get());
            // Only the outer view is a top-level object; the controls live as long as it holds
            // them as subviews.
            return std::vector<id>{view};
        });
    });
}

// The pop-up's title of a processor count; empty for a count without one of its own.
std::string CountTitle(int count)
{
    switch (count) {
        case 1:
            return Text(
                DUILocalizedString("@&!*@*@(msg.halvar.setting.cpu.oneCore)1 processor core"));
        case 2:
            return Text(
                DUILocalizedString("@&!*@*@(msg.halvar.setting.cpu.twoCores)2 processor cores"));
        case 4:
            return Text(
                DUILocalizedString("@&!*@*@(msg.halvar.setting.cpu.fourCores)4 processor cores"));
        default:
            return std::string();
    }
}

// Names a count that CountTitle has no text for, and also a current count that the device does not
// list as supported.
std::string OtherCountTitle(int count)
{
    return Text(DUILocalizedFormat(
        "@&!*@*@(msg.halvar.setting.cpu.otherCores)Other: %d processor cores", count));
}

// Null stands for a missing argument as well as for one that is not a number; the callers turn
// both into "no change".
NSNumber *NumberArgument(NSInvocation &inv)
{
    return inv.arguments().empty() ? nullptr : dynamic_cast<NSNumber *>(inv.arguments()[0].object);
}

}  // namespace

// The method table makes the accessors and callbacks reachable by selector. Its names have to
// match those given to sel_registerName in this code, or the control, timer or notification does
// not reach its method.
const NSClassInfo &KXVMSettingsCategoryProcessorsAndRAM::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsCategoryProcessorsAndRAM", &KXVMSettingsCategory::Class(),
        {
            {"cpuCountTag", "@@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Object(
                     NSNumber::numberWithInt(static_cast<C *>(self)->cpuCountTag()));
             }},
            {"setCpuCountTag:", "v@:@",
             [](id self, NSInvocation &inv) {
                 NSNumber *value = NumberArgument(inv);
                 // Zero is the "no value" case, which setCpuCountTag ignores.
                 static_cast<C *>(self)->setCpuCountTag(value != nullptr ? value->intValue() : 0);
                 return NSArgument();
             }},
            {"memorySizeMB", "@@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Object(
                     NSNumber::numberWithInt((int)static_cast<C *>(self)->memorySizeMB()));
             }},
            {"setMemorySizeMB:", "v@:@",
             [](id self, NSInvocation &inv) {
                 NSNumber *value = NumberArgument(inv);
                 // Tested before the cast to unsigned, where -4 would turn into 4294967292 MB.
                 if (value != nullptr && value->intValue() > 0) {
                     static_cast<C *>(self)->setMemorySizeMB((unsigned)value->intValue());
                 }
                 return NSArgument();
             }},
            NSMethodOf<&C::onProcessorChosen>("onProcessorChosen:"),
            NSMethodOf<&C::onMemoryStepped>("onMemoryStepped:"),
            {"onVMItemUpdated:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onVMItemUpdated(
                     dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"onMemoryCommitTimer:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onMemoryCommitTimer(
                     dynamic_cast<NSTimer *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
        });
    return info;
}

// The settings controller is dropped here; initWithDocument passes null to setUp in its place.
KXVMSettingsCategory *KXVMSettingsCategoryProcessorsAndRAM::create(DUIDocument *document, id)
{
    return (new KXVMSettingsCategoryProcessorsAndRAM)->initWithDocument(document);
}

KXVMSettingsCategoryProcessorsAndRAM *KXVMSettingsCategoryProcessorsAndRAM::initWithDocument(
    DUIDocument *document)
{
    setUp(document, nullptr);
    // With no VM there is nothing to observe; both lookups below then find no device and status
    // reads "Unknown".
    if (DUIVM *vm = this->vm()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onVMItemUpdated:"), DUIVMDevicesUpdatedNotification, vm);
    }
    updateCPUDevice();
    updateMemoryDevice();
    return this;
}

// Passing null to the setters undoes what they set up: the device observers are removed, the
// memory device autocommits again and a waiting timer is invalidated. closeNib follows because the
// device setters still go through the controls in updateControlsEnabled.
KXVMSettingsCategoryProcessorsAndRAM::~KXVMSettingsCategoryProcessorsAndRAM()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    setCpuDevice(nullptr);
    setMemoryDevice(nullptr);
    setMemoryCommitTimer(nullptr);
    closeNib();
}

std::string KXVMSettingsCategoryProcessorsAndRAM::name()
{
    return Text(
        DUILocalizedString("@&!*@*@(msg.halvar.setting.processorsAndRAMCategory)Processors & RAM"));
}

std::string KXVMSettingsCategoryProcessorsAndRAM::status()
{
    // Both devices are needed for the text. With 2 processors and 4096 MB it reads "2 CPUs, 4096
    // MB" in the built-in English text; with one processor the singular format is used.
    if (cpuDevice_ == nullptr || memoryDevice_ == nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.statusUnkown)Unknown"));
    }
    const int count = cpuDevice_->count();
    const unsigned size = (unsigned)memoryDevice_->sizeMB();
    return Text(count == 1 ? DUILocalizedFormat("@&!*@*@(msg.halvar.setting."
                                                "statusProcessorsAndRAMSingular)%d CPU, %u MB",
                                                count, size)
                           : DUILocalizedFormat("@&!*@*@(msg.halvar.setting."
                                                "statusProcessorsAndRAMPlural)%d CPUs, %u MB",
                                                count, size));
}

NSString *KXVMSettingsCategoryProcessorsAndRAM::warnings()
{
    if (cpuDevice_ != nullptr) {
        return cpuDevice_->warnings();
    }
    return memoryDevice_ != nullptr ? memoryDevice_->warnings() : nullptr;
}

// Loads the interface on the first call and fills it from the devices. Later calls return
// editorView_ as it stands.
NSView *KXVMSettingsCategoryProcessorsAndRAM::view()
{
    if (!viewLoaded_) {
        // Set before loading, so a failed load is not tried again. closeNib leaves the flag set,
        // so after closeView this method returns null and does not build a second view.
        viewLoaded_ = true;
        RegisterNib();
        if (!NSNibLoadNamed(kNibName, this, &topLevelObjects_)) {
            Log("%s: no interface file \"%s\"\n", __func__, kNibName);
        }
        updateCPUCountChoices();
        if (memoryStepperView_ != nullptr && memoryDevice_ != nullptr) {
            // The limits go in before the value, because a stepper keeps its value within its
            // range and could cut a size above its old maximum.
            memoryStepperView_->setMinValue(memoryDevice_->minimumLimit());
            memoryStepperView_->setMaxValue(memoryDevice_->maximumLimit());
            memoryStepperView_->setIntValue(memoryDevice_->sizeMB());
        }
        showMemorySize();
        if (document() != nullptr) {
            document()->addObserver(this, kPowerStateKeyPath);
            // Tells closeNib that there is an observer to remove; it stays false if the view was
            // not loaded or there is no document.
            observingPowerState_ = true;
        }
        updateControlsEnabled();
    }
    return editorView_;
}

// Brings the category back to what the devices hold after the VM changes power state, since the
// properties that may be edited can differ from then on.
void KXVMSettingsCategoryProcessorsAndRAM::onPowerStateChanged()
{
    // Cancelled first, so that no delayed commit is left waiting for edits that are discarded
    // next.
    setMemoryCommitTimer(nullptr);
    DUIVMDeviceProxy *const devices[] = {cpuDevice_.get(), memoryDevice_.get()};
    for (DUIVMDeviceProxy *device : devices) {
        if (device != nullptr) {
            device->discard();
        }
    }
    updateCPUCountChoices();
    if (memoryStepperView_ != nullptr && memoryDevice_ != nullptr) {
        memoryStepperView_->setIntValue(memoryDevice_->sizeMB());
    }
    showMemorySize();
    updateControlsEnabled();
}

// A control is enabled only if its device exists and reports the property as editable. The device
// setters call this before the view is loaded too, which is why the controls are tested for null.
void KXVMSettingsCategoryProcessorsAndRAM::updateControlsEnabled()
{
    if (processorButton_ != nullptr) {
        processorButton_->setEnabled(
            cpuDevice_ != nullptr &&
            cpuDevice_->isEditableProperty(dui::DUIVMDeviceCPUProxyKeys::count));
    }
    if (memoryStepperView_ != nullptr) {
        memoryStepperView_->setEnabled(
            memoryDevice_ != nullptr &&
            memoryDevice_->isEditableProperty(dui::DUIVMDeviceMemoryProxyKeys::size));
    }
}

void KXVMSettingsCategoryProcessorsAndRAM::showMemorySize()
{
    if (memorySizeField_ != nullptr) {
        memorySizeField_->setStringValue(Text(
            DUILocalizedFormat("@&!*@*@(msg.halvar.setting.memory.size)%u MB", memorySizeMB())));
    }
}

int KXVMSettingsCategoryProcessorsAndRAM::cpuCountTag()
{
    return cpuDevice_ != nullptr ? cpuDevice_->count() : 0;
}

// Ignores zero and negative counts, so the 0 that cpuCountTag gives without a device cannot be
// written back as a count.
void KXVMSettingsCategoryProcessorsAndRAM::setCpuCountTag(int count)
{
    if (count > 0 && cpuDevice_ != nullptr) {
        cpuDevice_->setCount(count, 0, true);
    }
}

unsigned KXVMSettingsCategoryProcessorsAndRAM::memorySizeMB()
{
    return memoryDevice_ != nullptr ? (unsigned)memoryDevice_->sizeMB() : 0;
}

void KXVMSettingsCategoryProcessorsAndRAM::setMemorySizeMB(unsigned sizeMB)
{
    if (memoryDevice_ == nullptr) {
        return;
    }
    // Autocommit is off for this device, so the size waits in its transaction; the timer started
    // next is what gets it applied.
    memoryDevice_->setSizeMB((int)sizeMB);
    updateMemoryCommitTimer();
}

void KXVMSettingsCategoryProcessorsAndRAM::onProcessorChosen(id sender)
{
    auto *button = dynamic_cast<NSPopUpButton *>(sender);
    NSMenuItem *item = button != nullptr ? button->selectedItem() : nullptr;
    // The count travels in the item's tag, set by updateCPUCountChoices, so the localized title is
    // not parsed. The will/did pair tells observers that the status text has changed as well.
    if (item != nullptr) {
        willChangeValueForKey("status");
        setCpuCountTag(item->tag());
        didChangeValueForKey("status");
    }
}

void KXVMSettingsCategoryProcessorsAndRAM::onMemoryStepped(id sender)
{
    if (auto *stepper = dynamic_cast<NSStepper *>(sender)) {
        willChangeValueForKey("status");
        setMemorySizeMB((unsigned)stepper->intValue());
        didChangeValueForKey("status");
        // Reads the size back from the device, so the label shows what the device holds and not
        // what the stepper asked for.
        showMemorySize();
    }
}

void KXVMSettingsCategoryProcessorsAndRAM::onVMItemUpdated(NSNotification *)
{
    updateCPUDevice();
    updateMemoryDevice();
}

void KXVMSettingsCategoryProcessorsAndRAM::updateCPUDevice()
{
    DUIVMDeviceCPUProxy *found = nullptr;
    if (DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr) {
        for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
            // A failed cast sets found back to null, so it is null after a scan without a match.
            // The first CPU device in the list wins.
            if ((found = dynamic_cast<DUIVMDeviceCPUProxy *>(device)) != nullptr) {
                break;
            }
        }
    }
    if (found != cpuDevice_) {
        willChangeValueForKey("status");
        setCpuDevice(found);
        didChangeValueForKey("status");
    }
}

void KXVMSettingsCategoryProcessorsAndRAM::updateMemoryDevice()
{
    DUIVMDeviceMemoryProxy *found = nullptr;
    if (DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr) {
        for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
            if ((found = dynamic_cast<DUIVMDeviceMemoryProxy *>(device)) != nullptr) {
                break;
            }
        }
    }
    // A different device, or none, replaces the held one; setMemoryDevice moves the observer, the
    // autocommit setting and the helper over to it.
    if (found != memoryDevice_) {
        willChangeValueForKey("status");
        setMemoryDevice(found);
        didChangeValueForKey("status");
    } else if (found != nullptr && memoryStepperView_ != nullptr &&
               memoryStepperView_->intValue() > 0) {
        // The device is the same, so the stepper's value is written over the size it holds, which
        // keeps a size the user has stepped to. This goes to the device directly and starts no
        // commit timer.
        found->setSizeMB(memoryStepperView_->intValue());
    }
}

// Swaps the held CPU device. Observers come off the old one before it is let go and go onto the
// new one after; null just detaches. The key "cpuCountTag" is announced because its value is read
// from the device.
void KXVMSettingsCategoryProcessorsAndRAM::setCpuDevice(DUIVMDeviceCPUProxy *device)
{
    willChangeValueForKey("cpuCountTag");
    if (cpuDevice_ != nullptr) {
        cpuDevice_->removeObserver(this, "warnings");
        cpuDevice_->removeObserver(this, "supportedCountsAndCoresPerSocket");
    }
    cpuDevice_.reset(device);
    if (cpuDevice_ != nullptr) {
        cpuDevice_->addObserver(this, "warnings");
        cpuDevice_->addObserver(this, "supportedCountsAndCoresPerSocket");
    }
    updateControlsEnabled();
    didChangeValueForKey("cpuCountTag");
}

// Swaps the memory device together with the helper bound to its transaction. A helper serves one
// transaction, so a new device needs a new helper; with null, none is created.
void KXVMSettingsCategoryProcessorsAndRAM::setMemoryDevice(DUIVMDeviceMemoryProxy *device)
{
    willChangeValueForKey("memorySizeMB");
    if (memoryDevice_ != nullptr) {
        memoryDevice_->removeObserver(this, "warnings");
        // The delay commits the sizes the category sets; the device autocommits again.
        memoryDevice_->setDisableAutocommit(false);
    }
    memoryDevice_.reset(device);
    if (memoryTransactionHelper_ != nullptr) {
        // The helper may be inside one of its own callbacks right now.
        memoryTransactionHelper_.leak()->autorelease();
    }
    if (memoryDevice_ != nullptr) {
        memoryDevice_->addObserver(this, "warnings");
        // Holds stepped sizes in the transaction, so a run of clicks is applied as one change by
        // the helper and not one by one.
        memoryDevice_->setDisableAutocommit(true);
        memoryTransactionHelper_ =
            NSAdopt((new KXVMSettingsTransactionHelper)
                        ->initWithTransaction(memoryDevice_->transaction(), this));
    }
    updateControlsEnabled();
    didChangeValueForKey("memorySizeMB");
}

void KXVMSettingsCategoryProcessorsAndRAM::observeValueForKeyPath(const std::string &keyPath,
                                                                  id object)
{
    // The null test matters: a null object would otherwise equal a device that is not set. A
    // warning from either device is passed on as a change of the category's own "warnings".
    if (keyPath == "warnings" && object != nullptr &&
        (object == cpuDevice_ || object == memoryDevice_)) {
        willChangeValueForKey("warnings");
        didChangeValueForKey("warnings");
    } else if (keyPath == "supportedCountsAndCoresPerSocket" && object == cpuDevice_) {
        updateCPUCountChoices();
    } else if (keyPath == kPowerStateKeyPath && object == document()) {
        onPowerStateChanged();
    } else {
        KXVMSettingsCategory::observeValueForKeyPath(keyPath, object);
    }
}

// Rebuilds the pop-up from the counts the device supports and selects the current one. With 1, 2
// and 3 supported and 8 set, the items are "1 processor core", "2 processor cores", "Other: 3
// processor cores" and "Other: 8 processor cores", and the last is selected.
void KXVMSettingsCategoryProcessorsAndRAM::updateCPUCountChoices()
{
    if (processorButton_ == nullptr || cpuDevice_ == nullptr) {
        return;
    }
    const int current = cpuDevice_->count();
    processorButton_->cell()->removeAllItems();
    bool listed = false;
    auto add = [&](const std::string &title, int count) {
        processorButton_->addItemWithTitle(title);
        NSMenuItem *item = processorButton_->lastItem();
        item->setTag(count);
        item->setTarget(this);
        item->setAction(sel_registerName("onProcessorChosen:"));
    };
    NSArray *supported = cpuDevice_->supportedCountsAndCoresPerSocket();
    const CFIndex n = supported != nullptr ? supported->count() : 0;
    for (CFIndex i = 0; i < n; i++) {
        auto *entry = dynamic_cast<NSDictionary *>(supported->objectAtIndex(i));
        auto *number = entry != nullptr
                           ? dynamic_cast<NSNumber *>(entry->objectForKey("supportedCount"))
                           : nullptr;
        // An entry that is not a dictionary, or has no numeric "supportedCount", is skipped and
        // the rest are still listed.
        if (number == nullptr) {
            continue;
        }
        const int count = number->intValue();
        std::string title = CountTitle(count);
        if (title.empty()) {
            Warning("Missing CPU string for %d processor cores\n", count);
            title = OtherCountTitle(count);
        }
        add(title, count);
        listed = listed || count == current;
    }
    // Adds the current count even when it is not supported, so the pop-up does not show a count
    // the VM does not have.
    if (!listed) {
        add(OtherCountTitle(current), current);
    }
    for (long i = 0; i < processorButton_->numberOfItems(); i++) {
        if (processorButton_->itemAtIndex(i)->tag() == current) {
            processorButton_->selectItemAtIndex(i);
            break;
        }
    }
}

// False as well when there is no view or the view is in no window. The commit timer holds back
// while a sheet is attached, and a request to close is refused.
bool KXVMSettingsCategoryProcessorsAndRAM::sheetIsUp() const
{
    NSWindow *window = editorView_ != nullptr ? editorView_->window() : nullptr;
    return window != nullptr && window->attachedSheet() != nullptr;
}

void KXVMSettingsCategoryProcessorsAndRAM::updateMemoryCommitTimer()
{
    // While a commit is pending no timer is started; onValidateAndApplyDone calls this again, and
    // a size changed in the meantime is picked up then.
    if (memoryTransactionHelper_ == nullptr || memoryTransactionHelper_->commitIsPending() ||
        memoryDevice_ == nullptr) {
        return;
    }
    if (memoryDevice_->transaction()->isDirty()) {
        setMemoryCommitTimer(NSTimer::scheduledTimerWithTimeInterval(
            kMemoryCommitDelay, this, sel_registerName("onMemoryCommitTimer:"), nullptr, false));
    }
}

// Replaces the waiting timer, or cancels it when given null. The old one is invalidated because
// dropping the reference alone would not stop a scheduled timer. The early return keeps a timer
// from being invalidated by setting it again.
void KXVMSettingsCategoryProcessorsAndRAM::setMemoryCommitTimer(NSTimer *timer)
{
    if (timer == memoryCommitTimer_) {
        return;
    }
    if (memoryCommitTimer_ != nullptr) {
        memoryCommitTimer_->invalidate();
    }
    memoryCommitTimer_.reset(timer);
}

void KXVMSettingsCategoryProcessorsAndRAM::onMemoryCommitTimer(NSTimer *)
{
    // The timer may hold the last reference to this object, and the next line lets go of it. The
    // matching autorelease at the end keeps the object alive through the whole method.
    retain();
    setMemoryCommitTimer(nullptr);
    if (!sheetIsUp() && memoryTransactionHelper_ != nullptr &&
        !memoryTransactionHelper_->commitIsPending() && memoryDevice_ != nullptr &&
        memoryDevice_->transaction()->isDirty()) {
        memoryTransactionHelper_->validateAndApply();
    }
    autorelease();
}

// Takes the helper's result for both ways of starting a commit: the timer, and a request to close,
// which leaves its answer object in contextInfo.
void KXVMSettingsCategoryProcessorsAndRAM::onValidateAndApplyDone(
    int code, KXVMSettingsTransactionHelper *helper)
{
    // A helper replaced by setMemoryDevice may still report; its result concerns the old device's
    // transaction and is dropped.
    if (helper != memoryTransactionHelper_) {
        return;
    }
    if (auto *answer = dynamic_cast<KXVMSettingsCloseAnswer *>(helper->contextInfo())) {
        // Keeps the answer alive after contextInfo is cleared. Clearing comes before sending, so a
        // later result does not answer the same request twice.
        const NSHolder<KXVMSettingsCloseAnswer> held(answer);
        helper->setContextInfo(nullptr);
        answer->send(KXVMSettingsResultMayClose(code));
    }
    // After a failure the timer is not started again, since a transaction that is still dirty
    // would be retried after every delay.
    if (code != KXVMSettingsResultFailed) {
        willChangeValueForKey("status");
        didChangeValueForKey("status");
        updateMemoryCommitTimer();
    }
}

// Answers through the delegate's selector: no while a sheet is up, yes if there is no transaction
// to apply, and otherwise later, from onValidateAndApplyDone, once the result is known.
void KXVMSettingsCategoryProcessorsAndRAM::canCloseViewWithDelegate(id delegate,
                                                                    SEL shouldCloseSelector,
                                                                    void *contextInfo)
{
    auto answer = NSAdopt(new KXVMSettingsCloseAnswer(delegate, shouldCloseSelector, contextInfo));
    if (sheetIsUp()) {
        answer->send(false);
    } else if (memoryTransactionHelper_ != nullptr) {
        // Has to be in place before validateAndApply, because the result handler looks for the
        // answer there. Cancelling the timer keeps it from asking for a second commit.
        memoryTransactionHelper_->setContextInfo(answer.get());
        setMemoryCommitTimer(nullptr);
        memoryTransactionHelper_->validateAndApply();
    } else {
        answer->send(true);
    }
}

void KXVMSettingsCategoryProcessorsAndRAM::closeCategory()
{
    KXVMSettingsCategory::closeCategory();
}

void KXVMSettingsCategoryProcessorsAndRAM::closeView()
{
    closeCategory();
    // The view must leave its superview before closeNib, which clears editorView_ and releases the
    // top-level objects.
    if (editorView_ != nullptr) {
        editorView_->removeFromSuperview();
    }
    closeNib();
}

// Runs from closeView and again from the destructor. The second run finds the flag false and the
// list empty, so the observer is removed and the objects are released only once.
void KXVMSettingsCategoryProcessorsAndRAM::closeNib()
{
    if (observingPowerState_) {
        document()->removeObserver(this, kPowerStateKeyPath);
        observingPowerState_ = false;
    }
    editorView_ = nullptr;
    memoryStepperView_ = nullptr;
    processorButton_ = nullptr;
    for (id object : topLevelObjects_) {
        NSRelease(object);  // the loader handed its top-level objects over
    }
    topLevelObjects_.clear();
}
