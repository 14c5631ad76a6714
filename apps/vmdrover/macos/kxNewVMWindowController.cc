/*
 * Runs the assistant that makes a new virtual machine: its window, its chain of pages and the
 * creation itself. What the user picks, or what is recognised on an inserted disc or a chosen
 * image, goes into one creator-data object, which the page conditions, the table of contents and
 * the summary read back. Disk Arbitration reports discs on the run loop, and the drive list and
 * the introduction's offer follow them. Longer work such as disk inspection, conversion, tools
 * download and saving answers through selectors registered in Class(). The controller holds a
 * reference on itself until its window closes.
 */
#include "kxNewVMWindowController.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMatrix.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitOpenPanel.h"
#include "appKitPopUpButton.h"
#include "appKitTabView.h"
#include "appKitTextView.h"
#include "appKitBindings.h"
#include "appKitWindow.h"
#include "cfNumber.h"
#include "cfRuntime.h"
#include "diskArbitration.h"
#include "duiBundleSavePanel.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiPrefs.h"
#include "duiUpdateController.h"
#include "duiVMFolder.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "guessGuest.h"
#include "kxVMDKOpenHelper.h"
#include "log.h"
#include "model/duiSimpleVMCreator.h"
#include "model/duiVMCreatorData.h"
#include "model/duiVMDeviceProxy.h"
#include "msg.h"
#include "vmButtonGroup.h"
#include "vmDetailView.h"
#include "vmOpenPanelPopUpButton.h"
#include "vmSerialFormatter.h"
#include "vmWindowAdditions.h"

// Posted by onVMCreated with the controller as sender; the user info holds the new bundle's path
// under KXNewVMCreatedPath.
const char KXNewVMCreatedNotification[] = "KXNewVMCreatedNotification";
const char KXNewVMCreatedPath[] = "KXNewVMCreatedPath";
// User-defaults key of the guest picked last. setOSVersionByIndex writes it, and the
// installation-media page reads it back when no guest is known.
const char KXNewVMDefaultGuestKey[] = "KXNewVMDefaultGuestKey";

namespace {

const char kNibName[] = "kxNewVMWindow2";
const char kFrameName[] = "kxNewVMWindow";
// Without the dot: savePanelDidEnd compares it with the text after the last dot, and saveAndCreate
// adds the dot itself.
const char kBundleExtension[] = "ombrixvm";
// These two keys are added to the drive dictionaries kept in the pop-up's items: the path of the
// mounted volume, and the guess in the form GuessDictionary gives it. An item without the second
// key holds no recognised disc, which is how removeDiskDescription looks for another one to offer.
const char kVolumePathKey[] = "KXDeviceVolumePathKey";
const char kGuessInfoKey[] = "KXDeviceGuessInfoKey";

// The one current controller, not retained here. init sets it before the window is built, since
// the window builder takes its controller from it; windowWillClose and the destructor clear it.
KXNewVMWindowController *gShared = nullptr;

// The pages' area right of the table of contents (window coordinates): its left edge, width
// and top, and the width of a label before its control.
const CGFloat kPageLeft = 200;
const CGFloat kPageWidth = 480;
const CGFloat kPageTop = 440;
const CGFloat kLabelWidth = 150;

using ns::Sel;
using ns::String;
using ns::Text;

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// Guest keys are compared without regard to case, as when a key from a guess meets one from the
// host's list.
bool SameKey(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// osKey alone decides whether a guess counts. Clearing it is enough to empty a record, so the
// other fields may still hold values of an earlier disc and mean nothing without this check.
bool IsEmpty(const DUIGuessGuestInfo &info)
{
    return !info.osKey.has_value();
}

// The record as getGuessInfo reads it.
NSDictionary *GuessDictionary(const DUIGuessGuestInfo &info)
{
    // Missing keys are left out and not stored as empty text, so that getGuessInfo reads them back
    // as absent and IsEmpty gives the same answer before and after.
    NSMutableDictionary *stored = NSMutableDictionary::dictionary();
    if (info.osKey.has_value()) {
        stored->setObject(String(*info.osKey), "osKey");
    }
    if (info.osKey64.has_value()) {
        stored->setObject(String(*info.osKey64), "osKey64");
    }
    stored->setObject(NSNumber::numberWithInt(info.sub), "sub");
    stored->setObject(NSNumber::numberWithBool(info.isSecondaryDisc), "isSecondaryDisc");
    stored->setObject(String(info.versionString), "versionString");
    stored->setObject(String(info.extraInfo), "extraInfo");
    return stored;
}

// The direct pointer is a shortcut that Core Foundation may refuse, in which case the text is
// converted into a buffer. Four bytes for each UTF-16 unit are more than UTF-8 needs, and one more
// holds the terminator: a text of 10 units gets 41 bytes. The buffer starts zeroed, so a failed
// conversion gives an empty string.
std::string KeyText(CFStringRef text)
{
    if (const char *direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) {
        return direct;
    }
    std::vector<char> buffer(CFStringGetLength(text) * 4 + 1);
    CFStringGetCString(text, buffer.data(), (CFIndex)buffer.size(), kCFStringEncodingUTF8);
    return buffer.data();
}

// The summary's rows as the detail view reads them, from the controller that holds the view
// (and so outlives it).
class SummarySource : public VMDetailViewDataSource {
public:
    explicit SummarySource(const KXNewVMWindowController *controller) : controller_(controller) {}
    int rowCount() override { return (int)controller_->rowCount(); }
    std::string labelForRow(int row) override { return controller_->labelForRow((size_t)row); }
    NSCell *valueCellForRow(int row) override { return controller_->valueCellForRow((size_t)row); }

private:
    const KXNewVMWindowController *controller_;
};

// A disc's description in Foundation values under the same key names: texts, numbers and
// booleans; values of other types are left out.
NSDictionary *DescriptionOfDisk(DADiskRef disk)
{
    // The description comes from a Copy function, so it is owned here and released at the end. A
    // disc without one gives an empty dictionary, which IsRemovable turns down, so both disc
    // handlers then return at once.
    CFDictionaryRef d = DADiskCopyDescription(disk);
    NSMutableDictionary *description = NSMutableDictionary::dictionary();
    if (d == nullptr) {
        return description;
    }
    const CFIndex count = CFDictionaryGetCount(d);
    std::vector<const void *> keys(count), values(count);
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < count; i++) {
        auto key = (CFStringRef)keys[i];
        CFTypeRef value = values[i];
        if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID() || value == nullptr) {
            continue;
        }
        id object = nullptr;
        if (CFGetTypeID(value) == CFStringGetTypeID()) {
            object = String(KeyText((CFStringRef)value));
        } else if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
            object = NSNumber::numberWithBool(CFBooleanGetValue((CFBooleanRef)value));
        } else if (CFGetTypeID(value) == CFNumberGetTypeID()) {
            // Asked for as a 64-bit integer whatever the stored type is; a fraction would be cut
            // off.
            int64 number = 0;
            CFNumberGetValue((CFNumberRef)value, kCFNumberSInt64Type, &number);
            object = NSNumber::numberWithLongLong(number);
        }
        if (object != nullptr) {
            description->setObject(object, KeyText(key).c_str());
        }
    }
    CFRelease(d);
    return description;
}

// The two Disk Arbitration callbacks turn the disc into a dictionary and pass it on. The context
// is the controller given at registration and is not retained, so removeDiscNotifications has to
// run before the controller goes away.
void DiskAppeared(DADiskRef disk, void *context)
{
    static_cast<KXNewVMWindowController *>(context)->addDiskDescription(DescriptionOfDisk(disk));
}

void DiskDisappeared(DADiskRef disk, void *context)
{
    static_cast<KXNewVMWindowController *>(context)->removeDiskDescription(DescriptionOfDisk(disk));
}

NSString *DescriptionText(NSDictionary *description, CFStringRef key)
{
    return NSDictionary::objectOfClassForKey<NSString>(description, KeyText(key).c_str());
}

// The first test of both disc handlers. A description without the key counts as not removable, so
// fixed disks and incomplete descriptions go no further.
bool IsRemovable(NSDictionary *description)
{
    auto *value = NSDictionary::objectOfClassForKey<NSNumber>(
        description, KeyText(kDADiskDescriptionMediaRemovableKey).c_str());
    return value != nullptr && value->boolValue();
}

// "vendor model" as the host names its drives.
std::string VendorAndModel(NSDictionary *description)
{
    // The two parts are joined by one space, the form in which a drive's deviceName is compared
    // with it. This is the fallback for telling which drive a disc is in while the drive's disc
    // name is unknown, and the title a drive gets back when its disc is gone.
    return Text(DescriptionText(description, kDADiskDescriptionDeviceVendorKey)) + " " +
           Text(DescriptionText(description, kDADiskDescriptionDeviceModelKey));
}

}  // namespace

// The interface file (built for the controller in the slot): the window with the table of contents,
// the guest pop-ups, the drive pop-up and the pages in their order with the conditions under which
// each applies.
struct KXNewVMWindowNib {
    static void Register()
    {
        // The builder is registered once for the process, while a window is built again for a
        // later controller. Hence it reads gShared when it runs and captures nothing.
        static std::once_flag once;
        std::call_once(once, [] {
            // The window is built for the one controller there is.
            NSNibRegisterWindowBuilder(kNibName, []() -> NSWindow * {
                KXNewVMWindowController *controller = gShared;
                id owner = controller;
                auto *window =
                    (new NSWindow)
                        ->initWithContentRect(NSMakeRect(0, 0, 700, 480),
                                              NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                              NSBackingStoreBuffered, true);
                window->setTitle(Localized("@&!*@*@(msg.halvar.newvm.title)New Virtual Machine"));
                NSView *content = window->contentView();
                // The pages: one tab item each, over the whole content, below the table of
                // contents.
                controller->settingsTabs_ = NSAdopt(static_cast<NSTabView *>(
                    (new NSTabView)->initWithFrame(NSMakeRect(0, 0, 700, 480))));
                controller->settingsTabs_->setDelegate(owner);
                content->addSubview(controller->settingsTabs_.get());
                // Its rows: a page's bullet, then its label.
                auto cell = NSAdopt(new NSButtonCell);
                cell->setImagePosition(NSImageLeft);
                cell->setBordered(false);
                controller->tocMatrix_ = NSAdopt(static_cast<NSMatrix *>(
                    (new NSMatrix)
                        ->initWithFrame(NSMakeRect(10, 100, 170, 340), 0, cell.get(), 1, 1)));
                content->addSubview(controller->tocMatrix_.get());
                // The pages' own controls, on their pages' views (buildPages).
                auto popUp = [&](const char *action) {
                    // Of this frame the height lasts: buildPages places the control after its
                    // label and sets its width.
                    auto *button = static_cast<NSPopUpButton *>(
                        (new NSPopUpButton)->initWithFrame(NSMakeRect(0, 0, 300, 26)));
                    button->setTarget(owner);
                    button->setAction(Sel(action));
                    return NSAdopt(button);
                };
                controller->osFamilyButton_ = popUp("setOSFamily:");
                controller->osVersionButton_ = popUp("setOSVersion:");
                controller->opticalMediaButton_ = popUp("selectOpticalMedia:");
                controller->productKeyField_ = NSAdopt(static_cast<NSTextField *>(
                    (new NSTextField)->initWithFrame(NSMakeRect(0, 0, 300, 24))));
                controller->productKeyField_->setEditable(true);
                // The install-media choices, tagged by type, and the two file choosers with
                // the three items a chooser is given: its file, a separator and browsing.
                controller->installButtonGroup_ = NSAdopt(static_cast<VMButtonGroup *>(
                    (new VMButtonGroup)
                        ->initWithFrame(NSMakeRect(kPageLeft, kPageTop - 112, kPageWidth, 112))));
                const char *const media[] = {
                    "@&!*@*@(msg.halvar.newvm.media.disc)Install from a disc in the drive",
                    "@&!*@*@(msg.halvar.newvm.media.image)Install from a disc image file",
                    "@&!*@*@(msg.halvar.newvm.media.disk)Use an existing virtual disk",
                    "@&!*@*@(msg.halvar.newvm.media.later)Install the operating system later",
                };
                // The tags are the types that setInstallMediaType takes, 1 to 4. The rows are 28
                // high and run down from the top of the 112-high group: tag 1 lies at y = 84 and
                // tag 4 at y = 0.
                for (int tag = 1; tag <= 4; tag++) {
                    auto radio = NSAdopt(static_cast<NSButton *>(
                        (new NSButton)
                            ->initWithFrame(NSMakeRect(0, 112 - 28 * tag, kPageWidth, 22))));
                    radio->cell()->setButtonType(NSRadioButton);
                    radio->setTitle(Localized(media[tag - 1]));
                    radio->setTag(tag);
                    controller->installButtonGroup_->addSubview(radio.get());
                }
                // Called by hand, since no nib loader does it for a window built in code, and
                // after the radio buttons have been added to the group.
                controller->installButtonGroup_->awakeFromNib();
                auto chooser = [&](const char *action) {
                    auto *button = new VMOpenPanelPopUpButton;
                    // The qualified call picks NSView's own initialiser and bypasses overrides in
                    // the pop-up classes.
                    button->NSView::initWithFrame(NSMakeRect(0, 0, 300, 26));
                    for (const std::string &title :
                         {std::string(), std::string(),
                          Localized("@&!*@*@(button.halvar.newvm.chooseFile)Choose...")}) {
                        button->addItemWithTitle(title);
                    }
                    button->awakeFromNib();
                    button->setTarget(owner);
                    button->setAction(Sel(action));
                    return NSAdopt(button);
                };
                controller->isoFileButton_ = chooser("selectISO:");
                controller->virtualDiskButton_ = chooser("selectVirtualDisk:");
                controller->detailView_ = NSAdopt(static_cast<VMDetailView *>(
                    (new VMDetailView)
                        ->initWithFrame(NSMakeRect(kPageLeft, 100, kPageWidth, kPageTop - 100))));
                controller->detailView_->setAccessibilityLabel(
                    Localized("@&!*@*@(msg.halvar.newvm.summary)Summary"));
                controller->detailView_->setDataSource(
                    NSAdopt(new SummarySource(controller)).get());
                // Comes last, because buildPages puts the controls made above on the pages; their
                // holders have to be filled by now.
                controller->buildPages();
                window->setDelegate(owner);
                return window;
            });
        });
    }
};

KXNewVMWindowController::KXNewVMWindowController() = default;

// The pages in their order, each a tab item whose identifier is the condition under which it
// applies, with a view as large as the window's content: its buttons along the bottom, the
// forward one last, and its own controls right of the table of contents, each field and
// pop-up after its label, which also names it on the accessibility bus.
void KXNewVMWindowController::buildPages()
{
    // The condition is the name of a method that tabViewShouldSelectTabViewItem sends to the
    // controller or else to the creator data. An empty one marks a page that applies in every
    // case, as the first and the last do, so a walk forward has a page to end on.
    const struct {
        const char *label;
        const char *condition;
    } pages[] = {
        {"@&!*@*@(msg.halvar.newvm.toc.introduction)Introduction", ""},
        {"@&!*@*@(msg.halvar.newvm.toc.installMedia)Installation Media", "needsInstallationMedia"},
        {"@&!*@*@(msg.halvar.newvm.toc.guestOS)Operating System", "needsGuestOS"},
        {"@&!*@*@(msg.halvar.newvm.toc.glideStart)Glide Start", "supportsExpressInstall"},
        {"@&!*@*@(msg.halvar.newvm.toc.integration)Integration", "showIntegrationPane"},
        {"@&!*@*@(msg.halvar.newvm.toc.tools)Tools", "showToolsDownload"},
        {"@&!*@*@(msg.halvar.newvm.toc.finish)Finish", ""},
    };
    // The holders keep the page views until the tab items take them at the end of the function.
    std::vector<NSHolder<NSView>> views;
    for (size_t i = 0; i < std::size(pages); i++) {
        views.push_back(NSAdopt((new NSView)->initWithFrame(settingsTabs_->bounds())));
    }
    const auto add = [&](size_t page, NSView *control) { views[page]->addSubview(control); };
    struct PageButton {
        const char *title;
        const char *action;
        int tag;
    };
    const PageButton back = {"@&!*@*@(button.halvar.newvm.goBack)Go Back", "validateStepBack:", 0};
    const char *const forward = "@&!*@*@(button.halvar.newvm.continue)Continue";
    // One list for each entry of pages, in the same order, so a page added to one table needs its
    // place in the other. The tag matters to saveAndCreate: 1 on Finish powers the new machine on,
    // 0 on Customize Settings leaves it off.
    const std::vector<std::vector<PageButton>> buttons = {
        {{"@&!*@*@(button.halvar.newvm.continueWithoutDisc)Continue Without Disc",
          "continueWithoutDisk:", 0},
         {forward, "validateStepForwardIntroduction:", 0}},
        {back, {forward, "validateStepForwardInstallMedia:", 0}},
        {back, {forward, "validateStepForwardGuestOS:", 0}},
        {back, {forward, "validateStepForwardGlideStart:", 0}},
        {back, {forward, "validateStepForwardIntegration:", 0}},
        {back,
         {"@&!*@*@(button.halvar.newvm.download)Download", "downloadTools:", 0},
         {forward, "validateStepForwardToolsDownload:", 0}},
        {back,
         {"@&!*@*@(button.halvar.newvm.customize)Customize Settings", "saveAndCreate:", 0},
         {"@&!*@*@(button.halvar.newvm.finish)Finish", "saveAndCreate:", 1}},
    };
    for (size_t page = 0; page < buttons.size(); page++) {
        // The row is aligned to the right: a button is 170 wide with a gap of 10 before the next,
        // and the last one ends at x = 690. Two buttons start at 340 and 520, three at 160, 340
        // and 520.
        CGFloat left = 690 - 180 * CGFloat(buttons[page].size()) + 10;
        for (const PageButton &b : buttons[page]) {
            auto button = NSAdopt(static_cast<NSButton *>(
                (new NSButton)->initWithFrame(NSMakeRect(left, 12, 170, 28))));
            button->setTitle(Localized(b.title));
            button->setTag(b.tag);
            button->setTarget(this);
            button->setAction(Sel(b.action));
            add(page, button.get());
            left += 180;
        }
    }
    // A label at the page's row y (from the bottom) with the control after it, which the
    // label's text without its colon names.
    const auto labelled = [&](size_t page, CGFloat y, const char *text, NSView *control,
                              CGFloat width) {
        const std::string shown = Localized(text);
        auto label = NSAdopt(static_cast<NSTextField *>(
            (new NSTextField)->initWithFrame(NSMakeRect(kPageLeft, y + 2, kLabelWidth, 22))));
        label->setStringValue(shown);
        label->setEditable(false);
        // The control keeps its own height and gets the given width. Its left edge is 200 + 150 +
        // 10 = 360, so a control 300 wide ends at 660, inside the page area's right edge at 680.
        control->setFrame(
            NSMakeRect(kPageLeft + kLabelWidth + 10, y, width, control->frame().size.height));
        // A label such as Name: is announced as Name, and a text that does not end in a colon is
        // used whole. The test for an empty text comes first because back() needs a character to
        // look at.
        control->setAccessibilityLabel(
            shown.empty() || shown.back() != ':' ? shown : shown.substr(0, shown.size() - 1));
        add(page, label.get());
        add(page, control);
    };
    // The introduction's text, wrapped in the page's width at the height it takes.
    auto intro = NSAdopt(static_cast<NSTextField *>(
        (new NSTextField)->initWithFrame(NSMakeRect(kPageLeft, 0, kPageWidth, 0))));
    intro->setStringValue(Localized(
        "@&!*@*@(msg.halvar.newvm.intro.text)This assistant creates a new virtual machine. To "
        "install an operating system from a disc, insert it in the drive and click Continue; "
        "to install from a disc image or a virtual disk, or to install the operating system "
        "later, click Continue Without Disc."));
    intro->setEditable(false);
    // The height is measured by wrapping the text at the page's width in bounds 1000 high, then
    // rounded up so that the last line is not cut. The frame's y is then derived from it, which
    // keeps the text's top at kPageTop however long a translation is.
    const CGFloat introHeight =
        std::ceil(intro->cell()->cellSizeForBounds(NSMakeRect(0, 0, kPageWidth, 1000)).height);
    intro->setFrame(NSMakeRect(kPageLeft, kPageTop - introHeight, kPageWidth, introHeight));
    add(0, intro.get());
    add(1, installButtonGroup_.get());
    // The rows of this page start below the group of choices, which takes the 112 units under
    // kPageTop; they lie 35 apart, at y = 290, 255 and 220.
    labelled(1, kPageTop - 150,
             "@&!*@*@(msg.halvar.newvm.installDisc)Installation disc:", opticalMediaButton_.get(),
             300);
    labelled(1, kPageTop - 185,
             "@&!*@*@(msg.halvar.newvm.isoFile)Disc image file:", isoFileButton_.get(), 300);
    labelled(1, kPageTop - 220,
             "@&!*@*@(msg.halvar.newvm.virtualDisk)Virtual disk:", virtualDiskButton_.get(), 300);
    const size_t last = std::size(pages) - 1;
    add(last, detailView_.get());
    labelled(2, kPageTop - 30,
             "@&!*@*@(msg.halvar.newvm.osFamily)Operating system:", osFamilyButton_.get(), 300);
    labelled(2, kPageTop - 70,
             "@&!*@*@(msg.halvar.newvm.osVersion)Version:", osVersionButton_.get(), 300);
    labelled(3, kPageTop - 30,
             "@&!*@*@(msg.halvar.newvm.productKey)Product key:", productKeyField_.get(), 300);
    // Kept as a plain pointer and not in a holder. The field's first reference is given up below,
    // once the page's view has it, so the pointer is good as long as that view holds the field.
    diskSizeField_ =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(0, 0, 80, 22)));
    diskSizeField_->setEditable(true);
    diskSizeField_->setTarget(this);
    diskSizeField_->setAction(Sel("diskSizeEntered:"));
    labelled(last, 60, "@&!*@*@(msg.halvar.newvm.diskSize)Disk size (GB):", diskSizeField_, 80);
    // The page's view holds the field.
    diskSizeField_->release();
    for (size_t page = 0; page < views.size(); page++) {
        auto item = NSAdopt((new NSTabViewItem)->initWithIdentifier(pages[page].condition));
        item->setLabel(Localized(pages[page].label));
        item->setView(views[page].get());
        settingsTabs_->addTabViewItem(item.get());
    }
}

void KXNewVMWindowController::showDiskSize()
{
    // Does nothing while the field or the creator data is missing. With %g a size of 40 is shown
    // as 40 and one of 0.5 as 0.5, without trailing zeros.
    if (diskSizeField_ != nullptr && creatorData_ != nullptr) {
        char text[32];
        snprintf(text, sizeof text, "%g", creatorData_->diskGB());
        diskSizeField_->setStringValue(text);
    }
}

// The typed size in GB, when it is a number above 0, becomes the new disk's size and the
// summary follows; any other text shows the size again.
void KXNewVMWindowController::diskSizeEntered(id)
{
    const std::string typed = diskSizeField_->stringValue();
    char *end = nullptr;
    const double gb = strtod(typed.c_str(), &end);
    // strtod stops at the first character it cannot use, so the text counts when something was
    // read and nothing is left over. 40 and 1.5 pass; 40 GB and an empty text do not, and inf and
    // nan, which strtod does read, fall to isfinite.
    if (end != typed.c_str() && *end == '\0' && std::isfinite(gb) && gb > 0) {
        // The new size has to be in the creator data before the check, since validateValueForKey
        // reads the value from there. A refused size is put back to the old one, and the field
        // then shows that again.
        const double before = creatorData_->diskGB();
        creatorData_->setDiskGB(gb);
        if (!validateValueForKey("diskGB")) {
            creatorData_->setDiskGB(before);
        }
        updateConfigData();
    }
    showDiskSize();
}

const NSClassInfo &KXNewVMWindowController::Class()
{
    using C = KXNewVMWindowController;
    // These helpers wrap a member function in the call shape the class table wants. A selector
    // missing from the table cannot be reached by name, so a method used as an action, an end
    // callback or a page condition of this class needs its entry here. In notified and args, the
    // dynamic_cast turns an argument of another class into null.
    auto self = [](id o) { return static_cast<C *>(o); };
    auto action = [=](void (C::*method)(id)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    auto notified = [=](void (C::*method)(NSNotification *)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<NSNotification *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    auto args = [=](void (C::*method)(NSMutableDictionary *)) {
        return [=](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    // Page conditions answer a boxed boolean, because tabViewShouldSelectTabViewItem reads the
    // result as an NSNumber object. The helper takes const methods; showToolsDownload is not const
    // and is therefore wrapped on its own.
    auto condition = [=](bool (C::*method)() const) {
        return [=](id o, NSInvocation &) {
            return NSArgument::Object(NSNumber::numberWithBool((self(o)->*method)()));
        };
    };
    static const NSClassInfo info(
        "KXNewVMWindowController", &NSWindowController::Class(),
        {
            {"validateStepForwardIntroduction:", "v@:@",
             action(&C::validateStepForwardIntroduction)},
            {"continueWithoutDisk:", "v@:@", action(&C::continueWithoutDisk)},
            {"validateStepForwardInstallMedia:", "v@:@",
             action(&C::validateStepForwardInstallMedia)},
            {"validateStepForwardGuestOS:", "v@:@", action(&C::validateStepForwardGuestOS)},
            {"validateStepForwardIntegration:", "v@:@", action(&C::validateStepForwardIntegration)},
            {"validateStepForward:", "v@:@", action(&C::validateStepForward)},
            {"validateStepBack:", "v@:@", action(&C::validateStepBack)},
            {"saveAndCreate:", "v@:@", action(&C::saveAndCreate)},
            {"diskSizeEntered:", "v@:@", action(&C::diskSizeEntered)},
            {"selectVirtualDisk:", "v@:@", action(&C::selectVirtualDisk)},
            {"selectISO:", "v@:@", action(&C::selectISO)},
            {"onSelectFileCanceled:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->onSelectFileCanceled(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"installMediaType", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(NSNumber::numberWithInt(self(o)->installMediaType()));
             }},
            {"setInstallMediaType:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 // A missing argument, or one that is not a number, leaves the type as it was.
                 if (auto *type = inv.arguments().empty()
                                      ? nullptr
                                      : dynamic_cast<NSNumber *>(inv.arguments()[0].object)) {
                     self(o)->setInstallMediaType(type->intValue());
                 }
                 return NSArgument();
             }},
            {"getDiskInfoDidEnd:", "v@:@", args(&C::getDiskInfoDidEnd)},
            {"convertDiskDidEnd:", "v@:@", args(&C::convertDiskDidEnd)},
            {"convertDiskAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 auto *context = dynamic_cast<NSMutableDictionary *>(inv.arguments()[2].object);
                 self(o)->convertDiskAlertDidEnd(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                                 (int)inv.arguments()[1].integer, context);
                 return NSArgument();
             }},
            {"validateStepForwardGlideStart:", "v@:@", action(&C::validateStepForwardGlideStart)},
            {"validateStepForwardToolsDownload:", "v@:@",
             action(&C::validateStepForwardToolsDownload)},
            {"downloadTools:", "v@:@", action(&C::downloadTools)},
            {"downloadToolsDone:", "v@:@", args(&C::downloadToolsDone)},
            {"downloadToolsAbort:", "v@:@", args(&C::downloadToolsAbort)},
            {"serialInputBlank", "v@:",
             [=](id o, NSInvocation &) {
                 self(o)->serialInputBlank();
                 return NSArgument();
             }},
            {"serialInputInProgress", "v@:",
             [=](id o, NSInvocation &) {
                 self(o)->serialInputInProgress();
                 return NSArgument();
             }},
            {"serialInputComplete", "v@:",
             [=](id o, NSInvocation &) {
                 self(o)->serialInputComplete();
                 return NSArgument();
             }},
            {"validateStepForwardGlideStartAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->validateStepForwardGlideStartAlertDidEnd(
                     dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
            {"validateStepForwardToolsDownloadAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->validateStepForwardToolsDownloadAlertDidEnd(
                     dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
            {"setOSFamily:", "v@:@", action(&C::setOSFamily)},
            {"setOSVersion:", "v@:@", action(&C::setOSVersion)},
            {"selectOpticalMedia:", "v@:@", action(&C::selectOpticalMedia)},
            {"onFoundHostPath:", "v@:@", notified(&C::onFoundHostPath)},
            {"needsInstallationMedia", "@@:", condition(&C::needsInstallationMedia)},
            {"needsGuestOS", "@@:", condition(&C::needsGuestOS)},
            {"showToolsDownload", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(NSNumber::numberWithBool(self(o)->showToolsDownload()));
             }},
            {"windowWillClose:", "v@:@", notified(&C::windowWillClose)},
            {"tabView:shouldSelectTabViewItem:", "c@:@@",
             [=](id o, NSInvocation &inv) {
                 return NSArgument::Integer(self(o)->tabViewShouldSelectTabViewItem(
                     dynamic_cast<NSTabView *>(inv.arguments()[0].object),
                     dynamic_cast<NSTabViewItem *>(inv.arguments()[1].object)));
             }},
            {"tabView:didSelectTabViewItem:", "v@:@@",
             [=](id o, NSInvocation &inv) {
                 self(o)->tabViewDidSelectTabViewItem(
                     dynamic_cast<NSTabView *>(inv.arguments()[0].object),
                     dynamic_cast<NSTabViewItem *>(inv.arguments()[1].object));
                 return NSArgument();
             }},
            {"windowWillReturnFieldEditor:toObject:", "@@:@@",
             [=](id o, NSInvocation &inv) {
                 return NSArgument::Object(self(o)->windowWillReturnFieldEditor(
                     dynamic_cast<NSWindow *>(inv.arguments()[0].object),
                     inv.arguments()[1].object));
             }},
            {"findAvailableDidEnd:", "v@:@", notified(&C::findAvailableDidEnd)},
            {"onVMDidOpen:", "v@:@", notified(&C::onVMDidOpen)},
            {"onVMCreated:", "v@:@", args(&C::onVMCreated)},
            {"onVMCreationFailed:", "v@:@", args(&C::onVMCreationFailed)},
            {"panel:userEnteredFilename:confirmed:", "@@:@@i",
             [=](id o, NSInvocation &inv) {
                 return NSArgument::Object(self(o)->panelUserEnteredFilename(
                     dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                     dynamic_cast<NSString *>(inv.arguments()[1].object),
                     inv.arguments()[2].integer != 0));
             }},
            {"savePanelDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->savePanelDidEnd(dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                                          (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
            {"creationFailedAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->creationFailedAlertDidEnd(
                     dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
            {"alertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->alertDidEnd(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                      (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
            {"trackableProxy", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->trackableProxy()); }},
        });
    return info;
}
NS_REGISTER_CLASS(KXNewVMWindowController);

// Copies the drive dictionary's stored guess, kept as a dictionary of the record's fields,
// into *info; a dictionary without one leaves *info as it was.
bool KXNewVMWindowController::getGuessInfo(DUIGuessGuestInfo *info, NSDictionary *drive)
{
    auto *stored = NSDictionary::objectOfClassForKey<NSDictionary>(drive, kGuessInfoKey);
    if (info == nullptr || stored == nullptr) {
        return false;
    }
    auto text = [&](const char *key) {
        return NSDictionary::objectOfClassForKey<NSString>(stored, key);
    };
    auto number = [&](const char *key) {
        auto *value = NSDictionary::objectOfClassForKey<NSNumber>(stored, key);
        return value != nullptr ? value->intValue() : 0;
    };
    // Filled in a local copy, where absent keys stay without a value and absent numbers become 0;
    // *info is written in one assignment at the end. The pairs of names here must match those
    // GuessDictionary stores under.
    DUIGuessGuestInfo copy;
    if (NSString *key = text("osKey")) {
        copy.osKey = Text(key);
    }
    if (NSString *key = text("osKey64")) {
        copy.osKey64 = Text(key);
    }
    copy.sub = number("sub");
    copy.isSecondaryDisc = number("isSecondaryDisc") != 0;
    copy.versionString = Text(text("versionString"));
    copy.extraInfo = Text(text("extraInfo"));
    *info = copy;
    return true;
}

KXNewVMWindowController *KXNewVMWindowController::sharedNewVMWindowController()
{
    // The caller gets no reference of its own: the first one belongs to the controller itself and
    // is given up in windowWillClose. init fills gShared, so its result need not be kept here.
    // After the window has closed, a call builds a new controller.
    if (gShared == nullptr) {
        (new KXNewVMWindowController)->init();
    }
    return gShared;
}

// Unlike the accessor above, this one creates nothing and answers null when there is no
// controller.
KXNewVMWindowController *KXNewVMWindowController::existingController()
{
    return gShared;
}

KXNewVMWindowController *KXNewVMWindowController::init()
{
    // There is to be one controller at a time. release() gives up the surplus object, whose
    // destructor leaves gShared alone because gShared is another object.
    if (gShared != nullptr) {
        Warning("KXNewVMWindowController: init called twice!\n");
        release();
        // The caller owns what init answers, as it would have owned the receiver.
        return static_cast<KXNewVMWindowController *>(gShared->retain());
    }
    // Set ahead of the registration and of the window's loading, because the window builder reads
    // it.
    gShared = this;
    KXNewVMWindowNib::Register();
    initWithWindowNibName(kNibName);
    guestFamilies_ = nullptr;
    guestVersions_ = nullptr;
    shouldPowerOnAfterCreating_ = true;
    canStepForward_ = true;
    isCreatingVM_ = false;
    // Decided now, before the creation can change the answer: if there is no favourite machine
    // yet, onVMCreated makes the new one the favourite.
    makeDefaultVM_ = DUIPrefs::sharedPrefs()->pathOfFavoriteVM() == nullptr;
    setShouldCascadeWindows(false);
    // Starts empty; addDiskDescription fills it when a recognised disc can be offered on the
    // introduction page.
    introPageDevice_.reset(NSMutableDictionary::dictionary());
    creatorData_ = NSHolder<DUIVMCreatorData>::Adopt((new DUIVMCreatorData)->init());
    return this;
}

KXNewVMWindowController::~KXNewVMWindowController()
{
    // The disc callbacks go first, since they point at this object without retaining it. The
    // window may not have been loaded, in which case the pieces below are missing, hence the null
    // checks. Whatever has this object as delegate or data source is told to forget it.
    removeDiscNotifications();
    invalidateTrackableProxy();
    if (detailView_ != nullptr) {
        detailView_->setDataSource(nullptr);  // the source points back here
    }
    if (settingsTabs_ != nullptr) {
        settingsTabs_->setDelegate(nullptr);
    }
    if (installButtonGroup_ != nullptr) {
        // windowDidLoad made the binding in both directions, so both ends are undone.
        NSUnbind(this, "installMediaType");
        NSUnbind(installButtonGroup_.get(), "selectedTag");
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (productKeyFormatter_ != nullptr) {
        productKeyFormatter_->setDelegate(nullptr);
    }
    // After windowWillClose the slot may already name a newer controller, which must stay.
    if (gShared == this) {
        gShared = nullptr;
    }
}

DUITrackableProxy *KXNewVMWindowController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void KXNewVMWindowController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void KXNewVMWindowController::windowDidLoad()
{
    // The order of the setup matters. The host has to be there before fillDrives asks it for its
    // drives, and the guest families before setInstallMediaType, which fillDrives calls, looks up
    // a guest. setUseDefaultInstallMedia follows when the drives are listed, and the table of
    // contents gets its rows last, from the tab items.
    NSWindow *w = window();
    NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(w, kFrameName);
    dlgMgr_ = NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithWindow(w));
    settingsTabs_->setTabViewType(NSNoTabsNoBorder);
    highlightedImage_.reset(NSImage::imageNamed("newvm_highlightBullet"));
    normalImage_.reset(NSImage::imageNamed("newvm_normalBullet"));
    // No medium is known yet. With a null guess no guest is looked up, so this may run before
    // clientHost_ is set.
    setSelectedMediaGuessInfo(nullptr, GUESS_UNKNOWN);
    productKeyFormatter_ =
        NSHolder<SerialFormatter>::Adopt((new SerialFormatter)->initForWindows());
    productKeyFormatter_->setDelegate(this);
    // Bound both ways: a click in the group reaches setInstallMediaType, and a type set from code
    // selects the matching radio button.
    NSBind(installButtonGroup_.get(), "selectedTag", this, "installMediaType", nullptr);
    NSBind(this, "installMediaType", installButtonGroup_.get(), "selectedTag", nullptr);

    clientHost_ = DUIGetLocalClientHost();
    vmCreator_ =
        NSHolder<DUISimpleVMCreator>::Adopt((new DUISimpleVMCreator)->initWithHost(nullptr));
    guestFamilies_.reset(clientHost_->guestFamilies());
    // One item for each family, in list order, so that the pop-up's index is also the index into
    // guestFamilies_. setOSFamily and setGuestOSByKey depend on this; a family left out here would
    // shift the ones after it.
    for (CFIndex i = 0; guestFamilies_ != nullptr && i < guestFamilies_->count(); i++) {
        osFamilyButton_->addItemWithTitle(Text(NSDictionary::objectOfClassForKey<NSString>(
            dynamic_cast<NSDictionary *>(guestFamilies_->objectAtIndex(i)), "name")));
    }
    creatorData_->setSplitDisk(true);

    // The default folder, made (and then removed again at close when still empty) when it
    // is missing.
    NSString *path = clientHost_->defaultVMPath();
    // The path is passed by address so that the call can change it; what it holds afterwards is
    // what the host and the creator data receive. The answer is kept for windowWillClose.
    defaultVMPathNeedsCleanup_ = DUIEnsureLocalizedVMDirectory(&path);
    clientHost_->setDefaultVMPath(path);
    defaultVMPath_.reset(path);
    creatorData_->setParentDirectory(path);

    fillDrives();
    setUpFileChoosers();

    int maxMb = 0;
    clientHost_->memoryLimitsMin(nullptr, &maxMb, nullptr, nullptr, nullptr);
    // Takes 100 off the host's maximum and rounds down to a multiple of 4: 2050 gives 1950 and
    // then 1948. A maximum of 100 or less gives 0, which also keeps a negative number out of the
    // unsigned value.
    creatorData_->setMaxMemMB(maxMb > 100 ? (unsigned)((maxMb - 100) / 4 * 4) : 0);

    setUseDefaultInstallMedia(true);

    const std::vector<NSTabViewItem *> items = settingsTabs_->tabViewItems();
    // One row for each page, the largest number the contents can need. Row 0 is the introduction
    // and gets its title here; the other rows start blank and are filled by updateTableOfContents
    // with the pages that apply.
    tocMatrix_->renewRows((int)items.size(), 1);
    curPageIndex_ = 0;
    for (int row = 0; row < (int)items.size(); row++) {
        NSCell *cell = tocMatrix_->cellAtRow(row, 0);
        cell->setTitle(row == 0 ? items[0]->label() : std::string());
        cell->setImage(row == 0 ? highlightedImage_.get() : nullptr);
        cell->setEnabled(row == 0);
    }
    updateTableOfContents();
    // Sized to its rows, its top edge where it was.
    const NSRect toc = tocMatrix_->frame();
    tocMatrix_->sizeToCells();
    tocMatrix_->setFrameOrigin(NSMakePoint(
        toc.origin.x, toc.origin.y + toc.size.height - tocMatrix_->frame().size.height));
    canStepForward_ = true;
    showDiskSize();
}

void KXNewVMWindowController::fillDrives()
{
    NSArray *drives = clientHost_->devices(DUIVMDeviceTypeCDROM);
    const CFIndex count = drives != nullptr ? drives->count() : 0;
    for (CFIndex i = 0; i < count; i++) {
        auto *drive = dynamic_cast<NSDictionary *>(drives->objectAtIndex(i));
        // The pop-up's item gets a mutable dictionary of its own with the drive's name and path.
        // addDiskDescription later adds the volume path and the guess to it, and
        // removeDiskDescription takes them out again.
        NSMutableDictionary *item = NSMutableDictionary::dictionary();
        for (const char *key : {"deviceName", "devicePath"}) {
            item->setObject(drive->objectForKey(key), key);
        }
        opticalMediaButton_->addItemWithTitle(
            Text(NSDictionary::objectOfClassForKey<NSString>(drive, "deviceName")));
        opticalMediaButton_->lastItem()->setRepresentedObject(item);
    }
    // With a drive the disc is the first choice, otherwise installing later. Member and previous
    // type are set before the call below, which then sees no change of type; so a file panel
    // cancelled later has a usable type to return to, even if the user never chose one.
    installMediaType_ = count > 0 ? 1 : 4;
    setHasOpticalDrive(count > 0);
    lastInstallMediaType_ = installMediaType_;
    setInstallMediaType(installMediaType_);
    // Comes last, so that the pop-up already has an item for each listed drive when discs are
    // reported.
    installDiscNotifications();
}

void KXNewVMWindowController::setUpFileChoosers()
{
    hardDiskOpenAccessory_ = NSHolder<KXVMDKOpenHelper>::Adopt((new KXVMDKOpenHelper)->init());
    hardDiskOpenAccessory_->setFileOperation(creatorData_->fileOperation());
    const struct {
        VMOpenPanelPopUpButton *chooser;
        std::vector<std::string> types;
        const char *folderKey;
    } choosers[] = {
        {isoFileButton_.get(), {"dmg", "img", "cdr", "iso"}, "KXNewVMIsoDirectory"},
        {virtualDiskButton_.get(), {"vmdk"}, "KXNewVMVmdkDirectory"},
    };
    // Both choosers get the same setup and differ in the file types they accept and in the
    // preference key for their folder, so the one for images and the one for disks do not share a
    // folder.
    for (const auto &c : choosers) {
        c.chooser->setCanChooseFiles(true);
        c.chooser->setCanChooseDirectories(false);
        c.chooser->setCanCreateDirectories(false);
        c.chooser->setDefaultTitle(Localized("@&!*@*@(button.dui.newvm.directory.none)None"));
        c.chooser->setPrompt(Localized("@&!*@*@(button.dui.file.choose)Choose"));
        c.chooser->setFiletypes(c.types);
        c.chooser->setDirectoryPreferenceKey(c.folderKey);
    }
    // The disk chooser looks into packages too, which lets a disk inside a machine's bundle be
    // reached. The helper is its delegate and supplies the accessory view; updateVirtualDisk later
    // reads the chosen file operation back from it.
    virtualDiskButton_->setTreatsFilePackagesAsDirectories(true);
    virtualDiskButton_->setDelegate(hardDiskOpenAccessory_.get());
    virtualDiskButton_->setAccessoryView(hardDiskOpenAccessory_->accessoryView());
}

void KXNewVMWindowController::windowWillClose(NSNotification *)
{
    // Ends the controller's work with the window. The reference it held on itself is given up by
    // autorelease and not release, because the closing window is still in the middle of calling
    // this object. gShared is cleared with it, so the next request creates a new controller and a
    // second call here does not give the reference up twice.
    removeDiscNotifications();
    if (defaultVMPathNeedsCleanup_) {
        DUIRemoveDirectoryIfOnlyLocalized(defaultVMPath_.get());
        defaultVMPathNeedsCleanup_ = false;
    }
    if (gShared == this) {
        gShared = nullptr;
        autorelease();
    }
}

// Pages.

// A page applies by its identifier: always when empty, never when "no", otherwise as the
// condition of that name answers, the controller's or else the creator data's.
bool KXNewVMWindowController::tabViewShouldSelectTabViewItem(NSTabView *, NSTabViewItem *item)
{
    const std::string &condition = item != nullptr ? item->identifier() : "no";
    if (condition.empty()) {
        return true;
    }
    const SEL sel = Sel(condition.c_str());
    NSObject *asked = nullptr;
    if (condition != "no") {
        // The controller is asked before the creator data, so a condition that both know is
        // decided here. A name neither knows, or an answer that is not a number, keeps the page
        // out.
        asked = respondsToSelector(sel)                 ? static_cast<NSObject *>(this)
                : creatorData_->respondsToSelector(sel) ? creatorData_.get()
                                                        : nullptr;
    }
    auto *answer = asked != nullptr ? dynamic_cast<NSNumber *>(NSSend(asked, sel).object) : nullptr;
    return answer != nullptr && answer->boolValue();
}

void KXNewVMWindowController::tabViewDidSelectTabViewItem(NSTabView *, NSTabViewItem *)
{
    // A page starts with stepping enabled; selectVirtualDiskAtPath, which has to wait for an
    // answer, turns it off itself. The size is shown again because it may have changed on an
    // earlier page, as when an existing disk was chosen.
    setCanStepForward(true);
    showDiskSize();
}

bool KXNewVMWindowController::needsInstallationMedia() const
{
    // The page is left out while the introduction's disc is in use and present. Both parts count:
    // continuing without the disc, or its removal, brings the page back.
    return !(useDefaultInstallMedia_ && creatorData_->opticalMediaPresent());
}

bool KXNewVMWindowController::needsGuestOS() const
{
    // The introduction's disc already names the guest, so the page for it is left out while that
    // disc is used.
    return !useDefaultInstallMedia_;
}

bool KXNewVMWindowController::showToolsDownload()
{
    // The page has a meaning with Glide Start alone: without support for express install, or with
    // it switched off, the answer is no. It is also no when there is no guest, or no update
    // controller to ask about one.
    if (!creatorData_->supportsExpressInstall() ||
        !creatorData_->windowsExpress()->useExpressInstall()) {
        return false;
    }
    auto *controller = dynamic_cast<DUIController *>(NSApp->delegate());
    DUIGuestOSInfo *guest = creatorData_->gosInfo();
    return controller != nullptr && controller->updateController() != nullptr && guest != nullptr &&
           controller->updateController()->needsToolsDownloadForGuest(guest->key());
}

void KXNewVMWindowController::selectPageAfter(int direction)
{
    const std::vector<NSTabViewItem *> items = settingsTabs_->tabViewItems();
    // Walks from the selected page in the given direction, 1 or -1, and tries one page after the
    // other. A page that the delegate refuses leaves the selection as it was, which is how the
    // refusal is noticed here. When no page is left in that direction, the selection stays.
    const long at =
        std::find(items.begin(), items.end(), settingsTabs_->selectedTabViewItem()) - items.begin();
    // The tab view asks which page applies.
    for (long page = at + direction; page >= 0 && page < (long)items.size(); page += direction) {
        settingsTabs_->selectTabViewItem(items[(size_t)page]);
        if (settingsTabs_->selectedTabViewItem() == items[(size_t)page]) {
            return;
        }
    }
}

void KXNewVMWindowController::stepForward()
{
    // curPageIndex_ is a row of the table of contents and not a tab index, since pages that do not
    // apply have no row. It moves by one while selectPageAfter may pass over several tabs. With
    // the media and guest pages left out and Glide Start offered, the first step goes to row 1 but
    // to tab 3.
    curPageIndex_ += 1;
    updateTableOfContents();
    updateTableOfContentsSelection();
    selectPageAfter(1);
}

bool KXNewVMWindowController::updateFirstResponder(id sender)
{
    NSWindow *w = window();
    auto *responder = dynamic_cast<NSResponder *>(sender);
    // Making the sender first responder ends editing in the current field, so that its text is
    // taken over before a page is checked. The window answers no when the field does not let go,
    // and the callers then give up the step.
    return w->makeFirstResponder(responder);
}

void KXNewVMWindowController::validateStepForward(id sender)
{
    if (updateFirstResponder(sender)) {
        stepForward();
    }
}

void KXNewVMWindowController::validateStepBack(id sender)
{
    // The index is unsigned, so row 0 has to stop here before the subtraction wraps it round. On
    // the way back the contents are not rebuilt; the highlight moves, and the rows already reached
    // stay enabled.
    if (!updateFirstResponder(sender) || curPageIndex_ == 0) {
        return;
    }
    curPageIndex_ -= 1;
    updateTableOfContentsSelection();
    selectPageAfter(-1);
}

void KXNewVMWindowController::validateStepForwardIntegration(id)
{
    // With an invalid level the page stays, without a message from here.
    if (creatorData_->windowsExpress()->isValidIntegrationLevel()) {
        stepForward();
    }
}

void KXNewVMWindowController::updateTableOfContents()
{
    // Deals rows out to the pages that apply, in tab order, from 1 on because row 0 is the
    // introduction's. If the media, guest and last pages apply and the others do not, rows 1 to 3
    // are used, maxPageIndex_ becomes 4 and rows 4 to 6 are blanked. Conditions read the creator
    // data, so a method that changes the medium or the guest calls this afterwards; the summary is
    // refreshed along with it.
    if (tocMatrix_ == nullptr) {
        return;
    }
    int row = 1;
    const int rows = tocMatrix_->numberOfRows();
    const std::vector<NSTabViewItem *> items = settingsTabs_->tabViewItems();
    for (size_t page = 1; page < items.size() && row < rows; page++) {
        if (!tabViewShouldSelectTabViewItem(settingsTabs_.get(), items[page])) {
            continue;
        }
        NSCell *cell = tocMatrix_->cellAtRow(row, 0);
        cell->setTitle(items[page]->label());
        // Rows up to the current one are enabled; those ahead are not until they are reached.
        cell->setEnabled(curPageIndex_ >= (unsigned)row);
        row++;
    }
    maxPageIndex_ = (unsigned)row;
    for (; row < rows; row++) {
        NSCell *cell = tocMatrix_->cellAtRow(row, 0);
        cell->setTitle("");
        cell->setImage(nullptr);
        cell->setEnabled(false);
    }
    updateTableOfContentsSelection();
    updateConfigData();
}

void KXNewVMWindowController::updateTableOfContentsSelection()
{
    // Goes over the rows in use, of which maxPageIndex_ is the count, so the blanked rows below
    // keep no bullet. updateTableOfContents must have set the count before this is called.
    for (unsigned row = 0; row < maxPageIndex_; row++) {
        NSCell *cell = tocMatrix_->cellAtRow((int)row, 0);
        if (row == curPageIndex_) {
            cell->setEnabled(true);
            cell->setImage(highlightedImage_.get());
        } else {
            cell->setImage(normalImage_.get());
        }
    }
    // Its cells' changes do not mark it for display themselves.
    tocMatrix_->setNeedsDisplay(true);
}

void KXNewVMWindowController::setCanStepForward(bool on)
{
    // The two notices let bound controls follow the value, here and in the setters below that are
    // built the same way. A direct write to the member would leave the interface as it was.
    willChangeValueForKey("canStepForward");
    canStepForward_ = on;
    didChangeValueForKey("canStepForward");
}

// The summary.

std::string KXNewVMWindowController::labelForRow(size_t row) const
{
    return row < infoLabels_.size() ? infoLabels_[row] : std::string();
}

NSCell *KXNewVMWindowController::valueCellForRow(size_t row) const
{
    // A row out of range gives null, which valueForRow turns into an empty string.
    return row < infoValues_.size() ? infoValues_[row].get() : nullptr;
}

std::string KXNewVMWindowController::valueForRow(size_t row) const
{
    NSCell *cell = valueCellForRow(row);
    return cell != nullptr ? cell->title() : std::string();
}

void KXNewVMWindowController::addInfoLabel(const std::string &label, const std::string &value)
{
    // The two lists are filled together here and cleared together in updateConfigData, so one
    // index is good for both.
    infoLabels_.push_back(label);
    infoValues_.push_back(NSAdopt((new NSCell)->initTextCell(value)));
}

void KXNewVMWindowController::addInfoLabelMB(const std::string &label, int64 mb)
{
    // A shift by 20 turns megabytes into bytes: 512 MB become 536870912. The text is allocated by
    // the callee and freed here, after addInfoLabel has made its own string of it; free accepts
    // null.
    char *size = Msg_FormatSizeInBytes((uint64)mb << 20);
    addInfoLabel(label, size != nullptr ? size : "");
    free(size);
}

void KXNewVMWindowController::updateConfigData()
{
    // The rows are rebuilt from nothing on each call. Without a named guest none are added, so an
    // earlier guest's rows do not stay behind.
    infoLabels_.clear();
    infoValues_.clear();
    DUIGuestOSInfo *guest = creatorData_->gosInfo();
    if (guest != nullptr && !Text(guest->name()).empty()) {
        addConfigRows(guest);
    }
    if (detailView_ != nullptr) {
        // As tall as its rows, at the top of the page.
        detailView_->reloadData();
        const CGFloat height = std::max<CGFloat>(detailView_->minimumHeight(), 1);
        // The y axis runs upwards, so the position depends on the height to keep the top edge at
        // kPageTop: a view 120 high lies at y = 320. The least height of 1 keeps the frame from
        // being empty.
        detailView_->setFrame(NSMakeRect(kPageLeft, kPageTop - height, kPageWidth, height));
        detailView_->setNeedsDisplay(true);
    }
}

void KXNewVMWindowController::addConfigRows(DUIGuestOSInfo *guest)
{
    addInfoLabel(Localized("@&!*@*@(msg.halvar.install.config.guestos)Guest Operating System"),
                 Text(guest->name()));
    addInfoLabelMB(Localized("@&!*@*@(msg.halvar.install.config.memory)Memory"),
                   creatorData_->memoryMB());
    // The size in GB times 1024 gives MB, with a fraction of an MB cut off: 40 GB are passed on as
    // 40960 and 0.5 GB as 512.
    addInfoLabelMB(Localized("@&!*@*@(msg.halvar.install.config.disk_size)Disk Size (maximum)"),
                   (int64)(creatorData_->diskGB() * 1024));
    addInfoLabel(
        Localized("@&!*@*@(msg.halvar.install.config.networking)Networking"),
        Localized("@&!*@*@(msg.halvar.install.config.network.nat)Shared networking (NAT)"));
    std::string label = Localized("@&!*@*@(msg.halvar.install.config.cd_dvd)CD/DVD");
    std::string value;
    // The cases in order: a named host drive, shown by its deviceName; a host drive without a
    // name, shown as detected automatically; a disc image, shown by its file name; none. A named
    // drive that the host does not list leaves the value empty.
    if (creatorData_->usePhysicalCdrom() && creatorData_->cdromDeviceName() != nullptr) {
        const std::string wanted = Text(creatorData_->cdromDeviceName());
        NSArray *drives = clientHost_->devices(DUIVMDeviceTypeCDROM);
        for (CFIndex i = 0; drives != nullptr && i < drives->count(); i++) {
            auto *drive = dynamic_cast<NSDictionary *>(drives->objectAtIndex(i));
            if (Text(NSDictionary::objectOfClassForKey<NSString>(drive, "devicePath")) == wanted) {
                value = Text(NSDictionary::objectOfClassForKey<NSString>(drive, "deviceName"));
                break;
            }
        }
    } else if (creatorData_->usePhysicalCdrom()) {
        value = Localized("@&!*@*@(msg.halvar.install.config.cd.autodetect)Automatically detected");
    } else if (creatorData_->cdromBacking() != nullptr) {
        label = Localized("@&!*@*@(msg.halvar.install.config.cd_dvd_virtual)CD/DVD (virtual)");
        const std::string image = Text(creatorData_->cdromBacking());
        // /images/setup.iso gives setup.iso. Without a slash find_last_of gives npos, and npos + 1
        // is 0, so the whole text is kept.
        value = image.substr(image.find_last_of('/') + 1);
    } else {
        value = Localized("@&!*@*@(msg.halvar.install.config.none)None");
    }
    addInfoLabel(label, value);
}

// Guest system.

NSString *KXNewVMWindowController::gosKeyFromInfo(const DUIGuessGuestInfo *info)
{
    // A secondary disc names no guest, even with its osKey set. Otherwise the 64-bit key wins when
    // the guess has one and the host can run such a guest, and the plain key is used in the
    // remaining cases.
    if (info == nullptr || !info->osKey.has_value() || info->isSecondaryDisc) {
        return nullptr;
    }
    if (info->osKey64.has_value() && clientHost_ != nullptr && clientHost_->cap64BitGuest()) {
        return String(*info->osKey64);
    }
    return String(*info->osKey);
}

NSString *KXNewVMWindowController::gosDescriptionFromInfo(const DUIGuessGuestInfo *info)
{
    NSString *key = gosKeyFromInfo(info);
    if (key == nullptr) {
        return nullptr;
    }
    DUIGuestOSInfo *guest = clientHost_->guestOSInfoForKey(key);
    if (guest == nullptr || guest->name() == nullptr) {
        Warning("%s: Got nil guestName for guestKey '%s'\n",
                "-[KXNewVMWindowController(Private) gosDescriptionFromInfo:]", Text(key).c_str());
        return nullptr;
    }
    const GuessGuestInfo record = info->Record();
    // The description is made from the guest's name and the details of the guess; when none comes
    // back, the plain name serves. The text is allocated, so it is freed once it has been copied,
    // and free accepts null.
    char *text = GuessGuest_GetDescription(Text(guest->name()).c_str(), &record);
    NSString *name = String(text != nullptr ? text : Text(guest->name()));
    free(text);
    return name;
}

void KXNewVMWindowController::setIntroPageInfo(const DUIGuessGuestInfo *info)
{
    // Sets the disc offered on the introduction page and the guest name shown for it. Null or a
    // secondary disc withdraws the offer by clearing osKey, which is the field IsEmpty looks at.
    if (info == nullptr || info->isSecondaryDisc) {
        introPageGuessInfo_.osKey.reset();
    } else {
        introPageGuessInfo_ = *info;
    }
    willChangeValueForKey("guessedGuestName");
    guessedGuestName_ = Text(gosDescriptionFromInfo(info));
    didChangeValueForKey("guessedGuestName");
}

void KXNewVMWindowController::setSelectedMediaGuessInfo(const DUIGuessGuestInfo *info, int result)
{
    // Sets the guess for the medium chosen on the installation-media page. Without a matched,
    // primary disc the record counts as empty, and setOSVersionByIndex then turns to the
    // introduction's guess instead.
    if (result != GUESS_MATCHED || info == nullptr || info->isSecondaryDisc) {
        selectedMediaGuessInfo_.osKey.reset();
    } else {
        selectedMediaGuessInfo_ = *info;
    }
    willChangeValueForKey("selectedMediaGuestName");
    selectedMediaGuestName_ = Text(gosDescriptionFromInfo(info));
    didChangeValueForKey("selectedMediaGuestName");
    // The text is set for a match too, because callers pass GUESS_MATCHED with an empty record as
    // well, as for a drive whose disc was not recognised; there is then no guest name to show. A
    // result other than the three named here leaves the previous text.
    if (result == GUESS_MATCHED || result == GUESS_UNKNOWN) {
        setSelectedMediaGuestErrorString(
            Localized("@&!*@*@(msg.halvar.install.guess.fail)Setup could not determine the "
                      "operating system."));
    } else if (result == GUESS_UNREADABLE) {
        setSelectedMediaGuestErrorString(
            Localized("@&!*@*@(msg.halvar.install.guess.invalid)Setup could not read the "
                      "installation media."));
    }
}

void KXNewVMWindowController::setSelectedMediaGuestErrorString(const std::string &text)
{
    willChangeValueForKey("selectedMediaGuestErrorString");
    selectedMediaGuestError_ = text;
    didChangeValueForKey("selectedMediaGuestErrorString");
}

std::string KXNewVMWindowController::familyName() const
{
    return osFamilyButton_ != nullptr ? osFamilyButton_->titleOfSelectedItem() : std::string();
}

bool KXNewVMWindowController::hasGuest() const
{
    DUIGuestOSInfo *guest = creatorData_->gosInfo();
    return guest != nullptr && !Text(guest->name()).empty();
}

void KXNewVMWindowController::setGuestOSByKey(NSString *key)
{
    // Looks for the guest in the families' lists and moves both pop-ups to it; setOSFamilyByIndex
    // fills the versions and ends in setOSVersionByIndex. Null clears the guest and leaves the
    // pop-ups alone. A key that no family lists changes nothing, so the previous guest remains.
    if (key == nullptr) {
        creatorData_->setGosInfo(nullptr);
        return;
    }
    for (CFIndex f = 0; guestFamilies_ != nullptr && f < guestFamilies_->count(); f++) {
        auto *family = dynamic_cast<NSDictionary *>(guestFamilies_->objectAtIndex(f));
        NSArray *versions = clientHost_->guestOSesByFamily(
            NSDictionary::objectOfClassForKey<NSString>(family, "key"));
        for (CFIndex v = 0; versions != nullptr && v < versions->count(); v++) {
            auto *guest = dynamic_cast<DUIGuestOSInfo *>(versions->objectAtIndex(v));
            if (guest != nullptr && SameKey(Text(guest->key()), Text(key))) {
                creatorData_->setGosInfo(guest);
                // Selecting an item from code does not send the pop-up's action, so the family is
                // applied by the explicit call that follows.
                osFamilyButton_->selectItemAtIndex(f);
                setOSFamilyByIndex(f, key);
                return;
            }
        }
    }
}

void KXNewVMWindowController::setGuestOSByInfo(const DUIGuessGuestInfo &info)
{
    const DUIGuessGuestInfo copy = info;
    // When the guest is found, setOSVersionByIndex stores a guess once more, taken from the
    // selected medium or the introduction. A caller that has set one of those records beforehand
    // thus has the guess kept, provided its osKey is the guest chosen.
    creatorData_->setGuessInfo(copy);
    setGuestOSByKey(gosKeyFromInfo(&copy));
}

void KXNewVMWindowController::setOSFamily(id)
{
    setOSFamilyByIndex(osFamilyButton_->indexOfSelectedItem(), nullptr);
}

void KXNewVMWindowController::setOSFamilyByIndex(long index, NSString *guestKey)
{
    // The index counts families as windowDidLoad listed them. One out of range is ignored, which
    // covers a pop-up without a selection, whose index is -1.
    if (guestFamilies_ == nullptr || index < 0 || index >= guestFamilies_->count()) {
        return;
    }
    auto *family = dynamic_cast<NSDictionary *>(guestFamilies_->objectAtIndex(index));
    guestVersions_.reset(
        clientHost_->guestOSesByFamily(NSDictionary::objectOfClassForKey<NSString>(family, "key")));
    const CFIndex count = guestVersions_ != nullptr ? guestVersions_->count() : 0;
    auto version = [&](CFIndex i) {
        return dynamic_cast<DUIGuestOSInfo *>(guestVersions_->objectAtIndex(i));
    };
    // The version to select is the key asked for if the family has it, and otherwise the family's
    // default guest. Where that default is win2000pro, winxppro is taken in its place.
    std::string wanted;
    for (CFIndex i = 0; guestKey != nullptr && i < count; i++) {
        if (SameKey(Text(version(i)->key()), Text(guestKey))) {
            wanted = Text(guestKey);
        }
    }
    if (wanted.empty()) {
        wanted = Text(NSDictionary::objectOfClassForKey<NSString>(family, "defaultGuest"));
        if (SameKey(wanted, "win2000pro")) {
            wanted = "winxppro";
        }
    }
    osVersionButton_->cell()->removeAllItems();
    // 64-bit guests are left out when the host cannot run them, so an item's place can differ from
    // the guest's place in guestVersions_. The tag holds the latter: with versions A, B (64-bit)
    // and C on a host without 64-bit guests, C is item 1 with tag 2.
    const bool can64 = clientHost_->cap64BitGuest();
    long selectedItem = -1;
    CFIndex selectedIndex = 0;
    for (CFIndex i = 0; i < count; i++) {
        DUIGuestOSInfo *guest = version(i);
        if (guest->is64Bit && !can64) {
            continue;
        }
        osVersionButton_->addItemWithTitle(Text(guest->name()));
        osVersionButton_->lastItem()->setTag((int)i);
        if (SameKey(Text(guest->key()), wanted)) {
            selectedItem = osVersionButton_->numberOfItems() - 1;
            selectedIndex = i;
        }
    }
    osVersionButton_->selectItemAtIndex(selectedItem >= 0 ? selectedItem : 0);
    if (count > 0) {
        setOSVersionByIndex(selectedItem >= 0 ? selectedIndex : 0);
    }
    // The name is read from the pop-up and has no setter of its own, so observers are told here,
    // when the selection is done.
    willChangeValueForKey("familyName");
    didChangeValueForKey("familyName");
}

void KXNewVMWindowController::setOSVersion(id)
{
    // The item's tag, not its position, is the index into guestVersions_.
    NSMenuItem *item = osVersionButton_->selectedItem();
    if (item != nullptr) {
        setOSVersionByIndex(item->tag());
    }
}

void KXNewVMWindowController::setOSVersionByIndex(long index)
{
    if (guestVersions_ == nullptr || index < 0 || index >= guestVersions_->count()) {
        return;
    }
    auto *guest = dynamic_cast<DUIGuestOSInfo *>(guestVersions_->objectAtIndex(index));
    // A guess made from a medium is kept when its osKey is the guest now chosen, and the selected
    // medium's guess goes before the introduction's. With another guest picked by hand an empty
    // record is stored, so that the details of a disc are not carried over to a guest they do not
    // describe.
    DUIGuessGuestInfo kept =
        !IsEmpty(selectedMediaGuessInfo_) ? selectedMediaGuessInfo_ : introPageGuessInfo_;
    if (!kept.osKey.has_value() || !SameKey(Text(guest->key()), *kept.osKey)) {
        kept = DUIGuessGuestInfo();
    }
    creatorData_->setGuessInfo(kept);
    creatorData_->setGosInfo(guest);
    updateTableOfContents();
    // Remembered for a later run, where it is the starting guest when no medium names one.
    NSUserDefaults::standardUserDefaults()->setObject(guest->key(), KXNewVMDefaultGuestKey);
}

void KXNewVMWindowController::setUseDefaultInstallMedia(bool on)
{
    willChangeValueForKey("useDefaultInstallMedia");
    useDefaultInstallMedia_ = on;
    didChangeValueForKey("useDefaultInstallMedia");
    if (on) {
        // Taking the introduction's disc also takes its guess as the guest. Turning it off clears
        // the guest, so that the media and guest pages, which then apply, start without one.
        creatorData_->setUsePhysicalCdrom(true);
        setGuestOSByInfo(introPageGuessInfo_);
    } else {
        setGuestOSByKey(nullptr);
    }
    updateTableOfContents();
}

NSMutableDictionary *KXNewVMWindowController::selectedDriveDictionary() const
{
    // Answers the dictionary held by the selected item itself, so a change to it shows up there.
    // It is null without a pop-up, a selection or a dictionary, and the callers pass that on to
    // lookups.
    NSMenuItem *item =
        opticalMediaButton_ != nullptr ? opticalMediaButton_->selectedItem() : nullptr;
    return item != nullptr ? dynamic_cast<NSMutableDictionary *>(item->representedObject())
                           : nullptr;
}

void KXNewVMWindowController::validateStepForwardIntroduction(id)
{
    // Without a recognised disc there is no default medium to use. Continue then leads to the same
    // pages as continuing without a disc, but also takes over the guess of the medium already
    // selected.
    if (IsEmpty(introPageGuessInfo_)) {
        setUseDefaultInstallMedia(false);
    }
    DUIGuessGuestInfo guess;
    if (useDefaultInstallMedia_) {
        // The drive and the volume are stored as a pair, both from the dictionary that
        // addDiskDescription filled together with the offered guess.
        creatorData_->setCdromDeviceName(
            NSDictionary::objectOfClassForKey<NSString>(introPageDevice_.get(), "devicePath"));
        creatorData_->setCdromVolumePath(
            NSDictionary::objectOfClassForKey<NSString>(introPageDevice_.get(), kVolumePathKey));
        creatorData_->setUsePhysicalCdrom(true);
        guess = introPageGuessInfo_;
    } else {
        // Types 3 and 4 have no installation disc to read and pass on the empty guess, which
        // clears the guest.
        int result = GUESS_MATCHED;
        if (installMediaType_ == 1) {
            NSMutableDictionary *drive = selectedDriveDictionary();
            getGuessInfo(&guess, drive);
            creatorData_->setCdromVolumePath(
                NSDictionary::objectOfClassForKey<NSString>(drive, kVolumePathKey));
        } else if (installMediaType_ == 2) {
            guess = isoGuessInfo_;
            result = isoGuessResult_;
        }
        setSelectedMediaGuessInfo(&guess, result);
    }
    setGuestOSByInfo(guess);
    stepForward();
}

void KXNewVMWindowController::continueWithoutDisk(id)
{
    setUseDefaultInstallMedia(false);
    stepForward();
}

void KXNewVMWindowController::validateStepForwardInstallMedia(id)
{
    // A guest already known is kept. Otherwise the next page starts with the guest picked last, or
    // with the first family's default when none was stored.
    if (!hasGuest()) {
        auto *key = dynamic_cast<NSString *>(
            NSUserDefaults::standardUserDefaults()->objectForKey(KXNewVMDefaultGuestKey));
        if (key != nullptr) {
            setGuestOSByKey(key);
        } else {
            osFamilyButton_->selectItemAtIndex(0);
            setOSFamilyByIndex(0, nullptr);
        }
    }
    stepForward();
}

void KXNewVMWindowController::validateStepForwardGuestOS(id)
{
    // Applies the version shown, even if the user touched neither pop-up on this page, so the
    // creator data has a guest when the next page is chosen.
    NSMenuItem *item = osVersionButton_->selectedItem();
    if (item != nullptr) {
        setOSVersionByIndex(item->tag());
    }
    stepForward();
}

// The install medium.

void KXNewVMWindowController::setInstallMediaType(int type)
{
    // The one place where the medium changes. The type is recorded first, then its flags go to the
    // creator data, then the drive, image or defaults with the guess, and at last the contents and
    // the controls follow. A number outside 1 to 4 is ignored, which also keeps the table index
    // below in range.
    if (type < 1 || type > 4) {
        return;
    }
    // Setting the same type again must not overwrite the previous one, to which a cancelled file
    // panel returns.
    if (type != installMediaType_) {
        lastInstallMediaType_ = installMediaType_;
    }
    willChangeValueForKey("installMediaType");
    installMediaType_ = type;
    didChangeValueForKey("installMediaType");
    // installLater, usePhysicalCdrom (-1: unchanged), useExistingDisk; then willInstall.
    static const struct {
        bool installLater;
        int usePhysical;
        bool useExisting;
        bool willInstall;
    } kTypes[] = {
        {false, 1, false, true},
        {false, 0, false, true},
        {false, -1, true, false},
        {true, -1, false, false},
    };
    const auto &entry = kTypes[type - 1];
    creatorData_->setInstallLater(entry.installLater);
    if (entry.usePhysical >= 0) {
        creatorData_->setUsePhysicalCdrom(entry.usePhysical != 0);
    }
    creatorData_->setUseExistingDisk(entry.useExisting);
    if (type == 1) {
        updateCreatorDataForSelectedDisk();
    } else if (type == 2) {
        // An image replaces the host drive, so the drive's name and volume are cleared. The guess
        // comes from the last image examined, without reading the file again.
        creatorData_->setCdromDeviceName(nullptr);
        creatorData_->setCdromVolumePath(nullptr);
        setSelectedMediaGuessInfo(&isoGuessInfo_, isoGuessResult_);
        setGuestOSByInfo(isoGuessInfo_);
    } else {
        // The table leaves the physical-drive flag unchanged for types 3 and 4; this call decides
        // it from the drives there are.
        updateCreatorDataForDefaultDisk();
        setSelectedMediaGuessInfo(nullptr, GUESS_UNKNOWN);
        setGuestOSByKey(nullptr);
    }
    willChangeValueForKey("willInstall");
    willInstall_ = entry.willInstall;
    didChangeValueForKey("willInstall");
    updateTableOfContents();
    // Each medium's own control serves its choice alone, so a panel cancelled from it does
    // not fall back from another choice.
    const std::pair<NSPopUpButton *, int> controls[] = {
        {opticalMediaButton_.get(), 1}, {isoFileButton_.get(), 2}, {virtualDiskButton_.get(), 3}};
    for (const auto &[control, itsType] : controls) {
        if (control != nullptr) {
            control->setEnabled(type == itsType);
        }
    }
    // A choice of a file not chosen yet asks for it.
    VMOpenPanelPopUpButton *chooser =
        type == 2 && creatorData_->cdromBacking() == nullptr      ? isoFileButton_.get()
        : type == 3 && creatorData_->virtualDiskPath() == nullptr ? virtualDiskButton_.get()
                                                                  : nullptr;
    // A caller that already has a file stores its path before it sets the type; otherwise this
    // would open the file panel. A chooser that is in no window does not ask.
    if (chooser != nullptr && chooser->window() != nullptr) {
        chooser->browseForFile(nullptr);
    }
}

void KXNewVMWindowController::updateCreatorDataForSelectedDisk()
{
    NSMutableDictionary *drive = selectedDriveDictionary();
    // A drive without a path leaves the creator's drive as it is. The guess is read in either
    // case, and for a drive without a stored one the guest is cleared.
    if (auto *path = NSDictionary::objectOfClassForKey<NSString>(drive, "devicePath")) {
        creatorData_->setCdromDeviceName(path);
        creatorData_->setCdromVolumePath(
            NSDictionary::objectOfClassForKey<NSString>(drive, kVolumePathKey));
    }
    DUIGuessGuestInfo guess;
    getGuessInfo(&guess, drive);
    setSelectedMediaGuessInfo(&guess, GUESS_MATCHED);
    setGuestOSByInfo(guess);
}

void KXNewVMWindowController::updateCreatorDataForDefaultDisk()
{
    // Decides the new machine's CD drive when nothing is installed from a disc. With no item in
    // the pop-up the physical drive is switched off; with one it is on but unnamed, which the
    // summary shows as detected automatically; with several the host's first drive is named, or
    // the physical drive is switched off if that one has no path.
    const long items = opticalMediaButton_ != nullptr ? opticalMediaButton_->numberOfItems() : 0;
    creatorData_->setCdromDeviceName(nullptr);
    creatorData_->setCdromVolumePath(nullptr);
    if (items == 0) {
        creatorData_->setUsePhysicalCdrom(false);
        return;
    }
    creatorData_->setUsePhysicalCdrom(true);
    if (items == 1) {
        return;
    }
    NSArray *drives = clientHost_->devices(DUIVMDeviceTypeCDROM);
    auto *first = drives != nullptr && drives->count() > 0
                      ? dynamic_cast<NSDictionary *>(drives->objectAtIndex(0))
                      : nullptr;
    auto *path = NSDictionary::objectOfClassForKey<NSString>(first, "devicePath");
    if (path == nullptr) {
        creatorData_->setUsePhysicalCdrom(false);
        return;
    }
    creatorData_->setCdromDeviceName(path);
    creatorData_->setCdromVolumePath(
        NSDictionary::objectOfClassForKey<NSString>(first, kVolumePathKey));
}

// Creation.

void KXNewVMWindowController::setShouldPowerOnAfterCreating(bool on)
{
    willChangeValueForKey("shouldPowerOnAfterCreating");
    shouldPowerOnAfterCreating_ = on;
    didChangeValueForKey("shouldPowerOnAfterCreating");
    // The creator data has its own copy of the choice, which has to agree with the member that
    // onVMCreated reads.
    creatorData_->setShouldPowerOnAfterCreating(on);
}

void KXNewVMWindowController::saveAndCreate(id sender)
{
    auto *control = dynamic_cast<NSButton *>(sender);
    // Finish has tag 1 and powers the machine on; Customize Settings has tag 0. A sender that is
    // not a button counts as the latter.
    setShouldPowerOnAfterCreating(control != nullptr && control->tag() == 1);
    const std::string name =
        Text(creatorData_->gosInfo() != nullptr ? creatorData_->gosInfo()->name() : nullptr);
    // The dictionary serves as an identity: the observer is registered for this object alone, so
    // the answer to another search is not taken for this one.
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    NSNotificationCenter::defaultCenter()->addObserver(
        this, Sel("findAvailableDidEnd:"), DUIHostFindAvailableDidEndNotification, context);
    // For a guest called Linux the two names passed are Linux.ombrixvm and the numbered form Linux
    // %u.ombrixvm. The observer above has to be in place first, since the answer arrives as a
    // notification in findAvailableDidEnd.
    clientHost_->findAvailableIn(clientHost_->defaultVMPath(),
                                 String(name + "." + kBundleExtension),
                                 String(name + " %u." + kBundleExtension), 2, context);
}

void KXNewVMWindowController::findAvailableDidEnd(NSNotification *notification)
{
    // The observer was added for one search and goes with it; the notification's object is the
    // context dictionary it was added for. Without this, observers would pile up when the user
    // cancels the panel and tries again.
    NSNotificationCenter::defaultCenter()->removeObserver(
        this, DUIHostFindAvailableDidEndNotification, notification->object());
    NSDictionary *result = notification->userInfo();
    // The guest's own name is the proposal when the search was aborted or gave no name, so the
    // panel opens in either case.
    std::string proposed =
        Text(creatorData_->gosInfo() != nullptr ? creatorData_->gosInfo()->name() : nullptr);
    if (Text(NSDictionary::objectOfClassForKey<NSString>(result, "status")) != "aborted") {
        if (auto *available =
                NSDictionary::objectOfClassForKey<NSString>(result, "availableName")) {
            proposed = Text(available);
        }
    }
    dui::BeginBundleSavePanel(this, Text(clientHost_->defaultVMPath()), proposed, window());
}

NSString *KXNewVMWindowController::panelUserEnteredFilename(NSSavePanel *panel, NSString *filename,
                                                            bool confirmed)
{
    return dui::CheckBundleSaveName(panel, filename, confirmed);
}

void KXNewVMWindowController::savePanelDidEnd(NSSavePanel *panel, int returnCode)
{
    // When the panel does not end in a usable choice nothing is changed, and the last page stays
    // open for another try.
    if (!dui::EndBundleSavePanel(panel, returnCode)) {
        return;
    }
    willChangeValueForKey("isCreatingVM");
    isCreatingVM_ = true;
    didChangeValueForKey("isCreatingVM");
    const std::string chosen = panel->filename();
    // Takes the file name without the bundle extension: /VMs/My.Linux.ombrixvm gives My.Linux.
    // Another ending is part of the name, so My.Linux itself is kept whole.
    std::string file = chosen.substr(chosen.find_last_of('/') + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos && file.substr(dot + 1) == kBundleExtension) {
        file.erase(dot);
    }
    creatorData_->setParentDirectory(String(panel->directory()));
    creatorData_->setName(String(file));
    // The chosen folder becomes the host's default, which saveAndCreate and windowDidLoad read
    // when they next need a folder.
    clientHost_->setDefaultVMPath(String(panel->directory()));
    // The outcome arrives in onVMCreated or onVMCreationFailed. Both ways end with the window
    // closed, so isCreatingVM is not switched off again.
    vmCreator_->saveGuestWithData(creatorData_.get(), window(), this, Sel("onVMCreated:"),
                                  NSMutableDictionary::dictionary(), this,
                                  Sel("onVMCreationFailed:"), NSMutableDictionary::dictionary());
}

void KXNewVMWindowController::onVMCreated(NSMutableDictionary *)
{
    // close() leads to windowWillClose, which gives up the controller's own reference. The extra
    // reference taken here keeps the object through the rest of the method, and the autorelease on
    // each way out balances it.
    retain();
    close();
    NSString *bundle = creatorData_->bundlePath();
    NSError *error = nullptr;
    NSDocument *document =
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            bundle, shouldPowerOnAfterCreating_, shouldPowerOnAfterCreating_, &error);
    if (document == nullptr) {
        Warning("%s\n", error != nullptr ? error->localizedDescription().c_str() : "");
        autorelease();
        return;
    }
    if (makeDefaultVM_) {
        DUIPrefs::sharedPrefs()->setPathOfFavoriteVM(bundle);
    }
    if (!shouldPowerOnAfterCreating_) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, Sel("onVMDidOpen:"), DUIDocumentDidOpenNotification, document);
    }
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(bundle, KXNewVMCreatedPath);
    NSNotificationCenter::defaultCenter()->postNotificationName(KXNewVMCreatedNotification, this,
                                                                info);
    autorelease();
}

void KXNewVMWindowController::onVMDidOpen(NSNotification *notification)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIDocumentDidOpenNotification,
                                                          notification->object());
    NSSendIfAnswered(notification->object(), "showVMSettings:", {NSArgument::Object(this)});
}

void KXNewVMWindowController::onVMCreationFailed(NSMutableDictionary *args)
{
    NSAlert *alert = nullptr;
    // An error object brings its own text to the alert; without one the message from the arguments
    // is shown with a single OK button.
    if (auto *error = NSDictionary::objectOfClassForKey<NSError>(args, DUICBInfoAbortError)) {
        alert = NSAlert::alertWithError(error);
    } else {
        alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
        alert->setMessageText(Text(NSDictionary::objectOfClassForKey<NSString>(args, "message")));
        alert->addButtonWithTitle(Localized("@&!*@*@(button.ok)OK"));
    }
    presentAlert(alert, "creationFailedAlertDidEnd:returnCode:contextInfo:");
}

void KXNewVMWindowController::creationFailedAlertDidEnd(NSAlert *alert, int)
{
    // The alert's sheet is taken off the screen before the window it hangs on is closed, which
    // also ends this controller.
    alert->window()->orderOut(nullptr);
    close();
}

void KXNewVMWindowController::presentAlert(NSAlert *alert, const char *didEnd, id context)
{
    // The sheet keeps the alert and the context until its end handler has returned.
    alert->beginSheetModalForWindow(
        window(), this, Sel(didEnd != nullptr ? didEnd : "alertDidEnd:returnCode:contextInfo:"),
        context);
}

void KXNewVMWindowController::alertDidEnd(NSAlert *alert, int)
{
    alert->window()->orderOut(nullptr);
}

void KXNewVMWindowController::showErrorSheet(NSError *error)
{
    presentAlert(NSAlert::alertWithError(error), nullptr);
}

bool KXNewVMWindowController::validateValueForKey(const std::string &keyPath)
{
    // Runs the key-value check on the value the creator data holds now. It is the verdict that
    // counts: a value the check puts in its place is not stored. The check is made by the object
    // that owns the last key: windowsExpress.userName is split into the owner windowsExpress and
    // the key userName, while diskGB has no dot and goes to the creator data itself.
    id value = creatorData_->valueForKeyPath(keyPath);
    NSError *error = nullptr;
    const size_t dot = keyPath.rfind('.');
    NSObject *owner =
        dot == std::string::npos
            ? static_cast<NSObject *>(creatorData_.get())
            : static_cast<NSObject *>(creatorData_->valueForKeyPath(keyPath.substr(0, dot)));
    // A missing owner has nothing to refuse and counts as valid. A refusal without an error object
    // shows no sheet.
    if (owner != nullptr &&
        !owner->validateValueForKey(&value, keyPath.substr(dot == std::string::npos ? 0 : dot + 1),
                                    &error)) {
        if (error != nullptr) {
            showErrorSheet(error);
        }
        return false;
    }
    return true;
}

// Glide Start, integration and tools.

void KXNewVMWindowController::beginAlert(const std::string &message, const std::string &information,
                                         const std::vector<std::string> &buttons,
                                         const char *didEnd)
{
    auto *alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
    alert->setMessageText(message);
    alert->setInformativeText(information);
    for (const std::string &button : buttons) {
        alert->addButtonWithTitle(button);
    }
    presentAlert(alert, didEnd);
}

void KXNewVMWindowController::serialInputBlank()
{
    // An empty key counts as valid but not as complete.
    setProductKeyIsValid(true);
    setProductKeyIsComplete(false);
}

void KXNewVMWindowController::serialInputInProgress()
{
    // A half-typed key is not valid. The completeness flag is left as the last blank or complete
    // state set it.
    setProductKeyIsValid(false);
}

void KXNewVMWindowController::serialInputComplete()
{
    setProductKeyIsValid(true);
    setProductKeyIsComplete(true);
}

void KXNewVMWindowController::setProductKeyIsValid(bool on)
{
    creatorData_->windowsExpress()->setProductKeyIsValid(on);
}

void KXNewVMWindowController::setProductKeyIsComplete(bool on)
{
    creatorData_->windowsExpress()->setProductKeyIsComplete(on);
}

void KXNewVMWindowController::validateStepForwardGlideStart(id sender)
{
    DUIVMWindowsExpressInstallData *express = creatorData_->windowsExpress();
    // With express install off there is nothing to check. Otherwise the edit in progress has to
    // end, then the passwords have to match, then the user name has to pass. The first failure
    // stops the row of checks, so that a second sheet does not come on top of the first.
    if (!express->useExpressInstall()) {
        stepForward();
        return;
    }
    if (!updateFirstResponder(sender) || !validateValueForKey("windowsExpress.passwordMatch") ||
        !validateValueForKey("windowsExpress.userName")) {
        return;
    }
    id key = String(productKeyField_->stringValue());
    NSError *error = nullptr;
    // The typed key is checked apart from the others because its error may offer a choice: the
    // error's recovery options become the alert's buttons, in their order, and the first of them
    // goes on in spite of the error. Without an error object the page just stays.
    if (!express->validateValueForKey(&key, "productKey", &error)) {
        if (error == nullptr) {
            return;
        }
        NSDictionary *info = error->userInfo();
        std::vector<std::string> buttons;
        auto *options =
            NSDictionary::objectOfClassForKey<NSArray>(info, "NSLocalizedRecoveryOptions");
        for (CFIndex i = 0; options != nullptr && i < options->count(); i++) {
            buttons.push_back(Text(dynamic_cast<NSString *>(options->objectAtIndex(i))));
        }
        beginAlert(error->localizedDescription(),
                   Text(NSDictionary::objectOfClassForKey<NSString>(
                       info, NSLocalizedRecoverySuggestionErrorKey)),
                   buttons, "validateStepForwardGlideStartAlertDidEnd:returnCode:contextInfo:");
        return;
    }
    stepForward();
}

void KXNewVMWindowController::validateStepForwardGlideStartAlertDidEnd(NSAlert *alert,
                                                                       int returnCode)
{
    // The sheet is put away before the page changes. The first button goes on with the key as it
    // was typed; another one leaves the user on the page.
    alertDidEnd(alert, returnCode);
    if (returnCode == NSAlertFirstButtonReturn) {
        stepForward();
    }
}

void KXNewVMWindowController::setIsDownloadingTools(bool on)
{
    willChangeValueForKey("isDownloadingTools");
    isDownloadingTools_ = on;
    didChangeValueForKey("isDownloadingTools");
}

namespace {

DUIUpdateController *UpdateController()
{
    auto *controller = dynamic_cast<DUIController *>(NSApp->delegate());
    return controller != nullptr ? controller->updateController() : nullptr;
}

}  // namespace

void KXNewVMWindowController::downloadTools(id)
{
    // Without an update controller or a guest the button does nothing. In the call below, the
    // selector for the abort comes before the one for success.
    DUIUpdateController *update = UpdateController();
    if (update == nullptr || creatorData_->gosInfo() == nullptr) {
        return;
    }
    setIsDownloadingTools(true);
    update->fetchToolsForGuest(creatorData_->gosInfo()->key(), this, Sel("downloadToolsAbort:"),
                               Sel("downloadToolsDone:"), NSMutableDictionary::dictionary());
}

void KXNewVMWindowController::downloadToolsDone(NSMutableDictionary *)
{
    setIsDownloadingTools(false);
    stepForward();
}

void KXNewVMWindowController::downloadToolsAbort(NSMutableDictionary *info)
{
    setIsDownloadingTools(false);
    auto *cancelled = NSDictionary::objectOfClassForKey<NSNumber>(info, DUICBInfoAbortCancelled);
    // A cancelled download needs no message; the page stays and the download can be started again.
    if (cancelled != nullptr && cancelled->boolValue()) {
        return;
    }
    auto *error = NSDictionary::objectOfClassForKey<NSError>(info, DUICBInfoAbortError);
    const std::string description = error != nullptr ? error->localizedDescription() : "";
    Log("%s: Failed to fetch tools: %s\n", "-[KXNewVMWindowController downloadToolsAbort:]",
        description.c_str());
    beginAlert(description, "", {Localized("@&!*@*@(button.ok)OK")}, nullptr);
}

void KXNewVMWindowController::validateStepForwardToolsDownload(id)
{
    // Asked again when Continue is pressed, since the tools may no longer be needed by then. If
    // they still are, the user chooses between going on without them and staying on the page.
    DUIUpdateController *update = UpdateController();
    if (update == nullptr || creatorData_->gosInfo() == nullptr ||
        !update->needsToolsDownloadForGuest(creatorData_->gosInfo()->key())) {
        stepForward();
        return;
    }
    beginAlert(
        Localized("@&!*@*@(msg.dui.install.toolsDownloadNeeded.message)You do not have Tools for "
                  "this guest OS."),
        Localized("@&!*@*@(msg.dui.install.toolsDownloadNeeded.info)If you continue, Tools will "
                  "not be automatically installed."),
        {Localized("@&!*@*@(button.dui.install.toolsDownloadNeeded.ok)Continue without Tools"),
         Localized("@&!*@*@(button.dui.install.toolsDownloadNeeded.cancel)Go back")},
        "validateStepForwardToolsDownloadAlertDidEnd:returnCode:contextInfo:");
}

void KXNewVMWindowController::validateStepForwardToolsDownloadAlertDidEnd(NSAlert *alert,
                                                                          int returnCode)
{
    alertDidEnd(alert, returnCode);
    // The first button is Continue without Tools; with the second the sheet goes and the page
    // stays.
    if (returnCode == NSAlertFirstButtonReturn) {
        stepForward();
    }
}

NSTextView *KXNewVMWindowController::windowWillReturnFieldEditor(NSWindow *, id object)
{
    // The key field gets an editor of its own, made at first use and without undo. For other
    // fields null is answered, and the window then uses its shared editor. Null is ruled out
    // first, because it would equal a key field that has not been made.
    if (object == nullptr || object != productKeyField_) {
        return nullptr;
    }
    if (filteredFieldEditor_ == nullptr) {
        filteredFieldEditor_ = NSHolder<NSTextView>::Adopt(new NSTextView);
        filteredFieldEditor_->setFieldEditor(true);
        filteredFieldEditor_->setAllowsUndo(false);
    }
    return filteredFieldEditor_.get();
}

// Host discs.

void KXNewVMWindowController::setHasOpticalDrive(bool on)
{
    willChangeValueForKey("hasOpticalDrive");
    hasOpticalDrive_ = on;
    didChangeValueForKey("hasOpticalDrive");
    // A disc is a choice only with a drive.
    if (NSButton *disc = installButtonGroup_->buttonWithTag(1)) {
        disc->setEnabled(on);
    }
}

void KXNewVMWindowController::setIsCheckingDisk(bool on)
{
    willChangeValueForKey("isCheckingDisk");
    isCheckingDisk_ = on;
    didChangeValueForKey("isCheckingDisk");
}

void KXNewVMWindowController::selectOpticalMedia(id)
{
    setInstallMediaType(1);
}

void KXNewVMWindowController::installDiscNotifications()
{
    // An open session means that what follows is already in place. The dictionaries and the
    // observer come before the callbacks and the host's search, whose answers need them.
    if (daSession_ != nullptr) {
        return;
    }
    if (cuiBSDNames_ == nullptr) {
        cuiBSDNames_.reset(NSMutableDictionary::dictionary());
        unidentifiedDiskDescriptions_.reset(NSMutableDictionary::dictionary());
    }
    daSession_ = DASessionCreate(kCFAllocatorDefault);
    DASessionScheduleWithRunLoop(daSession_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    NSNotificationCenter::defaultCenter()->addObserver(
        this, Sel("onFoundHostPath:"), DUIHostGetCDROMHostPathDidEndNotification, nullptr);
    // The null match lets discs of all kinds through, and IsRemovable sorts them out. Disk
    // Arbitration also reports the discs that are already there, so a disc inserted before the
    // window opened is found as well.
    DARegisterDiskAppearedCallback(daSession_, nullptr, DiskAppeared, this);
    DARegisterDiskDisappearedCallback(daSession_, nullptr, DiskDisappeared, this);
    clientHost_->findAllCDROMHostPaths();
}

void KXNewVMWindowController::removeDiscNotifications()
{
    // Called from windowWillClose and again from the destructor; the cleared session makes the
    // second call do nothing. It has to run on the thread that installed the session, because it
    // takes the session off the current run loop.
    if (daSession_ == nullptr) {
        return;
    }
    NSNotificationCenter::defaultCenter()->removeObserver(
        this, DUIHostGetCDROMHostPathDidEndNotification, nullptr);
    DAUnregisterCallback(daSession_, (void *)DiskAppeared, this);
    DAUnregisterCallback(daSession_, (void *)DiskDisappeared, this);
    DASessionUnscheduleFromRunLoop(daSession_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(daSession_);
    daSession_ = nullptr;
}

void KXNewVMWindowController::onFoundHostPath(NSNotification *notification)
{
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    // Answers for a search that did not finish are dropped, and so are those without a drive or a
    // disc name.
    if (Text(NSDictionary::objectOfClassForKey<NSString>(info, "status")) != "done") {
        return;
    }
    NSString *hostPath = NSDictionary::objectOfClassForKey<NSString>(info, "hostPath");
    NSString *device = NSDictionary::objectOfClassForKey<NSString>(info, "deviceName");
    if (hostPath == nullptr || device == nullptr || cuiBSDNames_ == nullptr) {
        return;
    }
    // Records which disc name a drive has on the host. The key is the notification's deviceName,
    // and the disc handlers look it up with a drive's devicePath.
    cuiBSDNames_->setObject(hostPath, Text(device).c_str());
    auto *waiting = NSDictionary::objectOfClassForKey<NSDictionary>(
        unidentifiedDiskDescriptions_.get(), Text(hostPath).c_str());
    if (waiting != nullptr) {
        // The holder keeps the description alive once the dictionary lets go of it. It is taken
        // out before the call, since addDiskDescription may put it back under the same name when
        // the drive is still not found.
        NSHolder<NSDictionary> held(waiting);
        unidentifiedDiskDescriptions_->setAnyObject(nullptr, Text(hostPath).c_str());
        addDiskDescription(held.get());
    }
}

NSString *KXNewVMWindowController::bsdNameFromDiskDescription(NSDictionary *description)
{
    // Names the whole disc by its unit number: unit 2 gives /dev/disk2, also when the description
    // is that of the partition disk2s1. The host's paths are compared with this form, and waiting
    // descriptions are stored under it.
    auto *unit = NSDictionary::objectOfClassForKey<NSNumber>(
        description, KeyText(kDADiskDescriptionMediaBSDUnitKey).c_str());
    if (unit == nullptr) {
        return nullptr;
    }
    return String("/dev/disk" + std::to_string(unit->intValue()));
}

NSMenuItem *KXNewVMWindowController::itemForDevicePath(NSString *devicePath)
{
    const long count = opticalMediaButton_ != nullptr ? opticalMediaButton_->numberOfItems() : 0;
    for (long i = 0; devicePath != nullptr && i < count; i++) {
        NSMenuItem *item = opticalMediaButton_->itemAtIndex(i);
        auto *drive = dynamic_cast<NSDictionary *>(item->representedObject());
        auto *path = NSDictionary::objectOfClassForKey<NSString>(drive, "devicePath");
        if (path != nullptr && Text(path) == Text(devicePath)) {
            return item;
        }
    }
    return nullptr;
}

NSMenuItem *KXNewVMWindowController::updateOpticalMediaButton(NSString *devicePath,
                                                              NSString *displayName, bool select)
{
    // Renames the drive's item and selects it if asked. The device path identifies the item, since
    // its title changes with the disc. A drive that is not in the pop-up gives null, which
    // removeDiskDescription checks.
    NSMenuItem *item = itemForDevicePath(devicePath);
    if (item == nullptr) {
        return nullptr;
    }
    item->setTitle(Text(displayName));
    if (select) {
        // The pop-up selects by index, so the item's place has to be looked up.
        for (long i = 0; i < opticalMediaButton_->numberOfItems(); i++) {
            if (opticalMediaButton_->itemAtIndex(i) == item) {
                opticalMediaButton_->selectItemAtIndex(i);
            }
        }
    }
    return item;
}

void KXNewVMWindowController::addDiskDescription(NSDictionary *description)
{
    // Handles a disc that appeared: finds the drive it is in, makes sure the pop-up has an item
    // for that drive, guesses the system on the volume and stores the guess with the item. The
    // introduction's offer and the guest follow if nothing was recognised before. It may run twice
    // for one disc, when the drive had to be identified first.
    if (!IsRemovable(description)) {
        return;
    }
    // The window is drawn at once, because the guess below reads the volume on this thread and
    // holds the display back. The ways out from here on have to switch the flag off again.
    setIsCheckingDisk(true);
    window()->contentView()->displayIfNeeded();
    NSString *volumePath = DescriptionText(description, kDADiskDescriptionVolumePathKey);
    const std::string vendorAndModel = VendorAndModel(description);
    NSString *bsdName = bsdNameFromDiskDescription(description);
    NSArray *drives = clientHost_->devices(DUIVMDeviceTypeCDROM);
    const CFIndex count = drives != nullptr ? drives->count() : 0;
    if (count > 0) {
        setHasOpticalDrive(true);
    }
    NSDictionary *drive = nullptr;
    // The drive is found by the disc name that the host reported for it, which tells two drives of
    // the same model apart.
    for (CFIndex i = 0; bsdName != nullptr && drive == nullptr && i < count; i++) {
        auto *candidate = dynamic_cast<NSDictionary *>(drives->objectAtIndex(i));
        auto *path = NSDictionary::objectOfClassForKey<NSString>(candidate, "devicePath");
        auto *known =
            NSDictionary::objectOfClassForKey<NSString>(cuiBSDNames_.get(), Text(path).c_str());
        if (known != nullptr && Text(known) == Text(bsdName)) {
            drive = candidate;
        }
    }
    // No drive is known under this disc name. If the vendor and model fit one, the description
    // waits under the disc name and the host is asked again; onFoundHostPath then passes it to
    // this method a second time. One match is enough, since the entry does not depend on which
    // drive fitted.
    if (drive == nullptr) {
        for (CFIndex i = 0; bsdName != nullptr && i < count; i++) {
            auto *candidate = dynamic_cast<NSDictionary *>(drives->objectAtIndex(i));
            if (Text(NSDictionary::objectOfClassForKey<NSString>(candidate, "deviceName")) ==
                vendorAndModel) {
                // The drive's disc name is not known yet: the disc waits for it.
                unidentifiedDiskDescriptions_->setObject(description, Text(bsdName).c_str());
                clientHost_->findAllCDROMHostPaths();
                break;
            }
        }
        setIsCheckingDisk(false);
        return;
    }
    NSString *devicePath = NSDictionary::objectOfClassForKey<NSString>(drive, "devicePath");
    // A disc that is not mounted has no volume path, so there is nothing to examine.
    if (volumePath == nullptr || devicePath == nullptr) {
        setIsCheckingDisk(false);
        return;
    }
    NSString *displayName = NSFileManager::defaultManager()->displayNameAtPath(volumePath);
    // A drive that was not listed when the window opened gets its item now, with the same two keys
    // that fillDrives gives.
    if (itemForDevicePath(devicePath) == nullptr) {
        opticalMediaButton_->addItemWithTitle(displayName != nullptr ? Text(displayName)
                                                                     : vendorAndModel);
        NSMutableDictionary *copy = NSMutableDictionary::dictionary();
        for (const char *key : {"deviceName", "devicePath"}) {
            copy->setObject(drive->objectForKey(key), key);
        }
        opticalMediaButton_->lastItem()->setRepresentedObject(copy);
    }
    // The item was found or has just been added, so it is used without a check.
    auto *item =
        dynamic_cast<NSMutableDictionary *>(itemForDevicePath(devicePath)->representedObject());
    item->setObject(volumePath, kVolumePathKey);
    GuessGuestInfo record = {};
    const int result =
        GuessGuest_FromMedia(Text(volumePath).c_str(), GUESS_MEDIA_DIRECTORY, &record);
    DUIGuessGuestInfo guess =
        result == GUESS_MATCHED ? DUIGuessGuestInfo::FromRecord(record) : DUIGuessGuestInfo();
    bool select = false;
    if (!IsEmpty(guess)) {
        // From here on needsInstallationMedia can leave its page out, provided the introduction's
        // disc is in use.
        creatorData_->setOpticalMediaPresent(true);
        // The first recognised disc sets the drive and the guest and is selected in the pop-up. A
        // disc that comes later does not disturb a choice already made.
        if (IsEmpty(selectedMediaGuessInfo_) && IsEmpty(introPageGuessInfo_)) {
            creatorData_->setCdromDeviceName(devicePath);
            creatorData_->setCdromVolumePath(volumePath);
            setGuestOSByInfo(guess);
            select = true;
        }
        // A secondary disc gives no guest key, so it is not offered on the introduction page, and
        // the place stays free for the next disc.
        if (IsEmpty(introPageGuessInfo_) && !guess.isSecondaryDisc) {
            introPageDevice_->setObject(devicePath, "devicePath");
            introPageDevice_->setObject(volumePath, kVolumePathKey);
            setIntroPageInfo(&guess);
        }
    }
    updateOpticalMediaButton(devicePath, displayName, select);
    if (!IsEmpty(guess)) {
        item->setObject(GuessDictionary(guess), kGuessInfoKey);
    } else {
        // Clears the guess of an earlier disc in the same drive, which would otherwise be taken
        // for this one's.
        item->setAnyObject(nullptr, kGuessInfoKey);
    }
    updateTableOfContents();
    setIsCheckingDisk(false);
}

void KXNewVMWindowController::removeDiskDescription(NSDictionary *description)
{
    if (!IsRemovable(description)) {
        return;
    }
    // Undoes addDiskDescription for a disc that is gone. The volume can no longer be read, so the
    // drive is told by the disc name alone, and what was known about the disc comes from the
    // item's dictionary.
    const std::string vendorAndModel = VendorAndModel(description);
    NSString *bsdName = bsdNameFromDiskDescription(description);
    NSArray *drives = clientHost_->devices(DUIVMDeviceTypeCDROM);
    std::vector<NSString *> matches;
    for (CFIndex i = 0; bsdName != nullptr && drives != nullptr && i < drives->count(); i++) {
        auto *drive = dynamic_cast<NSDictionary *>(drives->objectAtIndex(i));
        auto *path = NSDictionary::objectOfClassForKey<NSString>(drive, "devicePath");
        auto *known =
            NSDictionary::objectOfClassForKey<NSString>(cuiBSDNames_.get(), Text(path).c_str());
        if (known != nullptr && Text(known) == Text(bsdName)) {
            matches.push_back(path);
        }
    }
    // The creator forgets the disc, named by its drive's name or device path.
    const std::string chosen = Text(creatorData_->cdromDeviceName());
    if (creatorData_->cdromDeviceName() != nullptr &&
        (chosen == vendorAndModel ||
         std::any_of(matches.begin(), matches.end(),
                     [&](NSString *path) { return Text(path) == chosen; }))) {
        creatorData_->setOpticalMediaPresent(false);
        creatorData_->setCdromDeviceName(nullptr);
        creatorData_->setCdromVolumePath(nullptr);
    }
    // The pop-up is touched when exactly one drive matches; with none or several it is not clear
    // whose item to clean.
    if (matches.size() != 1) {
        return;
    }
    // The disc's name is gone, so the drive is shown by vendor and model again. If its disc had
    // not been recognised, no offer can depend on it and the work ends here.
    NSMenuItem *entry = updateOpticalMediaButton(matches[0], String(vendorAndModel), false);
    auto *item = entry != nullptr ? dynamic_cast<NSMutableDictionary *>(entry->representedObject())
                                  : nullptr;
    if (item == nullptr || item->objectForKey(kGuessInfoKey) == nullptr) {
        return;
    }
    DUIGuessGuestInfo gone;
    // The guess is read before it is removed, and removed before the search below, which would
    // otherwise find the same drive again.
    getGuessInfo(&gone, item);
    item->setAnyObject(nullptr, kGuessInfoKey);
    item->setAnyObject(nullptr, kVolumePathKey);
    if (gone.osKey.has_value() && introPageGuessInfo_.osKey.has_value() &&
        SameKey(*gone.osKey, *introPageGuessInfo_.osKey)) {
        // The offer moves to the next drive with a recognised disc, or ends.
        bool offered = false;
        for (long i = 0; !offered && i < opticalMediaButton_->numberOfItems(); i++) {
            auto *other = dynamic_cast<NSDictionary *>(
                opticalMediaButton_->itemAtIndex(i)->representedObject());
            if (other != nullptr && other->objectForKey(kGuessInfoKey) != nullptr) {
                DUIGuessGuestInfo next;
                getGuessInfo(&next, other);
                // Path, volume and guess change together, so that the introduction's drive and the
                // guest named there belong to one disc.
                introPageDevice_->setObject(other->objectForKey("devicePath"), "devicePath");
                introPageDevice_->setObject(other->objectForKey(kVolumePathKey), kVolumePathKey);
                setIntroPageInfo(&next);
                // Set again, since it may have been cleared above for the disc that is gone.
                creatorData_->setOpticalMediaPresent(true);
                offered = true;
            }
        }
        if (!offered) {
            introPageDevice_->setAnyObject(nullptr, "devicePath");
            introPageDevice_->setAnyObject(nullptr, kVolumePathKey);
            setIntroPageInfo(nullptr);
        }
    }
    setSelectedMediaGuessInfo(nullptr, GUESS_UNKNOWN);
}

// The disc image.

void KXNewVMWindowController::selectISO(id sender)
{
    if (auto *chooser = dynamic_cast<VMOpenPanelPopUpButton *>(sender)) {
        selectISOAtPath(String(chooser->filename()));
    }
}

void KXNewVMWindowController::selectISOAtPath(NSString *path)
{
    // Without a path, as when the chooser has no file, the medium and the image stay as they were.
    if (path == nullptr || Text(path).empty()) {
        return;
    }
    // The image is stored before the type is set, because setInstallMediaType opens the file panel
    // while none is known.
    creatorData_->setCdromBacking(path);
    if (isoFileButton_ != nullptr) {
        isoFileButton_->setFilename(Text(path));
    }
    setInstallMediaType(2);
    GuessGuestInfo record = {};
    // The result is kept beside the record, so that a later return to type 2 shows the same name
    // or error without reading the image again. An image that is not matched leaves an empty
    // record.
    isoGuessResult_ = GuessGuest_FromMedia(Text(path).c_str(), GUESS_MEDIA_ISO9660, &record);
    isoGuessInfo_ = isoGuessResult_ == GUESS_MATCHED ? DUIGuessGuestInfo::FromRecord(record)
                                                     : DUIGuessGuestInfo();
    setSelectedMediaGuessInfo(&isoGuessInfo_, isoGuessResult_);
    if (isoGuessResult_ == GUESS_MATCHED) {
        setGuestOSByInfo(isoGuessInfo_);
    }
}

// The existing disk.

void KXNewVMWindowController::selectVirtualDisk(id sender)
{
    if (auto *chooser = dynamic_cast<VMOpenPanelPopUpButton *>(sender)) {
        selectVirtualDiskAtPath(String(chooser->filename()));
    }
}

void KXNewVMWindowController::selectVirtualDiskAtPath(NSString *path)
{
    if (path == nullptr || Text(path).empty()) {
        return;
    }
    // Stepping is held back until the answer is here; the handlers that follow have to allow it
    // again on each of their ways out.
    setCanStepForward(false);
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setObject(path, "diskName");
    // Success and failure both come to getDiskInfoDidEnd, which tells them apart by the error in
    // the context. The context also brings the path there, since the creator data does not have it
    // yet.
    clientHost_->getDiskInfo(path, this, Sel("getDiskInfoDidEnd:"), Sel("getDiskInfoDidEnd:"),
                             context);
}

void KXNewVMWindowController::getDiskInfoDidEnd(NSMutableDictionary *context)
{
    if (auto *error = NSDictionary::objectOfClassForKey<NSError>(context, DUICBInfoAbortError)) {
        showErrorSheet(error);
        // The path is cleared first, because onSelectFileCanceled goes back to the previous medium
        // only when the creator data has no disk.
        creatorData_->setVirtualDiskPath(nullptr);
        onSelectFileCanceled("virtualDiskPath", 3);
        setCanStepForward(true);
        return;
    }
    auto *info = NSDictionary::objectOfClassForKey<NSDictionary>(context, "diskInfo");
    auto *path = NSDictionary::objectOfClassForKey<NSString>(context, "diskName");
    auto number = [&](const char *key) {
        auto *value = NSDictionary::objectOfClassForKey<NSNumber>(info, key);
        return value != nullptr ? value->intValue() : 0;
    };
    if (info == nullptr || path == nullptr) {
        // Nothing usable came back: the choice is undone.
        creatorData_->setVirtualDiskPath(nullptr);
        onSelectFileCanceled("virtualDiskPath", 3);
        setCanStepForward(true);
        return;
    }
    creatorData_->setDiskBusType(number("busType"));
    int configVersion = 0;
    int hwVersion = 0;
    clientHost_->getDefaultVMConfigVersion(&configVersion, &hwVersion);
    // A disk of the host's default hardware version is used as it is. With another version the
    // user is asked, and the wanted version travels in the context to convertDiskAlertDidEnd,
    // which needs it for the conversion.
    if (number("hwVersion") == hwVersion) {
        updateVirtualDisk(info, path);
        return;
    }
    context->setObject(NSNumber::numberWithInt(hwVersion), "configHwVersion");
    // The alert holds the context until its end.
    presentAlert(KXVMDKOpenHelper::diskConversionAlert(),
                 "convertDiskAlertDidEnd:returnCode:contextInfo:", context);
}

void KXNewVMWindowController::convertDiskAlertDidEnd(NSAlert *alert, int returnCode,
                                                     NSMutableDictionary *context)
{
    alertDidEnd(alert, returnCode);
    auto *path = NSDictionary::objectOfClassForKey<NSString>(context, "diskName");
    switch (returnCode) {
        case 1:  // Don't Convert
            updateVirtualDisk(NSDictionary::objectOfClassForKey<NSDictionary>(context, "diskInfo"),
                              path);
            break;
        case -1: {  // Convert
            auto *version = NSDictionary::objectOfClassForKey<NSNumber>(context, "configHwVersion");
            // The conversion answers in convertDiskDidEnd with the same context, and stepping
            // stays off until then.
            clientHost_->convertDisk(path, version != nullptr ? version->intValue() : 0,
                                     dlgMgr_.get(), this, Sel("convertDiskDidEnd:"),
                                     Sel("convertDiskDidEnd:"), context);
            break;
        }
        default:  // Cancel
            // Undone in the same way as a disk that could not be read: no path, the previous
            // medium and stepping allowed.
            creatorData_->setVirtualDiskPath(nullptr);
            onSelectFileCanceled("virtualDiskPath", 3);
            setCanStepForward(true);
            break;
    }
}

void KXNewVMWindowController::convertDiskDidEnd(NSMutableDictionary *context)
{
    if (auto *error = NSDictionary::objectOfClassForKey<NSError>(context, DUICBInfoAbortError)) {
        showErrorSheet(error);
        setCanStepForward(true);
        return;
    }
    // The disk's data in the context was put there before the conversion or by it; either way the
    // disk is taken over like one that needed none.
    updateVirtualDisk(NSDictionary::objectOfClassForKey<NSDictionary>(context, "diskInfo"),
                      NSDictionary::objectOfClassForKey<NSString>(context, "diskName"));
}

void KXNewVMWindowController::updateVirtualDisk(NSDictionary *diskInfo, NSString *path)
{
    // The path goes in before the type, as setInstallMediaType(3) would ask for a file while none
    // is set. The size and the other options follow, so they are those of the disk now chosen.
    creatorData_->setUseExistingDisk(true);
    creatorData_->setVirtualDiskPath(path);
    setInstallMediaType(3);
    if (virtualDiskButton_ != nullptr) {
        virtualDiskButton_->setFilename(Text(path));
    }
    creatorData_->setFileOperation(hardDiskOpenAccessory_->fileOperation());
    auto flag = [&](const char *key) {
        auto *value = NSDictionary::objectOfClassForKey<NSNumber>(diskInfo, key);
        return value != nullptr && value->boolValue();
    };
    auto *capacity = NSDictionary::objectOfClassForKey<NSNumber>(diskInfo, "capacityB");
    // Bytes become GB by a division by 2^30: 42949672960 bytes are 40 GB. The cast to double keeps
    // the fraction. Without a capacity the size is 0.
    creatorData_->setDiskGB(capacity != nullptr ? (double)capacity->longLongValue() / (1 << 30)
                                                : 0);
    // isMono is the opposite of a split disk. An absent flag counts as no, so without the two
    // flags the disk is taken as split and not preallocated.
    creatorData_->setPreallocateDisk(flag("isFlat"));
    creatorData_->setSplitDisk(!flag("isMono"));
    setCanStepForward(true);
}

void KXNewVMWindowController::onSelectFileCanceled(const char *key, int type)
{
    // If a file had been chosen before, cancelling keeps both the file and the medium. Otherwise
    // the previous medium returns: going from 1 to 3 and cancelling gives 1. If the previous type
    // is the cancelled one itself, the disc is taken with a drive and installing later without.
    if (creatorData_->valueForKey(key) == nullptr) {
        int fallback = lastInstallMediaType_;
        if (fallback == type) {
            fallback = hasOpticalDrive_ ? 1 : 4;
        }
        setInstallMediaType(fallback);
    }
    // The chooser goes back to the file the creator data holds, or to none, in place of what the
    // user was browsing for.
    VMOpenPanelPopUpButton *chooser = type == 3 ? virtualDiskButton_.get() : isoFileButton_.get();
    if (chooser != nullptr) {
        chooser->setFilename(Text(dynamic_cast<NSString *>(creatorData_->valueForKey(key))));
    }
}

void KXNewVMWindowController::onSelectFileCanceled(id sender)
{
    // The chooser that sent the cancellation tells which key and type are meant. Null is ruled out
    // first, since it would equal a chooser that does not exist, and another sender is ignored.
    if (sender != nullptr && sender == virtualDiskButton_.get()) {
        onSelectFileCanceled("virtualDiskPath", 3);
    } else if (sender != nullptr && sender == isoFileButton_.get()) {
        onSelectFileCanceled("cdromBacking", 2);
    }
}
