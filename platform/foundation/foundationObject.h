// The object model of the Cocoa classes: reference-counted objects, autorelease pools,
// selectors as interned names, per-class method tables with respond, perform and forward,
// and invocations. Every class that answers messages by name describes itself with a
// static NSClassInfo listing its methods; a class's own C++ virtuals override the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "vm_basic_types.h"

typedef const struct objc_selector *SEL;
class NSObject;
class NSError;
typedef NSObject *id;
inline constexpr NSObject *nil = nullptr;

// The selector of the name, registered on first use; the same pointer for the same name.
SEL sel_registerName(const char *name);
// The selector of a name some class or caller registered, or NULL.
SEL sel_lookupName(const char *name);
const char *sel_getName(SEL sel);

// A message argument or result: an object or an integer (BOOL, int, tag).
struct NSArgument {
    id object = nullptr;
    int64 integer = 0;
    static NSArgument Object(id o) { return {o, 0}; }
    static NSArgument Integer(int64 i) { return {nullptr, i}; }
};

// Type codes as in "v@:@" (void result, self, _cmd, one object); interned by its method.
struct NSMethodSignature {
    const char *types;
};

class NSInvocation {
public:
    NSInvocation(SEL selector, std::vector<NSArgument> arguments = {});
    SEL selector() const { return selector_; }
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    const std::vector<NSArgument> &arguments() const { return arguments_; }
    const NSArgument &returnValue() const { return returnValue_; }
    void setReturnValue(const NSArgument &value) { returnValue_ = value; }
    // Sends the message to the target (nil: nothing is sent, the result is zero).
    void invoke();
    void invokeWithTarget(id target);

private:
    SEL selector_;
    id target_ = nullptr;
    std::vector<NSArgument> arguments_;
    NSArgument returnValue_;
};

// A Cocoa exception; deliberately not a std::exception.
class NSException {
public:
    NSException(std::string name, std::string reason)
        : name_(std::move(name)), reason_(std::move(reason))
    {
    }
    const std::string &name() const { return name_; }
    const std::string &reason() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

extern const char *const NSInvalidArgumentException;

class NSClassInfo {
public:
    using Imp = std::function<NSArgument(id self, NSInvocation &invocation)>;
    struct Method {
        const char *name;
        const char *types;
        Imp imp;
    };
    NSClassInfo(const char *name, const NSClassInfo *superclass,
                std::initializer_list<Method> methods = {});
    // The rows made by a table, as a class that builds its rows from one.
    NSClassInfo(const char *name, const NSClassInfo *superclass,
                const std::vector<Method> &methods);
    NSClassInfo(const NSClassInfo &) = delete;

    const char *name() const { return name_; }
    const NSClassInfo *superclass() const { return superclass_; }
    bool instancesRespondToSelector(SEL sel) const;
    const NSMethodSignature *instanceMethodSignatureForSelector(SEL sel) const;
    bool isSubclassOfClass(const NSClassInfo &other) const;
    // The implementation along the class chain, or NULL.
    const Imp *lookup(SEL sel) const;

private:
    struct Entry {
        SEL sel;
        NSMethodSignature signature;
        Imp imp;
    };
    const char *name_;
    const NSClassInfo *superclass_;
    std::vector<Entry> methods_;
};

// TRUE when some class declares a method of that selector taking one object and returning
// nothing ("v@:@"): the form of an action method.
bool NSSelectorIsActionMethod(SEL sel);

class NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject &) = delete;
    NSObject &operator=(const NSObject &) = delete;

    static const NSClassInfo &Class();
    virtual const NSClassInfo &classInfo() const { return Class(); }

    id retain();
    void release();
    // Hands one reference to the innermost autorelease pool of the thread.
    id autorelease();
    int retainCount() const { return retainCount_; }

    virtual bool respondsToSelector(SEL sel) const;
    virtual const NSMethodSignature *methodSignatureForSelector(SEL sel) const;
    // Called for a message the class has no method for; the default raises.
    virtual void forwardInvocation(NSInvocation &invocation);
    [[noreturn]] void doesNotRecognizeSelector(SEL sel) const;
    virtual bool isKindOfClass(const NSClassInfo &cls) const;
    virtual bool isEqual(id other) const { return other == this; }
    virtual unsigned long hash() const { return (unsigned long)(uintptr_t)this; }
    virtual std::string description() const;
    // Objects that can be copied return a retained copy; the default raises.
    virtual id copyWithZone(void *zone);

    // Delivers the invocation to this object: its class's method, else forwardInvocation.
    void dispatch(NSInvocation &invocation);
    // Sends a message taking one object (or none) and returns its result.
    NSArgument performSelector(SEL sel, id object = nullptr);
    // Sends the one-object message on the main thread's run loop (every mode of the common
    // set); with wait, returns once it ran. The object and the argument stay retained until
    // then.
    void performSelectorOnMainThread(SEL sel, id object, bool wait);

    // Key-value coding: the getter of a key is the method named by it ("@@:"), the setter
    // "setKey:" ("v@:@"); a key without one raises. A key path joins keys with ".", and a nil
    // along it gives nil.
    id valueForKey(const std::string &key);
    id valueForKeyPath(const std::string &keyPath);
    // Tells the key's observers around the setter unless the class notifies for the key by
    // hand.
    void setValueForKey(id value, const std::string &key);
    virtual bool automaticallyNotifiesObserversForKey(const std::string &key) const;
    // Key-value validation: whether the value (which the check may replace, the new one
    // autoreleased) suits the key; a refusal may answer an autoreleased error. The default
    // accepts.
    virtual bool validateValueForKey(id *value, const std::string &key, NSError **error);

    // Key-value observing: the observer (not retained) is told after each change of any key
    // along the path, and follows the path to new intermediate objects. Observers remove
    // themselves before they or the observed objects go.
    virtual void addObserver(NSObject *observer, const std::string &keyPath);
    virtual void removeObserver(NSObject *observer, const std::string &keyPath);
    void willChangeValueForKey(const std::string &key);
    void didChangeValueForKey(const std::string &key);
    // Dependent keys: observers of key are also told when one of these keys of the same
    // object changes. The default names none.
    virtual std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const;
    // The observer's side; the default does nothing.
    virtual void observeValueForKeyPath(const std::string &keyPath, id object);

protected:
    // dealloc: runs when the last reference goes. Debug builds panic here, naming the
    // object's class, when observations of it are still registered by observers that are
    // still there (its own destructor and its members' have run by then, so what they
    // removed is gone); an observer that goes with observations left panics when one of
    // them is next told a change.
    virtual ~NSObject();

private:
    std::atomic<int> retainCount_{1};
};

// Sends a message to an object that may be nil (nil answers zero).
NSArgument NSSend(id target, SEL sel, id object = nullptr);

// Releases the object when it is not nil.
inline void NSRelease(id object)
{
    if (object != nullptr) {
        object->release();
    }
}

inline id NSRetain(id object)
{
    return object != nullptr ? object->retain() : nullptr;
}

// Holds one reference to an object (or nil): a copy retains, a move hands the reference on,
// the holder's end and reset release. The plain constructor retains; Adopt takes over a
// reference the caller owns (a new object's, or a copy's).
template <class T>
class NSHolder {
public:
    NSHolder() = default;
    NSHolder(std::nullptr_t) {}
    explicit NSHolder(T *object) : object_(object) { NSRetain(object_); }
    static NSHolder Adopt(T *object)
    {
        NSHolder h;
        h.object_ = object;
        return h;
    }
    NSHolder(const NSHolder &other) : object_(other.object_) { NSRetain(object_); }
    NSHolder(NSHolder &&other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    ~NSHolder() { NSRelease(object_); }
    NSHolder &operator=(NSHolder other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    T &operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }
    template <class U>
    bool operator==(const U *object) const
    {
        return object_ == object;
    }
    // Holds the object instead (retained); the one held before is released last, so it may
    // be the new one's last other owner.
    void reset(T *object = nullptr) { NSHolder(object).swap(*this); }
    // Gives the reference up to the caller, who then owns it.
    T *leak()
    {
        T *object = object_;
        object_ = nullptr;
        return object;
    }
    void swap(NSHolder &other) noexcept { std::swap(object_, other.object_); }

private:
    T *object_ = nullptr;
};

// A holder of the pointer's own type taking over the reference the caller owns.
template <class T>
NSHolder<T> NSAdopt(T *object)
{
    return NSHolder<T>::Adopt(object);
}

// The objects the holders hold, in order.
template <class T>
std::vector<T *> NSHeldObjects(const std::vector<NSHolder<T>> &holders)
{
    std::vector<T *> objects;
    objects.reserve(holders.size());
    for (const NSHolder<T> &holder : holders) {
        objects.push_back(holder.get());
    }
    return objects;
}

// The autorelease pools of a thread nest; each drains (releases what it holds) when it ends.
class NSAutoreleasePool {
public:
    NSAutoreleasePool();
    ~NSAutoreleasePool();
    NSAutoreleasePool(const NSAutoreleasePool &) = delete;
    NSAutoreleasePool &operator=(const NSAutoreleasePool &) = delete;
    void drain();
    static void addObject(id object);

private:
    std::vector<NSHolder<NSObject>> objects_;
    NSAutoreleasePool *outer_;
};

// Keeps a class's method table registered from start-up, so its selectors are known before
// its first object exists.
#define NS_REGISTER_CLASS(cls) \
    static const NSClassInfo &cls##ClassRegistration [[maybe_unused]] = cls::Class()

// Gives the loop's runs an autorelease pool each, drained before every wait and when the run
// ends (nested runs get their own), as the application's event loop does.
typedef struct CFRunLoopObj *CFRunLoopRef;
void NSAutoreleasePool_InstallPerPass(CFRunLoopRef rl);
