/*
 * Puts a VM's floppy drives, ports and leftover devices into one settings category and picks a
 * status text and an editor for a given device. Two lookups drive both choices: ThinPrintPort
 * tests for a serial port carrying printer data, and FileKindOf matches the item's class against
 * kFileKinds. The printer test has to come first, because a serial port also matches a row of that
 * table. Items that match neither get a fallback text and a placeholder editor. Nib builders are
 * registered by name just before an editor that uses them is made.
 */
#include "kxVMSettingsCategoryOtherDevices.h"

#include <filesystem>
#include <mutex>

#include "appKitControls.h"
#include "appKitNib.h"
#include "appKitView.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "foundationText.h"
#include "kxVMSettingsWindowController.h"

using ns::Text;

const char KXVMSettingsEditorSerialThinPrint::kNibName[] = "kxVMSerialThinPrintEditorAccessory";

namespace {

using T = KXVMSettingsEditorSerialThinPrint;

// Interface for items that are neither a printer-data port nor one of kFileKinds.
const char kUnimplementedNibName[] = "kxVMUnimplementedEditorAccessory";

// Builds the editor's view in code and registers it under kNibName. call_once keeps repeated calls
// from registering it again, so editorForVMItem can call this before every editor it makes.
void RegisterThinPrintNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(T::kNibName, [](id owner) {
            // The cast is unchecked, so this nib may be loaded only with a
            // KXVMSettingsEditorSerialThinPrint as its owner.
            auto *editor = static_cast<T *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 390, 120));
            auto button = NSAdopt(static_cast<NSButton *>(
                (new NSButton)->initWithFrame(NSMakeRect(20, 40, 240, 24))));
            button->setTitle(Text(DUILocalizedString(
                "@&!*@*@(msg.halvar.setting.editPrinterSettings)Printer Settings...")));
            button->setTarget(editor);
            // Must match the selector name in the method table of Class(), through which the click
            // reaches onEditPrinterSettings.
            button->setAction(sel_registerName("onEditPrinterSettings:"));
            view->addSubview(button.get());
            editor->setEditorView(view);
            // The bare view is handed over as the top-level object; the button is kept by its
            // superview once this scope's reference ends.
            return std::vector<id>{view};
        });
    });
}

// The serial port when it carries printer data.
DUIVMDeviceSerialProxy *ThinPrintPort(DUIVMItem *item)
{
    // A null or non-serial item fails the cast and gives null.
    auto *serial = dynamic_cast<DUIVMDeviceSerialProxy *>(item);
    return serial != nullptr && serial->usesThinPrintBackend() ? serial : nullptr;
}

// The file-backed kinds this category edits, with the file panel's prompt.
struct FileKind {
    // A class test behind a plain function pointer, so one loop can try different proxy classes.
    bool (*is)(id);
    const char *nibName;
    const char *openPanelMessage;
};

template <class Kind>
bool Is(id item)
{
    return dynamic_cast<Kind *>(item) != nullptr;
}

// A class listed here must derive from DUIVMDeviceBackedProxy, since statusForVMItem casts to it
// unchecked after a match.
const FileKind kFileKinds[] = {
    {Is<DUIVMDeviceFloppyProxy>, "kxVMFloppyEditorAccessory",
     "@&!*@*@(msg.halvar.setting.floppyOpenPanelMessage)Choose a floppy image file."},
    {Is<DUIVMDeviceSerialProxy>, "kxVMSerialEditorAccessory",
     "@&!*@*@(msg.halvar.setting.serialOpenPanelMessage)Create a file to save the output of the "
     "virtual serial port."},
    {Is<DUIVMDeviceParallelProxy>, "kxVMParallelEditorAccessory",
     "@&!*@*@(msg.halvar.setting.parallelOpenPanelMessage)Create a file to save the output of "
     "the virtual parallel port."},
};

const FileKind *FileKindOf(DUIVMItem *item)
{
    for (const FileKind &kind : kFileKinds) {
        if (kind.is(item)) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

// KXVMSettingsCategoryOtherDevices

const NSClassInfo &KXVMSettingsCategoryOtherDevices::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryOtherDevices",
                                  &KXVMSettingsCategoryBaseMultiple::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryOtherDevices::create(DUIDocument *document,
                                                               id settingsController)
{
    return (new KXVMSettingsCategoryOtherDevices)->initWithDocument(document, settingsController);
}

std::string KXVMSettingsCategoryOtherDevices::name()
{
    return Text(
        DUILocalizedString("@&!*@*@(msg.halvar.setting.otherDevicesCategory)Other Devices"));
}

std::string KXVMSettingsCategoryOtherDevices::status()
{
    const size_t count = deviceList().size();
    std::string text;
    if (count == 0) {
        text = Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryStatusNone)None"));
    } else if (count == 1) {
        text = Text(
            DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryDeviceCountSingular)1 device"));
    } else {
        text = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.setting.categoryDeviceCountPlural)%u devices", (unsigned)count));
    }
    setCachedStatus(text);
    return text;
}

bool KXVMSettingsCategoryOtherDevices::categoryMatchesItem(id item) const
{
    for (const KXVMSettingsCategoryClass &c : KXVMSettingsCategoryClasses()) {
        // The leading :: reaches the global type constant; inside the class the bare name means
        // the class itself.
        if (c.type == std::string(::KXVMSettingsCategoryOtherDevices)) {
            return c.matchesItem(item);
        }
    }
    // Without a registry entry for this type, no item matches.
    return false;
}

std::vector<int> KXVMSettingsCategoryOtherDevices::supportedDeviceTypes() const
{
    return {DUIVMDeviceTypeFloppy, DUIVMDeviceTypeSerial, DUIVMDeviceTypeParallel};
}

std::string KXVMSettingsCategoryOtherDevices::statusForVMItem(DUIVMItem *item)
{
    if (ThinPrintPort(item) != nullptr) {
        return Text(DUILocalizedString(
            "@&!*@*@(msg.halvar.setting.statusOtherDeviceThinPrint)For printer data"));
    }
    if (FileKindOf(item) != nullptr) {
        const std::string file = Text(static_cast<DUIVMDeviceBackedProxy *>(item)->fileBackend());
        // With no file set, the text falls through to "Unknown". With /disks/boot.flp the path is
        // cut to its last part, giving "File: boot.flp" in the built-in English text.
        if (!file.empty()) {
            return Text(
                DUILocalizedFormat("@&!*@*@(msg.halvar.setting.statusOtherDeviceFile)File: %s",
                                   std::filesystem::path(file).filename().c_str()));
        }
    }
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.statusUnkown)Unknown"));
}

std::vector<std::string> KXVMSettingsCategoryOtherDevices::statusKeyPathsForVMItem(
    DUIVMItem *item) const
{
    if (Is<DUIVMDeviceSerialProxy>(item)) {
        return {"usesThinPrintBackend"};
    }
    if (FileKindOf(item) != nullptr) {
        return {"fileBackend"};
    }
    return {};
}

KXVMSettingsEditor *KXVMSettingsCategoryOtherDevices::editorForVMItem(DUIVMItem *item)
{
    // Same order of tests as in statusForVMItem, so the list's text and the editor agree on what
    // the item is.
    if (ThinPrintPort(item) != nullptr) {
        RegisterThinPrintNib();
        return newEditor<KXVMSettingsEditorSerialThinPrint>(
            item, KXVMSettingsEditorSerialThinPrint::kNibName);
    }
    if (const FileKind *kind = FileKindOf(item)) {
        KXVMSettingsEditorFileBackend::registerInterfaceFile(kind->nibName);
        KXVMSettingsEditorFileBackend *editor =
            KXVMSettingsEditorFileBackend::editorForVMItem(item, document(), kind->nibName);
        editor->setOpenPanelMessage(Text(DUILocalizedString(kind->openPanelMessage)));
        return editor;
    }
    KXVMSettingsEditor::registerPlainInterfaceFile(kUnimplementedNibName);
    return newEditor<KXVMSettingsEditor>(item, kUnimplementedNibName);
}

// KXVMSettingsEditorSerialThinPrint

const NSClassInfo &KXVMSettingsEditorSerialThinPrint::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsEditorSerialThinPrint", &KXVMSettingsEditor::Class(),
        {{"onEditPrinterSettings:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<T *>(self)->onEditPrinterSettings(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

void KXVMSettingsEditorSerialThinPrint::onEditPrinterSettings(id)
{
    // A missing VM or device list leaves printers null, and the settings window is still asked
    // for, with a null device.
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    DUIVMDeviceProxy *printers =
        devices != nullptr
            ? devices->deviceForKey(NSString::stringWithUTF8String(DUIVMDevicesPrintersKey))
            : nullptr;
    KXVMSettingsWindowController::showSettingsWindowForDocument(document(), printers);
}
