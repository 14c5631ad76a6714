// Reading policy data kept in the database: single values and the elements of an array.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudolib.h"

// The node's value, "" when it has none.
inline DudoRet PolicyTree_Read(DudoCtxH ctx, const std::string &path, std::string *value)
{
    char *text = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path.c_str(), &text);
    if (ret < 0) {
        return ret;
    }
    *value = text == NULL ? "" : text;
    free(text);
    return DUDO_S_OK;
}

// Calls visit with the absolute path of every element of the array at arrayPath ("/a/#/");
// a negative result of visit ends the walk with it.
template <typename Visit>
DudoRet PolicyTree_ForEachElement(DudoCtxH ctx, const std::string &arrayPath, Visit visit)
{
    char buf[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    if (arrayPath.size() >= sizeof buf) {
        return DUDO_E_INVALID_PATH;
    }
    strcpy(buf, arrayPath.c_str());
    for (;;) {
        DudoRet ret = Dudo_GetNextSibling(ctx, buf, buf);
        if (ret != DUDO_S_OK) {
            return ret < 0 ? ret : DUDO_S_OK;
        }
        ret = Dudo_GetAbsPath(ctx, buf, abs);
        if (ret < 0) {
            return ret;
        }
        ret = visit(std::string(abs));
        if (ret < 0) {
            return ret;
        }
    }
}
