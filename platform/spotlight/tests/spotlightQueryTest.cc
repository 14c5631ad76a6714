// A gathering pass over the search roots: the VM bundles found (not through links, not inside
// another bundle), its notices in order on the run loop, and a stopped query posting nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "foundationNotificationCenter.h"
#include "spotlightQuery.h"
#include "testSupport.h"

namespace {

// Records the names of the notices posted by one query, in the order they arrive. The constructor
// subscribes to every name but only for that query as sender, so notices of other queries are not
// recorded, and the destructor unsubscribes before the object goes away.
class Heard : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The class table binds the selector "heard:" to the lambda, so the notification center
        // can call it by name; the notification is the first argument.
        static const NSClassInfo info(
            "SpotlightQueryTestHeard", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<Heard *>(self)->names.push_back(n->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit Heard(id query)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("heard:"),
                                                           nullptr, query);
    }
    ~Heard() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<std::string> names;
};

// Runs the loop in five short turns of at most 0.01 s each, about 0.05 s in all, so that a queued
// gathering pass gets to run. The default mode is one of the common modes startQuery queues in.
void Turn()
{
    for (int i = 0; i < 5; i++) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

// Sorted because readdir gives no fixed order; expected lists are sorted the same way before
// comparing.
std::vector<std::string> Paths(NSMetadataQuery *query)
{
    std::vector<std::string> paths;
    for (CFIndex i = 0; i < query->resultCount(); i++) {
        auto *path =
            static_cast<NSString *>(query->resultAtIndex(i)->valueForAttribute(kMDItemPath));
        paths.push_back(path->UTF8String());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// Sets up two roots with bundles at different depths plus entries that must be left out, then
// checks the notices, the paths and a stopped query.
TEST(SpotlightQuery, OneGatheringPassFindsTheBundlesBelowTheRoots)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir a, b, outside;
    a.write("VMs/one.ombrixvm/one.rux", "");
    a.write("VMs/one.ombrixvm/inner.ombrixvm/x.rux", "");  // inside a bundle
    a.write("deep/er/Two.OMBRIXVM/two.rux", "");
    a.write("plain.ombrixvm.txt", "");
    b.write("three.ombrixvm/three.rux", "");
    outside.write("hidden.ombrixvm/h.rux", "");
    // The bundle behind this link would match if Walk followed links; it must not turn up.
    ASSERT_EQ(0, symlink(outside.path().c_str(), a.file("link").c_str()));
    MDQuery_SetSearchRoots({a.path(), b.path(), a.file("missing")});

    NSHolder<NSMetadataQuery> query = NSHolder<NSMetadataQuery>::Adopt(new NSMetadataQuery);
    EXPECT_FALSE(query->startQuery());  // no predicate
    query->setPredicate(NSPredicate::predicateWithFormat(
        "kMDItemContentType == %@", NSString::stringWithUTF8String("com.ombrix.vm-package")));
    Heard heard(query.get());
    ASSERT_TRUE(query->startQuery());
    EXPECT_TRUE(heard.names.empty());  // nothing before the loop turns
    Turn();
    EXPECT_EQ(heard.names,
              (std::vector<std::string>{NSMetadataQueryDidStartGatheringNotification,
                                        NSMetadataQueryGatheringProgressNotification,
                                        NSMetadataQueryDidFinishGatheringNotification}));
    // Three of the entries match. "Two.OMBRIXVM" counts because extensions are compared without
    // case, and "plain.ombrixvm.txt" does not because its extension is "txt".
    std::vector<std::string> expected{a.file("VMs/one.ombrixvm"), a.file("deep/er/Two.OMBRIXVM"),
                                      b.file("three.ombrixvm")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Paths(query.get()), expected);
    EXPECT_FALSE(query->isGathering());

    // Stopped before its pass runs, a query posts nothing.
    heard.names.clear();
    ASSERT_TRUE(query->startQuery());
    // The second successful start queues a pass with generation 2 and the stop raises it to 3, so
    // the pass returns before its first notice.
    query->stopQuery();
    Turn();
    EXPECT_TRUE(heard.names.empty());
    // The roots are process-wide; clearing them keeps these folders from leaking into other tests.
    MDQuery_SetSearchRoots({});
}

// Runs predicateWithFormat over well-formed and malformed texts. A single "=" is no operator, "a
// b" is two words, and a literal "x" in place of %@ is refused.
TEST(SpotlightQuery, PredicatesOfOneForm)
{
    NSAutoreleasePool pool;
    NSString *v = NSString::stringWithUTF8String("v");
    struct {
        const char *format;
        bool made;
    } cases[] = {
        {"kMDItemContentType == %@", true},
        {"kMDItemPath==%@", true},
        {"kMDItemPath = %@", false},
        {"== %@", false},
        {"a b == %@", false},
        {"kMDItemPath == x", false},
        {"kMDItemFSName endswith[c] %@", true},
        {"kMDItemFSName endswith %@", false},
        {"endswith[c] %@", false},
        {"kMDItemFSName endswith[c] x", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NSPredicate::predicateWithFormat(c.format, v) != nullptr, c.made) << c.format;
    }
    EXPECT_EQ(NSPredicate::predicateWithFormat("kMDItemPath == %@", nullptr), nullptr);
}

// Name endings ignore case and match the whole name's end only; an OR matches when any part
// does, and a gathering pass with it finds every kind.
TEST(SpotlightQuery, NameEndingsAndTheirOr)
{
    NSAutoreleasePool pool;
    auto pred = [](const char *format, const char *value) {
        return NSPredicate::predicateWithFormat(format, NSString::stringWithUTF8String(value));
    };
    NSPredicate *pvs = pred("kMDItemFSName endswith[c] %@", ".pvs");
    NSPredicate *vmc = pred("kMDItemFSName endswith[c] %@", ".vmc");
    NSPredicate *type = pred("kMDItemContentType == %@", "com.ombrix.vm-package");
    NSPredicate *any = NSPredicate::orPredicateWithSubpredicates({type, pvs, vmc});
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(NSPredicate::orPredicateWithSubpredicates({}), nullptr);
    EXPECT_EQ(NSPredicate::orPredicateWithSubpredicates({pvs, nullptr}), nullptr);
    // The edge cases: "/a.pvs/Old" fails because only the last component is the name, "/a/pvs" is
    // one character shorter than the ending, and "/a/.pvs" is exactly the ending.
    // "/a/one.ombrixvm" passes only through the content type.
    struct {
        const char *path;
        bool pvs, any;
    } cases[] = {
        {"/a/Old.pvs", true, true},       {"/a/OLD.PVS", true, true},
        {"/a/Old.pvs.txt", false, false}, {"/a.pvs/Old", false, false},
        {"/a/pvs", false, false},         {"/a/.pvs", true, true},
        {"/a/XP.vmc", false, true},       {"/a/one.ombrixvm", false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pvs->evaluateWithPath(c.path), c.pvs) << c.path;
        EXPECT_EQ(any->evaluateWithPath(c.path), c.any) << c.path;
    }

    // One entry for each part of the OR, with the ending of "XP.VMC" in capitals, and notes.txt,
    // which no part matches. Old.pvs and XP.VMC are plain files, so files match as well as
    // folders.
    ombrix::test::TempDir root;
    root.write("VMs/Old.pvs", "");
    root.write("VMs/XP.VMC", "");
    root.write("VMs/one.ombrixvm/one.rux", "");
    root.write("VMs/notes.txt", "");
    MDQuery_SetSearchRoots({root.path()});
    NSHolder<NSMetadataQuery> query = NSHolder<NSMetadataQuery>::Adopt(new NSMetadataQuery);
    query->setPredicate(any);
    ASSERT_TRUE(query->startQuery());
    Turn();
    std::vector<std::string> expected{root.file("VMs/Old.pvs"), root.file("VMs/XP.VMC"),
                                      root.file("VMs/one.ombrixvm")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Paths(query.get()), expected);
    MDQuery_SetSearchRoots({});
}
