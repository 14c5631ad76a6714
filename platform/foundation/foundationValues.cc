/*
 * Wraps CF property-list objects in NSObject classes and converts between the two sides. Values
 * come in through NSObjectFromPropertyList or the factory methods and go back out through
 * NSPropertyListFromObject, which hands out the wrapped pointer without a new reference. A wrapper
 * owns one reference to value_ and drops it in its destructor. The mutable containers keep a
 * second store beside value_ for objects the property list cannot hold or cannot give back as they
 * are, so adding, removing and counting must keep both stores in step.
 */
#include "foundationValues.h"

#include <cmath>
#include <limits>

#include "cfRuntime.h"

// Adopts the caller's reference instead of retaining: a borrowed value needs a CFRetain first,
// while the result of a CF Create call is passed straight in.
NSPropertyListValue::NSPropertyListValue(CFPropertyListRef value) : value_(value) {}

NSPropertyListValue::~NSPropertyListValue()
{
    CFRelease(value_);
}

bool NSPropertyListValue::isEqual(id other) const
{
    // An object that wraps no property-list value unwraps to NULL and compares unequal. Otherwise
    // the contents decide, so two separate wrappers of the same text are equal.
    CFPropertyListRef theirs = NSPropertyListFromObject(other);
    return theirs != NULL && CFEqual(value_, theirs);
}

unsigned long NSPropertyListValue::hash() const
{
    if (CFGetTypeID(value_) == CFStringGetTypeID()) {
        return std::hash<std::string>()(CFRuntime_StringUTF8((CFStringRef)value_));
    }
    // Other types share one hash per type. That is coarse, but it keeps equal objects on equal
    // hashes, since CFEqual values have the same type.
    return CFGetTypeID(value_);
}

const NSClassInfo &NSPropertyListValue::Class()
{
    // Built on first use, after the superclass's info that it points to, so the order in which
    // files are initialised does not matter.
    static const NSClassInfo info("NSPropertyListValue", &NSObject::Class());
    return info;
}

const NSClassInfo &NSString::Class()
{
    static const NSClassInfo info("NSString", &NSPropertyListValue::Class());
    return info;
}

const NSClassInfo &NSNumber::Class()
{
    static const NSClassInfo info("NSNumber", &NSPropertyListValue::Class());
    return info;
}

const NSClassInfo &NSArray::Class()
{
    static const NSClassInfo info("NSArray", &NSPropertyListValue::Class());
    return info;
}

const NSClassInfo &NSData::Class()
{
    static const NSClassInfo info("NSData", &NSPropertyListValue::Class());
    return info;
}

const NSClassInfo &NSDictionary::Class()
{
    static const NSClassInfo info("NSDictionary", &NSPropertyListValue::Class());
    return info;
}

const NSClassInfo &NSMutableDictionary::Class()
{
    static const NSClassInfo info("NSMutableDictionary", &NSDictionary::Class());
    return info;
}

id NSObjectFromPropertyList(CFPropertyListRef value)
{
    if (value == NULL) {
        return nil;
    }
    CFTypeID type = CFGetTypeID(value);
    NSObject *obj;
    // Each wrapper below adopts a reference, so one is taken up front for all branches; the last
    // branch makes no wrapper and has to give it back.
    CFRetain(value);
    if (type == CFStringGetTypeID()) {
        obj = new NSString(value);
    } else if (type == CFNumberGetTypeID() || type == CFBooleanGetTypeID()) {
        // Booleans have a CF type of their own but share this wrapper, which is why the NSNumber
        // readers test for a boolean before they cast to CFNumberRef.
        obj = new NSNumber(value);
    } else if (type == CFArrayGetTypeID()) {
        obj = new NSArray(value);
    } else if (type == CFDataGetTypeID()) {
        obj = new NSData(value);
    } else if (type == CFDictionaryGetTypeID()) {
        obj = new NSDictionary(value);
    } else {
        CFRelease(value);
        return nil;
    }
    return obj->autorelease();
}

CFPropertyListRef NSPropertyListFromObject(id object)
{
    if (object == nullptr || !object->isKindOfClass(NSPropertyListValue::Class())) {
        return NULL;
    }
    // The cast relies on the class check above: a class whose info descends from
    // NSPropertyListValue must also derive from it in C++.
    return static_cast<NSPropertyListValue *>(object)->propertyList();
}

NSString *NSString::stringWithUTF8String(const char *text)
{
    CFStringRef str = CFStringCreateWithCString(NULL, text, kCFStringEncodingUTF8);
    if (str == NULL) {
        return nullptr;
    }
    auto *obj = new NSString(str);
    obj->autorelease();
    return obj;
}

const std::string &NSString::UTF8String() const
{
    return CFRuntime_StringUTF8((CFStringRef)value_);
}

NSNumber *NSNumber::numberWithInt(int value)
{
    auto *obj = new NSNumber(CFNumberCreate(NULL, kCFNumberIntType, &value));
    obj->autorelease();
    return obj;
}

NSNumber *NSNumber::numberWithBool(bool value)
{
    // The boolean constants are shared rather than created here, so a reference is taken to
    // balance the CFRelease in the destructor.
    auto *obj = new NSNumber(CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
    obj->autorelease();
    return obj;
}

NSNumber *NSNumber::numberWithLongLong(int64 value)
{
    auto *obj = new NSNumber(CFNumberCreate(NULL, kCFNumberSInt64Type, &value));
    obj->autorelease();
    return obj;
}

NSNumber *NSNumber::numberWithDouble(double value)
{
    auto *obj = new NSNumber(CFNumberCreate(NULL, kCFNumberFloat64Type, &value));
    obj->autorelease();
    return obj;
}

double NSNumber::doubleValue() const
{
    if (CFGetTypeID(value_) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue((CFBooleanRef)value_) ? 1 : 0;
    }
    CFNumberRef number = (CFNumberRef)value_;
    CFNumberType type = CFNumberGetType(number);
    if (type == kCFNumberFloat32Type || type == kCFNumberFloat64Type) {
        double real = 0;
        CFNumberGetValue(number, kCFNumberFloat64Type, &real);
        return real;
    }
    // Read as 64 bits first, then converted: integers beyond 2^53 may round, so 9007199254740993
    // comes back as 9007199254740992.
    int64 integer = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
    return (double)integer;
}

int64 NSNumber::longLongValue() const
{
    if (CFGetTypeID(value_) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue((CFBooleanRef)value_) ? 1 : 0;
    }
    CFNumberRef number = (CFNumberRef)value_;
    CFNumberType type = CFNumberGetType(number);
    if (type != kCFNumberFloat32Type && type != kCFNumberFloat64Type) {
        int64 integer = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
        return integer;
    }
    double real = 0;
    CFNumberGetValue(number, kCFNumberFloat64Type, &real);
    // NaN compares false with both bounds and would otherwise reach the integer cast, which is
    // undefined for it.
    if (std::isnan(real)) {
        return 0;
    }
    const double lo = (double)std::numeric_limits<int64>::min();
    // The largest int64, 2^63 - 1, has no exact double and rounds up to 2^63. The test below
    // therefore has to be >=, as a real of exactly 2^63 does not fit the cast.
    const double hi = (double)std::numeric_limits<int64>::max();
    return real <= lo   ? std::numeric_limits<int64>::min()
           : real >= hi ? std::numeric_limits<int64>::max()
                        : (int64)real;
}

int NSNumber::intValue() const
{
    if (CFGetTypeID(value_) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue((CFBooleanRef)value_) ? 1 : 0;
    }
    CFNumberRef number = (CFNumberRef)value_;
    CFNumberType type = CFNumberGetType(number);
    double real = 0;
    if (type == kCFNumberFloat32Type || type == kCFNumberFloat64Type) {
        CFNumberGetValue(number, kCFNumberFloat64Type, &real);
        if (std::isnan(real)) {
            return 0;
        }
    } else {
        int64 integer = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
        // Rounding here cannot change the result: the integers it affects lie far outside the int
        // range and saturate anyway. 3000000000 gives 2147483647.
        real = (double)integer;
    }
    const double lo = std::numeric_limits<int>::min();
    const double hi = std::numeric_limits<int>::max();
    return real <= lo ? INT_MIN : real >= hi ? INT_MAX : (int)real;
}

std::string NSNumber::description() const
{
    if (CFGetTypeID(value_) == CFNumberGetTypeID()) {
        CFNumberType type = CFNumberGetType((CFNumberRef)value_);
        // Integers print through the 64-bit reader, so 5000000000 keeps all its digits instead of
        // saturating at the int range.
        if (type != kCFNumberFloat32Type && type != kCFNumberFloat64Type) {
            return std::to_string(longLongValue());
        }
    }
    return std::to_string(intValue());
}

CFIndex NSArray::count() const
{
    return CFArrayGetCount((CFArrayRef)value_);
}

id NSArray::objectAtIndex(CFIndex index) const
{
    // Each call makes a new wrapper, so two reads of one index give different pointers; compare
    // them with isEqual. The index must lie within the array.
    return NSObjectFromPropertyList(CFArrayGetValueAtIndex((CFArrayRef)value_, index));
}

CFIndex NSDictionary::count() const
{
    return CFDictionaryGetCount((CFDictionaryRef)value_);
}

// A key that is not valid UTF-8 matches no key: the keys are strings.
id NSDictionary::objectForKey(const char *key) const
{
    if (key == nullptr) {
        return nil;
    }
    return NSObjectFromPropertyList(CFRuntime_DictionaryValueForText((CFDictionaryRef)value_, key));
}

const NSClassInfo &NSMutableArray::Class()
{
    static const NSClassInfo info("NSMutableArray", &NSArray::Class());
    return info;
}

NSMutableArray *NSMutableArray::array()
{
    auto *obj = new NSMutableArray(CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks));
    obj->autorelease();
    return obj;
}

NSMutableArray::~NSMutableArray() = default;

void NSMutableArray::addObject(id object)
{
    if (object == nullptr) {
        return;
    }
    // objects_ is the full, ordered list; value_ gets only the property-list values. After adding
    // a string, a plain object and a number, count() is 3 but the property list has 2 entries, so
    // indexes in the two do not correspond.
    objects_.emplace_back(object);
    if (CFPropertyListRef value = NSPropertyListFromObject(object)) {
        CFArrayAppendValue((CFMutableArrayRef)value_, value);
    }
}

void NSMutableArray::removeAllObjects()
{
    // The old objects are moved to a local and released on return, when both stores are already
    // empty. A dealloc that calls back into this array then finds it consistent.
    std::vector<NSHolder<NSObject>> objects;
    objects.swap(objects_);
    CFRelease(value_);
    value_ = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
}

id NSMutableArray::objectAtIndex(CFIndex index) const
{
    return index >= 0 && index < count() ? objects_[(size_t)index].get() : nullptr;
}

NSMutableDictionary *NSMutableDictionary::dictionary()
{
    auto *obj = new NSMutableDictionary(CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    obj->autorelease();
    return obj;
}

NSMutableDictionary::~NSMutableDictionary() = default;

void NSMutableDictionary::removeOther(const char *key)
{
    auto it = others_.find(key);
    if (it != others_.end()) {
        // Released once off the map: its dealloc may use this dictionary.
        NSHolder<NSObject> gone = std::move(it->second);
        others_.erase(it);
    }
}

void NSMutableDictionary::setAnyObject(id object, const char *key)
{
    if (setObject(object, key)) {
        // Read back from the property list, a mutable container would come out as a new, immutable
        // wrapper. Keeping the object itself in others_ lets objectForKey answer the same one.
        if (object->isKindOfClass(NSMutableArray::Class()) ||
            object->isKindOfClass(NSMutableDictionary::Class())) {
            others_[key] = NSHolder<NSObject>(object);
        }
        return;
    }
    // Reached for nil, for an object with no property-list value, or for a key that makes no CF
    // string. The old entry leaves both stores first, so nothing stale stays in the property list
    // beside the new object.
    removeOther(key);
    CFStringRef k = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
    if (k != NULL) {
        CFDictionaryRemoveValue((CFMutableDictionaryRef)value_, k);
        CFRelease(k);
    }
    if (object != nullptr) {
        others_[key] = NSHolder<NSObject>(object);
    }
}

CFIndex NSMutableDictionary::count() const
{
    // Mutable containers are in the property list as well.
    CFIndex alone = 0;
    // With a string, a mutable array and a plain object stored, the property list has 2 entries
    // and others_ has 2. Only the plain object is counted here, giving 3.
    for (const auto &[key, object] : others_) {
        if (NSPropertyListFromObject(object.get()) == NULL) {
            alone++;
        }
    }
    return NSDictionary::count() + alone;
}

id NSMutableDictionary::objectForKey(const char *key) const
{
    // others_ is asked first, since a mutable container is in both stores and must be answered as
    // the object that was set.
    auto it = others_.find(key);
    return it != others_.end() ? it->second.get() : NSDictionary::objectForKey(key);
}

bool NSMutableDictionary::setObject(id object, const char *key)
{
    CFPropertyListRef value = NSPropertyListFromObject(object);
    CFStringRef k = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
    if (value == NULL || k == NULL) {
        if (k != NULL) {
            CFRelease(k);
        }
        return false;
    }
    // An entry left in others_ would hide the new value from objectForKey. It is dropped only
    // after the checks above, so a refused call changes nothing.
    removeOther(key);
    CFDictionarySetValue((CFMutableDictionaryRef)value_, k, value);
    CFRelease(k);
    return true;
}
