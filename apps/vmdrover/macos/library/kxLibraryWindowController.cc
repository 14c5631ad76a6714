#include "kxLibraryWindowController.h"

#include "appKitApplication.h"
#include "duiLocalized.h"
#include "kxController.h"
#include "kxLibraryEntries.h"
#include "kxLibraryEntryViewController.h"
#include "log.h"

namespace {

KXLibraryWindowController *&Instance()
{
    static KXLibraryWindowController *instance = nullptr;
    return instance;
}

}  // namespace

KXLibraryWindowController *KXLibraryWindowController::instance()
{
    KXLibraryWindowController *&shared = Instance();
    if (shared == nullptr) {
        NSWindow *window = (new NSWindow)
                               ->initWithContentRect(NSMakeRect(0, 0, 800, 500),
                                                     NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                                     false);
        window->setTitle(
            DUILocalizedFormat("@&!*@*@(msg.halvar.library.title)Virtual Machine Library")
                ->UTF8String());
        shared = new KXLibraryWindowController;
        shared->initWithWindow(window);
        window->release();
    }
    return shared;
}

void KXLibraryWindowController::show()
{
    instance()->showWindow(nullptr);
}

bool KXLibraryWindowController::canImportFileAtPath(NSString *)
{
    return false;
}

bool KXLibraryWindowController::isVisible()
{
    KXLibraryWindowController *shared = Instance();
    return shared != nullptr && shared->isWindowLoaded() && shared->window()->isVisible();
}

void KXLibraryWindowController::importFileAtPath(NSString *path)
{
    Log("KXLibraryWindowController: nothing imports \"%s\"\n",
        path != nullptr ? path->UTF8String().c_str() : "");
}

void KXLibraryWindowController::selectEntriesWithDocuments(
    const std::vector<NSDocument *> &documents)
{
    selected_.clear();
    for (NSDocument *document : documents) {
        selected_.emplace_back(document);
    }
    KXController *own = KXController::sharedController();
    KXLibraryEntries *entries = own != nullptr ? own->libraryEntries() : nullptr;
    showInfoForEntry(documents.size() == 1 && entries != nullptr
                         ? entries->entryForDocument(documents.front())
                         : nullptr);
}

void KXLibraryWindowController::showInfoForEntry(VMLibraryEntry *entry)
{
    if (info_) {
        info_->closeViewController();
        info_.reset();
    }
    if (entry == nullptr) {
        return;
    }
    info_.reset(KXLibraryEntryViewController::viewControllerWithEntry(entry, 0));
    if (info_->view() != nullptr) {
        window()->contentView()->addSubview(info_->view());
    }
    info_->openViewController();
}

void KXLibraryWindowController::onPowerOnVM(id sender)
{
    if (info_) {
        info_->onPlay(sender);
    }
}

void KXLibraryWindowController::onShowVMSettings(id sender)
{
    if (info_) {
        info_->onShowSettings(sender);
    }
}

bool KXLibraryWindowController::isPowerOnEnabled()
{
    return info_ && info_->isPowerOnEnabled();
}

bool KXLibraryWindowController::isSettingsEnabled()
{
    return info_ && info_->isSettingsEnabled();
}

void KXLibraryWindowController::onChooseImport(id)
{
}

const NSClassInfo &KXLibraryWindowController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryWindowController *>(o); };
    static const NSClassInfo info(
        "KXLibraryWindowController", &NSWindowController::Class(),
        {{"controllerShouldTerminate", "i@:",
          [=](id o, NSInvocation &) {
              return NSArgument::Integer(self(o)->controllerShouldTerminate());
          }},
         {"onChooseImport:", "v@:@", [=](id o, NSInvocation &inv) {
              self(o)->onChooseImport(inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}
