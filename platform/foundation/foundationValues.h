// Value classes over the property-list types: each wraps one retained platform object, so a
// property list needs no conversion to be read or written.
#pragma once

#include <map>
#include <string>
#include <vector>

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
    static NSNumber *numberWithInt(int value);         // autoreleased
    static NSNumber *numberWithBool(bool value);       // autoreleased
    static NSNumber *numberWithLongLong(int64 value);  // autoreleased
    static NSNumber *numberWithDouble(double value);   // autoreleased
    // The value as an int, saturated at the int range (NaN reads 0).
    int intValue() const;
    // Saturated at the 64-bit range (NaN reads 0).
    int64 longLongValue() const;
    bool boolValue() const { return longLongValue() != 0; }
    double doubleValue() const;
    std::string description() const override;

private:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

class NSArray : public NSPropertyListValue {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    virtual CFIndex count() const;
    virtual id objectAtIndex(CFIndex index) const;  // autoreleased wrapper

protected:
    friend id NSObjectFromPropertyList(CFPropertyListRef value);
    using NSPropertyListValue::NSPropertyListValue;
};

// Holds any objects, retained, in order. Its property list holds those of them that are
// property-list values, so an array of values alone serialises as it is.
class NSMutableArray : public NSArray {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSMutableArray *array();  // autoreleased, empty
    void addObject(id object);       // nil is not added
    void removeAllObjects();
    CFIndex count() const override { return (CFIndex)objects_.size(); }
    // The object as added (not autoreleased), or nil out of range.
    id objectAtIndex(CFIndex index) const override;

protected:
    ~NSMutableArray() override;

private:
    using NSArray::NSArray;
    std::vector<NSHolder<NSObject>> objects_;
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
    // The value of the key when it is a T, else nil (also for a nil dictionary).
    template <typename T>
    static T *objectOfClassForKey(const NSDictionary *dictionary, const char *key)
    {
        return dictionary != nullptr ? dynamic_cast<T *>(dictionary->objectForKey(key)) : nullptr;
    }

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
    // value is kept beside the property list and answered by objectForKey as it is. A
    // mutable array or dictionary goes into the property list and is answered as it is too,
    // so that its later changes are seen through the key.
    void setAnyObject(id object, const char *key);

    CFIndex count() const override;
    id objectForKey(const char *key) const override;

protected:
    ~NSMutableDictionary() override;

private:
    using NSDictionary::NSDictionary;
    void removeOther(const char *key);
    std::map<std::string, NSHolder<NSObject>> others_;
};
