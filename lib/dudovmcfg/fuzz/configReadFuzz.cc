// VM configuration, preference, settings and hints texts read into the VM, user and host
// trees: the version checks, the typed tree with its device elements, the verbatim list, the
// preferences with their lists, the host settings and the hints; the typed tree, the list and
// the preferences are then written back into a dictionary of their own. The generic copier
// reads the text into the preference tree and hashes what it made. Encrypted texts are
// opened with the fixed ring first. The database and its schema are made once; every input
// is read into the same VM root, as reloads are.
#include <stdlib.h>

#include <string>
#include <vector>

#include "dictionaryCrypt.h"
#include "dudoSchema.h"
#include "dudovmcfgInt.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "unicode.h"

namespace {

DudoCtxH Context()
{
    static DudoCtxH ctx = [] {
        DudoDbH db = NULL;
        Dudo_AllocDb(&db);
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareVM(&state);
        DudoSchema_DeclareUserState(&state);
        DudoSchema_DeclareHost(&state);
        DudoCtxH c = NULL;
        Dudo_AllocCtx(db, &c);
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    Dictionary *dict = Dictionary_Create();
    Dictionary_LoadFromBuffer(dict, text.data(), 0, FALSE);
    if (Dictionary_IsEncrypted(dict)) {
        Dictionary_Unlock(dict, NULL, fuzz::FixedRing(), 0);
    }
    DudoVmCfgDictOps ops;
    DudoVmCfgDictOpsInit(&ops, dict);
    DudoCtxH ctx = Context();
    uint32 cfg = 0;
    uint32 hw = 0;
    char *error = NULL;
    DudoVmCfgReadConfigDict(ctx, &ops, "fuzz.rux", "/vm/#f/rux/cfgState/val/",
                            "/vm/#f/rux/rawCfgState/val/", &cfg, &hw, &error);
    free(error);
    // What was read is written back into a dictionary of its own.
    Dictionary *out = Dictionary_Create();
    DudoVmCfgDictOps outOps;
    DudoVmCfgDictOpsInit(&outOps, out);
    Bool changed = FALSE;
    if (Dudo_SetCurrentPath(ctx, "/vm/#f/rux/cfgState/val/") >= 0) {
        DudoVmCfgWriteCfgState(ctx, &outOps, cfg, hw, &changed);
    }
    if (Dudo_SetCurrentPath(ctx, "/vm/#f/rux/rawCfgState/val/") >= 0) {
        DudoVmCfg_CfgWrite(ctx, &outOps, &changed);
    }
    if (Dudo_SetCurrentPath(ctx, "/user/prefState/val/") >= 0 &&
        DudoVmCfgReadPrefs(ctx, &ops) >= 0 &&
        Dudo_SetCurrentPath(ctx, "/user/prefState/val/") >= 0) {
        DudoVmCfgWritePrefs(ctx, &outOps, &changed);
    }
    Dictionary_Free(out);
    if (Dudo_SetCurrentPath(ctx, "/host2/#f/settingsState/val/") >= 0) {
        DudoVmCfgReadSettings(ctx, &ops);
    }
    // The generic copier takes the same text into the preference tree and back out.
    DudoVmCfgUtil_ReadDict(ctx, dict, "/user/prefState/val/", TRUE);
    uint8 *hash = NULL;
    DudoVmCfgUtil_HashTree(ctx, "/user/prefState/val/", NULL, &hash);
    free(hash);
    if (Dudo_SetCurrentPath(ctx, "/user/hintsState/val/") >= 0) {
        DudoVmCfgReadHints(ctx, &ops);
    }
    Dictionary_Free(dict);
    Msg_Reset(FALSE);
    return 0;
}
