/*
 * Builds each role's tree in two stages: declare the schema, then set the values. Declare runs a
 * callback that walks the schema with the step macros, and SetAll writes path and value pairs in
 * one transaction. The server, rux and mks functions do both and stop if the schema fails. The
 * three console socket functions just set values, so PeerTrees_Mks must have run on the same
 * database first.
 */
#include "peerTrees.h"

#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"

namespace {

// The step macros use a variable named s from the scope they are used in, so a function or lambda
// using them must have its DudoSchemaDeclState pointer under that name.
#define NODE(name, type, def) DudoSchemaStep_Node(s, __FILE__, __LINE__, name, type, def)
#define DIR(name) NODE(name, DUDO_TYPE_NONE, NULL)
#define DOWN() DudoSchemaStep_Down(s, __FILE__, __LINE__)
// Each DOWN needs its UP. A missing one would leave the nodes that follow declared under the wrong
// parent.
#define UP() DudoSchemaStep_Up(s, __FILE__, __LINE__)

// Nodes declared inside run with flags, then the previous flags apply again.
template <typename Fn>
void WithFlags(DudoSchemaDeclState *s, int32 flags, Fn fn)
{
    // The step returns the flags it replaces, which lets WithFlags calls nest.
    int32 previous = DudoSchemaStep_Flags(s, flags);
    fn();
    DudoSchemaStep_Flags(s, previous);
}

// Expects to be called while the walk is inside a VM element and leaves it at that same level.
void DeclareMks(DudoSchemaDeclState *s)
{
    DIR("mks");
    DOWN();
    NODE("connected", DUDO_TYPE_BOOL, "0");
    NODE("sockets", DUDO_TYPE_INT, "0");
    NODE("displayProtocols", DUDO_TYPE_INT, "3");
    NODE("peer", DUDO_TYPE_STR, NULL);
    // A request/value pair as the host services' VM tree has it.
    static const char *const kWindowStates[] = {"windowed", "fullScreen", NULL};
    DIR("windowState");
    DOWN();
    DudoSchemaStep_Enum(s, __FILE__, __LINE__, "val", kWindowStates, "windowed");
    DudoSchema_DeclareReqVal(s);
    UP();
    DIR("remote");
    DOWN();
    WithFlags(s, 7, [&] {
        // The console's server link: whether it is up and can be renewed.
        NODE("connected", DUDO_TYPE_BOOL, "0");
        NODE("attemptReconnect", DUDO_TYPE_BOOL, "0");
        NODE("canReconnect", DUDO_TYPE_BOOL, "0");
        DIR("cmd");
        DOWN();
        DIR("##");
        DOWN();
        NODE("op", DUDO_TYPE_ONEOF, NULL);
        DOWN();
        DIR("reconnect");
        DOWN();
        DIR("in");
        DOWN();
        NODE("sslRequired", DUDO_TYPE_BOOL, "0");
        // Five levels close here: "in", "reconnect", "op", "##" and "cmd". The walk is then back
        // inside "remote", where the lambda began.
        UP();
        UP();
        UP();
        UP();
        UP();
    });
    UP();
    UP();
}

// "/vm/#/" with the parts a role publishes.
void DeclareVM(DudoSchemaDeclState *s, bool withHost, bool withRux, bool withMks)
{
    DIR("vm");
    DOWN();
    DIR("#");
    DOWN();
    // The reference names "/host2/#", which just the server role declares, so the other roles
    // leave it out.
    if (withHost) {
        DudoSchemaStep_Xref(s, __FILE__, __LINE__, "host", "/host2/#");
    }
    NODE("cfgPath", DUDO_TYPE_STR, NULL);
    if (withRux) {
        DIR("rux");
        DOWN();
        DIR("execState");
        DOWN();
        NODE("val", DUDO_TYPE_STR, NULL);
        UP();
        // The flags cover this one node; "execState" beside it keeps the surrounding ones.
        WithFlags(s, 7, [&] { NODE("localMksOwner", DUDO_TYPE_STR, NULL); });
        UP();
    }
    if (withMks) {
        DeclareMks(s);
    }
    UP();
    UP();
}

void DeclareHost(DudoSchemaDeclState *s)
{
    DIR("host2");
    DOWN();
    DIR("#");
    DOWN();
    DIR("info");
    DOWN();
    NODE("hostname", DUDO_TYPE_STR, NULL);
    UP();
    DIR("vms");
    DOWN();
    DIR("registeredvms");
    DOWN();
    DIR("#");
    DOWN();
    NODE("vm", DUDO_TYPE_STR, NULL);
    NODE("name", DUDO_TYPE_STR, NULL);
    NODE("canonicalCfgPath", DUDO_TYPE_STR, NULL);
    NODE("execState", DUDO_TYPE_STR, NULL);
    UP();
    UP();
    UP();
    UP();
    UP();
}

// Sets path = value pairs in one transaction.
DudoRet SetAll(DudoCtxH ctx, const std::vector<std::pair<std::string, std::string>> &values)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    for (size_t i = 0; ret >= 0 && i < values.size(); i++) {
        ret = Dudo_Set(ctx, values[i].first.c_str(), values[i].second.c_str());
    }
    // The first failing write ends the loop, and its error is returned rather than the result of
    // ending the transaction.
    if (ret < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    return Dudo_EndTransaction(ctx, TRUE);
}

template <typename Fn>
DudoRet Declare(DudoCtxH ctx, Fn fn)
{
    // The callback's steps are not checked one by one; state.ret is read once after the finishing
    // step, and a result that is not negative becomes DUDO_S_OK.
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, Dudo_GetDb(ctx));
    fn(&state);
    DudoSchemaStep_Finish(&state, __FILE__, __LINE__);
    return state.ret < 0 ? state.ret : DUDO_S_OK;
}

}  // namespace

DudoRet PeerTrees_Server(DudoCtxH ctx, const PeerTreeParams &params)
{
    DudoRet ret = Declare(ctx, [](DudoSchemaDeclState *s) {
        // The host goes first so that "/host2/#" is declared by the time the VM's "host" reference
        // names it. Both are declared even when params.withHost is false; then just their values
        // are left out.
        DeclareHost(s);
        DeclareVM(s, true, true, false);
    });
    if (ret < 0) {
        return ret;
    }
    std::vector<std::pair<std::string, std::string>> values;
    if (params.withHost) {
        values.push_back({"/host2/#1/info/hostname", params.hostName});
    }
    // Keys start at 1. For k = 2 the VM "/vm/#2/" gets the cfgPath "/vms/vm2/vm2.cfg" and the
    // state "poweredOff"; VM 1 alone is powered on. A vmCount of 0 adds no VM.
    for (int k = 1; k <= params.vmCount; k++) {
        std::string key = std::to_string(k);
        std::string vm = "/vm/#" + key + "/";
        std::string cfg = "/vms/vm" + key + "/vm" + key + ".cfg";
        std::string state = k == 1 ? "poweredOn" : "poweredOff";
        values.insert(values.end(), {{vm + "cfgPath", cfg}, {vm + "rux/execState/val", state}});
        // The VM and its registration point at each other, and cfgPath and execState are written
        // in both places, so a change to one must be made to the other.
        if (params.withHost) {
            std::string reg = "/host2/#1/vms/registeredvms/#" + key + "/";
            values.insert(values.end(), {{vm + "host", "/host2/#1/"},
                                         {reg + "vm", vm},
                                         {reg + "name", "vm" + key},
                                         {reg + "canonicalCfgPath", cfg},
                                         {reg + "execState", state}});
        }
    }
    return SetAll(ctx, values);
}

DudoRet PeerTrees_Rux(DudoCtxH ctx, const PeerTreeParams &params)
{
    DudoRet ret = Declare(ctx, [](DudoSchemaDeclState *s) { DeclareVM(s, false, true, false); });
    if (ret < 0) {
        return ret;
    }
    std::string vm = "/vm/#" + params.vmId + "/";
    return SetAll(ctx, {{vm + "cfgPath", params.cfgPath}, {vm + "rux/execState/val", "poweredOn"}});
}

DudoRet PeerTrees_Mks(DudoCtxH ctx, const PeerTreeParams &params)
{
    DudoRet ret = Declare(ctx, [](DudoSchemaDeclState *s) { DeclareVM(s, false, false, true); });
    if (ret < 0) {
        return ret;
    }
    std::string mks = "/vm/#" + params.vmId + "/mks/";
    // "remote/connected" is not set here and keeps its schema default "0" until
    // PeerTrees_MksSocket runs.
    return SetAll(ctx, {{mks + "connected", "0"},
                        {mks + "remote/canReconnect", "1"},
                        {mks + "displayProtocols", std::to_string(params.displayProtocols)}});
}

DudoRet PeerTrees_MksSocketEnd(DudoCtxH ctx, const PeerTreeParams &params)
{
    // Just the remote link goes down; "mks/connected" and the socket count keep their last values.
    return SetAll(ctx, {{"/vm/#" + params.vmId + "/mks/remote/connected", "0"}});
}

DudoRet PeerTrees_MksSocket(DudoCtxH ctx, const PeerTreeParams &params, int sockets)
{
    std::string mks = "/vm/#" + params.vmId + "/mks/";
    // The count is written as given, so the caller keeps the running total.
    return SetAll(ctx, {{mks + "connected", "1"},
                        {mks + "remote/connected", "1"},
                        {mks + "sockets", std::to_string(sockets)}});
}

DudoRet PeerTrees_MksGreeting(DudoCtxH ctx, const PeerTreeParams &params,
                              const std::string &greeting)
{
    return SetAll(ctx, {{"/vm/#" + params.vmId + "/mks/peer", greeting}});
}
