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

// /vm/ holds four elements with values, each with a nested array /vm/#/dev/ of two; /empty/
// holds none. Nested EXISTS over /vm/ multiply the work by four per level.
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
        for (const char *p : {"/vm/#/a/", "/vm/#/n/", "/vm/#/dev/#/t/", "/empty/#/v/"}) {
            Declare(db, p, DUDO_TYPE_STR);
        }
        for (int vm = 1; vm <= 4; vm++) {
            std::string element = "/vm/#" + std::to_string(vm) + "/";
            Dudo_Set(c, (element + "n").c_str(), std::to_string(vm * 7).c_str());
            Dudo_Set(c, (element + "a").c_str(), vm % 2 ? "1" : " -5x");
            for (int dev = 1; dev <= 2; dev++) {
                std::string t = element + "dev/#" + std::to_string(dev) + "/t";
                Dudo_Set(c, t.c_str(), dev == 1 ? "disk" : "cdrom");
            }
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
    std::string path = from;
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();  // the element of "$/vm/#/" is "#" as well
    }
    return path.substr(0, path.rfind('/') + 1);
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
