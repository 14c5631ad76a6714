// What a remote server tells the VM client: its host list, its VM list, the registered VMs of
// each host tree the client mounts, and the errors of its queries and mount requests. The
// tests' stand-in answers from the client's wait function with what the input describes; the
// client connects, mounts each listed host, reads the VM lists, opens the VMs and disconnects.
//   input: flags (bit 0: commands disabled; bits 1-3: host query, VM query and mount
//   errors), an error byte, then records: a kind byte and its zero-ended fields (host: path,
//   name; VM: path, name, configuration, host path, host name; registered VM: host path,
//   VM path, name, configuration, state).
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "vmclientFakeServer.h"

namespace {

DudoCtxH creator;  // the client's context
DudoCtxH peer;     // the connection code's and the server's
FakeServer *server;
int waits;

DudoRet Connect(DudoCtxH, IDudoPoll *, const char *, const char *, const char *, char *cnxPath,
                Bool *usesSSL, char **)
{
    server->connects++;
    std::string path = "/db/connection/#" + std::to_string(server->connects) + "/";
    FakeServerSide(peer, server).Set(path + "type", "sub");
    strcpy(cnxPath, path.c_str());
    *usesSSL = FALSE;
    return DUDO_S_OK;
}

void Answer(uintptr_t *waitArg)
{
    FakeServerSide(peer, server).Serve();
    if (++waits > 8) {
        *waitArg = 0;  // nothing more will come
    }
}

// An event loop that keeps nothing: the stand-in answers from the wait function.
int32 Ref(IDudoPoll *)
{
    return 1;
}
DudoRet Register(IDudoPoll *, int32, DudoPollFn, void *, int)
{
    return DUDO_S_OK;
}
DudoRet Unregister(IDudoPoll *, int32, DudoPollFn, void *)
{
    return DUDO_S_OK;
}
IDudoPoll idlePoll = {Ref, Ref, Register, Unregister, NULL, NULL};

VMClient *MakeClient()
{
    fuzz::Prepare();
    DudoDbH db = NULL;
    Dudo_AllocDb(&db);
    Dudo_AllocCtx(db, &creator);
    Dudo_AllocCtx(db, &peer);
    Dudo_SetCtxParam(creator, DUDO_P_WAIT_CB_FN, (uintptr_t)Answer);
    VMClientSetConnectServerFn(Connect);
    char *error = NULL;
    VMClient *client = NULL;
    VMClient_AllocVMClient(creator, &idlePoll, 0, &error, &client);
    free(error);
    return client;
}

void Describe(fuzz::Input &in, FakeServer *s)
{
    uint8 flags = in.Byte();
    int32 error = -(1 + in.Byte() % 40);
    s->cmdEnabled = (flags & 1) == 0;
    s->hostQueryError = flags & 2 ? error : 0;
    s->vmQueryError = flags & 4 ? error : 0;
    s->mountError = flags & 8 ? error : 0;
    for (int records = 0; in.Left() > 0 && records < 16; records++) {
        switch (in.Byte() % 3) {
            case 0: {
                std::string path = in.Piece();
                std::string name = in.Piece();
                s->hosts.push_back({path, {name}});
                s->hostNames[path] = name;
                break;
            }
            case 1: {
                FakeMatch vm{in.Piece(), {}};
                for (int i = 0; i < 4; i++) {
                    vm.values.push_back(in.Piece());
                }
                s->vms.push_back(vm);
                break;
            }
            default: {
                std::string host = in.Piece();
                FakeRegisteredVM vm;
                vm.vmPath = in.Piece();
                vm.name = in.Piece();
                vm.cfgPath = in.Piece();
                vm.execState = in.Piece();
                s->registered[host].push_back(vm);
                break;
            }
        }
    }
}

// What the client does with a server: connect, mount each listed host, read the VM lists,
// open the VMs and disconnect. A failed step ends the session.
void Session(VMClient *client)
{
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    if (VMClient_Connect(client, "srv", "joe", "secret", cnx) != DUDO_S_OK) {
        return;
    }
    VMClientHostEntry *hosts = NULL;
    if (VMClient_GetHosts(client, cnx, &hosts) == DUDO_S_OK) {
        for (VMClientHostEntry *h = hosts; h != NULL; h = h->next) {
            waits = 0;
            VMClientMountHost(client, cnx, h->path);
        }
        VMClient_FreeHostEntries(hosts);
    }
    VMClientVMEntry *vms = NULL;
    if (VMClient_GetVMs(client, cnx, &vms) == DUDO_S_OK) {
        VMClient_FreeVMEntries(vms);
    }
    VMClientHost *host = VMClientFindHost(client, cnx);
    waits = 0;
    std::vector<std::string> listed;  // the list changes as host trees are mounted
    if (host != NULL && VMClient_QueryVMs(client, host) == DUDO_S_OK) {
        for (VMClientVMEntry *vm = host->vmEntries; vm != NULL && listed.size() < 2;
             vm = vm->next) {
            listed.push_back(vm->vmPath);
        }
    }
    for (const std::string &vmPath : listed) {
        waits = 0;
        VMClient_OpenRemoteVM(client, cnx, vmPath.c_str());
    }
    waits = 0;
    VMClient_Disconnect(client, cnx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static VMClient *client = MakeClient();
    static FakeServer state;
    if (client == NULL) {
        return 0;
    }
    server = &state;
    waits = 0;
    fuzz::Input in(data, size);
    Describe(in, &state);
    Session(client);
    VMClientClearLastError(client);  // the text a failed step left is the client's state too
    // The connections the input made and the trees their mounts copied go, also after a
    // failed connect, so the database is the same for every input; what the stand-in was
    // told is freed with the input (else the next input would start from it, and every input
    // looks like a leak and costs a leak scan).
    Dudo_Unset(peer, "/db/connection/");
    for (const std::string &line : state.log) {
        if (line.compare(0, 6, "mount ") == 0) {
            Dudo_Unset(peer, line.substr(6, line.find(' ', 6) - 6).c_str());
        }
    }
    int connects = state.connects;
    state = FakeServer();
    state.connects = connects;
    return 0;
}
