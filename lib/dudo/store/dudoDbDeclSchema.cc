#include "dudoDb.h"
#include "dudoSchemaDecl.h"

// Each step logs its failure with this file's line and silences the rest of the run.
#define NODE(name, type, def) DudoSchemaStep_Node(s, __FILE__, __LINE__, name, type, def)
#define DIR(name) NODE(name, DUDO_TYPE_NONE, NULL)
#define XREF(name, target) DudoSchemaStep_Xref(s, __FILE__, __LINE__, name, target)
#define COPY(name, source) DudoSchemaStep_Copy(s, __FILE__, __LINE__, name, source)
#define DOWN() DudoSchemaStep_Down(s, __FILE__, __LINE__)
#define UP() DudoSchemaStep_Up(s, __FILE__, __LINE__)

// Mount requests of one side, declared at its "mountState/".
static void DeclareRequests(DudoSchemaDeclState *s)
{
    DIR("req");
    DOWN();
    DIR("#");
    DOWN();
    COPY("val", "../../../val");
    NODE("status", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DIR("done");
    NODE("error", DUDO_TYPE_INT, "0");
    UP();
    UP();
    UP();
    XREF("new", "../req/#");
}

// "mountState/" of one side; the subscribing side also names the remote path of each mount.
static void DeclareMountState(DudoSchemaDeclState *s, Bool subscriber)
{
    DIR("mountState");
    DOWN();
    DIR("val");
    DOWN();
    DIR("path");
    DOWN();
    DIR("#");
    DOWN();
    NODE("present", DUDO_TYPE_BOOL, "1");
    NODE("local", DUDO_TYPE_STR, NULL);
    if (subscriber) {
        NODE("remote", DUDO_TYPE_STR, NULL);
        NODE("doUnset", DUDO_TYPE_BOOL, "1");
    }
    UP();
    UP();
    UP();
    DeclareRequests(s);
    UP();
}

static void DeclareConnections(DudoSchemaDeclState *s)
{
    DIR("connection");
    DOWN();
    DIR("#");
    DOWN();
    NODE("lastError", DUDO_TYPE_INT, "0");
    NODE("tag", DUDO_TYPE_STR, NULL);
    NODE("user", DUDO_TYPE_STR, NULL);
    XREF("rmtDb", "/rmtDb/#/");
    NODE("type", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DIR("sub");
    DOWN();
    DeclareMountState(s, TRUE);
    UP();
    DIR("pub");
    DOWN();
    DeclareMountState(s, FALSE);
    UP();
    UP();
    UP();
    UP();
}

// The query operation of a command.
static void DeclareQuery(DudoSchemaDeclState *s)
{
    DIR("query");
    DOWN();
    DIR("in");
    DOWN();
    NODE("searchPath", DUDO_TYPE_STR, NULL);
    NODE("filter", DUDO_TYPE_STR, NULL);
    DIR("tuplePath");
    DOWN();
    NODE("#", DUDO_TYPE_STR, NULL);
    UP();
    UP();
    DIR("out");
    DOWN();
    DIR("match");
    DOWN();
    DIR("#");
    DOWN();
    NODE("path", DUDO_TYPE_STR, NULL);
    DIR("tupleValue");
    DOWN();
    NODE("#", DUDO_TYPE_STR, NULL);
    UP();
    UP();
    UP();
    UP();
    UP();
}

static void DeclareCommandStatus(DudoSchemaDeclState *s)
{
    NODE("status", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DIR("done");
    DIR("inProgress");
    DOWN();
    NODE("percentDone", DUDO_TYPE_INT, "-1");
    UP();
    DIR("error");
    DOWN();
    NODE("errCode", DUDO_TYPE_INT, "-1");
    NODE("errMsg", DUDO_TYPE_STR, NULL);
    UP();
    UP();
}

// "info/" with the command list: peers create commands and write their operation (flags 7);
// user and status are written by this side only.
static void DeclareInfo(DudoSchemaDeclState *s)
{
    DIR("info");
    DOWN();
    NODE("cmdEnabled", DUDO_TYPE_BOOL, "0");
    DIR("cmd");
    DOWN();
    int32 saved = DudoSchemaStep_Flags(s, 7);
    DIR("##");
    DOWN();
    NODE("op", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DeclareQuery(s);
    UP();
    DudoSchemaStep_Flags(s, 1);
    NODE("user", DUDO_TYPE_STR, NULL);
    DeclareCommandStatus(s);
    UP();
    DudoSchemaStep_Flags(s, saved);
    UP();
    UP();
}

DudoRet DudoDbDeclSchema(DudoDbH db)
{
    DudoSchemaDeclState state;
    DudoSchemaDeclState *s = &state;
    DudoSchemaStep_Init(s, db);
    DIR("db");
    DOWN();
    DeclareConnections(s);
    DeclareInfo(s);
    UP();
    DIR("rmtDb");
    DOWN();
    DIR("#");
    DOWN();
    DeclareInfo(s);
    UP();
    UP();
    DudoSchemaStep_Finish(s, __FILE__, __LINE__);
    return state.ret < 0 ? state.ret : DUDO_S_OK;
}
