#include "vmclientFixture.h"

#include <string.h>

#include <algorithm>

#include "dudoCnx.h"

VMClientTest *VMClientTest::current = NULL;

static int32 PollAddRef(IDudoPoll *poll)
{
    return ++((CountingPoll *)poll)->refs;
}

static int32 PollRelease(IDudoPoll *poll)
{
    return --((CountingPoll *)poll)->refs;
}

static DudoRet PollRegister(IDudoPoll *poll, int32, DudoPollFn fn, void *data, int)
{
    ((CountingPoll *)poll)->registered.push_back({fn, data});
    return DUDO_S_OK;
}

static DudoRet PollUnregister(IDudoPoll *poll, int32, DudoPollFn fn, void *data)
{
    auto &list = ((CountingPoll *)poll)->registered;
    for (auto it = list.begin(); it != list.end(); ++it) {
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
    std::vector<Registration> now = registered;
    for (const Registration &r : now) {
        r.fn(r.data);
    }
}

std::vector<std::string> Elements(DudoCtxH ctx, const std::string &path)
{
    std::vector<std::string> out;
    char saved[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, saved);
    Dudo_SetCurrentPath(ctx, "/");
    for (DudoRet ret = Dudo_GetFirstChild(ctx, path.c_str(), rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        if (Dudo_GetAbsPath(ctx, rel, abs) == DUDO_S_OK && Dudo_IsArrayElementPath(abs)) {
            std::string p = abs;
            if (p.size() < 2 || p.compare(p.size() - 2, 2, "#/") != 0) {
                out.push_back(p);
            }
        }
    }
    Dudo_SetCurrentPath(ctx, saved);
    return out;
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
    VMClient_FreeVMClient(client, TRUE);
    client = NULL;
    VMClientSetConnectServerFn(NULL);
    current = NULL;
    Dudo_FreeCtx(peer);
    Dudo_FreeCtx(ctx);
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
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
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(peer, NULL, path.c_str(), &value);
    if (ret < 0) {
        return "<error " + std::to_string(ret) + ">";
    }
    std::string text = value == NULL ? "<unset>" : value;
    free(value);
    return text;
}

void VMClientTest::Set(const std::string &path, const std::string &value)
{
    ASSERT_GE(Dudo_Set(peer, path.c_str(), value.c_str()), 0) << path;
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
    if (t->server.connectError != 0) {
        VMClientSetErrorText(errorText, "cannot reach the server");
        return t->server.connectError;
    }
    t->server.connects++;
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
    server.hosts.push_back({"/host2/#a/", {"server.example"}});
    server.hostNames["/host2/#a/"] = "server.example";
    server.registered["/host2/#a/"] = {{"/vm/#5/", "web", "/vms/web.cfg", "poweredOn"}};
    server.vms.push_back({"/vm/#5/", {"web", "/vms/web.cfg", "/host2/#a/", "server.example"}});
}

std::vector<std::string> VMClientTest::MountsOf(const std::string &cnxPath)
{
    std::vector<std::string> out;
    for (const std::string &e : Elements(peer, cnxPath + "type/sub/mountState/val/path/")) {
        out.push_back(Get(e + "local"));
    }
    return out;
}

void VMClientTest::OnWait(uintptr_t *waitArg)
{
    VMClientTest *t = current;
    t->waits++;
    t->Serve();
    // A test that answers nothing gives up instead of waiting for ever.
    if (t->waits > 50) {
        *waitArg = 0;
    }
}

void VMClientTest::Serve()
{
    for (const std::string &cnx : Elements(peer, "/db/connection/")) {
        ServeMountRequests(cnx);
    }
    for (const std::string &rmtDb : Elements(peer, "/rmtDb/")) {
        ServeCommands(rmtDb);
    }
}

// The mounted copy the connection would bring.
void VMClientTest::PopulateMount(const std::string &local, const std::string &remote)
{
    if (remote == "/db/info/") {
        Dudo_SetBool(peer, (local + "cmdEnabled").c_str(), server.cmdEnabled);
        return;
    }
    auto name = server.hostNames.find(remote);
    if (name != server.hostNames.end()) {
        Set(local + "info/hostname", name->second);
        int key = 1;
        for (const FakeRegisteredVM &vm : server.registered[remote]) {
            std::string entry = local + "vms/list/#" + std::to_string(key) + "/";
            Set(entry + "vm", vm.vmPath);
            Set(entry + "name", vm.name);
            Set(entry + "canonicalCfgPath", vm.cfgPath);
            Set(entry + "execState", vm.execState);
            Set(local + "vms/registeredvms/#" + std::to_string(key), entry);
            key++;
        }
    }
    if (remote.size() > 4 && remote.compare(remote.size() - 4, 4, "rux/") == 0) {
        Set(local + "execState/val", "poweredOn");
    }
}

void VMClientTest::ServeMountRequests(const std::string &cnx)
{
    std::string newPath = cnx + "type/sub/mountState/new";
    char request[DUDO_PATH_BUF_SIZE] = "";
    if (Dudo_Get(peer, newPath.c_str(), request, sizeof request) != DUDO_S_OK ||
        request[0] == '\0') {
        return;
    }
    std::string req = request;
    // The request's list reads through to the current mounts: only what differs is asked for.
    std::string current = cnx + "type/sub/mountState/val/path/";
    std::vector<std::string> mounted = MountsOf(cnx);
    for (const std::string &e : Elements(peer, req + "val/path/")) {
        std::string local = Get(e + "local");
        std::string remote = Get(e + "remote");
        Bool present = TRUE;
        Dudo_GetBool(peer, (e + "present").c_str(), &present);
        if (!present) {
            server.log.push_back("unmount " + local);
            for (const std::string &m : Elements(peer, current)) {
                if (Get(m + "local") == local) {
                    Dudo_Unset(peer, m.c_str());
                }
            }
            continue;
        }
        if (std::find(mounted.begin(), mounted.end(), local) != mounted.end()) {
            continue;
        }
        server.log.push_back("mount " + local + " " + remote);
        if (server.mountError != 0) {
            continue;
        }
        char rel[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
        Dudo_SetCurrentPath(peer, "/");
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(peer, (current + "#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(peer, rel, abs));
        Set(std::string(abs) + "local", local);
        Set(std::string(abs) + "remote", remote);
        PopulateMount(local, remote);
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(peer));
    if (server.mountError != 0) {
        Set(req + "status", "error");
        ASSERT_GE(Dudo_SetInt(peer, (req + "status/error").c_str(), server.mountError), 0);
    } else {
        Set(req + "status", "done");
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(peer, TRUE));
    ASSERT_GE(Dudo_Unset(peer, newPath.c_str()), 0);
}

void VMClientTest::ServeCommands(const std::string &rmtDb)
{
    for (const std::string &cmd : Elements(peer, rmtDb + "info/cmd/")) {
        if (Get(cmd + "status") != "<unset>" || Get(cmd + "op") != "query") {
            continue;
        }
        std::string search = Get(cmd + "op/query/in/searchPath");
        server.log.push_back("query " + search);
        bool hostQuery = search == "/host2/#";
        int32 error = hostQuery ? server.hostQueryError : server.vmQueryError;
        const std::vector<FakeMatch> &matches = hostQuery ? server.hosts : server.vms;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(peer));
        if (error != 0) {
            Set(cmd + "status", "error");
            ASSERT_GE(Dudo_SetInt(peer, (cmd + "status/error/errCode").c_str(), error), 0);
        } else {
            for (size_t m = 0; m < matches.size(); m++) {
                std::string match = cmd + "op/query/out/match/#" + std::to_string(m + 1) + "/";
                Set(match + "path", matches[m].path);
                for (size_t v = 0; v < matches[m].values.size(); v++) {
                    Set(match + "tupleValue/#" + std::to_string(v + 1), matches[m].values[v]);
                }
            }
            Set(cmd + "status", "done");
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(peer, TRUE));
    }
}
