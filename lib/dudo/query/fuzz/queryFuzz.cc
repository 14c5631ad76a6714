// A peer's query text: parsed and, when it parses, run over a small tree with an array of
// four elements that each hold an array of two.
#include <string>

#include "dudoCtx.h"
#include "dudoDb.h"
#include "dudoQuery.h"

namespace {

DudoRet Declare(DudoDbH db, const char *path, DudoDataType type)
{
    DudoSchemaInfo info = {};
    info.dataType = type;
    return DudoAddSchemaNode(db, path, &info);
}

DudoRet Populate(DudoDbH db, DudoCtxH ctx)
{
    const struct {
        const char *path;
        DudoDataType type;
    } schema[] = {
        {"/vm/", DUDO_TYPE_NONE},         {"/vm/#/", DUDO_TYPE_NONE},
        {"/vm/#/n/", DUDO_TYPE_STR},      {"/vm/#/dev/", DUDO_TYPE_NONE},
        {"/vm/#/dev/#/", DUDO_TYPE_NONE}, {"/vm/#/dev/#/t/", DUDO_TYPE_STR},
    };
    for (const auto &s : schema) {
        DudoRet ret = Declare(db, s.path, s.type);
        if (ret < 0) {
            return ret;
        }
    }
    for (int vm = 1; vm <= 4; vm++) {
        std::string element = "/vm/#" + std::to_string(vm) + "/";
        DudoRet ret = Dudo_Set(ctx, (element + "n").c_str(), std::to_string(vm * 7).c_str());
        for (int dev = 1; ret >= 0 && dev <= 2; dev++) {
            std::string t = element + "dev/#" + std::to_string(dev) + "/t";
            ret = Dudo_Set(ctx, t.c_str(), dev == 1 ? "disk" : "cdrom");
        }
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    text = text.c_str();  // a query text ends at its first NUL
    DudoQuery *query = DudoQuery_Alloc();
    DudoQueryError error = {};
    if (query == NULL || DudoQuery_Parse(query, text.c_str(), &error) != DUDO_S_OK) {
        DudoQuery_Free(query);
        return 0;
    }
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    if (Dudo_AllocDb(&db) == DUDO_S_OK && Dudo_AllocCtx(db, &ctx) == DUDO_S_OK &&
        Populate(db, ctx) == DUDO_S_OK && DudoQuery_Execute(query, ctx, &error) == DUDO_S_OK) {
        char path[DUDO_PATH_BUF_SIZE];
        while (DudoQuery_NextResult(query, path) == DUDO_S_OK) {
        }
    }
    DudoQuery_Free(query);
    Dudo_FreeCtx(ctx);
    if (db != NULL) {
        Dudo_ReleaseDb(db);
    }
    return 0;
}
