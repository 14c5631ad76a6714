/*
 * Shows a VM's sound card in the settings window, or an offer to add one. The category picks one
 * of two interface names by whether it holds an item, and both names are tied to builder functions
 * that make the view in code and hand its button to the editor. When the item comes or goes under
 * an open editor, the category has the window controller show it again, so the choice of name is
 * made anew. The editor's buttons act on the VM's device list, not on the category.
 */
#include "kxVMSettingsCategorySound.h"

#include <mutex>

#include "appKitControls.h"
#include "appKitNib.h"
#include "appKitView.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "foundationMethod.h"
#include "foundationText.h"
#include "kxVMSettingsWindowController.h"
#include "vmWorkspaceAdditions.h"

using ns::Text;

const char KXVMSettingsCategorySound::kType[] = "SOUND";
const char KXVMSettingsEditorSound::kNibName[] = "kxVMSoundEditorAccessory";
const char KXVMSettingsEditorSound::kAddNibName[] = "kxVMSoundEditorAddAccessory";

namespace {

using E = KXVMSettingsEditorSound;

// The view's subview list keeps the button alive once the local holder lets go, so the returned
// pointer is not owned by the caller. The action is looked up by its text, so a misspelt selector
// still compiles.
NSButton *Button(NSView *view, NSRect frame, const char *title, E *editor, const char *action)
{
    auto button = NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(Text(DUILocalizedString(title)));
    button->setTarget(editor);
    button->setAction(sel_registerName(action));
    view->addSubview(button.get());
    return button.get();
}

// Has to run before an editor is loaded by either name, which is why editorForVMItem calls it
// first. Later calls do nothing.
void RegisterNibs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(E::kNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 120));
            editor->setRemoveSoundButton(Button(view, NSMakeRect(20, 20, 160, 24),
                                                "@&!*@*@(msg.halvar.setting.removeSound)Remove "
                                                "Sound Card",
                                                editor, "remove:"));
            // This text must equal the selector listed in Class() letter for letter, or the click
            // finds no method.
            Button(view, NSMakeRect(200, 20, 240, 24),
                   "@&!*@*@(msg.halvar.setting.soundPreferences)Open Sound Preferences", editor,
                   "onOpenSytemPreferencesSoundPane:");
            editor->setEditorView(view);
            // The view's creating reference is not released here; it leaves with the returned
            // list, while the buttons belong to the view.
            return std::vector<id>{view};
        });
        NSNibRegisterBuilder(E::kAddNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 120));
            editor->setAddSoundButton(Button(view, NSMakeRect(20, 20, 160, 24),
                                             "@&!*@*@(msg.halvar.setting.addSound)Add Sound Card",
                                             editor, "onAddSoundDevice:"));
            editor->setEditorView(view);
            return std::vector<id>{view};
        });
    });
}

}  // namespace

// KXVMSettingsCategorySound

const NSClassInfo &KXVMSettingsCategorySound::Class()
{
    static const NSClassInfo info("KXVMSettingsCategorySound",
                                  &KXVMSettingsCategoryBaseSingle::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategorySound::create(DUIDocument *document,
                                                        id settingsController)
{
    return (new KXVMSettingsCategorySound)->initWithDocument(document, settingsController);
}

KXVMSettingsCategorySound::~KXVMSettingsCategorySound()
{
    setVmItem(nullptr);
}

std::string KXVMSettingsCategorySound::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.soundCategory)Sound"));
}

std::string KXVMSettingsCategorySound::status()
{
    if (vmItem() == nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.noSoundDevice)No sound device"));
    }
    // Only alwaysConnected decides between these two texts, which matches the single key path the
    // class names for its item.
    return Text(
        vmItem()->alwaysConnected()
            ? DUILocalizedString("@&!*@*@(msg.halvar.setting.soundConnected)Connected")
            : DUILocalizedString("@&!*@*@(msg.halvar.setting.soundNotConnected)Not connected"));
}

NSString *KXVMSettingsCategorySound::warnings()
{
    return warningsOrAddable(DUIVMDeviceTypeSound);
}

bool KXVMSettingsCategorySound::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDeviceSoundProxy *>(item) != nullptr;
}

std::string KXVMSettingsCategorySound::editorNibName() const
{
    return vmItem() != nullptr ? KXVMSettingsEditorSound::kNibName
                               : KXVMSettingsEditorSound::kAddNibName;
}

KXVMSettingsEditor *KXVMSettingsCategorySound::editorForVMItem(DUIVMItem *item)
{
    RegisterNibs();
    return newEditor<KXVMSettingsEditorSound>(item, editorNibName());
}

// Presence is read before the base call because that call may replace the item. Going from no card
// to a card, or back, makes the two tests differ and shows the category again; swapping one card
// for another leaves both true, so the open view stays. Without an editor nothing needs reloading,
// as editorNibName is asked when the next one is made.
void KXVMSettingsCategorySound::updateVMItem()
{
    const bool hadItem = vmItem() != nullptr;
    KXVMSettingsCategoryBaseSingle::updateVMItem();
    if (hadItem != (vmItem() != nullptr) && settingsEditor() != nullptr) {
        // The other interface file shows the card's presence.
        if (auto *controller = dynamic_cast<KXVMSettingsWindowController *>(settingsController())) {
            controller->showSettingsCategory(kType, true);
        }
    }
}

// KXVMSettingsEditorSound

const NSClassInfo &KXVMSettingsEditorSound::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsEditorSound", &KXVMSettingsEditor::Class(),
        {
            NSMethodOf<&E::onAddSoundDevice>("onAddSoundDevice:"),
            NSMethodOf<&E::onOpenSytemPreferencesSoundPane>("onOpenSytemPreferencesSoundPane:"),
        });
    return info;
}

// The buttons are set once the interface file is loaded.
void KXVMSettingsEditorSound::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    updateButtons();
}

void KXVMSettingsEditorSound::onPowerStateChanged()
{
    updateButtons();
    KXVMSettingsEditor::onPowerStateChanged();
}

// Each interface builder sets just one of the two buttons, so the other pointer is null and is
// skipped. Without a VM, whichever button exists is disabled.
void KXVMSettingsEditorSound::updateButtons()
{
    if (!hasLoadedView()) {
        return;
    }
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (addSoundButton_ != nullptr) {
        addSoundButton_->setEnabled(devices != nullptr &&
                                    devices->canAddDevice(DUIVMDeviceTypeSound));
    }
    if (removeSoundButton_ != nullptr) {
        removeSoundButton_->setEnabled(vm() != nullptr && vm()->powerState() == 2);
    }
}

void KXVMSettingsEditorSound::onAddSoundDevice(id)
{
    // The permission is asked again at the click, since it may have changed after the button was
    // enabled; a refused add does nothing. The view is not touched here, as the category's
    // updateVMItem handles the switch to the other interface.
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (devices != nullptr && devices->canAddDevice(DUIVMDeviceTypeSound)) {
        devices->addDevice(DUIVMDeviceTypeSound);
    }
}

void KXVMSettingsEditorSound::onOpenSytemPreferencesSoundPane(id)
{
    NSWorkspaceVMAppKitAdditions::openSystemPreferencesPane("com.apple.preference.sound");
}

void KXVMSettingsEditorSound::closeView()
{
    // The outlets do not own the buttons. With them cleared before the base closes the view, a
    // late updateButtons cannot reach a button that is gone.
    removeSoundButton_ = nullptr;
    addSoundButton_ = nullptr;
    KXVMSettingsEditor::closeView();
}
