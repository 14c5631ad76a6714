// Weak pointers outliving, following and forgetting their objects, in every order of
// destruction (ASan catches a callback left behind on a freed pointer or object).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cuiWeakPtr.h"

namespace {

// The trackable sits behind another base, reached through a virtual base as device lists do.
struct Padding {
    virtual ~Padding() = default;
    long pad[3] = {};
};
struct Target : Padding, virtual sigc::trackable {
    sigc::signal<void> closed;
};

using Ptr = cui::WeakPtr<Target>;

TEST(CuiWeakPtrTest, FollowsItsObjectsInEveryOrder)
{
    struct Case {
        const char *name;
        // Gets two live objects; returns what the pointer must hold at the end (0: null,
        // 1: the first, 2: the second).
        std::function<int(std::unique_ptr<Target> &, std::unique_ptr<Target> &, Ptr &)> run;
    } cases[] = {
        {"object dies first",
         [](auto &a, auto &, Ptr &p) {
             p = a.get();
             a.reset();
             return 0;
         }},
        {"copy outlives the object",
         [](auto &a, auto &, Ptr &p) {
             Ptr first(a.get());
             p = first;
             a.reset();
             return first ? 1 : 0;
         }},
        {"copy dies before the object",
         [](auto &a, auto &, Ptr &p) {
             p = a.get();
             {
                 Ptr copy(p);
             }
             return 1;
         }},
        {"reassigned, the old object dies",
         [](auto &a, auto &b, Ptr &p) {
             p = a.get();
             p = b.get();
             a.reset();
             return 2;
         }},
        {"reassigned, the new object dies",
         [](auto &a, auto &b, Ptr &p) {
             p = a.get();
             p = b.get();
             b.reset();
             return 0;
         }},
        {"assigned to itself",
         [](auto &a, auto &, Ptr &p) {
             p = a.get();
             Ptr &same = p;
             p = same;
             p = a.get();
             return 1;
         }},
        {"reset to null, then the object dies",
         [](auto &a, auto &, Ptr &p) {
             p = a.get();
             p.Reset();
             a.reset();
             return 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto a = std::make_unique<Target>();
        auto b = std::make_unique<Target>();
        Target *first = a.get();
        Target *second = b.get();
        auto p = std::make_unique<Ptr>();
        int expected = c.run(a, b, *p);
        Target *want = expected == 0 ? nullptr : expected == 1 ? first : second;
        EXPECT_EQ(want, p->Get());
        EXPECT_EQ(want != nullptr, static_cast<bool>(*p));
        // The pointer dies before whatever object is left.
        p.reset();
    }
}

TEST(CuiWeakPtrTest, DereferencingAnEmptyPointerThrowsNullPointerError)
{
    Ptr p;
    try {
        cui::DerefOrThrow(p);
        FAIL() << "no throw";
    } catch (const cui::NullPointerError &e) {
        EXPECT_STREQ("Null pointer dereference", e.what());
    }
    EXPECT_THROW(p->closed.emit(), cui::NullPointerError);
    auto t = std::make_unique<Target>();
    p = t.get();
    EXPECT_EQ(t.get(), cui::DerefOrThrow(p));
    t.reset();
    EXPECT_THROW(cui::DerefOrThrow(p), cui::NullPointerError);
}

TEST(CuiWeakPtrTest, AWeakDPtrDropsItsConnectionWithItsTarget)
{
    auto t = std::make_unique<Target>();
    int closings = 0;
    {
        cui::WeakDPtr<Target> d;
        d.Reset(t.get(), t->closed.connect([&] { closings++; }));
        EXPECT_EQ(t.get(), cui::DerefOrThrow(d));
        t->closed.emit();
        EXPECT_EQ(1, closings);
        // Resetting disconnects the old connection.
        d.Reset(t.get(), t->closed.connect([&] { closings += 10; }));
        t->closed.emit();
        EXPECT_EQ(11, closings);
    }
    // Destruction disconnects too.
    t->closed.emit();
    EXPECT_EQ(11, closings);

    cui::WeakDPtr<Target> d(t.get(), t->closed.connect([&] { closings++; }));
    t.reset();
    EXPECT_FALSE(d);
    EXPECT_THROW(cui::DerefOrThrow(d), cui::NullPointerError);
}

}  // namespace
