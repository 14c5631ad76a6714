/*
 * Keeps two objects' values in step through key-value observing. NSBind makes an NSKeyValueBinding
 * that copies the observed value into the object, then observes both ends and pushes each change
 * across. Live bindings sit in a registry keyed by the object's address and then by binding name,
 * from which NSUnbind, NSUnbindAll and NSInfoForBinding work. A separate list per class holds the
 * exposed names; binding does not consult it.
 */
#include "appKitBindings.h"

#include <algorithm>
#include <map>

namespace {

// Two nulls count as equal and a null never equals an object, so isEqual is called only when both
// pointers are set.
bool Same(id a, id b)
{
    return a == b || (a != nullptr && b != nullptr && a->isEqual(b));
}

// One binding: the observer of both ends.
class NSKeyValueBinding : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("NSKeyValueBinding", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    NSKeyValueBinding(NSObject *object, const std::string &binding, NSObject *observed,
                      const std::string &keyPath)
        : object_(object), binding_(binding), observed_(observed), keyPath_(keyPath)
    {
    }
    void start()
    {
        // The first push runs before either observer is added, so a key that raises here leaves no
        // observer behind.
        toObject();
        observed_->addObserver(this, keyPath_);
        object_->addObserver(this, binding_);
    }
    void stop()
    {
        object_->removeObserver(this, binding_);
        observed_->removeObserver(this, keyPath_);
    }
    NSObject *observed() const { return observed_.get(); }
    const std::string &keyPath() const { return keyPath_; }

    void observeValueForKeyPath(const std::string &keyPath, id object) override
    {
        // Whatever either end announces during a push is dropped. Otherwise the setter's own
        // announcement would start a push back.
        if (pushing_) {
            return;
        }
        if (object == observed_.get() && keyPath == keyPath_) {
            toObject();
        } else if (object == object_ && keyPath == binding_) {
            toObserved();
        }
    }

private:
    // Clears the flag however the setter ends.
    struct Pushing {
        explicit Pushing(bool &flag) : flag_(flag) { flag_ = true; }
        ~Pushing() { flag_ = false; }
        bool &flag_;
    };

    // Comparing first stops the traffic: with two bindings that mirror each other, the second
    // finds its value already in place and calls no setter.
    void toObject()
    {
        id value = observed_->valueForKeyPath(keyPath_);
        if (!Same(value, object_->valueForKey(binding_))) {
            Pushing guard(pushing_);
            object_->setValueForKey(value, binding_);
        }
    }
    // The last key of the path is set on the object the keys before it reach.
    void toObserved()
    {
        // For the path "a.b.c" the target is the value at "a.b" and the key is "c"; for "title"
        // the target is the observed object itself. A null on the way to the target means nothing
        // is set.
        id value = object_->valueForKey(binding_);
        const size_t dot = keyPath_.rfind('.');
        NSObject *target = dot == std::string::npos
                               ? observed_.get()
                               : observed_->valueForKeyPath(keyPath_.substr(0, dot));
        const std::string key = dot == std::string::npos ? keyPath_ : keyPath_.substr(dot + 1);
        if (target != nullptr && !Same(value, target->valueForKey(key))) {
            Pushing guard(pushing_);
            target->setValueForKey(value, key);
        }
    }

    // Being a raw pointer, it is valid only while the owner lives, so the binding must be stopped
    // before the owner goes.
    NSObject *object_;  // the binding's owner: not retained
    std::string binding_;
    NSHolder<NSObject> observed_;
    std::string keyPath_;
    bool pushing_ = false;
};

std::map<const NSObject *, std::map<std::string, NSHolder<NSKeyValueBinding>>> &Bindings()
{
    // Allocated once and never destroyed, so it stays usable during static destruction at exit.
    // The keys are bare addresses: an entry left behind would be found again by a later object at
    // the same address.
    static auto *bindings =
        new std::map<const NSObject *, std::map<std::string, NSHolder<NSKeyValueBinding>>>;
    return *bindings;
}

std::map<const NSClassInfo *, std::vector<std::string>> &Exposed()
{
    static auto *exposed = new std::map<const NSClassInfo *, std::vector<std::string>>;
    return *exposed;
}

const NSKeyValueBinding *Find(const NSObject *object, const std::string &binding)
{
    auto of = Bindings().find(object);
    if (of == Bindings().end()) {
        return nullptr;
    }
    auto it = of->second.find(binding);
    return it != of->second.end() ? it->second.get() : nullptr;
}

}  // namespace

void NSExposeBinding(const NSClassInfo &cls, const std::string &binding)
{
    std::vector<std::string> &list = Exposed()[&cls];
    if (std::find(list.begin(), list.end(), binding) == list.end()) {
        list.push_back(binding);
    }
}

std::vector<std::string> NSExposedBindings(const NSObject *object)
{
    std::vector<std::string> all;
    // Walks from the object's own class up to the root, so the most derived class's names come
    // first and a name repeated higher up is listed once. A null object gives an empty list.
    for (const NSClassInfo *cls = object != nullptr ? &object->classInfo() : nullptr;
         cls != nullptr; cls = cls->superclass()) {
        auto it = Exposed().find(cls);
        if (it == Exposed().end()) {
            continue;
        }
        for (const std::string &binding : it->second) {
            if (std::find(all.begin(), all.end(), binding) == all.end()) {
                all.push_back(binding);
            }
        }
    }
    return all;
}

void NSBind(NSObject *object, const std::string &binding, NSObject *observed,
            const std::string &keyPath, NSDictionary *)
{
    // Comes before the null check, which is how a null observed object amounts to a plain unbind.
    // The old binding is also gone if the new one then raises.
    NSUnbind(object, binding);
    if (object == nullptr || observed == nullptr) {
        return;
    }
    auto made = NSAdopt(new NSKeyValueBinding(object, binding, observed, keyPath));
    // A key either side lacks raises here, before anything is kept.
    made->start();
    Bindings()[object][binding] = std::move(made);
}

void NSUnbind(NSObject *object, const std::string &binding)
{
    auto of = Bindings().find(object);
    if (of == Bindings().end()) {
        return;
    }
    auto it = of->second.find(binding);
    if (it == of->second.end()) {
        return;
    }
    // The holder keeps the binding alive past the erase until stop() has removed both observers.
    // The name passed in may be the map's own key, as it is from NSUnbindAll, so it must not be
    // read after the erase.
    const NSHolder<NSKeyValueBinding> gone = std::move(it->second);
    of->second.erase(it);
    if (of->second.empty()) {
        Bindings().erase(of);
    }
    gone->stop();
}

void NSUnbindAll(NSObject *object)
{
    auto of = Bindings().find(object);
    // Looks the object up afresh each time, because NSUnbind erases the inner map along with its
    // last binding and that leaves the old iterator invalid.
    while (of != Bindings().end()) {
        NSUnbind(object, of->second.begin()->first);
        of = Bindings().find(object);
    }
}

bool NSInfoForBinding(const NSObject *object, const std::string &binding, NSObject **observed,
                      std::string *keyPath)
{
    const NSKeyValueBinding *found = Find(object, binding);
    if (found == nullptr) {
        return false;
    }
    // Either out pointer may be null to skip that answer. The object handed back is not retained
    // for the caller.
    if (observed != nullptr) {
        *observed = found->observed();
    }
    if (keyPath != nullptr) {
        *keyPath = found->keyPath();
    }
    return true;
}
