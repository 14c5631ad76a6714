#include "appKitNib.h"

#include <map>

namespace {

std::map<std::string, NSNibBuilder> &Builders()
{
    static auto *builders = new std::map<std::string, NSNibBuilder>;
    return *builders;
}

}  // namespace

void NSNibRegisterBuilder(const std::string &nibName, NSNibBuilder builder)
{
    Builders()[nibName] = std::move(builder);
}

bool NSNibLoadNamed(const std::string &nibName, id owner, std::vector<id> *topLevelObjects)
{
    auto found = Builders().find(nibName);
    if (found == Builders().end()) {
        return false;
    }
    std::vector<id> made = found->second(owner);
    if (topLevelObjects != nullptr) {
        *topLevelObjects = std::move(made);
    } else {
        for (id object : made) {
            NSRelease(object);  // the builder's references, which nobody asked for
        }
    }
    return true;
}

const NSClassInfo &NSObjectController::Class()
{
    static const NSClassInfo info("NSObjectController", &NSObject::Class());
    return info;
}

NSObjectController::~NSObjectController() {}

void NSObjectController::setContent(id content)
{
    willChangeValueForKey("content");
    content_.reset(content);
    didChangeValueForKey("content");
}
