// Query texts as a peer sends them, parsed and run over a small tree of arrays: every result
// must lie below the array the query selects from (the parent of its FROM path).
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudoCtx.h"
#include "dudoDb.h"
#include "dudoQuery.h"
#include "fuzzSupport.h"

namespace {

void Declare(DudoDbH db, const char *path, DudoDataType type = DUDO_TYPE_NONE)
{
    DudoSchemaInfo info = {};
    info.flags = DUDO_FLAG_PEER_READ;
    info.dataType = type;
    DudoAddSchemaNode(db, path, &info);
}

// /vm/ holds three elements with values and a nested array /vm/#/dev/; /empty/ holds none.
DudoCtxH Tree()
{
    static DudoCtxH ctx = [] {
        DudoDbH db = NULL;
        DudoCtxH c = NULL;
        Dudo_AllocDb(&db);
        Dudo_AllocCtx(db, &c);
        for (const char *p : {"/vm/", "/vm/#/", "/vm/#/dev/", "/vm/#/dev/#/", "/empty/",
                              "/empty/#/"}) {
            Declare(db, p);
        }
        for (const char *p : {"/vm/#/a/", "/vm/#/b/", "/vm/#/n/", "/vm/#/dev/#/t/",
                              "/empty/#/v/"}) {
            Declare(db, p, DUDO_TYPE_STR);
        }
        const char *values[][2] = {
            {"/vm/#1/a", "1"},           {"/vm/#1/b", "2"},    {"/vm/#1/n", "10x"},
            {"/vm/#1/dev/#1/t", "disk"}, {"/vm/#2/a", "1"},    {"/vm/#2/n", "abc"},
            {"/vm/#3/b", "0"},           {"/vm/#3/n", " -5"},  {"/vm/#3/dev/#1/t", "cdrom"},
            {"/vm/#3/dev/#2/t", "disk"},
        };
        for (const auto &v : values) {
            Dudo_Set(c, v[0], v[1]);
        }
        return c;
    }();
    return ctx;
}

// The array a plain absolute FROM path selects from; "" when the path is not that simple.
std::string ArrayOf(const std::string &from)
{
    if (from.empty() || from[0] != '/' || from.find("..") != std::string::npos ||
        from.find("//") != std::string::npos || from.find("/./") != std::string::npos) {
        return "";
    }
    return from.substr(0, from.rfind('/') + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string text((const char *)data, size);
    DudoQuery *query = DudoQuery_Alloc();
    DudoQueryError error = {};
    if (DudoQuery_Parse(query, text.c_str(), &error) == 0 &&
        DudoQuery_Execute(query, Tree(), &error) == DUDO_S_OK) {
        std::string array = ArrayOf(query->from);
        char buf[DUDO_PATH_BUF_SIZE];
        while (DudoQuery_NextResult(query, buf) == DUDO_S_OK) {
            if (strncmp(buf, array.c_str(), array.size()) != 0) {
                abort();
            }
        }
    }
    DudoQuery_Free(query);
    return 0;
}
