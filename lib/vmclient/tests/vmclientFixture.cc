/*
 * Runs a VM client against a fake server in one thread, with no real connection or event loop.
 * SetUp installs the connect hook and a wait callback on the client's context; when the client
 * waits for an answer, OnWait lets FakeServerSide write it through a second context on the same
 * database. The hooks are plain functions, so they find the running test through the static
 * current pointer, and only one fixture can be active at a time. TearDown also checks that the
 * database and the poll object have no references left over.
 */
#include "vmclientFixture.h"

#include <string.h>

#include "dudoCnx.h"

VMClientTest *VMClientTest::current = NULL;

// The cast from the interface to CountingPoll holds because iface is its first data member; it
// must stay first.
static int32 PollAddRef(IDudoPoll *poll)
{
    return ++((CountingPoll *)poll)->refs;
}

static int32 PollRelease(IDudoPoll *poll)
{
    return --((CountingPoll *)poll)->refs;
}

// The delay is dropped: entries run when a test calls RunRegistered, and they stay registered
// afterwards.
static DudoRet PollRegister(IDudoPoll *poll, int32, DudoPollFn fn, void *data, int)
{
    ((CountingPoll *)poll)->registered.push_back({fn, data});
    return DUDO_S_OK;
}

static DudoRet PollUnregister(IDudoPoll *poll, int32, DudoPollFn fn, void *data)
{
    auto &list = ((CountingPoll *)poll)->registered;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Both function and data must match, and one entry goes per call. The break is needed
        // because erase invalidates the iterator.
        if (it->fn == fn && it->data == data) {
            list.erase(it);
            break;
        }
    }
    return DUDO_S_OK;
}

CountingPoll::CountingPoll()
{
    iface = {PollAddRef, PollRelease, PollRegister, PollUnregister, NULL, NULL};
}

void CountingPoll::RunRegistered()
{
    // Works on a copy, since a callback may register or unregister and so change the vector during
    // the loop.
    std::vector<Registration> now = registered;
    for (const Registration &r : now) {
        r.fn(r.data);
    }
}

void VMClientTest::SetUp()
{
    current = this;
    VMClientSetConnectServerFn(FakeConnectServer);
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &peer));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)OnWait));
}

void VMClientTest::TearDown()
{
    // The client goes first, while its contexts and database still exist and the fake hooks are in
    // place.
    VMClient_FreeVMClient(client, TRUE);
    client = NULL;
    VMClientSetConnectServerFn(NULL);
    current = NULL;
    Dudo_FreeCtx(peer);
    Dudo_FreeCtx(ctx);
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
    // The count starts at 1 for the fixture itself, so 1 here means that the client gave back each
    // reference it took.
    EXPECT_EQ(poll.refs, 1);
}

void VMClientTest::MakeClient(uint32 flags)
{
    char *error = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_AllocVMClient(ctx, &poll.iface, flags, &error, &client));
    free(error);
    char path[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_GetHostPath(client, path));
    hostPath = path;
}

std::string VMClientTest::WriteConfig(const std::string &name)
{
    return home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n");
}

std::string VMClientTest::Get(const std::string &path)
{
    return Side().Get(path);
}

void VMClientTest::Set(const std::string &path, const std::string &value)
{
    ASSERT_TRUE(Side().Set(path, value)) << path;
}

int VMClientTest::Count(const std::string &prefix) const
{
    return Dudo_CountNodes(db, prefix.c_str(), FALSE);
}

DudoRet VMClientTest::FakeConnectServer(DudoCtxH, IDudoPoll *, const char *url, const char *,
                                        const char *, char *cnxPath, Bool *usesSSL,
                                        char **errorText)
{
    VMClientTest *t = current;
    // A refused connection returns before the counter and the log are touched, so both record
    // successful connects only.
    if (t->server.connectError != 0) {
        VMClientSetErrorText(errorText, "cannot reach the server");
        return t->server.connectError;
    }
    t->server.connects++;
    // The first connect gives "/db/connection/#1/". The entry is created before its path is
    // returned, because mount requests are looked for below its type/sub node.
    std::string path = "/db/connection/#" + std::to_string(t->server.connects) + "/";
    t->Set(path + "type", "sub");
    t->server.log.push_back("connect " + std::string(url != NULL ? url : "-"));
    strcpy(cnxPath, path.c_str());
    *usesSSL = FALSE;
    return DUDO_S_OK;
}

std::string VMClientTest::ConnectFake(const char *url, const char *user)
{
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = VMClient_Connect(client, url, user, "secret", cnxPath);
    EXPECT_EQ(DUDO_S_OK, ret) << (VMClient_GetLastError(client) ? VMClient_GetLastError(client)
                                                                : "");
    return cnxPath;
}

void VMClientTest::AddStandardServer()
{
    // The same VM is described twice, once for mounts of the host and once for queries, so the two
    // must be kept in agreement. The VM's query values are name, configuration path, host path and
    // host name.
    server.hosts.push_back({"/host2/#a/", {"server.example"}});
    server.hostNames["/host2/#a/"] = "server.example";
    server.registered["/host2/#a/"] = {{"/vm/#5/", "web", "/vms/web.cfg", "poweredOn"}};
    server.vms.push_back({"/vm/#5/", {"web", "/vms/web.cfg", "/host2/#a/", "server.example"}});
}

std::vector<std::string> VMClientTest::MountsOf(const std::string &cnxPath)
{
    return Side().MountsOf(cnxPath);
}

void VMClientTest::OnWait(uintptr_t *waitArg)
{
    VMClientTest *t = current;
    t->waits++;
    FakeServerSide side = t->Side();
    side.Serve();
    EXPECT_EQ(side.failures, 0) << "the stand-in server could not write its answer";
    // A test that answers nothing gives up instead of waiting for ever.
    if (t->waits > 50) {
        *waitArg = 0;
    }
}
