// Key-value coding and observing of NSObject.
#include <algorithm>
#include <mutex>
#include <vector>

#include "foundationObject.h"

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

// One observer of one key path from one root; links[i] is the object whose key i it follows.
struct Observation {
    NSObject *root;
    NSObject *observer;
    std::string keyPath;
    std::vector<std::string> keys;
    std::vector<NSObject *> links;

    // Follows the path again from key `from` on.
    void Relink(size_t from)
    {
        links.resize(from + 1);
        for (size_t i = from; i + 1 < keys.size(); i++) {
            NSObject *next = links[i]->valueForKey(keys[i]);
            if (next == nullptr) {
                return;
            }
            links.push_back(next);
        }
    }
};

struct Observations {
    std::recursive_mutex lock;
    std::vector<Observation *> all;
};

Observations &TheObservations()
{
    static auto *observations = new Observations;
    return *observations;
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

void NSObject::addObserver(NSObject *observer, const std::string &keyPath)
{
    auto *o = new Observation{this, observer, keyPath, SplitKeyPath(keyPath), {this}};
    Observations &t = TheObservations();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    o->Relink(0);
    t.all.push_back(o);
}

void NSObject::removeObserver(NSObject *observer, const std::string &keyPath)
{
    Observations &t = TheObservations();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = std::find_if(t.all.begin(), t.all.end(), [&](Observation *o) {
        return o->root == this && o->observer == observer && o->keyPath == keyPath;
    });
    if (it != t.all.end()) {
        delete *it;
        t.all.erase(it);
    }
}

void NSObject::willChangeValueForKey(const std::string &) {}

void NSObject::didChangeValueForKey(const std::string &key)
{
    struct Due {
        NSObject *observer;
        std::string keyPath;
        NSObject *root;
    };
    std::vector<Due> due;
    {
        Observations &t = TheObservations();
        std::lock_guard<std::recursive_mutex> guard(t.lock);
        for (Observation *o : t.all) {
            for (size_t i = 0; i < o->links.size(); i++) {
                if (o->links[i] == this && (o->keys[i] == key || Affects(this, key, o->keys[i]))) {
                    o->Relink(i);
                    due.push_back({o->observer, o->keyPath, o->root});
                    break;
                }
            }
        }
    }
    for (const Due &d : due) {
        d.observer->observeValueForKeyPath(d.keyPath, d.root);
    }
}

void NSObject::observeValueForKeyPath(const std::string &, id) {}

std::vector<std::string> NSObject::keyPathsForValuesAffectingValueForKey(const std::string &) const
{
    return {};
}
