// Helpers of the declarer tests: what the schema holds at a path, the nodes below a path,
// reading and writing values, and counting the declaration error lines of a log capture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dudoDb.h"
#include "dudoSchemaDecl.h"
#include "logCapture.h"

namespace schematest {

// The declaration of one schema node; ret is the lookup's result.
struct SchemaNode {
    DudoRet ret = DUDO_E_NO_SCHEMA;
    uint32 flags = 0;
    DudoDataType type = DUDO_TYPE_NONE;
    std::string defaultValue = "(null)";
    std::string xref = "(null)";
    std::vector<std::string> tags;
};

inline SchemaNode SchemaOf(DudoDbH db, const std::string &path)
{
    SchemaNode node;
    DudoSchemaInfo info;
    node.ret = Dudo_GetSchemaInfo(db, path.c_str(), &info);
    if (node.ret != DUDO_S_OK) {
        return node;
    }
    auto text = [](const char *t) { return std::string(t == NULL ? "(null)" : t); };
    node.flags = info.flags;
    node.type = info.dataType;
    node.defaultValue = text(info.defaultValue);
    node.xref = text(info.xrefPath);
    for (int32 i = 0; i < info.enumTagsSize; i++) {
        node.tags.push_back(info.enumTags[i]);
    }
    Dudo_FreeSchemaInfo(db, &info);
    return node;
}

// The paths of the declared nodes below root (ending in "/"), relative to it, in path order.
inline std::vector<std::string> SchemaBelow(DudoDbH db, const std::string &root)
{
    struct Walk {
        std::string root;
        std::vector<std::string> paths;
    } walk = {root, {}};
    DudoDbForEach(
        db, root.c_str(), DUDO_DB_SCHEMA,
        [](void *data, const char *, const char *key, uintptr_t) {
            Walk *w = (Walk *)data;
            std::string path = key;
            if (path.size() > w->root.size()) {
                w->paths.push_back(path.substr(w->root.size()));
            }
            return 0;
        },
        &walk);
    return walk.paths;
}

// The names of the declared children of root, in path order.
inline std::vector<std::string> SchemaChildren(DudoDbH db, const std::string &root)
{
    std::vector<std::string> names;
    for (const std::string &p : SchemaBelow(db, root)) {
        if (p.find('/') == p.size() - 1) {
            names.push_back(p.substr(0, p.size() - 1));
        }
    }
    return names;
}

// The value read, "<unset>" when there is none, or "<error N>".
inline std::string Read(DudoCtxH ctx, const std::string &path)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
    if (ret < 0) {
        return "<error " + std::to_string(ret) + ">";
    }
    std::string text = value == NULL ? "<unset>" : value;
    free(value);
    return text;
}

// The absolute path of a fresh element of an array ("/a/#" or "/a/##"), ending in "/".
inline std::string NewElement(DudoCtxH ctx, const std::string &array)
{
    char relative[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, array.c_str(), relative)) << array;
    char absolute[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, relative, absolute)) << relative;
    return absolute;
}

inline size_t DeclarationErrors(const ombrix::test::LogCapture &log)
{
    return log.count("Schema declaration error");
}

// A state at "/" on db, as a caller creates it.
inline DudoSchemaDeclState StateAtRoot(DudoDbH db)
{
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    return state;
}

}  // namespace schematest
