/*
 * Turns on command queries for a server's database. The header check picks the way at compile
 * time: allocate the library's module, or write the enabled flag by hand.
 */
#include "peerCmdModule.h"

#if __has_include("dudoCmdMod.h")
#include "dudoCmdMod.h"

namespace {

// Whatever the module's type, it lives as long as the process.
template <typename Module>
DudoRet AllocModule(DudoRet (*alloc)(DudoCtxH, IDudoPoll *, Module **), DudoCtxH ctx,
                    IDudoPoll *poll)
{
    Module *module = NULL;
    return alloc(ctx, poll, &module);
}

}  // namespace

DudoRet PeerCmdModule_Enable(DudoCtxH ctx, IDudoPoll *poll)
{
    return AllocModule(Dudo_AllocCmdModule, ctx, poll);
}

#else

DudoRet PeerCmdModule_Enable(DudoCtxH ctx, IDudoPoll *)
{
    // DUDO_P_PRIV is 1 just around this write and returns to 0 even when it fails.
    Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
    DudoRet ret = Dudo_SetBool(ctx, "/db/info/cmdEnabled", TRUE);
    Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 0);
    return ret;
}

#endif
