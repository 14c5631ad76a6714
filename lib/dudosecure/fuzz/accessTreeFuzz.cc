// Values that reach "/access/vmuser/" from a peer: a mirror rebuilds its state from them and a
// publisher serves them as session commands. Either way the policy keeps answering checks
// with an allowance or a refusal.
//
// An input is a first byte (bit 0: publisher) and then records of a node choice byte, a key
// piece and a value piece; an empty value unsets the element of the node.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "accessDb.h"
#include "fuzzSupport.h"
#include "testPoll.h"
#include "vmuserSecPolicy.h"

namespace {

// "%" stands for the record's key.
const char *const kNodes[] = {
    "vm/#%/cfg",
    "vm/#%/vmPath",
    "vm/#%/privateUser",
    "vm/#%/regIndex",
    "vm/#%/listIndex",
    "vm/#%/pos",
    "user/#%/username",
    "user/#%/hostRights",
    "user/#%/userId",
    "user/#%/isLocalUser",
    "user/#0/vmList/#%/pos",
    "user/#0/vmList/#%/vmRights",
    "user/#0/vmList/#%/getsAdmin",
    "zorvuser",
    "hostId",
    "cmd/##%/op",
    "cmd/##%/op/createSession/in/username",
    "cmd/##%/op/createSession/in/passwd",
    "cmd/##%/op/destroySession/in/id",
};

Bool AcceptOk(const char *, const char *password, void *)
{
    return strcmp(password, "ok") == 0;
}

std::string NodePath(const char *pattern, const std::string &key)
{
    std::string path = "/access/vmuser/";
    for (const char *c = pattern; *c != '\0'; c++) {
        path += *c == '%' ? key : std::string(1, *c);
    }
    return path;
}

void Apply(DudoCtxH ctx, const std::string &path, const std::string &value)
{
    Dudo_BeginTransaction(ctx);
    if (value.empty()) {
        std::string element = path.substr(0, path.rfind('/') + 1);
        Dudo_Unset(ctx, element.c_str());
    } else {
        Dudo_Set(ctx, path.c_str(), value.c_str());
    }
    Dudo_EndTransaction(ctx, TRUE);
}

void CheckDecisions(VmuserSecPolicy *policy)
{
    IDudoSecPolicy *iface = VmuserSecPolicy_Interface(policy);
    for (const char *principal : {"0", "1", "2"}) {
        for (const char *path : {"/vm/#1/x/", "/vm/#1/cmd/##2/op/", "/host2/#h/vms/list/#1/",
                                 "/stats/vm/#1/", "/access/vmuser/", "/db/info/"}) {
            for (DudoAction op : {DUDO_ACTION_GET, DUDO_ACTION_SET, DUDO_ACTION_UNSET}) {
                DudoRet ret =
                    iface->GetSecAccess(iface, principal, path, op, "createSnapshot", NULL, NULL);
                if (ret != DUDO_S_OK && ret != DUDO_E_ACCESS_DENIED) {
                    abort();
                }
            }
        }
        char **cfgs = VmuserSecPolicy_GetUserVMs(policy, atoi(principal));
        for (char **c = cfgs; *c != NULL; c++) {
            int32 count = 0;
            free(VmuserSecPolicy_GetVMUsers(policy, *c, &count));
            free(*c);
        }
        free(cfgs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    Bool publisher = (in.Byte() & 1) != 0;
    DudoCtxH ctx = NULL;
    DudoDbH db = AccessDb(&ctx);

    TestPoll loop;
    VmuserSecPolicy *policy = VmuserSecPolicy_Create(db);
    IDudoSecPolicy *iface = VmuserSecPolicy_Interface(policy);
    iface->AddRef(iface);
    VmuserSecPolicy_SetInstanceLocation(policy, publisher);
    VmuserSecPolicy_SetHostId(policy, "/host2/#h/");
    VmuserSecPolicy_SetPasswordVerifier(policy, AcceptOk, NULL);
    VmuserSecPolicy_PollRegister(policy, loop.poll());
    for (int records = 0; in.Left() > 0 && records < 64; records++) {
        const char *node = kNodes[in.Byte() % (sizeof kNodes / sizeof kNodes[0])];
        std::string key = in.Piece().substr(0, 24);
        std::string value = in.Piece().substr(0, 200);
        Apply(ctx, NodePath(node, key), value);
        loop.RunOnce(0);
    }
    if (!publisher) {
        VmuserSecPolicy_LoadAccessRules(policy);
    }
    CheckDecisions(policy);
    VmuserSecPolicy_PollUnregister(policy);
    iface->Release(iface);
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    return 0;
}
