// The path lists of SUBSCRIBE and END sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoCnxWire.h"
#include "dudoTestSupport.h"
#include "offRBTree.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// Sends path lists through a pipe and checks what the two body readers collect or refuse.
// Subscribe writes a section, reads its header and hands the rest to the SUBSCRIBE or the END
// reader, which fill the shared tree that Paths lists. The tree is made anew for each test, after
// the schemas the SUBSCRIBE reader checks against.
class CnxPathsTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/l/"));
        // The "#" schema is what lets a concrete element such as "/r/l/#2/" be subscribed.
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/l/#/", DUDO_TYPE_STR));
        paths = OffRBTree_Create();
    }
    void TearDown() override
    {
        OffRBTree_Destroy(paths);
        DudoTest::TearDown();
    }

    DudoRet Subscribe(std::vector<const char *> list, bool end = false)
    {
        DudoCnxWritePathSection(wire.pipe(), DUDO_SECTION_SUBSCRIBE, list.data(), list.size());
        wire.Loop();
        char name[DUDO_CNX_NAME_SIZE], arg[DUDO_CNX_ARG_SIZE];
        uint32 section;
        // The header has to be read first, since the body readers continue where it stops. The
        // section is written as SUBSCRIBE even when end is set; only the reader differs.
        EXPECT_GE(DudoCnxReadHeader(wire.pipe(), 0xff, &section, name, arg), 0);
        return end ? DudoCnxReadEndBody(wire.pipe(), paths)
                   : DudoCnxReadSubscribeBody(wire.pipe(), db, paths);
    }

    std::vector<std::string> Paths()
    {
        std::vector<std::string> out;
        for (OffRBTreeNode *n = OffRBTree_First(paths); n != NULL; n = OffRBTree_Next(paths, n)) {
            out.push_back(OffRBTree_Key(paths, n));
        }
        return out;
    }

    OffRBTree *paths = NULL;
    WirePipe wire;
};

TEST_F(CnxPathsTest, SubscribedPathsAreCollectedInOrder)
{
    // "/r/" is sent twice and collected once, and the result follows the tree's order, not that of
    // the list.
    EXPECT_EQ(Subscribe({"/r/l/#2/", "/r/", "/r/l/", "/r/"}), DUDO_S_OK);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/r/", "/r/l/", "/r/l/#2/"}));
    EXPECT_FALSE(wire.readable());
}

TEST_F(CnxPathsTest, OnlyDeclaredConcretePathsCanBeSubscribed)
{
    struct {
        const char *path;
        DudoRet ret;
    } cases[] = {
        {"/r/l/#/", DUDO_E_INVALID_PATH},
        {"/r/l/##/", DUDO_E_INVALID_PATH},
        {"r/", DUDO_E_INVALID_PATH},
        {"/nowhere/", DUDO_E_NO_SCHEMA},
    };
    for (const auto &c : cases) {
        // Each case gets its own pipe, so tokens left over from a refused section cannot reach the
        // next one.
        WirePipe fresh;
        const char *list[] = {c.path};
        DudoCnxWritePathSection(fresh.pipe(), DUDO_SECTION_SUBSCRIBE, list, 1);
        fresh.Loop();
        char name[DUDO_CNX_NAME_SIZE], arg[DUDO_CNX_ARG_SIZE];
        uint32 section;
        ASSERT_GE(DudoCnxReadHeader(fresh.pipe(), 0xff, &section, name, arg), 0);
        EXPECT_EQ(DudoCnxReadSubscribeBody(fresh.pipe(), db, paths), c.ret) << c.path;
    }
    EXPECT_EQ(OffRBTree_Count(paths), 0);
}

TEST_F(CnxPathsTest, EndPathsAreTakenAsTheyCome)
{
    // The END reader is given no database, so the undeclared "/anything/" passes.
    EXPECT_EQ(Subscribe({"/anything/", "/r/"}, true), DUDO_S_OK);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/anything/", "/r/"}));
    // One slash and 253 letters make 254 characters, more than the reader accepts for a path.
    std::string tooLong = "/" + std::string(253, 'e');
    EXPECT_EQ(Subscribe({tooLong.c_str()}, true), DUDO_E_BUFFER_TOO_SMALL);
}

}  // namespace
