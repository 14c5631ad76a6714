// SetView with asynchronous commits into a VM tree that the VM process publishes over a
// connection: a commit the VM process refuses as stale is made again, once, with the value.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cnxPairFixture.h"
#include "dudoMount.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "mksInterface.h"

namespace {

class MKSInterfaceViewTest : public CnxPairTest {
protected:
    void SetUp() override
    {
        CnxPairTest::SetUp();
        // Both sides know the VM tree; the VM process holds its values.
        for (DudoDbH d : {db, peerDb}) {
            DudoSchemaDeclState state;
            DudoSchemaStep_Init(&state, d);
            DudoSchema_DeclareVM(&state);
            ASSERT_GE(state.ret, 0);
        }
        ASSERT_GE(Dudo_Set(peerCtx, "/vm/#1/mks/view/val", "1"), 0);
    }
    void ReleaseMore() override
    {
        MKSInterface_Destroy(iface);
        MKSInterface_Exit();
    }

    static bool Eventually(const std::function<bool()> &done)
    {
        for (int i = 0; i < 2000 && !done(); i++) {
            usleep(5000);
        }
        return done();
    }
    std::string PeerView() { return Get("/vm/#1/mks/view/val", peerCtx); }

    MKSInterface *iface = NULL;
};

TEST_F(MKSInterfaceViewTest, StaleViewWriteIsRetried)
{
    Dudo_SetSynchronicity(db, DUDO_SYNCHRONOUS_DISABLED);
    Connect();
    ASSERT_EQ(DUDO_S_OK, DudoMnt_Mount(ctx, path, "/vm/#1/", "/vm/#1/", 2000));
    MKSInterface_Init(db, poll);
    MKSInterfaceCallbacks cb = {};
    iface = MKSInterface_Create("/vm/#1/", &cb, 0);
    ASSERT_NE(nullptr, iface);

    // An ordinary asynchronous write reaches the VM process.
    ASSERT_TRUE(MKSInterface_SetView(iface, 3));
    ASSERT_TRUE(Eventually([&] { return PeerView() == "3"; }));

    // The VM process changes the view while this side has not yet heard of it: the write is
    // based on the old version, refused as stale, and made again on the fresh one.
    loop.Stop();
    ASSERT_GE(Dudo_Set(peerCtx, "/vm/#1/mks/view/val", "9"), 0);
    ASSERT_TRUE(MKSInterface_SetView(iface, 7));
    loop.Start();
    EXPECT_TRUE(Eventually([&] { return PeerView() == "7"; }));
    EXPECT_TRUE(Eventually([&] { return Get("/vm/#1/mks/view/val") == "7"; }));
}

}  // namespace
