// The in-process notification centre: observers by name and object, told synchronously on
// the posting thread. Observers are not retained while registered; they remove themselves
// before they go. An observer is retained for the length of each call it is sent.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundationValues.h"

class NSNotification : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Retains the object and the user info.
    NSNotification(std::string name, id object, NSDictionary *userInfo);
    const std::string &name() const { return name_; }
    id object() const { return object_.get(); }
    NSDictionary *userInfo() const { return userInfo_.get(); }

protected:
    ~NSNotification() override = default;

private:
    std::string name_;
    // Released in this order: the object, then the user info.
    NSHolder<NSDictionary> userInfo_;
    NSHolder<NSObject> object_;
};

class NSNotificationCenter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSNotificationCenter *defaultCenter();

    // The observer receives selector (one argument: the notification) for notifications of
    // the name (any name when null) from the object (any object when nil).
    void addObserver(id observer, SEL selector, const char *name, id object);
    // Every registration of the observer, or those that match name and object as above.
    void removeObserver(id observer, const char *name = nullptr, id object = nullptr);
    void postNotification(NSNotification *notification);
    void postNotificationName(const char *name, id object, NSDictionary *userInfo = nullptr);

private:
    struct Registration {
        uint64 token;
        id observer;
        SEL selector;
        std::string name;  // empty: any
        bool anyName;
        id object;  // nil: any
    };
    std::mutex lock_;
    std::vector<Registration> registrations_;
    uint64 nextToken_ = 1;
};
