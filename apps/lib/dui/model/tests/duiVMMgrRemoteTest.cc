// The VM manager face opening a VM of a remote host: the search goes to the host's server with
// the path it was given, and every outcome reaches the delegate once.
#include <string>

#include "../../../cui/tests/cuiRemoteHostFixture.h"
#include "duiHost.h"
#include "duiHostMgr.h"
#include "duiTrackableProxy.h"
#include "duiVM.h"
#include "duiVMMgr.h"

namespace {

// Plays the caller of an open or close. The manager answers by sending the "done:" or "aborted:"
// selector it was handed, the runtime finds the handler in the method table of Class(), and the
// handler raises a counter. The tests poll those counters with RunUntil, then check what the
// search index object was asked.
class Requester : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        // The table is a function-local static, built on the first call and shared by all
        // instances. The handlers therefore capture nothing and reach their object through self;
        // the cast holds because only this class lists them. "v@:@" means no result, then self,
        // the selector and one object.
        static const NSClassInfo info("DuiVMMgrRemoteTestRequester", &NSObject::Class(),
                                      {{"done:", "v@:@",
                                        [](id self, NSInvocation &) {
                                            static_cast<Requester *>(self)->dones++;
                                            return NSArgument();
                                        }},
                                       {"aborted:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Requester *>(self)->aborts++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    // The requesters live on the test's stack, so the proxy has to be cut off before the object
    // goes. The slot is still alive here, since members are destroyed after the destructor's body.
    ~Requester() override { invalidateTrackableProxy(); }
    // Waiting on the sum ends the wait on either outcome, so a wrong one fails at the counter
    // checks at once instead of running out the time.
    int heard() const { return dones + aborts; }
    int dones = 0;
    int aborts = 0;
    DUITrackableProxySlot proxy;
};

class DuiVMMgrRemoteTest : public CuiRemoteHostTest {
protected:
    void SetUp() override
    {
        CuiRemoteHostTest::SetUp();
        // The index must hang on the service content before a test searches. The fixture keeps its
        // own reference for reading the recorded calls, and TearDown gives it back.
        index = remotevm::New(tessel_qor_search_index_get_type());
        g_object_set(inventory->content, "searchIndex", index, nullptr);
        hostFaces = (new DUIHostMgr)->init();
        // RemoteHost() goes through cui::GetHostMgr(), so the manager has to be installed globally
        // before a test body runs.
        cui::SetHostMgr(hostFaces->adaptedHostMgr());
        faces = static_cast<DUIVMMgr *>(DUIVMMgr::vmMgrWithVMClient(nullptr)->retain());
    }
    void TearDown() override
    {
        // The order matters: the VM faces go before the connection, and the global host manager is
        // cleared before hostFaces is released, so the global never points at a freed object. The
        // pool is drained while the base fixture is still up.
        NSRelease(faces);
        delete cnx;
        cnx = nullptr;
        cui::SetHostMgr(nullptr);
        NSRelease(hostFaces);
        g_object_unref(index);
        pool.drain();
        CuiRemoteHostTest::TearDown();
    }
    DUIHost *RemoteHost()
    {
        // The callback writes to this local by reference, which is why the function waits for it
        // here. If no host arrives, or it is not a dui::Host, the result is null and the caller's
        // ASSERT_NE stops the test.
        cui::Host *host = nullptr;
        cui::GetHostMgr()->OpenHosts(
            cnx, [](bool, const cui::Error &) {}, [&](cui::Host *h) { host = h; });
        EXPECT_TRUE(RunUntil([&] { return host != nullptr; }));
        auto *ours = dynamic_cast<dui::Host *>(host);
        return ours != nullptr ? ours->GetDUIHost() : nullptr;
    }
    SEL Done() { return sel_registerName("done:"); }
    SEL Aborted() { return sel_registerName("aborted:"); }

    // Made together with the fixture, so it collects what SetUp and the test body autorelease
    // until TearDown drains it.
    NSAutoreleasePool pool;
    GObject *index = nullptr;
    DUIHostMgr *hostFaces = nullptr;
    DUIVMMgr *faces = nullptr;
};

// No answer is set for "findByDatastorePath", so the search finds nothing. The two recorded
// arguments show that the datastore path arrives unchanged, brackets and space included, next to
// the datacenter's id.
TEST_F(DuiVMMgrRemoteTest, ThePathIsSearchedOnTheHostsServerAndAMissOnlyAborts)
{
    DUIHost *host = RemoteHost();
    ASSERT_NE(nullptr, host);
    Requester r;
    faces->openVMWithHost(host, NSString::stringWithUTF8String("[store] vm/vm.rux"), nullptr, &r,
                          Done(), Aborted(), NSMutableDictionary::dictionary());
    ASSERT_TRUE(RunUntil([&] { return r.heard() > 0; }));
    EXPECT_EQ(1, r.aborts);
    EXPECT_EQ(0, r.dones);
    EXPECT_STREQ("[store] vm/vm.rux", gmorel_test_get_text_argument(index, "findByDatastorePath"));
    EXPECT_STREQ("ha-datacenter", gmorel_managed_object_get_id(
                                      gmorel_test_get_argument(index, "findByDatastorePath")));
}

TEST_F(DuiVMMgrRemoteTest, AFoundVMComesBackAsItsFaceAndClosesAgain)
{
    remotevm::ServerVM server;
    GValue found = G_VALUE_INIT;
    // g_value_set_object takes a reference of its own and g_value_unset drops it, so server still
    // holds its VM afterwards.
    g_value_init(&found, G_TYPE_OBJECT);
    g_value_set_object(&found, server.vm);
    gmorel_test_answer(index, "findByDatastorePath", &found);
    g_value_unset(&found);
    DUIHost *host = RemoteHost();
    ASSERT_NE(nullptr, host);
    Requester r;
    // Kept in a variable because the open puts its results, the face and the is-new flag, into the
    // caller's dictionary.
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    faces->openVMWithHost(host, NSString::stringWithUTF8String("[store] vm/vm.rux"), nullptr, &r,
                          Done(), Aborted(), info);
    ASSERT_TRUE(RunUntil([&] { return r.heard() > 0; }));
    ASSERT_EQ(1, r.dones);
    auto *vm = static_cast<DUIVM *>(info->objectForKey(DUIVMMgrCBInfoOpenDoneVM));
    ASSERT_NE(nullptr, vm);
    EXPECT_TRUE(vm->adaptationIsValid());
    EXPECT_TRUE(
        static_cast<NSNumber *>(info->objectForKey(DUIVMMgrCBInfoOpenDoneIsNew))->boolValue());
    EXPECT_EQ(vm, faces->vmWithCfgPath(NSString::stringWithUTF8String("[store] vm/vm.rux")));

    // The close answers before it returns: dones goes from 1 to 2 with no RunUntil in between.
    faces->closeVM(vm, &r, Done(), Aborted(), NSMutableDictionary::dictionary());
    EXPECT_EQ(2, r.dones);
    EXPECT_EQ(nullptr, faces->vmWithCfgPath(NSString::stringWithUTF8String("[store] vm/vm.rux")));
    // Looks past the face's table at the remote object itself, which the close must have unloaded
    // too.
    EXPECT_FALSE(gmorel_managed_object_is_loaded(server.vm));
}

TEST_F(DuiVMMgrRemoteTest, WithoutAHostTheOpenAbortsAndSendsNothing)
{
    Requester r;
    // The abort is still waited for, since it need not come within the call. The call count of 0
    // then shows that the open ended before any search was sent.
    faces->openVMWithHost(nullptr, NSString::stringWithUTF8String("[store] vm/vm.rux"), nullptr, &r,
                          Done(), Aborted(), NSMutableDictionary::dictionary());
    ASSERT_TRUE(RunUntil([&] { return r.heard() > 0; }));
    EXPECT_EQ(1, r.aborts);
    EXPECT_EQ(0, gmorel_test_count_calls(index, "findByDatastorePath"));
}

}  // namespace
