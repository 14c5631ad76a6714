/*
 * Loading closes the previous interface, then takes over the new top-level objects, which stay
 * until closeNib.
 */
#include "vmFileOwner.h"

#include "log.h"

const NSClassInfo &VMFileOwner::Class()
{
    static const NSClassInfo info("VMFileOwner", &NSResponder::Class());
    return info;
}

bool VMFileOwner::loadNibNamed(const std::string &name)
{
    closeNib();
    std::vector<id> objects;
    const bool loaded = NSNibLoadNamed(name, this, &objects);
    // Done before the result is checked, so that objects handed over by a failed load are owned
    // too.
    for (id object : objects) {
        topLevelNibObjects_.push_back(NSAdopt(object));  // the loader's references
    }
    if (!loaded) {
        Log("%s: no interface file %s for %s\n", __func__, name.c_str(), classInfo().name());
        return false;
    }
    return true;
}

void VMFileOwner::closeNib()
{
    // The proxy is not retained, so it is emptied and forgotten before the top-level objects are
    // released.
    if (controllerProxy_ != nullptr) {
        controllerProxy_->setContent(nullptr);
        controllerProxy_ = nullptr;
    }
    // Released after the list is empty, so that what they release finds it so.
    std::vector<NSHolder<NSObject>> objects = std::move(topLevelNibObjects_);
    topLevelNibObjects_.clear();
}
