// Value classes over the property-list types: each wraps one retained platform object, so a
// property list needs no conversion to be read or written.
#pragma once

#include <map>
#include <string>

#include "cfPropertyList.h"
#include "foundationObject.h"

class NSPropertyListValue : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The wrapped value (not retained for the caller).
    CFPropertyListRef propertyList() const { return value_; }
    bool isEqual(id other) const override;
    unsigned long hash() const override;
    id copyWithZone(void *) override { return retain(); }

protected:
    explicit NSPropertyListValue(CFPropertyListRef value);  // takes a reference
    ~NSPropertyListValue() override;
    CFPropertyListRef value_;
};

// A new autoreleased wrapper of the value (retained) of its property-list type, or nil for
// NULL or an object that is no property-list value.
id NSObjectFromPropertyList(CFPropertyListRef value);
// The property-list value of an object, or NULL when it is no property-list value.
CFPropertyListRef NSPropertyListFromObject(id object);

class NSString : public NSPropertyListValue {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSString *stringWithUTF8String(const char *text);  // autoreleased; nil for bad UTF-8
    const std::string &UTF8String() const;
    std::string description() const override { return UTF8String(); }

private:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

// Numbers and booleans.
class NSNumber : public NSPropertyListValue {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSNumber *numberWithInt(int value);    // autoreleased
    static NSNumber *numberWithBool(bool value);  // autoreleased
    // The value as an int, saturated at the int range (NaN reads 0).
    int intValue() const;
    std::string description() const override;

private:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

class NSArray : public NSPropertyListValue {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    CFIndex count() const;
    id objectAtIndex(CFIndex index) const;  // autoreleased wrapper

private:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

class NSData : public NSPropertyListValue {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

private:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

class NSDictionary : public NSPropertyListValue {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    virtual CFIndex count() const;
    // The value of a string key as an autoreleased wrapper, or nil.
    virtual id objectForKey(const char *key) const;

protected:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

class NSMutableDictionary : public NSDictionary {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSMutableDictionary *dictionary();  // autoreleased, empty
    // Stores the object's property-list value; FALSE (nothing stored) for an object that
    // is no property-list value.
    bool setObject(id object, const char *key);
    // Stores any object, retained (nil removes the key); an object that is no property-list
    // value is kept beside the property list and answered by objectForKey as it is.
    void setAnyObject(id object, const char *key);

    CFIndex count() const override;
    id objectForKey(const char *key) const override;

protected:
    ~NSMutableDictionary() override;

private:
    using NSDictionary::NSDictionary;
    void removeOther(const char *key);
    std::map<std::string, id> others_;
};
