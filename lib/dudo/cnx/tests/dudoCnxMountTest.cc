// Mount-table checks and the mapping between subscribed local and remote paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoCnx.h"
#include "dudoTestSupport.h"

namespace {

// Covers two lookups on a connection: whether new mount paths collide with a mount already in the
// table, and how a path is translated through the subscription pairs. Both work on a DudoCnx
// filled by hand. Mount enters its offset in the mount table, Subscribe fills its two path arrays,
// and Map runs the translation and turns the outcome into a string. Blocks taken from the pool are
// noted in owned and go back in TearDown.
class CnxMountTest : public DudoTest {
protected:
    void TearDown() override
    {
        // The blocks are returned through db, so this runs before the base teardown.
        for (void *p : owned) {
            DudoPoolFree(&db->mp, p);
        }
        DudoTest::TearDown();
    }

    void Mount(const char *path)
    {
        OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
        ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, path, DudoOffset(db, &cnx)));
    }

    // Subscriptions as (local, remote) pairs.
    void Subscribe(const std::vector<std::pair<const char *, const char *>> &pairs)
    {
        // The arrays are parallel: entry i of one belongs to entry i of the other. They hold
        // database offsets, not pointers.
        MemOffset *local = (MemOffset *)db->mp.Calloc(&db->mp, pairs.size(), sizeof(MemOffset));
        MemOffset *remote = (MemOffset *)db->mp.Calloc(&db->mp, pairs.size(), sizeof(MemOffset));
        owned.insert(owned.end(), {local, remote});
        for (size_t i = 0; i < pairs.size(); i++) {
            char *l = DudoPoolStrdup(&db->mp, pairs[i].first);
            char *r = DudoPoolStrdup(&db->mp, pairs[i].second);
            owned.insert(owned.end(), {l, r});
            local[i] = DudoOffset(db, l);
            remote[i] = DudoOffset(db, r);
        }
        cnx.localPaths = DudoOffset(db, local);
        cnx.remotePaths = DudoOffset(db, remote);
        cnx.count = (uint32)pairs.size();
    }

    std::string Map(const char *path, Bool toLocal)
    {
        char out[DUDO_PATH_BUF_SIZE] = "";
        DudoRet ret = DudoCnxMapPath(db, &cnx, path, toLocal, out);
        // A code other than DUDO_S_OK becomes text in angle brackets, such as "<1>", so one string
        // comparison covers both paths and failures.
        return ret == DUDO_S_OK ? out : "<" + std::to_string(ret) + ">";
    }

    DudoCnx cnx = {};
    std::vector<void *> owned;
};

TEST_F(CnxMountTest, AMountNeverCoversAnother)
{
    // With "/vm/dev/" mounted, the same path, one above it and one below it collide.
    // "/vm/devices/" does not, as it differs before the closing slash. {"/a/", "/a/b/"} fails
    // without touching the mount: the paths of one list are also checked against each other.
    Mount("/vm/dev/");
    struct {
        std::vector<const char *> paths;
        DudoRet ret;
    } cases[] = {
        {{"/vm/other/"}, DUDO_S_OK},
        {{"/vm/dev/"}, DUDO_E_ALREADY_SUBSCRIBED},
        {{"/vm/dev/disk/"}, DUDO_E_ALREADY_SUBSCRIBED},
        {{"/vm/"}, DUDO_E_ALREADY_SUBSCRIBED},  // would wipe the inner mount
        {{"/vm/devices/"}, DUDO_S_OK},
        {{"/a/", "/a/b/"}, DUDO_E_ALREADY_SUBSCRIBED},
        {{"/a/", "/b/"}, DUDO_S_OK},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            UnderLock(db,
                      [&] { return DudoCnxCheckMountsFree(db, c.paths.data(), c.paths.size()); }),
            c.ret)
            << c.paths[0];
    }
}

TEST_F(CnxMountTest, PathsMapExactlyOrBelowASubscription)
{
    Subscribe({{"/m/info/", "/db/info/"}, {"/m/dev/", "/dev/"}});
    EXPECT_EQ(Map("/db/info/", TRUE), "/m/info/");
    EXPECT_EQ(Map("/db/info/cmd/##/", TRUE), "/m/info/cmd/##/");  // schema added below
    EXPECT_EQ(Map("/dev/", TRUE), "/m/dev/");
    EXPECT_EQ(Map("/m/dev/x/", FALSE), "/dev/x/");
    // "/db/infox/" only shares letters with "/db/info/". A path without a subscription gives 1,
    // unlike the negative code for a malformed one.
    EXPECT_EQ(Map("/db/infox/", TRUE), "<1>");
    EXPECT_EQ(Map("/other/", TRUE), "<1>");
}

// A peer's path below a subscription stays below its pair: a component that is empty, "." or
// ".." is refused, wherever it stands.
TEST_F(CnxMountTest, APathBelowASubscriptionNeverClimbsOutOfIt)
{
    Subscribe({{"/m/info/", "/db/info/"}});
    // Only a component that is exactly ".." is refused, so "..x" maps like an ordinary name.
    // "a/.." shows that a missing final slash does not hide the component.
    const struct {
        const char *path;
        std::string mapped;
    } cases[] = {
        {"/db/info/a/b/", "/m/info/a/b/"},
        {"/db/info/..x/", "/m/info/..x/"},
        {"/db/info/../", "<-16>"},
        {"/db/info/../../access/", "<-16>"},
        {"/db/info/a/../../../access/", "<-16>"},
        {"/db/info/a/..", "<-16>"},
        {"/db/info/./a/", "<-16>"},
        {"/db/info//a/", "<-16>"},
        {"/db/info/a//", "<-16>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Map(c.path, TRUE), c.mapped) << c.path;
    }
}

}  // namespace
