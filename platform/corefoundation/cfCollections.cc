#include "cfCollections.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cfRuntime.h"
#include "vm_assert.h"

const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

namespace {

// A reference held by a collection: retained unless the collection was made without
// call-backs.
class Held {
public:
    Held(const void *p, bool retains) : ptr_(p), retains_(retains)
    {
        if (retains_ && ptr_ != NULL) {
            CFRetain(ptr_);
        }
    }
    Held(Held &&o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)), retains_(o.retains_) {}
    Held &operator=(Held &&o) noexcept
    {
        std::swap(ptr_, o.ptr_);
        std::swap(retains_, o.retains_);
        return *this;
    }
    ~Held()
    {
        if (retains_ && ptr_ != NULL) {
            CFRelease(ptr_);
        }
    }
    const void *get() const { return ptr_; }

private:
    const void *ptr_;
    bool retains_;
};

// Serves a vector's first buffer of up to N elements from storage inside its owner, so that
// a small collection takes one allocation, the owner's; larger buffers come from the heap.
template <class T, size_t N>
struct InlineFirst {
    struct Storage {
        alignas(T) unsigned char bytes[N * sizeof(T)];
        bool used = false;
    };
    using value_type = T;
    explicit InlineFirst(Storage *s) : storage(s) {}
    template <class U>
    InlineFirst(const InlineFirst<U, N> &o) : storage(o.storage)
    {
        static_assert(sizeof(U) == sizeof(T), "rebound to another element size");
    }
    T *allocate(size_t n)
    {
        if (n <= N && !storage->used) {
            storage->used = true;
            return reinterpret_cast<T *>(storage->bytes);
        }
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, size_t)
    {
        if (reinterpret_cast<unsigned char *>(p) == storage->bytes) {
            storage->used = false;
        } else {
            ::operator delete(p);
        }
    }
    bool operator==(const InlineFirst &o) const { return storage == o.storage; }
    bool operator!=(const InlineFirst &o) const { return storage != o.storage; }
    template <class U>
    struct rebind {
        using other = InlineFirst<U, N>;
    };

    Storage *storage;
};

bool SameElement(const void *a, const void *b, bool objects)
{
    return a == b || (objects && a != NULL && b != NULL && CFEqual(a, b));
}

}  // namespace

struct CFArrayObj : CFObject {
    explicit CFArrayObj(bool r) : CFObject(CFArrayGetTypeID()), retains(r) {}
    bool Equal(const CFObject &other) const override
    {
        const CFArrayObj &o = static_cast<const CFArrayObj &>(other);
        if (items.size() != o.items.size()) {
            return false;
        }
        for (size_t i = 0; i < items.size(); i++) {
            if (!SameElement(items[i].get(), o.items[i].get(), retains && o.retains)) {
                return false;
            }
        }
        return true;
    }

    const bool retains;
    std::vector<Held> items;
};

struct CFDictionaryObj : CFObject {
    // Most dictionaries are small: their entries live in the object itself.
    using Entry = std::pair<Held, Held>;
    using Inline = InlineFirst<Entry, 4>;
    using Entries = std::vector<Entry, Inline>;

    CFDictionaryObj(bool rk, bool rv)
        : CFObject(CFDictionaryGetTypeID()),
          retainsKeys(rk),
          retainsValues(rv),
          entries(Inline(&inlineEntries))
    {
    }
    Entries::iterator Find(const void *key)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (SameElement(it->first.get(), key, retainsKeys)) {
                return it;
            }
        }
        return entries.end();
    }
    bool Equal(const CFObject &other) const override
    {
        CFDictionaryObj &o =
            const_cast<CFDictionaryObj &>(static_cast<const CFDictionaryObj &>(other));
        if (entries.size() != o.entries.size()) {
            return false;
        }
        for (const auto &e : entries) {
            auto it = o.Find(e.first.get());
            if (it == o.entries.end() ||
                !SameElement(e.second.get(), it->second.get(), retainsValues && o.retainsValues)) {
                return false;
            }
        }
        return true;
    }

    const bool retainsKeys;
    const bool retainsValues;
    Inline::Storage inlineEntries;  // before the entries, which it outlives
    Entries entries;
};

static CFArrayObj *AsArray(CFArrayRef array)
{
    CFArrayObj *a = CFRuntime_As<CFArrayObj>(array, CFArrayGetTypeID());
    VERIFY(a != NULL);
    return a;
}

static CFDictionaryObj *AsDictionary(CFDictionaryRef dict)
{
    CFDictionaryObj *d = CFRuntime_As<CFDictionaryObj>(dict, CFDictionaryGetTypeID());
    VERIFY(d != NULL);
    return d;
}

CFTypeID CFArrayGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFArray");
    return id;
}

CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks)
{
    CFMutableArrayRef array = CFArrayCreateMutable(alloc, numValues, callBacks);
    for (CFIndex i = 0; i < numValues; i++) {
        CFArrayAppendValue(array, values[i]);
    }
    return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks)
{
    CFArrayObj *a = new CFArrayObj(callBacks != NULL);
    a->items.reserve(capacity > 0 ? capacity : 0);
    return CFRuntime_Ref<CFMutableArrayRef>(a);
}

void CFArrayAppendValue(CFMutableArrayRef array, const void *value)
{
    CFArrayObj *a = AsArray(array);
    a->items.emplace_back(value, a->retains);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return AsArray(array)->items.size();
}

const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    CFArrayObj *a = AsArray(array);
    VERIFY(index >= 0 && (size_t)index < a->items.size());
    return a->items[index].get();
}

CFTypeID CFDictionaryGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFDictionary");
    return id;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks)
{
    CFDictionaryObj *d = new CFDictionaryObj(keyCallBacks != NULL, valueCallBacks != NULL);
    d->entries.reserve(std::max<size_t>(capacity > 0 ? capacity : 0, 4));
    return CFRuntime_Ref<CFMutableDictionaryRef>(d);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                     CFDictionaryRef dict)
{
    CFMutableDictionaryRef copy = CFDictionaryCreateMutable(
        alloc, capacity, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto &entry : AsDictionary(dict)->entries) {
        CFDictionarySetValue(copy, entry.first.get(), entry.second.get());
    }
    return copy;
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value)
{
    CFDictionaryObj *d = AsDictionary(dict);
    auto it = d->Find(key);
    if (it != d->entries.end()) {
        it->second = Held(value, d->retainsValues);
    } else {
        d->entries.emplace_back(Held(key, d->retainsKeys), Held(value, d->retainsValues));
    }
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void *key, const void *value)
{
    CFDictionaryObj *d = AsDictionary(dict);
    if (d->Find(key) == d->entries.end()) {
        d->entries.emplace_back(Held(key, d->retainsKeys), Held(value, d->retainsValues));
    }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void *key)
{
    CFDictionaryObj *d = AsDictionary(dict);
    auto it = d->Find(key);
    if (it != d->entries.end()) {
        d->entries.erase(it);
    }
}

const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key)
{
    CFDictionaryObj *d = AsDictionary(dict);
    auto it = d->Find(key);
    return it != d->entries.end() ? it->second.get() : NULL;
}

const void *CFRuntime_DictionaryValueForText(CFDictionaryRef dict, std::string_view text)
{
    CFDictionaryObj *d = AsDictionary(dict);
    if (!d->retainsKeys) {
        return NULL;  // compared by address: a string made now is none of them
    }
    const CFTypeID stringType = CFStringGetTypeID();
    for (const auto &entry : d->entries) {
        const void *key = entry.first.get();
        if (key != NULL && CFGetTypeID(key) == stringType &&
            CFRuntime_StringUTF8((CFStringRef)key) == text) {
            return entry.second.get();
        }
    }
    return NULL;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict)
{
    return AsDictionary(dict)->entries.size();
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void **keys, const void **values)
{
    CFDictionaryObj *d = AsDictionary(dict);
    for (size_t i = 0; i < d->entries.size(); i++) {
        if (keys != NULL) {
            keys[i] = d->entries[i].first.get();
        }
        if (values != NULL) {
            values[i] = d->entries[i].second.get();
        }
    }
}
