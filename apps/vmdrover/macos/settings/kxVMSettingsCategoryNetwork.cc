#include "kxVMSettingsCategoryNetwork.h"

#include <algorithm>
#include <mutex>

#include "appKitApplication.h"
#include "appKitBindings.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitPopUpButton.h"
#include "appKitView.h"
#include "brtalkClientApi.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVMDeviceNICProxy.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmButtonGroup.h"
#include "vmNetworkInterfaceController.h"
#include "vmSerialFormatter.h"

using ns::String;
using ns::Text;

const char KXVMSettingsCategoryNetwork::kType[] = "NETWORK";
const char KXVMSettingsEditorNetwork::kNibName[] = "kxVMNICEditorAccessory";

namespace {

using E = KXVMSettingsEditorNetwork;

constexpr int kCustomHostIF = 3;

NSButton *Button(NSView *view, NSRect frame, const char *title)
{
    auto button = NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(Text(DUILocalizedString(title)));
    view->addSubview(button.get());
    return button.get();
}

void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(E::kNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 220));
            auto group = NSAdopt(static_cast<VMButtonGroup *>(
                (new VMButtonGroup)->initWithFrame(NSMakeRect(20, 100, 200, 100))));
            const struct {
                int tag;
                const char *title;
            } kinds[] = {
                {0, "@&!*@*@(msg.halvar.setting.network.bridged)Bridged"},
                {1, "@&!*@*@(msg.halvar.setting.network.nat)NAT"},
                {2, "@&!*@*@(msg.halvar.setting.network.hostOnly)Host Only"},
            };
            for (const auto &kind : kinds) {
                NSButton *radio =
                    Button(group.get(), NSMakeRect(0, 70 - 30 * kind.tag, 200, 22), kind.title);
                radio->cell()->setButtonType(NSRadioButton);
                radio->setTag(kind.tag);
            }
            group->awakeFromNib();
            view->addSubview(group.get());
            auto popUp = NSAdopt(static_cast<NSPopUpButton *>(
                (new NSPopUpButton)->initWithFrame(NSMakeRect(230, 170, 210, 26))));
            popUp->cell()->setAutoenablesItems(false);
            view->addSubview(popUp.get());
            auto field = NSAdopt(static_cast<NSTextField *>(
                (new NSTextField)->initWithFrame(NSMakeRect(20, 40, 200, 22))));
            view->addSubview(field.get());
            NSButton *generate = Button(view, NSMakeRect(230, 38, 120, 26),
                                        "@&!*@*@(msg.halvar.setting.network.generate)Generate");
            generate->setTarget(editor);
            generate->setAction(sel_registerName("generateStaticAddress:"));
            editor->setEditorView(view);
            editor->setHostIFButtonGroup(group.get());
            editor->setBridgedInterfacesPopUp(popUp.get());
            editor->setMacAddressField(field.get());
            return std::vector<id>{view};
        });
    });
}

// The bridge service's answers; the context is the editor.
void OnConnectState(void *context, uint32 status)
{
    auto *editor = static_cast<E *>(context);
    if (status == BRTALK_CLIENT_CB_CONNECTED) {
        editor->connectDone();
    } else {
        editor->closeConnection();
    }
}

void OnConnectionClosed(void *context)
{
    static_cast<E *>(context)->closeConnection();
}

void OnBridgeAnswerPrompting(void *context, uint32 status, const char *adapterName, const uint8 *,
                             size_t, const char *key)
{
    auto *editor = static_cast<E *>(context);
    const std::string name = adapterName != nullptr ? adapterName : "";
    editor->endRequest();
    if (status == BRTALK_RESULT_OK) {
        editor->setZIRizKey(key != nullptr ? String(key) : nullptr, name);
    } else {
        editor->createBridgeForAdapter(name);
    }
}

void OnBridgeAnswer(void *context, uint32 status, const char *adapterName, const uint8 *, size_t,
                    const char *key)
{
    auto *editor = static_cast<E *>(context);
    const std::string name = adapterName != nullptr ? adapterName : "";
    editor->endRequest();
    editor->setZIRizKey(status == BRTALK_RESULT_OK && key != nullptr ? String(key) : nullptr, name);
}

void OnBridgeAborted(void *, const char *) {}

}  // namespace

// KXVMSettingsCategoryNetwork

const NSClassInfo &KXVMSettingsCategoryNetwork::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryNetwork",
                                  &KXVMSettingsCategoryBaseMultiple::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryNetwork::create(DUIDocument *document,
                                                          id settingsController)
{
    return (new KXVMSettingsCategoryNetwork)->initWithDocument(document, settingsController);
}

std::string KXVMSettingsCategoryNetwork::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.networkCategory)Network"));
}

std::string KXVMSettingsCategoryNetwork::status()
{
    const std::vector<DUIVMDeviceProxy *> &devices = deviceList();
    std::string text;
    if (devices.empty()) {
        text = Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryStatusNone)None"));
    } else if (devices.size() == 1) {
        text = devices[0]->alwaysConnected()
                   ? statusForVMItem(devices[0])
                   : Text(DUILocalizedString("@&!*@*@(msg.halvar.setting."
                                             "categoryNetworkStatusNotConnected)Not connected"));
    } else {
        text = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.setting.categoryNetworkCountPlural)%u network adapters",
            (unsigned)devices.size()));
    }
    setCachedStatus(text);
    return text;
}

bool KXVMSettingsCategoryNetwork::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDeviceNICProxy *>(item) != nullptr;
}

std::vector<int> KXVMSettingsCategoryNetwork::supportedDeviceTypes() const
{
    return {DUIVMDeviceTypeNIC};
}

std::string KXVMSettingsCategoryNetwork::statusForVMItem(DUIVMItem *item)
{
    auto *nic = dynamic_cast<DUIVMDeviceNICProxy *>(item);
    return nic != nullptr ? Text(nic->hostIFName()) : std::string();
}

KXVMSettingsEditor *KXVMSettingsCategoryNetwork::editorForVMItem(DUIVMItem *item)
{
    RegisterNib();
    return newEditor<KXVMSettingsEditorNetwork>(item, KXVMSettingsEditorNetwork::kNibName);
}

// KXVMSettingsEditorNetwork

const NSClassInfo &KXVMSettingsEditorNetwork::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsEditorNetwork", &KXVMSettingsEditor::Class(),
        {
            NSMethodOf<&E::bridgedInterfaceChanged>("bridgedInterfaceChanged:"),
            NSMethodOf<&E::generateStaticAddress>("generateStaticAddress:"),
            {"onInterfaceChanged:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<E *>(self)->onInterfaceChanged(
                     inv.arguments().empty()
                         ? nullptr
                         : dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"macAddress", "@@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Object(static_cast<E *>(self)->macAddress());
             }},
            {"setMacAddress:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<E *>(self)->setMacAddress(
                     inv.arguments().empty()
                         ? nullptr
                         : dynamic_cast<NSString *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"displayHostIF", "@@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Object(
                     NSNumber::numberWithInt(static_cast<E *>(self)->displayHostIF()));
             }},
            {"setDisplayHostIF:", "v@:@",
             [](id self, NSInvocation &inv) {
                 auto *number = inv.arguments().empty()
                                    ? nullptr
                                    : dynamic_cast<NSNumber *>(inv.arguments()[0].object);
                 if (number != nullptr) {
                     static_cast<E *>(self)->setDisplayHostIF(number->intValue());
                 }
                 return NSArgument();
             }},
        });
    return info;
}

KXVMSettingsEditorNetwork::~KXVMSettingsEditorNetwork()
{
    setObservedNIC(nullptr);
    closeConnection();
}

DUIVMDeviceNICProxy *KXVMSettingsEditorNetwork::nicProxy() const
{
    return dynamic_cast<DUIVMDeviceNICProxy *>(editedItem());
}

int KXVMSettingsEditorNetwork::displayHostIF()
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    const int hostIF = nic != nullptr ? nic->hostIF() : 0;
    return hostIF == kCustomHostIF ? 0 : hostIF;
}

void KXVMSettingsEditorNetwork::setDisplayHostIF(int value)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    // Only the group's kinds; the group's first answer while it is bound changes nothing.
    if (nic == nullptr || binding_ || value < 0 || value >= kCustomHostIF) {
        return;
    }
    const int hostIF = value == 0 && !Text(nic->customZIRizKey()).empty() ? kCustomHostIF : value;
    if (hostIF != nic->hostIF()) {
        nic->setHostIF(hostIF);
    }
}

void KXVMSettingsEditorNetwork::setEditedItem(DUIVMItem *item)
{
    KXVMSettingsEditor::setEditedItem(item);
    setObservedNIC(nicProxy());
}

void KXVMSettingsEditorNetwork::setObservedNIC(DUIVMDeviceNICProxy *nic)
{
    if (nic == observedNIC_) {
        return;
    }
    if (observedNIC_ != nullptr) {
        observedNIC_->removeObserver(this, "hostIF");
        observedNIC_->removeObserver(this, "staticAddress");
    }
    observedNIC_.reset(nic);
    if (observedNIC_ != nullptr) {
        observedNIC_->addObserver(this, "hostIF");
        observedNIC_->addObserver(this, "staticAddress");
    }
}

void KXVMSettingsEditorNetwork::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object == observedNIC_ && observedNIC_ != nullptr && keyPath == "hostIF") {
        willChangeValueForKey("displayHostIF");
        didChangeValueForKey("displayHostIF");
        return;
    }
    if (object == observedNIC_ && observedNIC_ != nullptr && keyPath == "staticAddress") {
        willChangeValueForKey("macAddress");
        didChangeValueForKey("macAddress");
        return;
    }
    KXVMSettingsEditor::observeValueForKeyPath(keyPath, object);
}

void KXVMSettingsEditorNetwork::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    if (hostIFButtonGroup_ != nullptr) {
        binding_ = true;
        NSBind(hostIFButtonGroup_, "selectedTag", this, "displayHostIF", nullptr);
        NSBind(this, "displayHostIF", hostIFButtonGroup_, "selectedTag", nullptr);
        binding_ = false;
    }
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (nic != nullptr) {
        connectedNIC_.reset(nic);
        if (!nic->connectWithContext(this, OnConnectState, OnConnectionClosed)) {
            connectedNIC_ = nullptr;
        }
    }
    interfaceController_ =
        NSHolder<VMNetworkInterfaceController>::Adopt((new VMNetworkInterfaceController)->init());
    interfaceController_->refreshInterfaces();
    populateBridgedInterfaces();
    if (macAddressField_ != nullptr) {
        auto formatter = NSAdopt((new SerialFormatter)->initForMACAddress());
        formatter->setDelegate(this);
        macAddressField_->cell()->setFormatter(formatter.get());
        NSBind(macAddressField_, "value", this, "macAddress", nullptr);
    }
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("onInterfaceChanged:"), VMNetworkInterfacesChangedNotification,
        interfaceController_.get());
}

void KXVMSettingsEditorNetwork::closeView()
{
    if (hostIFButtonGroup_ != nullptr) {
        NSUnbind(this, "displayHostIF");
        NSUnbind(hostIFButtonGroup_, "selectedTag");
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    interfaceController_ = nullptr;
    if (macAddressField_ != nullptr) {
        // The formatter and the binding hold the editor.
        macAddressField_->cell()->setFormatter(nullptr);
        NSUnbind(macAddressField_, "value");
    }
    closeConnection();
    setObservedNIC(nullptr);
    bridgedInterfacesPopUp_ = nullptr;
    macAddressField_ = nullptr;
    hostIFButtonGroup_ = nullptr;
    KXVMSettingsEditor::closeView();
}

void KXVMSettingsEditorNetwork::canCloseEditorWithDelegate(id delegate, SEL shouldCloseSelector,
                                                           void *contextInfo)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (nic != nullptr && nic->isRequestPending()) {
        auto answer =
            NSAdopt(new KXVMSettingsCloseAnswer(delegate, shouldCloseSelector, contextInfo));
        answer->send(false);
        return;
    }
    KXVMSettingsEditor::canCloseEditorWithDelegate(delegate, shouldCloseSelector, contextInfo);
}

NSString *KXVMSettingsEditorNetwork::macAddress()
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    NSString *address = nic != nullptr ? nic->staticAddress() : nullptr;
    return address != nullptr ? address : String("");
}

void KXVMSettingsEditorNetwork::setMacAddress(NSString *address)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (nic == nullptr || Text(address) == Text(macAddress())) {
        return;
    }
    NSError *error = nullptr;
    if (nic->validateStaticAddress(&address, &error)) {
        nic->setStaticAddress(address);
        return;
    }
    if (error != nullptr && NSApp != nullptr) {
        NSApp->presentError(error);
    }
    // The field shows the stored address again (the binding is still handing this one on).
    if (macAddressField_ != nullptr) {
        macAddressField_->setStringValue(Text(macAddress()));
    }
}

void KXVMSettingsEditorNetwork::generateStaticAddress(id)
{
    if (DUIVMDeviceNICProxy *nic = nicProxy()) {
        nic->setStaticAddress(nic->generateAddress());
    }
}

// The pop-up

void KXVMSettingsEditorNetwork::addBridgedItemWithInterface(VMNetworkInterface *interface)
{
    addBridgedItemWithInterface(interface, interface->localizedName(), interface->state(),
                                interface->stateImage());
}

void KXVMSettingsEditorNetwork::addBridgedItemWithInterface(VMNetworkInterface *interface,
                                                            const std::string &title, int,
                                                            NSImage *image)
{
    auto item = NSAdopt(
        (new NSMenuItem)->initWithTitle(title, sel_registerName("bridgedInterfaceChanged:"), ""));
    item->setTarget(this);
    item->setImage(image);
    item->setRepresentedObject(interface);
    bridgedInterfacesPopUp_->menu()->addItem(item.get());
}

void KXVMSettingsEditorNetwork::populateBridgedInterfaces()
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (bridgedInterfacesPopUp_ == nullptr || nic == nullptr || interfaceController_ == nullptr) {
        return;
    }
    bridgedInterfacesPopUp_->cell()->removeAllItems();
    const int best = interfaceController_->mostActiveState();
    addBridgedItemWithInterface(
        nullptr,
        Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.network.autodetectTitle)Autodetect")),
        best, VMNetworkInterface::imageForState(best));
    bridgedInterfacesPopUp_->menu()->addItem(NSMenuItem::separatorItem());
    bridgedInterfacesPopUp_->selectItemAtIndex(0);

    const int hostIF = nic->hostIF();
    const std::string bsdName = hostIF == kCustomHostIF ? Text(nic->bsdName()) : std::string();
    const std::string displayName =
        hostIF == kCustomHostIF ? Text(nic->displayName()) : std::string();
    std::vector<VMNetworkInterface *> sorted = interfaceController_->arrangedObjects();
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](VMNetworkInterface *a, VMNetworkInterface *b) { return a->compare(b) < 0; });
    long byBsdName = -1;
    bool matchedByName = false;
    for (VMNetworkInterface *interface : sorted) {
        addBridgedItemWithInterface(interface);
        const long index = bridgedInterfacesPopUp_->numberOfItems() - 1;
        if (byBsdName < 0 && !bsdName.empty() && interface->bsdName() == bsdName) {
            byBsdName = index;
        }
        if (!displayName.empty() && interface->localizedName() == displayName) {
            bridgedInterfacesPopUp_->selectItemAtIndex(index);
            matchedByName = true;
        }
    }
    if (matchedByName) {
        return;
    }
    if (byBsdName >= 0) {
        bridgedInterfacesPopUp_->selectItemAtIndex(byBsdName);
    } else if (hostIF == kCustomHostIF && !bsdName.empty()) {
        // A bridge to an interface the host does not list now.
        const std::string title =
            !displayName.empty()
                ? displayName
                : Text(DUILocalizedFormat("@&!*@*@(msg.halvar.setting.network.unrecognizedDevice)"
                                          "Unrecognized Network Device: %s",
                                          bsdName.c_str()));
        auto missing = NSAdopt(
            (new VMNetworkInterface)->initWithBsdName(bsdName, title, VMNetworkInterfaceUnknown));
        missing->setCustomZIRizKey(Text(nic->customZIRizKey()));
        addBridgedItemWithInterface(missing.get(), title, VMNetworkInterfaceUnknown,
                                    missing->stateImage());
        bridgedInterfacesPopUp_->selectItemAtIndex(bridgedInterfacesPopUp_->numberOfItems() - 1);
    }
}

void KXVMSettingsEditorNetwork::onInterfaceChanged(NSNotification *)
{
    populateBridgedInterfaces();
}

VMNetworkInterface *KXVMSettingsEditorNetwork::selectedInterface() const
{
    NSMenuItem *item =
        bridgedInterfacesPopUp_ != nullptr ? bridgedInterfacesPopUp_->selectedItem() : nullptr;
    return item != nullptr ? dynamic_cast<VMNetworkInterface *>(item->representedObject())
                           : nullptr;
}

void KXVMSettingsEditorNetwork::bridgedInterfaceChanged(id)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (nic == nullptr) {
        return;
    }
    VMNetworkInterface *interface = selectedInterface();
    if (interface == nullptr) {
        nic->startAutocommit();
        nic->setBsdName(String(""));
        nic->setDisplayName(String(""));
        nic->setCustomZIRizKey(String(""));
        nic->setHostIF(0);
        nic->endAutocommit();
        return;
    }
    lookupBridgeForAdapter(interface->bsdName(), true);
}

// The bridge service

void KXVMSettingsEditorNetwork::lookupBridgeForAdapter(const std::string &name,
                                                       bool promptOnFailure)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (nic == nullptr) {
        return;
    }
    cancelPendingRequest();
    if (!nic->createBridgeForAdapter(name.c_str(), nullptr, false, this,
                                     promptOnFailure ? OnBridgeAnswerPrompting : OnBridgeAnswer,
                                     OnBridgeAborted)) {
        // No answer will come: the pop-up must not show a bridge the adapter does not have.
        setZIRizKey(nullptr, name);
    }
}

void KXVMSettingsEditorNetwork::createBridgeForAdapter(const std::string &name)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    VMNetworkInterface *interface = selectedInterface();
    if (nic == nullptr || interface == nullptr || interface->bsdName() != name) {
        return;
    }
    if (!nic->createBridgeForAdapter(name.c_str(), String(interface->localizedName()), true, this,
                                     OnBridgeAnswer, OnBridgeAborted)) {
        setZIRizKey(nullptr, name);
    }
}

void KXVMSettingsEditorNetwork::setZIRizKey(NSString *key, const std::string &name)
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    VMNetworkInterface *interface = selectedInterface();
    if (nic == nullptr || interface == nullptr || interface->bsdName() != name) {
        return;
    }
    if (Text(key).empty()) {
        restorePopUp();
        return;
    }
    nic->startAutocommit();
    nic->setHostIF(kCustomHostIF);
    nic->setBsdName(String(interface->bsdName()));
    nic->setDisplayName(String(interface->localizedName()));
    nic->setCustomZIRizKey(key);
    nic->endAutocommit();
}

void KXVMSettingsEditorNetwork::restorePopUp()
{
    DUIVMDeviceNICProxy *nic = nicProxy();
    if (bridgedInterfacesPopUp_ == nullptr || nic == nullptr) {
        return;
    }
    long index = 0;
    if (nic->hostIF() == kCustomHostIF) {
        const std::string displayName = Text(nic->displayName());
        for (long i = 0; i < bridgedInterfacesPopUp_->numberOfItems(); i++) {
            if (bridgedInterfacesPopUp_->itemAtIndex(i)->title() == displayName) {
                index = i;
                break;
            }
        }
    }
    bridgedInterfacesPopUp_->selectItemAtIndex(index);
}

void KXVMSettingsEditorNetwork::endRequest()
{
    if (DUIVMDeviceNICProxy *nic = nicProxy()) {
        nic->onRequestEnded();
    }
}

void KXVMSettingsEditorNetwork::cancelPendingRequest()
{
    if (DUIVMDeviceNICProxy *nic = nicProxy()) {
        nic->cancelRequest();
    }
}

void KXVMSettingsEditorNetwork::closeConnection()
{
    // A close reached again from the connection's own end changes nothing.
    NSHolder<DUIVMDeviceNICProxy> nic = std::move(connectedNIC_);
    if (nic != nullptr) {
        nic->closeConnection();
    }
}
