// The debugging printer: a subtree's values, or its schema, as an indented tree on
// standard output.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "dudoTrace.h"
#include "str.h"

namespace {

const char *kSchemaBegin = "====================DUDO=SCHEMA=BEGIN======================\n";
const char *kValuesBegin = "=======================DUDO=BEGIN==========================\n";
const char *kEnd = "========================DUDO=END===========================\n";

// What the printer needs of a schema node, copied out under the lock.
struct NodeInfo {
    DudoRet ret;
    uint32 flags;
    DudoDataType type;
    std::string defaultValue;
    bool hasDefault;
    std::string xref;
    std::vector<std::string> tags;
};

struct Printer {
    DudoCtxH ctx;
    Bool schema;
    std::string out;
};

std::string Format(const char *fmt, ...) PRINTF_DECL(1, 2);

std::string Format(const char *fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    Str_Vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::string Leaf(const char *path)
{
    char leaf[DUDO_PATH_BUF_SIZE];
    return DudoPathSplit(path, NULL, leaf) ? leaf : "";
}

NodeInfo ReadInfo(DudoCtxH ctx, const char *path)
{
    NodeInfo info = {};
    DudoDbLock(ctx->db);
    DudoSchemaRecord *record;
    info.ret = DudoDbFindSchema(ctx->db, path, &record);
    if (info.ret == DUDO_S_OK) {
        info.flags = record->flags;
        info.type = record->dataType;
        const char *def = DudoCtxString(ctx, record->defaultValue);
        info.hasDefault = def != NULL;
        info.defaultValue = def != NULL ? def : "";
        const char *xref = DudoCtxString(ctx, record->xrefPath);
        info.xref = xref != NULL ? xref : "";
        const MemOffset *tags = DudoAt<const MemOffset>(ctx->db, record->enumTags);
        for (int32 i = 0; i < record->enumTagsSize; i++) {
            const char *tag = DudoCtxString(ctx, tags[i]);
            info.tags.push_back(tag != NULL ? tag : "");
        }
    }
    DudoDbUnlock(ctx->db);
    return info;
}

const char *TypeWord(DudoDataType type)
{
    switch (type) {
        case DUDO_TYPE_STR:
            return "STR";
        case DUDO_TYPE_INT:
            return "INT";
        case DUDO_TYPE_BOOL:
            return "BOOL";
        case DUDO_TYPE_ENUM:
            return "ENUM";
        case DUDO_TYPE_XREF:
            return "XREF";
        case DUDO_TYPE_ONEOF:
            return "ONEOF";
        default:
            return "<Unknown>";
    }
}

void Brackets(uint32 flags, char *open, char *close)
{
    switch (flags & 7) {
        case 1:
            *open = '(';
            *close = ')';
            break;
        case 7:
            *open = '[';
            *close = ']';
            break;
        default:
            *open = '<';
            *close = '>';
            break;
    }
}

// A value or default; in schema mode missing defaults of STR, XREF and ONEOF and an INT
// default of "0" are left out.
std::string ValueText(DudoDataType type, const std::string &text, bool present, Bool schema)
{
    switch (type) {
        case DUDO_TYPE_STR:
            return schema && !present ? "" : ", \"" + text + "\"";
        case DUDO_TYPE_INT:
            return schema && (!present || text == "0") ? "" : ", " + text;
        case DUDO_TYPE_BOOL:
            return text == "0" ? ", false" : ", true";
        case DUDO_TYPE_ENUM:
            return ", " + text;
        case DUDO_TYPE_XREF:
        case DUDO_TYPE_ONEOF:
            return schema && !present ? "" : ", " + text;
        default:
            return "<unknown type>)";
    }
}

std::string TypedNode(Printer *p, const char *path, const std::string &name, const NodeInfo &info,
                      char open, char close)
{
    std::string text = open + name + ", " + TypeWord(info.type);
    if (p->schema) {
        if (info.type == DUDO_TYPE_ENUM) {
            text += ":{";
            for (size_t i = 0; i < info.tags.size(); i++) {
                text += (i > 0 ? ", " : "") + info.tags[i];
            }
            text += "}";
        } else if (info.type == DUDO_TYPE_XREF) {
            text += ":" + info.xref;
        }
        text += ValueText(info.type, info.defaultValue, info.hasDefault, TRUE);
    } else {
        char value[128];
        DudoRet ret = Dudo_Get(p->ctx, path, value, sizeof value);
        if (ret >= 0 && DudoCtxLoggedValue(p->ctx, path, value) != value) {
            snprintf(value, sizeof value, "%s", DUDO_TRACE_REDACTED);
        }
        if (ret < 0) {
            text += Format(", error=%d[%s]", ret, Dudo_GetErrorText(ret));
        } else {
            text += (ret == DUDO_S_FALSE ? "@@" : "") + ValueText(info.type, value, true, FALSE);
        }
    }
    return text + close;
}

// An array node shows its template's marker in the template's brackets.
std::string InteriorNode(Printer *p, const char *path, const std::string &name, char open,
                         char close)
{
    char first[DUDO_PATH_BUF_SIZE];
    DudoDbLock(p->ctx->db);
    DudoRet ret = DudoCtxFirstChild(p->ctx, path, first);
    DudoDbUnlock(p->ctx->db);
    std::string child = ret == DUDO_S_OK ? Leaf(first) : "";
    if (child.empty() || child[0] != '#') {
        return open + name + close;
    }
    NodeInfo element = ReadInfo(p->ctx, first);
    Brackets(element.flags, &open, &close);
    return open + name + "/" + (child.compare(0, 2, "##") == 0 ? "##" : "#") + close;
}

// The children in walk order: the declared ones in schema mode (array elements are passed
// over), the existing ones in value mode, where a one-of shows only its selected branch.
std::vector<std::string> Children(Printer *p, const char *path, const NodeInfo &info)
{
    std::vector<std::string> children;
    char child[DUDO_PATH_BUF_SIZE];
    if (!p->schema && info.type == DUDO_TYPE_ONEOF) {
        char value[DUDO_PATH_BUF_SIZE];
        if (Dudo_Get(p->ctx, path, value, sizeof value) >= 0 && value[0] != '\0' &&
            Dudo_JoinPath(path, value, child) == DUDO_S_OK) {
            children.push_back(child);
        }
        return children;
    }
    DudoDbLock(p->ctx->db);
    DudoRet ret = p->schema ? DudoCtxFirstChild(p->ctx, path, child)
                            : DudoCtxWalkFirstChild(p->ctx, path, child);
    while (ret == DUDO_S_OK) {
        children.push_back(child);
        ret = p->schema ? DudoCtxNextSchemaSibling(p->ctx, child, child)
                        : DudoCtxWalkNextSibling(p->ctx, child, child);
    }
    DudoDbUnlock(p->ctx->db);
    return children;
}

std::string Prefix(int level, int indent)
{
    return Format("(%02d/%02d)", level, indent) + std::string(2 * indent, ' ');
}

void PrintNode(Printer *p, const char *path, int level, int indent);

void PrintChildren(Printer *p, const std::vector<std::string> &children, int level, int indent)
{
    for (const std::string &child : children) {
        PrintNode(p, child.c_str(), level, indent);
    }
}

void PrintNode(Printer *p, const char *path, int level, int indent)
{
    std::string name = Leaf(path);
    NodeInfo info = ReadInfo(p->ctx, path);
    if (info.ret < 0) {
        p->out += Prefix(level, indent) +
                  Format("(%s:error=%d[%s])", name.c_str(), info.ret, Dudo_GetErrorText(info.ret)) +
                  ";\n";
        return;
    }
    std::vector<std::string> children = Children(p, path, info);
    if (p->schema && name[0] == '#') {
        // A template is walked through without a line of its own.
        PrintChildren(p, children, level + 1, indent);
        return;
    }
    char open;
    char close;
    Brackets(info.flags, &open, &close);
    std::string line = info.type != DUDO_TYPE_NONE ? TypedNode(p, path, name, info, open, close)
                                                   : InteriorNode(p, path, name, open, close);
    p->out += Prefix(level, indent) + line + (children.empty() ? ";\n" : " {\n");
    if (!children.empty()) {
        PrintChildren(p, children, level + 1, indent + 1);
        p->out += Prefix(level, indent) + "}\n";
    }
}

}  // namespace

void Dudo_PrintTree(DudoCtxH ctx, const char *path, Bool schema)
{
    if (ctx == NULL) {
        return;
    }
    Printer p = {ctx, schema, schema ? kSchemaBegin : kValuesBegin};
    char start[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, path, start);
    if (ret < 0) {
        p.out += Format("(%s:error=%d[%s])\n", path == NULL ? "(null)" : path, ret,
                        Dudo_GetErrorText(ret));
    } else {
        NodeInfo info = ReadInfo(ctx, start);
        PrintChildren(&p, Children(&p, start, info), 0, 0);
    }
    p.out += kEnd;
    fputs(p.out.c_str(), stdout);
    fflush(stdout);
}
