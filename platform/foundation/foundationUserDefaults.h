// User defaults of the process's own domain, held in memory for the life of the process.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "foundationValues.h"

class NSUserDefaults : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSUserDefaults *standardUserDefaults();

    // The key's value (autoreleased), or nil.
    id objectForKey(const char *key);
    // Stores the value, or removes the key for nil. FALSE, logged, when the value is no
    // property-list value.
    bool setObject(id value, const char *key);
    bool removeObjectForKey(const char *key) { return setObject(nil, key); }
    bool synchronize() { return true; }

private:
    NSUserDefaults() = default;

    std::mutex lock_;
    std::map<std::string, id> values_;
};
