/*
 * Turns messages and observer entries into dictionaries and back, and decides which entries a
 * message or another entry selects. Both classes share NameAndObject for writing, and reading
 * drops values of the wrong type through As, so a malformed dictionary yields nil fields. The two
 * matchesInObserverArray methods treat a missing object differently: in a message it is compared
 * as it stands, in the searching entry it widens the search.
 */
#include "vmipcMessage.h"

#include "cfCollections.h"
#include "cfRuntime.h"
#include "vmipc.h"

namespace {

// The object when it is of the class, else nil.
template <class T>
T *As(id object)
{
    return object != nullptr && object->isKindOfClass(T::Class()) ? static_cast<T *>(object)
                                                                  : nullptr;
}

// Leaves the key out for nil, since a CFDictionary with these callbacks cannot hold NULL.
void SetString(CFMutableDictionaryRef d, CFStringRef key, NSString *value)
{
    if (value != nullptr) {
        CFDictionarySetValue(d, key, value->propertyList());
    }
}

// Takes over the caller's reference to d, which the caller must neither use nor release
// afterwards.
NSDictionary *Wrap(CFMutableDictionaryRef d)
{
    auto *dict = static_cast<NSDictionary *>(NSObjectFromPropertyList(d));
    CFRelease(d);
    return dict;
}

// {"name", "object"}, each left out when nil.
CFMutableDictionaryRef NameAndObject(NSString *name, NSString *object)
{
    static const CFStringRef nameKey = CFSTR(VMIPC_MESSAGE_NAME_KEY);
    static const CFStringRef objectKey = CFSTR(VMIPC_MESSAGE_OBJECT_KEY);
    // Two entries are set here; the third place is for the user information that
    // createPropertyList adds.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(NULL, 3, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    SetString(d, nameKey, name);
    SetString(d, objectKey, object);
    return d;
}

}  // namespace

// Two nils are unequal too, so a caller that takes nil as "any object" has to test for nil before
// it calls this.
bool VMIPCStringsEqual(NSString *a, NSString *b)
{
    return a != nullptr && b != nullptr && a->UTF8String() == b->UTF8String();
}

const NSClassInfo &VMIPCMessage::Class()
{
    static const NSClassInfo info("VMIPCMessage", &NSObject::Class());
    return info;
}

VMIPCMessage *VMIPCMessage::messageWithName(NSString *name, NSString *object,
                                            NSDictionary *userInfo)
{
    return static_cast<VMIPCMessage *>(
        (new VMIPCMessage)->initWithName(name, object, userInfo)->autorelease());
}

VMIPCMessage *VMIPCMessage::initWithName(NSString *name, NSString *object, NSDictionary *userInfo)
{
    name_.reset(name);
    object_.reset(object);
    userInfo_.reset(userInfo);
    return this;
}

VMIPCMessage *VMIPCMessage::initWithInfo(NSDictionary *info)
{
    if (info == nullptr) {
        // Without a dictionary all fields are nil, and such a message matches no entry because its
        // name equals nothing.
        return initWithName(nullptr, nullptr, nullptr);
    }
    return initWithName(As<NSString>(info->objectForKey(VMIPC_MESSAGE_NAME_KEY)),
                        As<NSString>(info->objectForKey(VMIPC_MESSAGE_OBJECT_KEY)),
                        As<NSDictionary>(info->objectForKey(VMIPC_MESSAGE_USER_INFO_KEY)));
}

VMIPCMessage::~VMIPCMessage() {}

CFDictionaryRef VMIPCMessage::createPropertyList() const
{
    // The reference that NameAndObject creates is passed on to the caller.
    CFMutableDictionaryRef d = NameAndObject(name_.get(), object_.get());
    if (userInfo_ != nullptr) {
        static const CFStringRef userInfoKey = CFSTR(VMIPC_MESSAGE_USER_INFO_KEY);
        CFDictionarySetValue(d, userInfoKey, userInfo_->propertyList());
    }
    return d;
}

NSDictionary *VMIPCMessage::propertyList() const
{
    // The cast back to mutable is valid because createPropertyList returns the very dictionary
    // that NameAndObject made mutable; Wrap then releases it.
    return Wrap((CFMutableDictionaryRef)createPropertyList());
}

bool VMIPCMessage::matches(const VMIPCObserverEntry &entry) const
{
    NSString *entryObject = entry.object();
    // Nil is a wildcard in the entry, not in the message: a message without an object reaches just
    // the entries without one.
    return VMIPCStringsEqual(entry.name(), name_.get()) &&
           (entryObject == nullptr || VMIPCStringsEqual(entryObject, object_.get()));
}

// With the entries (n, nil), (n, "A") and (n, "B"), a message n with object "A" gives 0 and 1, and
// a message n without an object gives 0.
std::vector<size_t> VMIPCMessage::matchesInObserverArray(const VMIPCEntries &entries) const
{
    std::vector<size_t> found;
    for (size_t i = 0; i < entries.size(); i++) {
        if (matches(*entries[i])) {
            found.push_back(i);
        }
    }
    return found;
}

std::string VMIPCMessage::description() const
{
    auto text = [](NSObject *o) { return o != nullptr ? o->description() : std::string("(null)"); };
    std::string d =
        "\t\t name: " + text(name_.get()) + "\n\n\t\t object: " + text(object_.get()) + "\n";
    if (userInfo_ == nullptr) {
        return d;
    }
    CFDictionaryRef info = (CFDictionaryRef)userInfo_->propertyList();
    CFIndex n = CFDictionaryGetCount(info);
    // CFDictionaryGetKeysAndValues fills as many places as the dictionary has entries and checks
    // no bounds, so both arrays take their size from the count.
    std::vector<const void *> keys(n), values(n);
    CFDictionaryGetKeysAndValues(info, keys.data(), values.data());
    // The lines come in the dictionary's own order, which is not sorted.
    for (CFIndex i = 0; i < n; i++) {
        d += "\n\t\t info." + text(NSObjectFromPropertyList(keys[i])) + ": " +
             text(NSObjectFromPropertyList(values[i])) + "\n";
    }
    return d;
}

const NSClassInfo &VMIPCObserverEntry::Class()
{
    static const NSClassInfo info("VMIPCObserverEntry", &NSObject::Class());
    return info;
}

VMIPCObserverEntry *VMIPCObserverEntry::entryWithName(NSString *name, NSString *object,
                                                      SEL selector)
{
    return static_cast<VMIPCObserverEntry *>(
        (new VMIPCObserverEntry)->initWithName(name, object, selector)->autorelease());
}

VMIPCObserverEntry *VMIPCObserverEntry::initWithName(NSString *name, NSString *object, SEL selector)
{
    name_.reset(name);
    object_.reset(object);
    selector_ = selector;
    return this;
}

VMIPCObserverEntry::~VMIPCObserverEntry() {}

// The selector is not written, so an entry read back from such a row has none.
NSDictionary *VMIPCObserverEntry::propertyList() const
{
    return Wrap(NameAndObject(name_.get(), object_.get()));
}

// Here nil in this entry is the wildcard, the reverse of VMIPCMessage::matches. With (n, nil), (n,
// "A") and (n, "B"), searching by (n, "A") gives 1 alone, and searching by (n, nil) gives 0, 1 and
// 2.
std::vector<size_t> VMIPCObserverEntry::matchesInObserverArray(const VMIPCEntries &entries) const
{
    std::vector<size_t> matches;
    for (size_t i = 0; i < entries.size(); i++) {
        if (VMIPCStringsEqual(entries[i]->name(), name_.get()) &&
            (object_ == nullptr || VMIPCStringsEqual(entries[i]->object(), object_.get()))) {
            matches.push_back(i);
        }
    }
    return matches;
}

// A nil notification, missing user information, or a table that is absent or no array all give an
// empty result.
VMIPCEntries VMIPCObserverEntry::observerEntryTableFromNotification(NSNotification *notification)
{
    VMIPCEntries entries;
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    NSArray *table =
        info != nullptr ? As<NSArray>(info->objectForKey(VMIPC_PARAM_MSG_TABLE)) : nullptr;
    for (CFIndex i = 0; table != nullptr && i < table->count(); i++) {
        NSDictionary *row = As<NSDictionary>(table->objectAtIndex(i));
        NSString *name =
            row != nullptr ? As<NSString>(row->objectForKey(VMIPC_MESSAGE_NAME_KEY)) : nullptr;
        // An entry without a name could never match, so the row is dropped; indexes in the result
        // can therefore differ from row numbers.
        if (name == nullptr) {
            continue;
        }
        // An object of the wrong type reads as nil, which makes the entry match messages with any
        // object.
        NSString *object = As<NSString>(row->objectForKey(VMIPC_MESSAGE_OBJECT_KEY));
        entries.emplace_back(VMIPCObserverEntry::entryWithName(name, object, nullptr));
    }
    return entries;
}
