// A policy file of arbitrary bytes is parsed into a database with the access tree, and the
// policy built from it answers checks without failing on the way.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "accessDb.h"
#include "stdSecPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen may refuse a zero-length buffer, so empty input ends here, before anything is
    // allocated.
    if (size == 0) {
        return 0;
    }
    DudoCtxH ctx = NULL;
    DudoDbH db = AccessDb(&ctx);
    FILE *file = fmemopen((void *)data, size, "r");
    Dudo_BeginTransaction(ctx);
    // Malformed lines are no excuse for an error: whatever the bytes hold, a result other than
    // DUDO_S_OK aborts and so counts as a finding.
    if (DudoStdSecPolicyFile_ParseSecPolicyFile(ctx, file, "/access/") != DUDO_S_OK) {
        abort();
    }
    Dudo_EndTransaction(ctx, TRUE);
    fclose(file);

    DudoStdSecPolicy *policy = DudoSecPolicy_Create(db, "fuzz");
    IDudoSecPolicy *iface = DudoSecPolicy_Interface(policy);
    iface->AddRef(iface);
    // A refused subpolicy or mapping is not a failure: the checks are skipped and the cleanup
    // below still runs.
    if (DudoSecPolicy_AddSubPolicy(policy, "/access/") == DUDO_S_OK &&
        DudoSecPolicy_AddMapping(policy, "/access/", "/", "/") == DUDO_S_OK) {
        uint32 subject[2] = {0, 0};
        // 3 users, 3 paths and 3 actions make 27 checks; a denial is as good an answer as an
        // allowance, and anything else aborts.
        for (const char *user : {"root", "admin", ""}) {
            for (const char *path : {"/vm/#1/cfg/", "/tmp/", "/access/rules/"}) {
                for (DudoAction op : {DUDO_ACTION_GET, DUDO_ACTION_SET, DUDO_ACTION_UNSET}) {
                    uint32 object[2] = {0, 0};
                    DudoRet ret = iface->GetSecAccess(iface, user, path, op, NULL, subject, object);
                    if (ret != DUDO_S_OK && ret != DUDO_E_ACCESS_DENIED) {
                        abort();
                    }
                }
            }
        }
    }
    iface->Release(iface);
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    return 0;
}
