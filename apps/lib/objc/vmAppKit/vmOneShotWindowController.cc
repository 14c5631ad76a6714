/*
 * Looks a controller up by its class name in a map shared by the whole process, and makes and
 * stores one when the lookup misses. Closing the window leads through windowWillClose: to
 * oneShotWindowWillClose, which takes the entry out and releases the controller, so the next
 * loadNib builds a new one.
 */
#include "vmOneShotWindowController.h"

#include <map>

#include "appKitWindow.h"
#include "vm_assert.h"

namespace {

std::map<std::string, VMOneShotWindowController *> &Registry()
{
    // Allocated and not freed, so the map stays usable during static destruction at exit.
    static auto *registry = new std::map<std::string, VMOneShotWindowController *>;
    return *registry;
}

}  // namespace

const NSClassInfo &VMOneShotWindowController::Class()
{
    static const NSClassInfo info(
        "VMOneShotWindowController", &NSWindowController::Class(),
        {{"windowWillClose:", "v@:@", [](id self, NSInvocation &) {
              static_cast<VMOneShotWindowController *>(self)->oneShotWindowWillClose();
              return NSArgument();
          }}});
    return info;
}

const char *VMOneShotWindowController::windowNibName()
{
    Panic("NOT_REACHED %s:%d\n", "stavel/apps/lib/objc/vmAppKit/vmOneShotWindowController",
          __LINE__);
}

VMOneShotWindowController *VMOneShotWindowController::instance(const NSClassInfo &cls)
{
    auto found = Registry().find(cls.name());
    return found != Registry().end() ? found->second : nullptr;
}

VMOneShotWindowController *VMOneShotWindowController::loadNib(
    const NSClassInfo &cls, const std::function<VMOneShotWindowController *()> &make)
{
    VMOneShotWindowController *controller = instance(cls);
    if (controller == nullptr) {
        controller = make();
        Registry()[cls.name()] = controller;
    }
    return controller;
}

VMOneShotWindowController *VMOneShotWindowController::initWithWindowNibName(
    const std::string &nibName)
{
    NSWindowController::initWithWindowNibName(nibName);
    if (NSWindow *w = window()) {
        w->center();
        w->setFrameAutosaveName(nibName);
    }
    return this;
}

void VMOneShotWindowController::oneShotWindowWillClose()
{
    if (controllerProxy_ != nullptr) {
        controllerProxy_->setContent(nullptr);
    }
    auto found = Registry().find(classInfo().name());
    // The entry must be this very controller: one made without loadNib may share the class name,
    // and must not erase or release for the other. Erasing comes first because release may destroy
    // this object.
    if (found != Registry().end() && found->second == this) {
        Registry().erase(found);
        release();
    }
}
