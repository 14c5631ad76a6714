/*
 * Carries messages from a selector to a method and manages the lifetime of the objects involved.
 * An invocation's dispatch searches the receiver's class and then its superclasses, checks the
 * argument count against the method's type codes, and calls the method or forwards the invocation.
 * Selectors are interned, so that search compares pointers. Autoreleased objects go to the calling
 * thread's innermost pool; pools are linked through outer_ and must end in the reverse order of
 * their creation, on their own thread.
 */
#include "foundationObject.h"
#include "foundationSignature.h"

#include <ctype.h>
#include <string.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "cfRunLoop.h"
#include "log.h"
#include "vm_assert.h"

const char *const NSInvalidArgumentException = "NSInvalidArgumentException";

// One exists for each registered name and it is never freed, so a SEL can be compared by address
// and kept for good.
struct objc_selector {
    std::string name;
};

namespace {

// The keys of byName are views into the selectors' own names, which works because selectors are
// never freed. The lock guards both containers.
struct SelectorTable {
    std::mutex lock;
    std::unordered_map<std::string_view, objc_selector *> byName;
    std::set<SEL> actionMethods;
};

SelectorTable &Selectors()
{
    // Never deleted, so selectors can still be looked up while static objects are being destroyed.
    static auto *table = new SelectorTable;
    return *table;
}

thread_local NSAutoreleasePool *innermostPool = nullptr;

}  // namespace

SEL sel_registerName(const char *name)
{
    SelectorTable &t = Selectors();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byName.find(name);
    if (it != t.byName.end()) {
        return it->second;
    }
    auto *sel = new objc_selector{name};
    // The key has to view sel->name; a view of the caller's name could dangle after the call.
    t.byName.emplace(sel->name, sel);
    return sel;
}

// Unlike sel_registerName this adds nothing: a name not yet registered gives null.
SEL sel_lookupName(const char *name)
{
    SelectorTable &t = Selectors();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byName.find(name);
    return it == t.byName.end() ? nullptr : it->second;
}

const char *sel_getName(SEL sel)
{
    return sel == nullptr ? "<null selector>" : sel->name.c_str();
}

// The answer belongs to the name, not to a class: it is true once some class has listed the
// selector with the types "v@:@".
bool NSSelectorIsActionMethod(SEL sel)
{
    SelectorTable &t = Selectors();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.actionMethods.count(sel) != 0;
}

NSInvocation::NSInvocation(SEL selector, std::vector<NSArgument> arguments)
    : selector_(selector), arguments_(std::move(arguments))
{
}

void NSInvocation::invoke()
{
    invokeWithTarget(target_);
}

void NSInvocation::invokeWithTarget(id target)
{
    target_ = target;
    if (target == nullptr) {
        // Clears the result of an earlier invoke, so a reused invocation sent to nil does not
        // return a stale value.
        returnValue_ = NSArgument();
        return;
    }
    target->dispatch(*this);
}

NSClassInfo::NSClassInfo(const char *name, const NSClassInfo *superclass,
                         std::initializer_list<Method> methods)
    : NSClassInfo(name, superclass, std::vector<Method>(methods))
{
}

NSClassInfo::NSClassInfo(const char *name, const NSClassInfo *superclass,
                         const std::vector<Method> &methods)
    : name_(name), superclass_(superclass)
{
    for (const Method &m : methods) {
        SEL sel = sel_registerName(m.name);
        methods_.push_back({sel, {m.types}, m.imp});
        // No result, then the receiver, the selector and one object. The match is exact, so the
        // same signature spelled with frame offsets does not count.
        if (std::string_view(m.types) == "v@:@") {
            SelectorTable &t = Selectors();
            std::lock_guard<std::mutex> guard(t.lock);
            t.actionMethods.insert(sel);
        }
    }
}

const NSClassInfo::Imp *NSClassInfo::lookup(SEL sel) const
{
    // The nearest class is searched first, so a subclass's row overrides its superclass's; within
    // one class the first row for a selector wins.
    for (const NSClassInfo *c = this; c != nullptr; c = c->superclass_) {
        for (const Entry &e : c->methods_) {
            if (e.sel == sel) {
                return &e.imp;
            }
        }
    }
    return nullptr;
}

bool NSClassInfo::instancesRespondToSelector(SEL sel) const
{
    return lookup(sel) != nullptr;
}

const NSMethodSignature *NSClassInfo::instanceMethodSignatureForSelector(SEL sel) const
{
    // Must walk in the same order as lookup, since dispatch checks the arguments of the method
    // found there against the signature found here.
    for (const NSClassInfo *c = this; c != nullptr; c = c->superclass_) {
        for (const Entry &e : c->methods_) {
            if (e.sel == sel) {
                return &e.signature;
            }
        }
    }
    return nullptr;
}

bool NSClassInfo::isSubclassOfClass(const NSClassInfo &other) const
{
    // Starts at the class itself, so a class counts as its own subclass. Infos are compared by
    // address, which relies on each class having a single one.
    for (const NSClassInfo *c = this; c != nullptr; c = c->superclass_) {
        if (c == &other) {
            return true;
        }
    }
    return false;
}

const NSClassInfo &NSObject::Class()
{
    static const NSClassInfo info("NSObject", nullptr);
    return info;
}

id NSObject::retain()
{
    // Relaxed is enough: the caller already holds a reference, so nothing has to be ordered
    // against this increment.
    retainCount_.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void NSObject::release()
{
    // The release half publishes this thread's writes to the object, and the acquire half lets the
    // thread that drops the last reference see them all before it deletes.
    if (retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Far from 1, so that a retain and release during dealloc (a notification posted
        // with the object) does not free it a second time.
        retainCount_.store(INT_MIN / 2, std::memory_order_relaxed);
        delete this;
    }
}

id NSObject::autorelease()
{
    // The pool takes over the caller's reference, so the count does not change until the pool
    // drains.
    NSAutoreleasePool::addObject(this);
    return this;
}

bool NSObject::respondsToSelector(SEL sel) const
{
    return classInfo().instancesRespondToSelector(sel);
}

const NSMethodSignature *NSObject::methodSignatureForSelector(SEL sel) const
{
    return classInfo().instanceMethodSignatureForSelector(sel);
}

void NSObject::forwardInvocation(NSInvocation &invocation)
{
    doesNotRecognizeSelector(invocation.selector());
}

void NSObject::doesNotRecognizeSelector(SEL sel) const
{
    throw NSException(NSInvalidArgumentException, std::string("-[") + classInfo().name() + " " +
                                                      sel_getName(sel) +
                                                      "]: unrecognized selector sent to instance");
}

bool NSObject::isKindOfClass(const NSClassInfo &cls) const
{
    return classInfo().isSubclassOfClass(cls);
}

std::string NSObject::description() const
{
    char text[64];
    snprintf(text, sizeof text, "<%s: %p>", classInfo().name(), (const void *)this);
    return text;
}

id NSObject::copyWithZone(void *)
{
    doesNotRecognizeSelector(sel_registerName("copyWithZone:"));
}

namespace {

// Just past the one type code at types: qualifiers, a pointer's target, a bracketed type as a
// whole, an object's class name or block mark, and the frame offset after it.
const char *SkipType(const char *types)
{
    // strchr also finds the terminator of the string it searches, so the end of the types has to
    // be ruled out first; the same holds for kOpen below.
    while (*types != '\0' && strchr("rnNoORV", *types) != nullptr) {
        types++;
    }
    // The target belongs to the pointer, so "^@" is skipped as one code.
    if (*types == '^') {
        return SkipType(types + 1);
    }
    static const char kOpen[] = "{([", kClose[] = "})]";
    if (const char *open = *types != '\0' ? strchr(kOpen, *types) : nullptr) {
        const char close = kClose[open - kOpen];
        int depth = 0;
        // Only brackets of the opening kind are counted. For "{a={b}i}" the depth goes 1, 2, 1, 0,
        // and the loop stops on the last '}'.
        for (; *types != '\0'; types++) {
            depth += *types == *open ? 1 : *types == close ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
    } else if (*types == '@' && types[1] == '?') {
        types++;
    } else if (*types == '@' && types[1] == '"') {
        const char *end = strchr(types + 2, '"');
        // A name without its closing quote runs to the last character, so that the step below
        // lands on the terminator and not past it.
        types = end != nullptr ? end : types + strlen(types) - 1;
    }
    // Each branch above leaves types on the last character of the code, except that an unclosed
    // bracket leaves it on the terminator, which must not be passed.
    if (*types != '\0') {
        types++;
    }
    // In "v24@0:8@16" this skips 24, 0, 8 and 16, which leaves four codes.
    while (isdigit((unsigned char)*types) || *types == '-') {
        types++;
    }
    return types;
}

}  // namespace

size_t NSMethodSignatureNumberOfArguments(const NSMethodSignature *signature)
{
    if (signature == nullptr || signature->types == nullptr) {
        // With no signature nothing is known to be required, so dispatch refuses no invocation on
        // its account.
        return 0;
    }
    size_t codes = 0;
    for (const char *at = signature->types; *at != '\0'; at = SkipType(at)) {
        codes++;
    }
    // The result, the receiver and the selector.
    return codes > 3 ? codes - 3 : 0;
}

// A message carrying fewer arguments than its method takes is refused, as the runtime refuses
// it, before the method could read one that is not there. More are ignored.
void NSObject::dispatch(NSInvocation &invocation)
{
    const NSClassInfo::Imp *imp = classInfo().lookup(invocation.selector());
    if (imp != nullptr) {
        const size_t takes = NSMethodSignatureNumberOfArguments(
            classInfo().instanceMethodSignatureForSelector(invocation.selector()));
        if (invocation.arguments().size() < takes) {
            throw NSException(NSInvalidArgumentException,
                              std::string("-[") + classInfo().name() + " " +
                                  sel_getName(invocation.selector()) + "]: given " +
                                  std::to_string(invocation.arguments().size()) +
                                  " arguments, takes " + std::to_string(takes));
        }
        invocation.setReturnValue((*imp)(this, invocation));
        return;
    }
    forwardInvocation(invocation);
}

NSArgument NSObject::performSelector(SEL sel, id object)
{
    // The message carries one argument even when object is nil. A method that takes none ignores
    // it, and dispatch refuses one that takes two.
    NSInvocation invocation(sel, {NSArgument::Object(object)});
    invocation.invokeWithTarget(this);
    return invocation.returnValue();
}

NSArgument NSSend(id target, SEL sel, id object)
{
    return target == nullptr ? NSArgument() : target->performSelector(sel, object);
}

void NSObject::performSelectorOnMainThread(SEL sel, id object, bool wait)
{
    CFRunLoopRef main = CFRunLoopGetMain();
    VERIFY(main != NULL);
    // Queueing and then waiting on the main thread would block the very thread that has to run the
    // call.
    if (wait && main == CFRunLoopGetCurrent()) {
        performSelector(sel, object);
        return;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool ran = false;
    };
    // Shared with the queued function, because without wait this method returns before that
    // function has run.
    auto done = std::make_shared<Done>();
    CFRunLoopPerformFunction(main, kCFRunLoopCommonModes,
                             [target = NSHolder<NSObject>(this), sel,
                              argument = NSHolder<NSObject>(object), done]() mutable {
                                 // Declared first, so it drains last, after the lock is let go:
                                 // objects the call autoreleased may be released after the waiter
                                 // has resumed.
                                 NSAutoreleasePool pool;
                                 {
                                     // Released here, before the waiter is told, not when the loop
                                     // drops the call.
                                     NSHolder<NSObject> self = std::move(target),
                                                        arg = std::move(argument);
                                     self->performSelector(sel, arg.get());
                                 }
                                 std::lock_guard<std::mutex> guard(done->lock);
                                 // Set under the lock, so the waiter cannot miss it between
                                 // testing ran and going to sleep.
                                 done->ran = true;
                                 done->cv.notify_all();
                             });
    if (wait) {
        std::unique_lock<std::mutex> guard(done->lock);
        // The predicate covers a call that finished before the wait began, as well as spurious
        // wakeups.
        done->cv.wait(guard, [&] { return done->ran; });
    }
}

namespace {

// The room of the thread's last pool that ended, for the next pool to begin with: a pool made
// for each pass of a loop then allocates nothing once its room has grown. Pools made once the
// thread's storage is being torn down begin with none.
thread_local bool spareRoomGone = false;
// Its destructor sets a plain bool, which can still be read after this object is gone, so late
// pools know not to touch the vector.
struct SpareRoom {
    std::vector<NSHolder<NSObject>> objects;
    ~SpareRoom() { spareRoomGone = true; }
};
thread_local SpareRoom spareRoom;
// A pool that grew larger than this lets its room go.
const size_t kKeptRoom = 1024;

}  // namespace

NSAutoreleasePool::NSAutoreleasePool() : outer_(innermostPool)
{
    if (!spareRoomGone) {
        // Takes the room and leaves the spare empty, so a pool nested in this one begins with
        // none.
        objects_.swap(spareRoom.objects);
    }
    innermostPool = this;
}

NSAutoreleasePool::~NSAutoreleasePool()
{
    // Has to come before innermostPool is restored: what the released objects autorelease then
    // lands in this pool, and drain picks it up.
    drain();
    innermostPool = outer_;
    // Keeps the larger of the two rooms. With a spare of 64 and 256 here, the 256 is kept and the
    // 64 goes with this pool.
    if (!spareRoomGone && objects_.capacity() <= kKeptRoom &&
        objects_.capacity() > spareRoom.objects.capacity()) {
        objects_.swap(spareRoom.objects);
    }
}

void NSAutoreleasePool::drain()
{
    // Releasing may autorelease more into this pool.
    while (!objects_.empty()) {
        std::vector<NSHolder<NSObject>> objects;
        // Releasing may push onto objects_ and reallocate it, so the loop walks a vector that
        // nothing else can reach.
        objects.swap(objects_);
        for (NSHolder<NSObject> &o : objects) {
            o.reset();
        }
        objects.clear();
        // If more objects arrived meanwhile, objects_ must stay as it is, and the outer loop takes
        // another round.
        if (objects_.empty()) {
            objects_.swap(objects);  // keeps the room
        }
    }
}

void NSAutoreleasePool::addObject(id object)
{
    if (innermostPool == nullptr) {
        Warning("%s: %s autoreleased with no pool in place - just leaking\n", __func__,
                object->description().c_str());
        return;
    }
    // Adopt does not retain: the reference being given up by the caller is the one the pool later
    // releases.
    innermostPool->objects_.push_back(NSHolder<NSObject>::Adopt(object));
}

namespace {

// The pools of the loop's running runs, innermost last.
thread_local std::vector<NSAutoreleasePool *> passPools;

// Entering a run pushes a pool, going to sleep empties it but keeps it for the next pass, and
// leaving deletes it. A nested run pushes its own, so back() belongs to the innermost run. The
// empty checks cover observers installed while the loop was already running, which see no entry
// for that run.
void PassPoolObserver(CFRunLoopObserverRef, CFRunLoopActivity activity, void *)
{
    if (activity == kCFRunLoopEntry) {
        passPools.push_back(new NSAutoreleasePool);
    } else if (activity == kCFRunLoopBeforeWaiting && !passPools.empty()) {
        passPools.back()->drain();
    } else if (activity == kCFRunLoopExit && !passPools.empty()) {
        delete passPools.back();
        passPools.pop_back();
    }
}

}  // namespace

void NSAutoreleasePool_InstallPerPass(CFRunLoopRef rl)
{
    // First on entry, last before waiting and on exit.
    CFRunLoopObserverRef entry =
        CFRunLoopObserverCreate(NULL, kCFRunLoopEntry, TRUE, LONG_MIN, PassPoolObserver, NULL);
    // Observers run in ascending order, so LONG_MAX lets the others autorelease into the pool
    // before it is drained or deleted, just as LONG_MIN has the pool in place before the others
    // see the entry.
    CFRunLoopObserverRef leave = CFRunLoopObserverCreate(
        NULL, kCFRunLoopBeforeWaiting | kCFRunLoopExit, TRUE, LONG_MAX, PassPoolObserver, NULL);
    for (CFRunLoopObserverRef o : {entry, leave}) {
        CFRunLoopAddObserver(rl, o, kCFRunLoopCommonModes);
        // The run loop holds its own reference to the observer, so the one from creation is given
        // up.
        CFRelease(o);
    }
}
