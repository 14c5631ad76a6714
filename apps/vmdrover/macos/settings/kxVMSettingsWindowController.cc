#include "kxVMSettingsWindowController.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "appKitCell.h"
#include "appKitImage.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDevices.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsValueTransformers.h"
#include "log.h"
#include "vmContextualActionButton.h"

namespace {

using C = KXVMSettingsWindowController;

constexpr NSRect kWindowFrame = {{200, 200}, {600, 420}};
constexpr CGFloat kBandPadding = 14;

// A requested change of category waiting for the shown one's answer.
class PendingChange : public NSObject {
public:
    PendingChange(std::string type, DUIVMItem *item, bool animate)
        : type(std::move(type)), item(item), animate(animate)
    {
    }
    std::string type;
    NSHolder<DUIVMItem> item;
    bool animate;

protected:
    ~PendingChange() override {}
};

// The document's question, answered once the shown category has settled its edits.
class PendingClose : public NSObject {
public:
    PendingClose(id controller, id delegate, SEL selector, void *context)
        : controller(controller), delegate(delegate), selector(selector), context(context)
    {
    }
    void answer(bool shouldClose)
    {
        if (delegate == nullptr || selector == nullptr) {
            return;
        }
        NSInvocation(selector, {NSArgument::Object(controller), NSArgument::Integer(shouldClose),
                                NSArgument::Integer((int64)(intptr_t)context)})
            .invokeWithTarget(delegate.get());
    }
    id controller;
    NSHolder<NSObject> delegate;
    SEL selector;
    void *context;

protected:
    ~PendingClose() override {}
};

void RegisterWindow()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterWindowBuilder("kxVMSettings", [] {
            return (new NSWindow)
                ->initWithContentRect(kWindowFrame,
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                      NSBackingStoreBuffered, true);
        });
    });
}

}  // namespace

const NSClassInfo &KXVMSettingsWindowController::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsWindowController", &DUIDocumentWindowController::Class(),
        {
            NSMethodOf<&C::onAddDevice>("onAddDevice:"),
            NSMethodOf<&C::onShowAll>("onShowAll:"),
            NSMethodOf<&C::onAddSharedFolder>("onAddSharedFolder:"),
            {"addDevicesMenu", "@@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Object(static_cast<C *>(self)->addDevicesMenu());
             }},
            {"validateMenuItem:", "c@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<C *>(self)->validateMenuItem(
                     dynamic_cast<NSMenuItem *>(inv.arguments()[0].object)));
             }},
            {"showSettingsCategory:shouldForce:", "v@:@c",
             [](id self, NSInvocation &inv) {
                 id type = inv.arguments()[0].object;
                 static_cast<C *>(self)->showSettingsCategory(
                     type != nullptr ? type->description() : std::string(),
                     inv.arguments()[1].integer != 0);
                 return NSArgument();
             }},
            {"windowWillClose:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->windowWillClose(
                     dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            NSMethodOf<&C::onSettingsCategoryShouldClose>(
                "onSettingsCategoryShouldClose:contextInfo:"),
            NSMethodOf<&C::onSettingsCategoryShouldCloseForDocumentClose>(
                "onSettingsCategoryShouldCloseForDocumentClose:contextInfo:"),
            NSMethodOf<&C::onSettingsCategoryShouldCloseForAddDevice>(
                "onSettingsCategoryShouldCloseForAddDevice:contextInfo:"),
        });
    return info;
}

void KXVMSettingsWindowController::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] { KXVMSettingsRegisterValueTransformers(); });
}

KXVMSettingsWindowController::~KXVMSettingsWindowController()
{
    setCurrentCategory(nullptr);
    // The toolbar may outlive its delegate with the window.
    if (isWindowLoaded() && window() != nullptr && window()->toolbar() != nullptr) {
        window()->toolbar()->setDelegate(nullptr);
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

KXVMSettingsWindowController *KXVMSettingsWindowController::showSettingsWindowForDocument(
    DUIDocument *document)
{
    return showSettingsWindow(document, nullptr, nullptr);
}

KXVMSettingsWindowController *KXVMSettingsWindowController::showSettingsWindowForDocument(
    DUIDocument *document, DUIVMItem *device)
{
    return showSettingsWindow(document, device, nullptr);
}

KXVMSettingsWindowController *KXVMSettingsWindowController::showSettingsWindowForDocument(
    DUIDocument *document, const std::string &category)
{
    return showSettingsWindow(document, nullptr, &category);
}

KXVMSettingsWindowController *KXVMSettingsWindowController::showSettingsWindow(
    DUIDocument *document, DUIVMItem *device, const std::string *category)
{
    if (document == nullptr) {
        Warning("%s, opening settings window with an invalid document\n", __func__);
        return nullptr;
    }
    initialize();
    RegisterWindow();
    auto *controller = instanceForDocument<KXVMSettingsWindowController>(document);
    NSWindow *window = controller->window();
    if (window->attachedSheet() == nullptr) {
        if (category != nullptr) {
            controller->showSettingsCategory(*category, false);
        } else if (device != nullptr) {
            controller->selectEditedItem(device);
        } else if (window->isKeyWindow() || !window->isVisible() ||
                   controller->currentCategory_ == nullptr) {
            controller->showSettingsCategory(KXVMSettingsCategoryBrowser, false);
        }
    }
    window->makeKeyAndOrderFront(nullptr);
    return controller;
}

void KXVMSettingsWindowController::windowDidLoad()
{
    DUIDocumentWindowController::windowDidLoad();
    setShouldAutoConnectUSBWhenKey(true);
    NSWindow *window = this->window();
    NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("windowWillClose:"),
                                                       NSWindowWillCloseNotification, window);

    // The Add Hardware menu: each item's tag is the device type it adds.
    addDevicesMenu_ = NSHolder<NSMenu>::Adopt((new NSMenu)->initWithTitle(""));
    const struct {
        int type;
        const char *title;
    } items[] = {
        {DUIVMDeviceTypeNIC, "@&!*@*@(msg.halvar.setting.addDevice.network)Network Adapter"},
        {DUIVMDeviceTypeSound, "@&!*@*@(msg.halvar.setting.addDevice.sound)Sound Card"},
        {DUIVMDeviceTypeCDROM, "@&!*@*@(msg.halvar.setting.addDevice.cdrom)CD/DVD Drive"},
        {DUIVMDeviceTypeFloppy, "@&!*@*@(msg.halvar.setting.addDevice.floppy)Floppy Drive"},
        {DUIVMDeviceTypeHardDisk, "@&!*@*@(msg.halvar.setting.addDevice.hardDisk)Hard Disk"},
        {DUIVMDeviceTypeParallel, "@&!*@*@(msg.halvar.setting.addDevice.parallel)Parallel Port"},
        {DUIVMDeviceTypeSerial, "@&!*@*@(msg.halvar.setting.addDevice.serial)Serial Port"},
        {DUIVMDeviceTypeUSBController, "@&!*@*@(msg.halvar.setting.addDevice.usb)USB Controller"},
    };
    for (const auto &entry : items) {
        NSString *title = DUILocalizedString(entry.title);
        auto item = NSAdopt((new NSMenuItem)
                                ->initWithTitle(title != nullptr ? title->UTF8String() : "",
                                                sel_registerName("onAddDevice:"), ""));
        item->setTag(entry.type);
        item->setTarget(this);
        addDevicesMenu_->addItem(item.get());
    }

    // The warning band: the caution icon and the text.
    warningView_ = NSHolder<NSView>::Adopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 600, 46)));
    // The band's own views belong to it.
    const auto image = NSAdopt(
        static_cast<NSImageView *>((new NSImageView)->initWithFrame(NSMakeRect(12, 7, 32, 32))));
    warningImageView_ = image.get();
    warningImageView_->setImageNamed("caution");
    const auto text = NSAdopt(
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(52, 7, 536, 32))));
    warningTextField_ = text.get();
    warningTextField_->setEditable(false);
    warningView_->addSubview(warningImageView_);
    warningView_->addSubview(warningTextField_);
    createToolbar();
}

const char KXVMSettingsWindowController::kToolbarIdentifier[] = "KXVMSettingsWindowToolbar";
const char KXVMSettingsWindowController::kShowAllItemIdentifier[] = "settings.showall";
const char KXVMSettingsWindowController::kAddDeviceItemIdentifier[] = "settings.addDevice";

void KXVMSettingsWindowController::createToolbar()
{
    // Never customised nor saved: icons only, small.
    auto toolbar = NSAdopt((new NSToolbar)->initWithIdentifier(kToolbarIdentifier));
    toolbar->setDisplayMode(NSToolbarDisplayModeIconOnly);
    toolbar->setSizeMode(NSToolbarSizeModeSmall);
    toolbar->setDelegate(this);
    window()->setToolbar(toolbar.get());
}

std::vector<std::string> KXVMSettingsWindowController::toolbarAllowedItemIdentifiers(NSToolbar *)
{
    return {kShowAllItemIdentifier, kAddDeviceItemIdentifier};
}

std::vector<std::string> KXVMSettingsWindowController::toolbarDefaultItemIdentifiers(NSToolbar *)
{
    return {kShowAllItemIdentifier, kAddDeviceItemIdentifier};
}

NSToolbarItem *KXVMSettingsWindowController::toolbarItemForItemIdentifier(
    NSToolbar *, const std::string &identifier, bool)
{
    NSHolder<NSButton> button;
    std::string title;
    CGFloat minimumWidth = 0;
    if (identifier == kShowAllItemIdentifier) {
        title = ns::Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.settingsShowAll)Show All"));
        button = NSAdopt(
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 80, 25))));
        button->setTitle(title);
        button->setAction(sel_registerName("onShowAll:"));
        button->setTarget(this);
        minimumWidth = 80;
    } else if (identifier == kAddDeviceItemIdentifier) {
        title = ns::Text(
            DUILocalizedString("@&!*@*@(msg.halvar.setting.settingsAddHardware)Add Hardware"));
        auto *add = static_cast<VMContextualActionButton *>(
            (new VMContextualActionButton)->initWithFrame(NSMakeRect(0, 0, 40, 25)));
        // Image only: the title is the item's label.
        add->setImage(NSImage::imageNamed("settings-toolbar-add"));
        add->setMenu(addDevicesMenu_.get());
        button = NSHolder<NSButton>::Adopt(add);
        minimumWidth = 40;
    } else {
        Warning("%s: no toolbar item \"%s\"\n", __func__, identifier.c_str());
        return nullptr;
    }
    button->sizeToFit();
    NSSize size = button->frame().size;
    if (size.width < minimumWidth) {
        size.width = minimumWidth;
        button->setFrameSize(size);
    }
    auto *item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
    item->setTarget(button->target());
    item->setAction(button->action());
    item->setLabel(title);
    item->setPaletteLabel(title);
    item->setView(button.get());
    item->setMinSize(size);
    return static_cast<NSToolbarItem *>(item->autorelease());
}

NSString *KXVMSettingsWindowController::windowTitleSuffix() const
{
    return currentCategory_ != nullptr
               ? NSString::stringWithUTF8String(currentCategory_->name().c_str())
               : nullptr;
}

void KXVMSettingsWindowController::showSettingsCategory(const std::string &type, bool force)
{
    const bool animate = isWindowLoaded() && window()->isVisible();
    if (force) {
        performChangeCategory(type, nullptr, animate);
    } else {
        showSettingsCategory(type, nullptr, animate);
    }
}

void KXVMSettingsWindowController::showSettingsCategory(const std::string &type, DUIVMItem *item,
                                                        bool animate)
{
    if (currentCategory_ != nullptr && currentCategory_->categoryType() == type) {
        if (item != nullptr) {
            currentCategory_->selectEditedItem(item);
        }
        return;
    }
    if (currentCategory_ == nullptr) {
        performChangeCategory(type, item, animate);
        return;
    }
    // Released by the answer.
    auto *change = new PendingChange(type, item, animate);
    currentCategory_->canCloseViewWithDelegate(
        this, sel_registerName("onSettingsCategoryShouldClose:contextInfo:"), change);
}

void KXVMSettingsWindowController::onSettingsCategoryShouldClose(bool shouldClose, void *context)
{
    auto change = NSAdopt(static_cast<PendingChange *>(context));
    if (shouldClose) {
        performChangeCategory(change->type, change->item.get(), change->animate);
    }
}

void KXVMSettingsWindowController::performChangeCategory(const std::string &type, DUIVMItem *item,
                                                         bool animate)
{
    NSWindow *window = this->window();
    if (!window->makeFirstResponder(nullptr)) {
        return;
    }
    const auto category = NSHolder<KXVMSettingsCategory>::Adopt(
        KXVMSettingsCategoryCreate(type, duiDocument(), this));
    if (category == nullptr) {
        return;
    }
    if (category->view() == nullptr) {
        category->closeView();
        return;
    }
    if (animate) {
        NSView *old = window->contentView();
        auto blank = NSAdopt((new NSView)->initWithFrame(old->frame()));
        window->setContentView(blank.get());
    }
    setCurrentCategory(category.get());
    updateViewLayout(animate);
    window->makeFirstResponder(category->view());
    synchronizeWindowTitleWithDocumentName();
    if (item != nullptr) {
        category->selectEditedItem(item);
    }
}

void KXVMSettingsWindowController::setCurrentCategory(KXVMSettingsCategory *category)
{
    if (currentCategory_ != nullptr) {
        currentCategory_->removeObserver(this, "warnings");
        currentCategory_->closeView();
        // A call of the old category may still be running.
        currentCategory_.leak()->autorelease();
    }
    currentCategory_.reset(category);
    if (currentCategory_ != nullptr) {
        currentCategory_->addObserver(this, "warnings");
    }
}

void KXVMSettingsWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == "warnings" && object == currentCategory_) {
        updateViewLayout(true);
        return;
    }
    DUIDocumentWindowController::observeValueForKeyPath(keyPath, object);
}

void KXVMSettingsWindowController::updateViewLayout(bool)
{
    NSView *view = currentCategory_ != nullptr ? currentCategory_->view() : nullptr;
    if (view == nullptr) {
        return;
    }
    NSWindow *window = this->window();
    const NSRect v = view->frame();
    const NSRect w = window->frame();
    const CGFloat chrome = w.size.height - window->contentView()->frame().size.height;
    NSString *warnings = currentCategory_->warnings();
    CGFloat band = 0;
    if (warnings != nullptr && warningView_ != nullptr) {
        warningTextField_->setStringValue(warnings->UTF8String());
        const NSRect field = warningTextField_->frame();
        // As wide as the page leaves it, the image's margin on its right too.
        const CGFloat width =
            std::max<CGFloat>(0, v.size.width - field.origin.x - warningImageView_->frame().origin.x);
        const CGFloat height =
            warningTextField_->cell()->cellSizeForBounds(NSMakeRect(0, 0, width, 1000)).height;
        band = std::max(height, warningImageView_->frame().size.height) + kBandPadding;
        // In the middle of the band, which grows with it.
        warningTextField_->setFrame(
            NSMakeRect(field.origin.x, std::floor((band - height) / 2), width, height));
    }
    const CGFloat height = chrome + v.size.height + band;
    window->setFrame(
        NSMakeRect(w.origin.x, w.origin.y + w.size.height - height, v.size.width, height), true);
    NSView *content = window->contentView();
    if (band > 0) {
        warningView_->setFrame(NSMakeRect(0, v.size.height, v.size.width, band));
        if (warningView_->superview() != content) {
            warningView_->removeFromSuperview();
            content->addSubview(warningView_.get());
        }
    } else if (warningView_ != nullptr) {
        warningView_->removeFromSuperview();
    }
    view->setFrame(NSMakeRect(0, 0, v.size.width, v.size.height));
    if (view->superview() != content) {
        view->removeFromSuperview();
        content->addSubview(view);
    }
}

void KXVMSettingsWindowController::selectEditedItem(DUIVMItem *item)
{
    const bool animate = isWindowLoaded() && window()->isVisible();
    showSettingsCategory(KXVMSettingsCategoryTypeForItem(item), item, animate);
}

void KXVMSettingsWindowController::onShowAll(id)
{
    showSettingsCategory(KXVMSettingsCategoryBrowser, false);
}

void KXVMSettingsWindowController::onAddSharedFolder(id sender)
{
    showSettingsCategory("SHARING", false);
    // A category that answers later (after a prompt) leaves the folder unadded.
    if (currentCategory_ != nullptr && currentCategory_->categoryType() == "SHARING") {
        SEL add = sel_registerName("onAddSharedFolder:");
        if (currentCategory_->respondsToSelector(add)) {
            currentCategory_->performSelector(add, sender);
        }
    }
}

void KXVMSettingsWindowController::onAddDevice(id sender)
{
    auto *item = dynamic_cast<NSMenuItem *>(sender);
    const int type = item != nullptr ? item->tag() : -1;
    if (currentCategory_ == nullptr) {
        onSettingsCategoryShouldCloseForAddDevice(true, (void *)(intptr_t)type);
        return;
    }
    currentCategory_->canCloseViewWithDelegate(
        this, sel_registerName("onSettingsCategoryShouldCloseForAddDevice:contextInfo:"),
        (void *)(intptr_t)type);
}

void KXVMSettingsWindowController::onSettingsCategoryShouldCloseForAddDevice(bool shouldClose,
                                                                             void *context)
{
    const int type = (int)(intptr_t)context;
    DUIDocument *document = duiDocument();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    if (!shouldClose || vm == nullptr || vm->devices() == nullptr) {
        return;
    }
    DUIVMDeviceProxy *device = vm->devices()->addDevice(type);
    if (device == nullptr) {
        Warning("%p %s Adding device type %d failed.\n", static_cast<void *>(this), __func__, type);
        return;
    }
    selectEditedItem(device);
}

bool KXVMSettingsWindowController::validateMenuItem(NSMenuItem *item)
{
    if (item == nullptr || item->target() != this) {
        return false;
    }
    if (item->action() == sel_registerName("onAddDevice:")) {
        DUIDocument *document = duiDocument();
        DUIVM *vm = document != nullptr ? document->vm() : nullptr;
        const bool can =
            vm != nullptr && vm->devices() != nullptr && vm->devices()->canAddDevice(item->tag());
        item->setEnabled(can);
        return can;
    }
    return item->action() == sel_registerName("onAddSharedFolder:");
}

id KXVMSettingsWindowController::windowWillReturnFieldEditor(id object)
{
    return currentCategory_ != nullptr ? currentCategory_->fieldEditorForObject(object) : nullptr;
}

void KXVMSettingsWindowController::canCloseWindowControllerWithDelegate(id delegate,
                                                                        SEL shouldCloseSelector,
                                                                        void *contextInfo)
{
    if (currentCategory_ == nullptr) {
        DUIDocumentWindowController::canCloseWindowControllerWithDelegate(
            delegate, shouldCloseSelector, contextInfo);
        return;
    }
    auto *pending = new PendingClose(this, delegate, shouldCloseSelector, contextInfo);
    currentCategory_->canCloseViewWithDelegate(
        this, sel_registerName("onSettingsCategoryShouldCloseForDocumentClose:contextInfo:"),
        pending);
}

void KXVMSettingsWindowController::onSettingsCategoryShouldCloseForDocumentClose(bool shouldClose,
                                                                                 void *context)
{
    auto pending = NSAdopt(static_cast<PendingClose *>(context));
    pending->answer(shouldClose);
}

void KXVMSettingsWindowController::windowWillClose(NSNotification *)
{
    setCurrentCategory(nullptr);
    // A closed window is not shown again with the document's windows: the next request makes
    // a new one.
    windowWillCloseLeavesDocument();
}
