// The object model behind the platform objects, for the other platform stand-ins that
// define object types of their own (C++ only).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "cfBase.h"
#include "cfCollections.h"

struct CFObject {
    explicit CFObject(CFTypeID type) : typeID(type) {}
    virtual ~CFObject() = default;
    CFObject(const CFObject &) = delete;
    CFObject &operator=(const CFObject &) = delete;

    // Called only for two objects of the same type.
    virtual bool Equal(const CFObject &other) const { return this == &other; }

    const CFTypeID typeID;
    std::atomic<CFIndex> retainCount{1};
    bool immortal = false;
};

// A new type identifier for a stand-in's object type.
CFTypeID CFRuntime_RegisterType(const char *name);

inline CFObject *CFRuntime_Object(CFTypeRef ref)
{
    return static_cast<CFObject *>(const_cast<void *>(ref));
}

// The object as T when it has the given type, else NULL.
template <class T>
T *CFRuntime_As(CFTypeRef ref, CFTypeID type)
{
    if (ref == NULL || CFRuntime_Object(ref)->typeID != type) {
        return NULL;
    }
    return static_cast<T *>(CFRuntime_Object(ref));
}

// Takes a reference on an object found through a weak link (a table entry or back-pointer
// that its destructor clears under the same lock as the lookup): FALSE when the object is
// already on its way out and must be treated as gone.
inline bool CFRuntime_RetainIfAlive(CFObject *obj)
{
    if (obj->immortal) {
        return true;
    }
    CFIndex count = obj->retainCount.load();
    while (count > 0 && !obj->retainCount.compare_exchange_weak(count, count + 1)) {
    }
    return count > 0;
}

// Hands a new object to C callers as its reference type.
template <class Ref>
Ref CFRuntime_Ref(CFObject *obj)
{
    return reinterpret_cast<Ref>(static_cast<void *>(obj));
}

// UTF-8 contents of a string ("" for NULL or another type).
const std::string &CFRuntime_StringUTF8(CFStringRef str);
// UTF-16 code units of a string (empty for NULL or another type).
std::u16string CFRuntime_StringUTF16(CFStringRef str);
// A new string from UTF-8 bytes that are known to be valid.
CFStringRef CFRuntime_CreateString(const std::string &utf8);

// The value CFDictionaryGetValue finds for a string of the given text, without making that
// string (NULL when no key has the text, or when the dictionary's keys are plain pointers).
const void *CFRuntime_DictionaryValueForText(CFDictionaryRef dict, std::string_view text);
