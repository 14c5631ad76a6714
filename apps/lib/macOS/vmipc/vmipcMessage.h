// A VMIPC message (name, optional object string, optional user information) and an observer
// entry (name, optional object, selector), with the matching rules between them.
#pragma once

#include <string>
#include <vector>

#include "foundationNotificationCenter.h"
#include "foundationValues.h"

class VMIPCObserverEntry;
using VMIPCEntries = std::vector<NSHolder<VMIPCObserverEntry>>;

class VMIPCMessage : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased.
    static VMIPCMessage *messageWithName(NSString *name, NSString *object, NSDictionary *userInfo);

    VMIPCMessage *initWithName(NSString *name, NSString *object, NSDictionary *userInfo);
    // From a "message" dictionary; values of the wrong type read as nil.
    VMIPCMessage *initWithInfo(NSDictionary *info);
    NSString *name() const { return name_.get(); }
    NSString *object() const { return object_.get(); }
    NSDictionary *userInfo() const { return userInfo_.get(); }
    // The "message" dictionary, nil fields left out. Autoreleased.
    NSDictionary *propertyList() const;
    // The same as a new dictionary for the caller to release.
    CFDictionaryRef createPropertyList() const;
    // Ascending indexes of the entries of this name whose object is nil or this object.
    std::vector<size_t> matchesInObserverArray(const VMIPCEntries &entries) const;
    // Whether the entry is of this name, its object nil or this object.
    bool matches(const VMIPCObserverEntry &entry) const;
    std::string description() const override;

protected:
    ~VMIPCMessage() override;

private:
    NSHolder<NSString> name_;
    NSHolder<NSString> object_;
    NSHolder<NSDictionary> userInfo_;
};

class VMIPCObserverEntry : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMIPCObserverEntry *entryWithName(NSString *name, NSString *object, SEL selector);

    VMIPCObserverEntry *initWithName(NSString *name, NSString *object, SEL selector);
    NSString *name() const { return name_.get(); }
    NSString *object() const { return object_.get(); }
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
    NSHolder<NSString> name_;
    NSHolder<NSString> object_;
    SEL selector_ = nullptr;
};

// TRUE when both are strings of the same text (nil equals nothing, as in a message to nil).
bool VMIPCStringsEqual(NSString *a, NSString *b);
