#include "foundationUserDefaults.h"

#include "log.h"

const NSClassInfo &NSUserDefaults::Class()
{
    static const NSClassInfo info("NSUserDefaults", &NSObject::Class());
    return info;
}

NSUserDefaults *NSUserDefaults::standardUserDefaults()
{
    static NSUserDefaults *shared = new NSUserDefaults;
    return shared;
}

id NSUserDefaults::objectForKey(const char *key)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return nil;
    }
    return it->second->retain()->autorelease();
}

bool NSUserDefaults::setObject(id value, const char *key)
{
    if (value != nil) {
        if (NSPropertyListFromObject(value) == nullptr) {
            Warning("NSUserDefaults: the value for \"%s\" is no property-list value\n", key);
            return false;
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        it->second->release();
        values_.erase(it);
    }
    if (value != nil) {
        values_[key] = value->retain();
    }
    return true;
}
