// VM configuration, preference, settings and hints texts read into the VM, user and host
// trees. The first byte picks the reader, one an input to keep each input fast: the version
// checks and the typed tree with its device elements and the verbatim list; the preferences
// with their lists; the host settings; the hints; or the generic copier, which reads the text
// into the preference tree and hashes what it made. Its top bit asks for the typed tree, the
// list or the preferences to be written back into a dictionary of their own (which costs
// more than the reading). The rest is the text; encrypted texts are opened with the fixed
// ring first. A text is read in one transaction, as the host services load a file; the
// write-back and the hash read the committed tree, as a save does. The database and its
// schema are made once; every reader writes below one element of an array of its own, whose
// unset after the input drops all it read in one step, so every input is read into the same
// empty roots. The elements hold the user state declared anew, where the preferences are
// read (its unset nodes answer their own defaults, as the user's tree does), and copies of
// the user's preference and hints trees, where the copier and the hints reader write (their
// unset nodes answer the defaults of the tree they were copied from).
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

// Reading and writing back costs about a millisecond per 100 bytes of configuration: longer
// texts only repeat what shorter ones reach.
const size_t kMaxText = 2048;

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
        DudoSchemaStep_Node(&state, __FILE__, __LINE__, "fuzzUser", DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Down(&state, __FILE__, __LINE__);
        DudoSchemaStep_Node(&state, __FILE__, __LINE__, "#", DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Down(&state, __FILE__, __LINE__);
        DudoSchema_DeclareUserState(&state);
        DudoSchemaStep_Copy(&state, __FILE__, __LINE__, "prefState", "/user/prefState/");
        DudoSchemaStep_Copy(&state, __FILE__, __LINE__, "hintsState", "/user/hintsState/");
        DudoSchemaStep_Up(&state, __FILE__, __LINE__);
        DudoSchemaStep_Up(&state, __FILE__, __LINE__);
        DudoSchemaStep_Finish(&state, __FILE__, __LINE__);
        DudoCtxH c = NULL;
        Dudo_AllocCtx(db, &c);
        return c;
    }();
    return ctx;
}

// What a reading leaves for its write-back: the configuration's versions, and whether the
// preferences were read.
struct Read {
    uint32 cfg = 0;
    uint32 hw = 0;
    bool ok = false;
};

void ReadConfig(DudoCtxH ctx, DudoVmCfgDictOps *ops, Read *read)
{
    char *error = NULL;
    DudoVmCfgReadConfigDict(ctx, ops, "fuzz.rux", "/vm/#f/rux/cfgState/val/",
                            "/vm/#f/rux/rawCfgState/val/", &read->cfg, &read->hw, &error);
    free(error);
}

// Writing back visits every device slot the hardware version has, whatever was read.
void WriteConfig(DudoCtxH ctx, DudoVmCfgDictOps *outOps, const Read &read)
{
    Bool changed = FALSE;
    if (Dudo_SetCurrentPath(ctx, "/vm/#f/rux/cfgState/val/") >= 0) {
        DudoVmCfgWriteCfgState(ctx, outOps, read.cfg, read.hw, &changed);
    }
    if (Dudo_SetCurrentPath(ctx, "/vm/#f/rux/rawCfgState/val/") >= 0) {
        DudoVmCfg_CfgWrite(ctx, outOps, &changed);
    }
}

void ReadPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops, Read *read)
{
    read->ok = Dudo_SetCurrentPath(ctx, "/fuzzUser/#f/user/prefState/val/") >= 0 &&
               DudoVmCfgReadPrefs(ctx, ops) >= 0;
}

void WritePrefs(DudoCtxH ctx, DudoVmCfgDictOps *outOps, const Read &read)
{
    Bool changed = FALSE;
    if (read.ok && Dudo_SetCurrentPath(ctx, "/fuzzUser/#f/user/prefState/val/") >= 0) {
        DudoVmCfgWritePrefs(ctx, outOps, &changed);
    }
}

// The array element each reader writes below, by the first byte's reader.
const char *const kRoots[] = {"/vm/#f/", "/fuzzUser/#f/", "/host2/#f/", "/fuzzUser/#f/",
                              "/fuzzUser/#f/"};

// Unsets what a reader wrote, the element in one step, and puts the context back at "/".
void Reset(DudoCtxH ctx, const char *root)
{
    if (Dudo_NotInTransaction(ctx) != 1) {
        Dudo_EndTransaction(ctx, FALSE);
    }
    Dudo_Unset(ctx, root);
    Dudo_SetCurrentPath(ctx, "/");
}

void Hash(DudoCtxH ctx)
{
    uint8 *hash = NULL;
    DudoVmCfgUtil_HashTree(ctx, "/fuzzUser/#f/prefState/val/", NULL, &hash);
    free(hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    if (size > kMaxText) {
        return 0;
    }
    fuzz::Input input(data, size);
    uint8_t choice = input.Byte();
    std::string text = input.Rest();
    Dictionary *dict = Dictionary_Create();
    Dictionary_LoadFromBuffer(dict, &text[0], 0, FALSE);
    if (Dictionary_IsEncrypted(dict)) {
        Dictionary_Unlock(dict, NULL, fuzz::FixedRing(), 0);
    }
    DudoVmCfgDictOps ops;
    DudoVmCfgDictOpsInit(&ops, dict);
    Dictionary *out = Dictionary_Create();
    DudoVmCfgDictOps outOps;
    DudoVmCfgDictOpsInit(&outOps, out);
    DudoCtxH ctx = Context();
    bool writeBack = (choice & 0x80) != 0;
    int reader = (choice & 0x7f) % 5;
    Read read;
    Dudo_BeginTransaction(ctx);
    switch (reader) {
        case 0:
            ReadConfig(ctx, &ops, &read);
            break;
        case 1:
            ReadPrefs(ctx, &ops, &read);
            break;
        case 2:
            if (Dudo_SetCurrentPath(ctx, "/host2/#f/settingsState/val/") >= 0) {
                DudoVmCfgReadSettings(ctx, &ops);
            }
            break;
        case 3:
            if (Dudo_SetCurrentPath(ctx, "/fuzzUser/#f/hintsState/val/") >= 0) {
                DudoVmCfgReadHints(ctx, &ops);
            }
            break;
        default:
            DudoVmCfgUtil_ReadDict(ctx, dict, "/fuzzUser/#f/prefState/val/", TRUE);
            break;
    }
    if (Dudo_NotInTransaction(ctx) != 1) {
        Dudo_EndTransaction(ctx, TRUE);
    }
    if (reader == 0 && writeBack) {
        WriteConfig(ctx, &outOps, read);
    } else if (reader == 1 && writeBack) {
        WritePrefs(ctx, &outOps, read);
    } else if (reader == 4) {
        Hash(ctx);
    }
    Reset(ctx, kRoots[reader]);
    Dictionary_Free(out);
    Dictionary_Free(dict);
    Msg_Reset(FALSE);
    return 0;
}
