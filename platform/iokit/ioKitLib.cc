#include "ioKitLib.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "cfNumber.h"
#include "cfRuntime.h"
#include "ioRegistrySource.h"
#include "vm_assert.h"

const mach_port_t kIOMasterPortDefault = 0;

namespace {

// A handle: one entry, or an iterator over a list of entries.
struct IOHandle {
    std::shared_ptr<IORegistryNode> node;
    std::vector<std::shared_ptr<IORegistryNode>> items;
    size_t next = 0;
    int refs = 1;
};

struct Registry {
    std::mutex lock;
    std::map<io_object_t, IOHandle> handles;
    io_object_t lastHandle = 0;
    IORegistrySource *source = nullptr;
};

Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

io_object_t NewHandle(IOHandle handle)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    do {
        r.lastHandle++;
    } while (r.lastHandle == IO_OBJECT_NULL || r.handles.count(r.lastHandle) != 0);
    r.handles.emplace(r.lastHandle, std::move(handle));
    return r.lastHandle;
}

std::shared_ptr<IORegistryNode> NodeOf(io_object_t object)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(object);
    return it != r.handles.end() ? it->second.node : nullptr;
}

// The BSD name a matching dictionary asks for, at its top or among its property matches;
// "" for none.
std::string BSDNameOf(CFDictionaryRef matching)
{
    CFTypeRef name = CFDictionaryGetValue(matching, CFSTR(kIOBSDNameKey));
    CFTypeRef props = CFDictionaryGetValue(matching, CFSTR(kIOPropertyMatchKey));
    if (name == NULL && props != NULL && CFGetTypeID(props) == CFDictionaryGetTypeID()) {
        name = CFDictionaryGetValue((CFDictionaryRef)props, CFSTR(kIOBSDNameKey));
    }
    return name != NULL && CFGetTypeID(name) == CFStringGetTypeID()
               ? CFRuntime_StringUTF8((CFStringRef)name)
               : "";
}

// The entries a lookup for matching searches: those of its BSD name, when it asks for one.
std::vector<std::shared_ptr<IORegistryNode>> CurrentNodes(CFDictionaryRef matching)
{
    static IORegistryLinuxSource *host = new IORegistryLinuxSource;
    IORegistrySource *source;
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        source = r.source != nullptr ? r.source : host;
    }
    std::string bsdName = BSDNameOf(matching);
    return bsdName.empty() ? source->Nodes() : source->NodesNamed(bsdName);
}

bool PropertyMatches(const IORegistryNode &node, CFTypeRef key, CFTypeRef value)
{
    CFTypeRef have = CFDictionaryGetValue(node.properties, key);
    return have != NULL && value != NULL && CFEqual(have, value);
}

bool Matches(const IORegistryNode &node, CFDictionaryRef matching)
{
    CFIndex n = CFDictionaryGetCount(matching);
    std::vector<const void *> keys(n), values(n);
    CFDictionaryGetKeysAndValues(matching, keys.data(), values.data());
    for (CFIndex i = 0; i < n; i++) {
        const std::string &key = CFRuntime_StringUTF8((CFStringRef)keys[i]);
        if (key == kIOProviderClassKey) {
            const std::string &cls = CFRuntime_StringUTF8((CFStringRef)values[i]);
            if (cls != "IOService" && cls != node.className) {
                return false;
            }
        } else if (key == kIOPropertyMatchKey) {
            if (values[i] == NULL || CFGetTypeID(values[i]) != CFDictionaryGetTypeID()) {
                return false;
            }
            CFDictionaryRef props = (CFDictionaryRef)values[i];
            CFIndex m = CFDictionaryGetCount(props);
            std::vector<const void *> pk(m), pv(m);
            CFDictionaryGetKeysAndValues(props, pk.data(), pv.data());
            for (CFIndex j = 0; j < m; j++) {
                if (!PropertyMatches(node, pk[j], pv[j])) {
                    return false;
                }
            }
        } else if (!PropertyMatches(node, keys[i], values[i])) {
            return false;
        }
    }
    return true;
}

std::vector<std::shared_ptr<IORegistryNode>> MatchingNodes(CFDictionaryRef matching)
{
    std::vector<std::shared_ptr<IORegistryNode>> found;
    if (matching == NULL || CFGetTypeID(matching) != CFDictionaryGetTypeID()) {
        return found;
    }
    for (auto &node : CurrentNodes(matching)) {
        if (Matches(*node, matching)) {
            found.push_back(node);
        }
    }
    return found;
}

// Children before grandchildren of the same child: a depth-first walk.
void AddDescendants(const IORegistryNode &node, bool recursive,
                    std::vector<std::shared_ptr<IORegistryNode>> &out)
{
    for (auto &child : node.Children()) {
        out.push_back(child);
        if (recursive) {
            AddDescendants(*child, true, out);
        }
    }
}

bool IsServicePlane(const char *plane)
{
    return plane != NULL && strcmp(plane, kIOServicePlane) == 0;
}

}  // namespace

IORegistryNode::IORegistryNode(std::string cls, std::shared_ptr<IORegistryNode> parentNode)
    : className(std::move(cls)),
      parent(std::move(parentNode)),
      properties(CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks))
{
    if (parent != nullptr) {
        std::lock_guard<std::mutex> guard(parent->childLock_);
        parent->children_.push_back(this);
    }
}

IORegistryNode::~IORegistryNode()
{
    if (parent != nullptr) {
        std::lock_guard<std::mutex> guard(parent->childLock_);
        std::erase(parent->children_, this);
    }
    CFRelease(properties);
}

std::vector<std::shared_ptr<IORegistryNode>> IORegistryNode::Children() const
{
    std::lock_guard<std::mutex> guard(childLock_);
    std::vector<std::shared_ptr<IORegistryNode>> live;
    for (IORegistryNode *child : children_) {
        if (auto c = child->weak_from_this().lock()) {
            live.push_back(std::move(c));
        }
    }
    return live;
}

void IORegistryNode::Set(const char *key, CFTypeRef value)
{
    CFStringRef k = CFRuntime_CreateString(key);
    CFDictionarySetValue(properties, k, value);
    CFRelease(k);
}

void IORegistryNode::SetString(const char *key, const std::string &value)
{
    CFStringRef v = CFRuntime_CreateString(value);
    Set(key, v);
    CFRelease(v);
}

std::shared_ptr<IORegistryNode> IORegistry_NodeOf(io_object_t object)
{
    return NodeOf(object);
}

void IORegistry_SetSource(IORegistrySource *source)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.source = source;
}

size_t IORegistry_OpenHandleCount(void)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.handles.size();
}

CFMutableDictionaryRef IOServiceMatching(const char *name)
{
    CFStringRef value = CFStringCreateWithCString(NULL, name, kCFStringEncodingUTF8);
    if (value == NULL) {
        return NULL;
    }
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(dict, CFSTR(kIOProviderClassKey), value);
    CFRelease(value);
    return dict;
}

CFMutableDictionaryRef IOBSDNameMatching(mach_port_t, uint32, const char *bsdName)
{
    CFStringRef value = CFStringCreateWithCString(NULL, bsdName, kCFStringEncodingASCII);
    if (value == NULL) {
        return NULL;
    }
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(dict, CFSTR(kIOBSDNameKey), value);
    CFRelease(value);
    return dict;
}

io_service_t IOServiceGetMatchingService(mach_port_t, CFDictionaryRef matching)
{
    std::vector<std::shared_ptr<IORegistryNode>> found = MatchingNodes(matching);
    if (matching != NULL) {
        CFRelease(matching);
    }
    if (found.empty()) {
        return IO_OBJECT_NULL;
    }
    IOHandle handle;
    handle.node = found.front();
    return NewHandle(std::move(handle));
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t *existing)
{
    if (existing == NULL) {
        if (matching != NULL) {
            CFRelease(matching);
        }
        return kIOReturnBadArgument;
    }
    IOHandle handle;
    handle.items = MatchingNodes(matching);
    if (matching != NULL) {
        CFRelease(matching);
    }
    *existing = NewHandle(std::move(handle));
    return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator)
{
    IOHandle next;
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.handles.find(iterator);
        if (it == r.handles.end() || it->second.next >= it->second.items.size()) {
            return IO_OBJECT_NULL;
        }
        next.node = it->second.items[it->second.next++];
    }
    return NewHandle(std::move(next));
}

kern_return_t IOObjectRetain(io_object_t object)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(object);
    if (it == r.handles.end()) {
        return kIOReturnBadArgument;
    }
    it->second.refs++;
    return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t object)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(object);
    if (it == r.handles.end()) {
        return kIOReturnBadArgument;
    }
    if (--it->second.refs == 0) {
        r.handles.erase(it);
    }
    return KERN_SUCCESS;
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className)
{
    std::shared_ptr<IORegistryNode> node = NodeOf(object);
    if (node == nullptr || className == NULL) {
        return kIOReturnBadArgument;
    }
    snprintf(className, sizeof(io_name_t), "%s", node->className.c_str());
    return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits)
{
    std::shared_ptr<IORegistryNode> node = NodeOf(entry);
    if (node == nullptr || key == NULL) {
        return NULL;
    }
    CFTypeRef value = CFDictionaryGetValue(node->properties, key);
    return value != NULL ? CFRetain(value) : NULL;
}

CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane,
                                          CFStringRef key, CFAllocatorRef, IOOptionBits options)
{
    std::shared_ptr<IORegistryNode> node = NodeOf(entry);
    if (node == nullptr || key == NULL || !IsServicePlane(plane)) {
        return NULL;
    }
    int levels = !(options & kIORegistryIterateParents)      ? 0
                 : (options & kIORegistryIterateRecursively) ? -1
                                                             : 1;
    for (; node != nullptr; node = node->parent, levels--) {
        CFTypeRef value = CFDictionaryGetValue(node->properties, key);
        if (value != NULL) {
            return CFRetain(value);
        }
        if (levels == 0) {
            break;
        }
    }
    return NULL;
}

kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane,
                                            IOOptionBits options, io_iterator_t *iterator)
{
    std::shared_ptr<IORegistryNode> node = NodeOf(entry);
    if (node == nullptr || iterator == NULL || !IsServicePlane(plane)) {
        return kIOReturnBadArgument;
    }
    IOHandle handle;
    if (!(options & kIORegistryIterateParents)) {
        AddDescendants(*node, options & kIORegistryIterateRecursively, handle.items);
        *iterator = NewHandle(std::move(handle));
        return KERN_SUCCESS;
    }
    for (auto p = node->parent; p != nullptr; p = p->parent) {
        handle.items.push_back(p);
        if (!(options & kIORegistryIterateRecursively)) {
            break;
        }
    }
    *iterator = NewHandle(std::move(handle));
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t *parent)
{
    std::shared_ptr<IORegistryNode> node = NodeOf(entry);
    if (node == nullptr || parent == NULL || !IsServicePlane(plane)) {
        return kIOReturnBadArgument;
    }
    if (node->parent == nullptr) {
        return kIOReturnNotFound;
    }
    IOHandle handle;
    handle.node = node->parent;
    *parent = NewHandle(std::move(handle));
    return KERN_SUCCESS;
}
