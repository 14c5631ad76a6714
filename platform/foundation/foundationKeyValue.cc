// Key-value coding and observing of NSObject.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundationKeyValue.h"
#include "vm_assert.h"

const char NSKeyValueChangeNewKey[] = "new";

namespace {

std::vector<std::string> SplitKeyPath(const std::string &keyPath)
{
    std::vector<std::string> keys;
    size_t start = 0;
    for (;;) {
        size_t dot = keyPath.find('.', start);
        keys.push_back(keyPath.substr(start, dot - start));
        if (dot == std::string::npos) {
            return keys;
        }
        start = dot + 1;
    }
}

std::string SetterName(const std::string &key)
{
    std::string name = "set" + key + ":";
    if (!key.empty()) {
        name[3] = (char)toupper((unsigned char)key[0]);
    }
    return name;
}

// One observer of one key path from one root; links[i] is the object whose key i it follows
// (links[0] is the root). Only links and live change after registration, under the
// registry's lock.
struct Observation {
    NSObject *root;
    NSObject *observer;
    // Their classes as registered: an object's end is checked once its class is NSObject.
    const char *rootClass;
    const char *observerClass;
    std::string keyPath;
    std::vector<std::string> keys;
    uint64_t order = 0;  // registration order: observers of one change are told in it
    std::vector<NSObject *> links;
    bool live = true;
    // Debug builds: the observer went while registered; telling it a change panics.
    bool observerGone = false;
};
using ObservationRef = std::shared_ptr<Observation>;

// An observation passing through an object: it follows the object's key `index`.
struct Pass {
    ObservationRef observation;
    size_t index;
};

// The observed objects, each with the observations passing through it. User code (getters,
// dependent keys, observers) never runs under the lock.
struct Registry {
    std::mutex lock;
    std::unordered_map<const NSObject *, std::vector<Pass>> passes;
    // The number of registered observations each observer has.
    std::unordered_map<const NSObject *, size_t> observers;
    uint64_t registered = 0;

    // Records the passes of o's links from `from` on.
    void Link(const ObservationRef &o, size_t from)
    {
        for (size_t i = from; i < o->links.size(); i++) {
            passes[o->links[i]].push_back({o, i});
        }
    }

    // Forgets the passes of o's links from `from` on.
    void Unlink(const ObservationRef &o, size_t from)
    {
        for (size_t i = from; i < o->links.size(); i++) {
            auto it = passes.find(o->links[i]);
            if (it == passes.end()) {
                continue;
            }
            std::vector<Pass> &v = it->second;
            v.erase(std::remove_if(v.begin(), v.end(),
                                   [&](const Pass &p) {
                                       return p.observation == o && p.index == i;
                                   }),
                    v.end());
            if (v.empty()) {
                passes.erase(it);
            }
        }
    }

    // Puts chain (whose first object is links[from]) in place of o's links from `from` on;
    // FALSE when o was removed or no longer passes there through chain[0].
    bool Replace(const ObservationRef &o, size_t from, const std::vector<NSObject *> &chain)
    {
        if (!o->live || o->links.size() <= from || o->links[from] != chain[0]) {
            return false;
        }
        Unlink(o, from + 1);
        o->links.resize(from + 1);
        o->links.insert(o->links.end(), chain.begin() + 1, chain.end());
        Link(o, from + 1);
        return true;
    }

    bool IsLive(const ObservationRef &o)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (o->live && o->observerGone) {
            Panic("%s %p freed while it makes key-value observations (\"%s\"), then told of a "
                  "change\n",
                  o->observerClass, (const void *)o->observer, o->keyPath.c_str());
        }
        return o->live;
    }
};

Registry &TheRegistry()
{
    static auto *registry = new Registry;
    return *registry;
}

// The objects along keys from key `from` on, starting with start (whose key `from` is
// followed); stops at nil. Calls the getters, so runs with no lock held.
std::vector<NSObject *> Follow(NSObject *start, const std::vector<std::string> &keys,
                               size_t from)
{
    std::vector<NSObject *> chain{start};
    for (size_t i = from; i + 1 < keys.size(); i++) {
        NSObject *next = chain.back()->valueForKey(keys[i]);
        if (next == nullptr) {
            break;
        }
        chain.push_back(next);
    }
    return chain;
}

// Whether a change of key changes the dependent key of the same object.
bool Affects(const NSObject *object, const std::string &key, const std::string &dependent)
{
    std::vector<std::string> keys = object->keyPathsForValuesAffectingValueForKey(dependent);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

id NSObject::valueForKey(const std::string &key)
{
    SEL getter = sel_registerName(key.c_str());
    if (!respondsToSelector(getter)) {
        throw NSException(NSInvalidArgumentException, std::string(classInfo().name()) +
                                                          " is not key value coding-compliant "
                                                          "for the key " +
                                                          key);
    }
    return performSelector(getter).object;
}

id NSObject::valueForKeyPath(const std::string &keyPath)
{
    id value = this;
    for (const std::string &key : SplitKeyPath(keyPath)) {
        if (value == nullptr) {
            return nullptr;
        }
        value = value->valueForKey(key);
    }
    return value;
}

void NSObject::setValueForKey(id value, const std::string &key)
{
    SEL setter = sel_registerName(SetterName(key).c_str());
    if (!respondsToSelector(setter)) {
        throw NSException(NSInvalidArgumentException,
                          std::string(classInfo().name()) + " has no setter for the key " + key);
    }
    bool notify = automaticallyNotifiesObserversForKey(key);
    if (notify) {
        willChangeValueForKey(key);
    }
    performSelector(setter, value);
    if (notify) {
        didChangeValueForKey(key);
    }
}

bool NSObject::automaticallyNotifiesObserversForKey(const std::string &) const
{
    return true;
}

bool NSObject::validateValueForKey(id *, const std::string &, NSError **)
{
    return true;
}

void NSObject::addObserver(NSObject *observer, const std::string &keyPath)
{
    auto o = std::make_shared<Observation>();
    o->root = this;
    o->observer = observer;
    o->rootClass = classInfo().name();
    o->observerClass = observer->classInfo().name();
    o->keyPath = keyPath;
    o->keys = SplitKeyPath(keyPath);
    std::vector<NSObject *> chain = Follow(this, o->keys, 0);
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    o->order = r.registered++;
    o->links = std::move(chain);
    r.Link(o, 0);
    r.observers[observer]++;
}

void NSObject::removeObserver(NSObject *observer, const std::string &keyPath)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.passes.find(this);
    if (it == r.passes.end()) {
        return;
    }
    for (const Pass &p : it->second) {
        if (p.index == 0 && p.observation->observer == observer &&
            p.observation->keyPath == keyPath) {
            ObservationRef o = p.observation;
            o->live = false;
            r.Unlink(o, 0);
            if (--r.observers[observer] == 0) {
                r.observers.erase(observer);
            }
            return;
        }
    }
}

void NSObject::willChangeValueForKey(const std::string &) {}

void NSObject::didChangeValueForKey(const std::string &key)
{
    Registry &r = TheRegistry();
    std::vector<Pass> passes;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.passes.find(this);
        if (it == r.passes.end()) {
            return;
        }
        passes = it->second;
    }
    std::sort(passes.begin(), passes.end(), [](const Pass &a, const Pass &b) {
        return a.observation->order != b.observation->order
                   ? a.observation->order < b.observation->order
                   : a.index < b.index;
    });
    // An observation passing here twice is relinked at its first pass the change affects,
    // and told once.
    std::vector<ObservationRef> due;
    for (const Pass &p : passes) {
        const ObservationRef &o = p.observation;
        if (!due.empty() && due.back() == o) {
            continue;
        }
        const std::string &followed = o->keys[p.index];
        if (followed != key && !Affects(this, key, followed)) {
            continue;
        }
        std::vector<NSObject *> chain = Follow(this, o->keys, p.index);
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.Replace(o, p.index, chain)) {
            due.push_back(o);
        }
    }
    // An observer told earlier may remove (and free) a later one.
    for (const ObservationRef &o : due) {
        if (r.IsLive(o)) {
            o->observer->observeValueForKeyPath(o->keyPath, o->root);
        }
    }
}

void NSObject_CheckNoObservations(const NSObject *object)
{
#ifndef NDEBUG
    Registry &r = TheRegistry();
    const char *observedAs = nullptr;
    const char *observingAs = nullptr;
    std::string keyPath;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.passes.find(object);
        if (it != r.passes.end()) {
            for (const Pass &p : it->second) {
                if (p.index == 0) {
                    observedAs = p.observation->rootClass;
                    keyPath = p.observation->keyPath;
                    break;
                }
            }
        }
        if (observedAs == nullptr && r.observers.count(object) != 0) {
            // A full scan, only for an object about to panic.
            observingAs = object->classInfo().name();
            for (const auto &entry : r.passes) {
                for (const Pass &p : entry.second) {
                    if (p.index == 0 && p.observation->observer == object) {
                        observingAs = p.observation->observerClass;
                        keyPath = p.observation->keyPath;
                    }
                }
            }
        }
    }
    if (observedAs != nullptr || observingAs != nullptr) {
        Panic("%s %p freed while it %s key-value observations (\"%s\")\n",
              observedAs != nullptr ? observedAs : observingAs, (const void *)object,
              observedAs != nullptr ? "has" : "makes", keyPath.c_str());
    }
#else
    (void)object;
#endif
}

namespace {

// Debug builds, an object's end: an observed object must have no observations left whose
// observer is still there, as that observer would later remove itself from a freed object.
// An observer that leaves observations behind is marked gone and panics only if it is then
// told a change; observations of an object that goes with such observers are forgotten.
void EndObservations(const NSObject *object)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.observers.count(object) != 0) {
        for (const auto &entry : r.passes) {
            for (const Pass &p : entry.second) {
                if (p.index == 0 && p.observation->observer == object) {
                    p.observation->observerGone = true;
                }
            }
        }
    }
    auto it = r.passes.find(object);
    if (it == r.passes.end()) {
        return;
    }
    std::vector<ObservationRef> stale;
    for (const Pass &p : it->second) {
        if (p.index != 0) {
            continue;
        }
        const ObservationRef &o = p.observation;
        if (!o->observerGone) {
            Panic("%s %p freed while it has key-value observations (\"%s\" by %s %p)\n",
                  o->rootClass, (const void *)object, o->keyPath.c_str(), o->observerClass,
                  (const void *)o->observer);
        }
        stale.push_back(o);
    }
    for (const ObservationRef &o : stale) {
        o->live = false;
        r.Unlink(o, 0);
        if (--r.observers[o->observer] == 0) {
            r.observers.erase(o->observer);
        }
    }
}

}  // namespace

NSObject::~NSObject()
{
#ifndef NDEBUG
    EndObservations(this);
#endif
}

void NSObject::observeValueForKeyPath(const std::string &, id) {}

std::vector<std::string> NSObject::keyPathsForValuesAffectingValueForKey(const std::string &) const
{
    return {};
}
