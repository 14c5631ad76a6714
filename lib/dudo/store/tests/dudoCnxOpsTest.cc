// The store's side of the connection table: what it hands to the registered table, and
// that without one it has no connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoCnxOps.h"
#include "dudoTestSupport.h"

namespace {

// Records what the store asks of the connection layer.
struct FakeCnxLayer {
    static inline DudoRet commitResult = DUDO_S_OK;
    static inline std::vector<std::string> commitRoots;
    static inline std::vector<std::string> newSchema;
    static inline int refs = 0;
    static inline int maxRefs = 0;

    static DudoRet GetMountConnection(DudoDbH, const char *, char *buf)
    {
        buf[0] = '\0';
        return DUDO_S_FALSE;
    }
    static DudoRet Commit(DudoCnx *, DudoDbH, const char *rootPath, DudoUpdateRecord *, MemOffset,
                          Bool)
    {
        commitRoots.push_back(rootPath);
        return commitResult;
    }
    static void AddRef(DudoCnx *) { maxRefs = std::max(maxRefs, ++refs); }
    static void Release(DudoCnx *) { refs--; }
    static uint32 Origin(const DudoCnx *) { return DUDO_CNX_ORIGIN_ACTIVE; }
    static void NoteNewSchema(DudoDbH, const char *path) { newSchema.push_back(path); }

    static inline const DudoCnxOps table = {GetMountConnection, Commit, AddRef, Release, Origin,
                                            NoteNewSchema};
};

class CnxOpsTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        saved = DudoDbCnxOps();
        FakeCnxLayer::commitResult = DUDO_S_OK;
        FakeCnxLayer::commitRoots.clear();
        FakeCnxLayer::newSchema.clear();
        FakeCnxLayer::refs = FakeCnxLayer::maxRefs = 0;
        DudoDbSetCnxOps(&FakeCnxLayer::table);
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/v/", DUDO_TYPE_STR));
        // Any address stands for the connection: the store only hands it back to the table.
        OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
        ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, &remote)));
    }
    void TearDown() override
    {
        DudoDbSetCnxOps(saved);
        DudoTest::TearDown();
    }

    const DudoCnxOps *saved = NULL;
    long remote = 0;
};

TEST_F(CnxOpsTest, ACommitUnderAMountGoesToTheTableWithTheConnectionHeldMeanwhile)
{
    struct Case {
        DudoRet fromTable;
        DudoRet expected;
    };
    for (const Case &c : {Case{DUDO_S_OK, DUDO_S_OK}, Case{DUDO_S_FALSE, DUDO_S_OK},
                          Case{DUDO_E_BAD_SUBSCRIPTION, DUDO_E_STALE_DATA},
                          Case{DUDO_E_PIPE_BROKEN, DUDO_E_PIPE_BROKEN}}) {
        SCOPED_TRACE(c.fromTable);
        FakeCnxLayer::commitResult = c.fromTable;
        FakeCnxLayer::commitRoots.clear();
        LogCapture quiet;
        EXPECT_EQ(c.expected, Dudo_Set(ctx, "/m/v", "x"));
        EXPECT_EQ(std::vector<std::string>{"/m/"}, FakeCnxLayer::commitRoots);
        EXPECT_EQ(1, FakeCnxLayer::maxRefs);
        EXPECT_EQ(0, FakeCnxLayer::refs);
        EXPECT_EQ(nullptr, Tuple("/m/v/")) << "a mounted list is not applied locally";
    }
}

TEST_F(CnxOpsTest, NewSchemaIsHandedToTheTable)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/"));
    EXPECT_EQ((std::vector<std::string>{"/m/", "/m/v/", "/n/"}), FakeCnxLayer::newSchema);
}

TEST_F(CnxOpsTest, WithoutATableTheStoreHasNoConnections)
{
    DudoDbSetCnxOps(NULL);
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/"));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/v", "x"));
    EXPECT_TRUE(FakeCnxLayer::commitRoots.empty());
    EXPECT_EQ((std::vector<std::string>{"/m/", "/m/v/"}), FakeCnxLayer::newSchema);
    EXPECT_EQ("x", Get("/m/v"));
}

}  // namespace
