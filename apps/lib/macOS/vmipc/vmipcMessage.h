// A VMIPC message (name, optional object string, optional user information) and an observer
// entry (name, optional object, selector), with the matching rules between them.
#pragma once

#include <string>
#include <vector>

#include "foundationNotificationCenter.h"
#include "foundationValues.h"

// Keeps one reference to an object for a C++ container.
template <class T>
class VMIPCRef {
public:
    VMIPCRef() = default;
    explicit VMIPCRef(T *object) : object_(object) { NSRetain(object_); }
    VMIPCRef(const VMIPCRef &other) : object_(other.object_) { NSRetain(object_); }
    VMIPCRef &operator=(const VMIPCRef &other)
    {
        NSRetain(other.object_);
        NSRelease(object_);
        object_ = other.object_;
        return *this;
    }
    ~VMIPCRef() { NSRelease(object_); }
    T *get() const { return object_; }
    T *operator->() const { return object_; }

private:
    T *object_ = nullptr;
};

class VMIPCObserverEntry;
using VMIPCEntries = std::vector<VMIPCRef<VMIPCObserverEntry>>;

class VMIPCMessage : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased.
    static VMIPCMessage *messageWithName(NSString *name, NSString *object, NSDictionary *userInfo);

    VMIPCMessage *initWithName(NSString *name, NSString *object, NSDictionary *userInfo);
    // From a "message" dictionary; values of the wrong type read as nil.
    VMIPCMessage *initWithInfo(NSDictionary *info);
    NSString *name() const { return name_; }
    NSString *object() const { return object_; }
    NSDictionary *userInfo() const { return userInfo_; }
    // The "message" dictionary, nil fields left out. Autoreleased.
    NSDictionary *propertyList() const;
    // Ascending indexes of the entries of this name whose object is nil or this object.
    std::vector<size_t> matchesInObserverArray(const VMIPCEntries &entries) const;
    std::string description() const override;

protected:
    ~VMIPCMessage() override;

private:
    NSString *name_ = nullptr;
    NSString *object_ = nullptr;
    NSDictionary *userInfo_ = nullptr;
};

class VMIPCObserverEntry : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMIPCObserverEntry *entryWithName(NSString *name, NSString *object, SEL selector);

    VMIPCObserverEntry *initWithName(NSString *name, NSString *object, SEL selector);
    NSString *name() const { return name_; }
    NSString *object() const { return object_; }
    SEL selector() const { return selector_; }
    // {"name", "object"}, "object" left out when nil. Autoreleased.
    NSDictionary *propertyList() const;
    // Ascending indexes of the entries of this name; with an object, only those of that
    // object.
    std::vector<size_t> matchesInObserverArray(const VMIPCEntries &entries) const;
    // The entries (without selector) of the "VM_IPC_PARAM_MSG_TABLE" array of the
    // notification's user information; rows that are not entries are skipped.
    static VMIPCEntries observerEntryTableFromNotification(NSNotification *notification);

protected:
    ~VMIPCObserverEntry() override;

private:
    NSString *name_ = nullptr;
    NSString *object_ = nullptr;
    SEL selector_ = nullptr;
};

// TRUE when both are strings of the same text (nil equals nothing, as in a message to nil).
bool VMIPCStringsEqual(NSString *a, NSString *b);
