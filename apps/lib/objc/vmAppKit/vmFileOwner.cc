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
    if (!NSNibLoadNamed(name, this, &topLevelNibObjects_)) {
        Log("%s: no interface file %s for %s\n", __func__, name.c_str(), classInfo().name());
        return false;
    }
    return true;
}

void VMFileOwner::closeNib()
{
    if (controllerProxy_ != nullptr) {
        controllerProxy_->setContent(nullptr);
        controllerProxy_ = nullptr;
    }
    std::vector<id> objects = std::move(topLevelNibObjects_);
    topLevelNibObjects_.clear();
    for (id object : objects) {
        NSRelease(object);
    }
}
