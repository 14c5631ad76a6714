// Key-value observing: observers removed during a change, and user code run with no lock of
// the observing machinery held.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "foundationKeyValue.h"

namespace {

// "child" (automatic, its getter optionally taking a caller's lock) and "label" (by hand);
// "title" depends on "label", its dependents optionally taking the same lock.
class KvNode : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "FoundationTestKvNode", &NSObject::Class(),
            {{"child", "@@:",
              [](id self, NSInvocation &) {
                  auto *n = static_cast<KvNode *>(self);
                  if (n->userLock != nullptr) {
                      std::lock_guard<std::mutex> guard(*n->userLock);
                  }
                  return NSArgument::Object(n->child);
              }},
             {"setChild:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<KvNode *>(self)->child =
                      static_cast<KvNode *>(inv.arguments()[0].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void ChangeLabel()
    {
        willChangeValueForKey("label");
        didChangeValueForKey("label");
    }
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override
    {
        if (userLock != nullptr) {
            std::lock_guard<std::mutex> guard(*userLock);
        }
        return key == "title" ? std::vector<std::string>{"label"} : std::vector<std::string>{};
    }
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        told.push_back(keyPath);
        if (onTold) {
            onTold();
        }
    }
    KvNode *child = nullptr;
    std::mutex *userLock = nullptr;
    std::vector<std::string> told;
    std::function<void()> onTold;
};
NS_REGISTER_CLASS(KvNode);

// The first observer of a change removes a later observation of the same change, whose
// observer (a second object, or itself) may be freed with it: the later one is not told.
TEST(NSKeyValue, AnObservationRemovedDuringAChangeIsNotTold)
{
    struct Case {
        const char *name;
        bool throughParent;     // the later observation follows its path from a parent
        const char *laterPath;  // told of a label change too
        bool sameObserver;      // the first observer removes its own second observation
    };
    const Case cases[] = {
        {"same object, freed observer", false, "label", false},
        {"along a path, freed observer", true, "child.label", false},
        {"dependent key, same observer", false, "title", true},
        {"along a path, same observer", true, "child.label", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KvNode target, parent, first;
        parent.child = &target;
        KvNode *later = c.sameObserver ? &first : new KvNode;
        NSObject *laterRoot = c.throughParent ? static_cast<NSObject *>(&parent) : &target;
        const std::string laterPath = c.laterPath;
        target.addObserver(&first, "label");
        laterRoot->addObserver(later, laterPath);
        first.onTold = [&] {
            if (later == nullptr) {
                return;
            }
            laterRoot->removeObserver(later, laterPath);
            if (later != &first) {
                later->release();
            }
            later = nullptr;
        };
        target.ChangeLabel();
        EXPECT_EQ(first.told, std::vector<std::string>{"label"});
        target.ChangeLabel();
        EXPECT_EQ(first.told, (std::vector<std::string>{"label", "label"}));
        target.removeObserver(&first, "label");
    }
}

// User code run by the observing machinery (a getter along a path, the dependent keys of a
// changed key) takes a lock of its own; elsewhere a change is made while holding that lock.
// Were the user code run under the machinery's lock, the two orders could deadlock.
TEST(NSKeyValue, GettersAndDependentsRunWithNoObservingLockHeld)
{
    struct Case {
        const char *name;
        std::function<void(KvNode &root, KvNode &child, KvNode &watcher)> runUserCode;
    };
    const Case cases[] = {
        {"getter along a path",
         [](KvNode &root, KvNode &, KvNode &watcher) {
             root.addObserver(&watcher, "child.label");
             root.setValueForKey(root.child, "child");
             root.removeObserver(&watcher, "child.label");
         }},
        {"dependent keys",
         [](KvNode &, KvNode &child, KvNode &watcher) {
             child.addObserver(&watcher, "title");
             child.ChangeLabel();
             child.removeObserver(&watcher, "title");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex userLock;
        KvNode root, child, watcher, other, otherWatcher;
        root.child = &child;
        other.addObserver(&otherWatcher, "label");
        std::thread worker([&] {
            root.userLock = &userLock;
            child.userLock = &userLock;
            c.runUserCode(root, child, watcher);
            root.userLock = nullptr;
            child.userLock = nullptr;
        });
        worker.join();
        {
            std::lock_guard<std::mutex> guard(userLock);
            other.ChangeLabel();
        }
        other.removeObserver(&otherWatcher, "label");
        EXPECT_EQ(otherWatcher.told, std::vector<std::string>{"label"});
        EXPECT_FALSE(watcher.told.empty());
    }
}

// An object about to go while observations of it, or by it, are registered is named in a
// debug build's panic; once they are removed it goes quietly.
TEST(NSKeyValue, AnObjectGoingWithObservationsRegisteredPanics)
{
#ifdef NDEBUG
    GTEST_SKIP() << "a debug-build check";
#endif
    struct Case {
        const char *name;
        bool checkObserver;  // the observer goes, else the observed root
    };
    const Case cases[] = {{"observed root", false}, {"observer", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KvNode root, child, watcher;
        root.child = &child;
        root.addObserver(&watcher, "child.label");
        const KvNode *going = c.checkObserver ? &watcher : &root;
        EXPECT_DEATH(NSObject_CheckNoObservations(going), "FoundationTestKvNode .* freed while");
        NSObject_CheckNoObservations(&child);  // only passed through
        root.removeObserver(&watcher, "child.label");
        NSObject_CheckNoObservations(going);
    }
}

// Removes, in its own destructor, the observation it makes of another object.
class LeavingObserver : public KvNode {
public:
    explicit LeavingObserver(KvNode *watched) : watched_(watched)
    {
        watched_->addObserver(this, "label");
    }
    ~LeavingObserver() override { watched_->removeObserver(this, "label"); }

private:
    KvNode *watched_;
};

// Observed by an object it holds, which removes itself from its holder as the holder's
// members go, after the holder's destructor ran.
class ObservedByItsMember : public KvNode {
public:
    class Member : public KvNode {
    public:
        explicit Member(KvNode *holder) : holder_(holder) {}
        ~Member() override { holder_->removeObserver(this, "label"); }

    private:
        KvNode *holder_;
    };
    ObservedByItsMember() : member_(NSHolder<Member>::Adopt(new Member(this)))
    {
        addObserver(member_.get(), "label");
    }

private:
    NSHolder<Member> member_;
};

// In a debug build the end of an observed object panics, naming its class, while its
// observers are left registered; an observer that goes with its observations left panics
// once one of them is told a change. Objects whose own destructor or members remove their
// observations go quietly, and so does one observed only by observers that went.
TEST(NSKeyValue, AnObjectFreedWithObservationsLeftPanics)
{
#ifdef NDEBUG
    GTEST_SKIP() << "a debug-build check";
#endif
    struct Case {
        const char *name;
        bool freeObserver;  // the observer goes (and a change follows), else the observed object
        const char *panic;
    };
    const Case cases[] = {
        {"observed object", false,
         "FoundationTestKvNode .* freed while it has .*\"child.label\" by LeavingLate"},
        {"observer, then a change", true,
         "LeavingLate .* freed while it makes .*\"child.label\".*then told of a change"},
    };
    // An observer whose class is not KvNode's, so the panic names the most derived class.
    class LeavingLate : public KvNode {
    public:
        const NSClassInfo &classInfo() const override
        {
            static const NSClassInfo info("LeavingLate", &KvNode::Class());
            return info;
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KvNode child;
        auto *root = new KvNode;
        auto *watcher = new LeavingLate;
        root->child = &child;
        root->addObserver(watcher, "child.label");
        if (c.freeObserver) {
            EXPECT_DEATH((watcher->release(), child.ChangeLabel()), c.panic);
        } else {
            EXPECT_DEATH(root->release(), c.panic);
        }
        root->removeObserver(watcher, "child.label");
        watcher->release();
        root->release();
    }

    struct Quiet {
        const char *name;
        std::function<void()> run;
    };
    const Quiet quiet[] = {
        {"an observer removing its observation in its destructor",
         [] {
             KvNode watched;
             (new LeavingObserver(&watched))->release();
         }},
        {"an observed object's member removing itself as the members go",
         [] { (new ObservedByItsMember)->release(); }},
        {"an observer gone with its observations left, never told again",
         [] {
             KvNode child;
             auto *root = new KvNode;
             auto *watcher = new KvNode;
             root->child = &child;
             root->addObserver(watcher, "child.label");
             watcher->release();
             root->release();  // observed only by an observer that went
             child.ChangeLabel();
         }},
        {"an object only passed through",
         [] {
             KvNode root, watcher;
             auto *child = new KvNode;
             root.child = child;
             root.addObserver(&watcher, "child.label");
             root.child = nullptr;
             child->release();
             root.removeObserver(&watcher, "child.label");
         }},
    };
    for (const Quiet &q : quiet) {
        SCOPED_TRACE(q.name);
        EXPECT_EXIT((q.run(), exit(0)), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
