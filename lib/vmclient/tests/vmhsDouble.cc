#include "vmhsDouble.h"

#include <string.h>

#include "dudoSchemaDecl.h"
#include "str.h"
#include "vmhs.h"

VMHSDouble gVMHS;

static const char kHostPath[] = "/host2/#1/";

struct VMHSState {
    DudoDbH db;
};

bool VMHSDouble::Called(const std::string &prefix) const
{
    for (const std::string &call : calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

#define NODE(name, type, def) DudoSchemaStep_Node(s, __FILE__, __LINE__, name, type, def)
#define DIR(name) NODE(name, DUDO_TYPE_NONE, NULL)
#define STR(name) NODE(name, DUDO_TYPE_STR, NULL)
#define XREF(name, target) DudoSchemaStep_Xref(s, __FILE__, __LINE__, name, target)
#define DOWN() DudoSchemaStep_Down(s, __FILE__, __LINE__)
#define UP() DudoSchemaStep_Up(s, __FILE__, __LINE__)

static void DeclareHost(DudoSchemaDeclState *s)
{
    static const char *const kExecStates[] = {"poweredOff", "poweredOn", "suspended", NULL};
    DIR("host2");
    DOWN();
    DIR("#");
    DOWN();
    DIR("info");
    DOWN();
    STR("hostname");
    UP();
    DIR("setup");
    DOWN();
    STR("libdirPath");
    DIR("ruxFilePath");
    DOWN();
    STR("release");
    UP();
    STR("secpolicyPath");
    UP();
    DIR("vms");
    DOWN();
    DIR("list");
    DOWN();
    DIR("#");
    DOWN();
    STR("canonicalCfgPath");
    STR("cfgPath");
    XREF("vm", "/vm/#");
    STR("name");
    DudoSchemaStep_Enum(s, __FILE__, __LINE__, "execState", kExecStates, "poweredOff");
    UP();
    UP();
    DIR("registeredvms");
    DOWN();
    XREF("#", "../../list/#/");
    UP();
    UP();
    UP();
    UP();
}

// A request/value pair whose requests end "done" or "error" with an id and a text.
static void DeclareRequestValue(DudoSchemaDeclState *s, const char *name)
{
    DIR(name);
    DOWN();
    STR("val");
    DIR("req");
    DOWN();
    DIR("#");
    DOWN();
    STR("val");
    NODE("status", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DIR("done");
    DIR("error");
    DOWN();
    NODE("id", DUDO_TYPE_INT, "-1");
    STR("text");
    UP();
    UP();
    UP();
    UP();
    XREF("new", "../req/#");
    UP();
}

// The console subtree: two request/value pairs and a command list with getScreenshot.
static void DeclareMKS(DudoSchemaDeclState *s)
{
    DIR("mks");
    DOWN();
    DeclareRequestValue(s, "windowState");
    DeclareRequestValue(s, "grabState");
    DIR("cmd");
    DOWN();
    DIR("##");
    DOWN();
    NODE("op", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DIR("getScreenshot");
    DOWN();
    STR("in");
    UP();
    DIR("reconnect");
    DOWN();
    DIR("in");
    DOWN();
    NODE("sslRequired", DUDO_TYPE_BOOL, "0");
    UP();
    UP();
    UP();
    NODE("status", DUDO_TYPE_ONEOF, NULL);
    DOWN();
    DIR("done");
    DIR("error");
    DOWN();
    NODE("errCode", DUDO_TYPE_INT, "-1");
    STR("errMsg");
    UP();
    UP();
    UP();
    UP();
    STR("value");
    UP();
}

// The user's preferences the console attach reads.
static void DeclareUser(DudoSchemaDeclState *s)
{
    DIR("user");
    DOWN();
    DIR("prefState");
    DOWN();
    DIR("val");
    DOWN();
    DIR("mks");
    DOWN();
    NODE("forceRemoteMks", DUDO_TYPE_BOOL, "0");
    UP();
    UP();
    UP();
    UP();
}

// The VM element with one node in each subtree that a remote VM mounts.
static void DeclareVM(DudoSchemaDeclState *s)
{
    DIR("vm");
    DOWN();
    DIR("#");
    DOWN();
    XREF("host", "/host2/#");
    STR("cfgPath");
    STR("status");
    DIR("rux");
    DOWN();
    DIR("cfgState");
    DOWN();
    DIR("val");
    DOWN();
    STR("name");
    UP();
    UP();
    STR("state");
    // Clients of a server take the console's owner mark there.
    int32 flags = DudoSchemaStep_Flags(s, 7);
    STR("localMksOwner");
    DudoSchemaStep_Flags(s, flags);
    DIR("execState");
    DOWN();
    STR("val");
    UP();
    UP();
    DeclareMKS(s);
    for (const char *name : {"msg", "led", "guest", "snapshot", "cmd", "user"}) {
        DIR(name);
        DOWN();
        STR("value");
        UP();
    }
    NODE("present", DUDO_TYPE_BOOL, "0");
    UP();
    UP();
}

DudoRet VMHSDouble_DeclareTrees(DudoDbH db)
{
    DudoSchemaDeclState state;
    DudoSchemaDeclState *s = &state;
    DudoSchemaStep_Init(s, db);
    DeclareHost(s);
    DeclareVM(s);
    DeclareUser(s);
    DudoSchemaStep_Finish(s, __FILE__, __LINE__);
    return state.ret < 0 ? state.ret : DUDO_S_OK;
}

DudoRet VMHSStartUp(DudoDbH db, IDudoPoll *poll, void *object, const char *principal, uint32 flags,
                    VMHSState **state, char **errorText)
{
    (void)poll;
    (void)object;
    gVMHS.calls.push_back("VMHSStartUp " + std::string(principal != NULL ? principal : "-") + " " +
                          std::to_string(flags));
    *state = NULL;
    if (!gVMHS.startUpError.empty()) {
        *errorText = strdup(gVMHS.startUpError.c_str());
    }
    if (gVMHS.startUpRet < 0) {
        return gVMHS.startUpRet;
    }
    DudoRet ret = VMHSDouble_DeclareTrees(db);
    DudoCtxH ctx = NULL;
    if (ret == DUDO_S_OK) {
        ret = Dudo_AllocCtx(db, &ctx);
    }
    if (ret == DUDO_S_OK) {
        std::string host = kHostPath;
        ret = Dudo_Set(ctx, (host + "info/hostname").c_str(), "localhost");
        if (ret >= 0) {
            ret = Dudo_Set(ctx, (host + "setup/libdirPath").c_str(), gVMHS.libdir.c_str());
        }
        Dudo_FreeCtx(ctx);
    }
    if (ret < 0) {
        return ret;
    }
    *state = new VMHSState{db};
    return DUDO_S_OK;
}

void VMHS_Shutdown(VMHSState *state, Bool wait)
{
    gVMHS.calls.push_back("VMHS_Shutdown " + std::to_string(wait));
    delete state;
}

DudoRet VMHS_GetHostPath(VMHSState *state, char *buf)
{
    if (state == NULL || gVMHS.noHostPath) {
        return DUDO_E_INVALID_POINTER;
    }
    Str_Strcpy(buf, kHostPath, DUDO_PATH_BUF_SIZE);
    return DUDO_S_OK;
}

DudoRet VMHSGetVMRoot(VMHSState *state, const char *cfgPath, char *buf)
{
    (void)state;
    gVMHS.calls.push_back("VMHSGetVMRoot " + std::string(cfgPath));
    if (strcmp(cfgPath, "/managed.cfg") != 0) {
        return DUDO_S_FALSE;
    }
    Str_Strcpy(buf, gVMHS.managedVMPath.c_str(), DUDO_PATH_BUF_SIZE);
    return DUDO_S_OK;
}

DudoRet VMHS_ManageVM(VMHSState *state, const char *cfgPath, uint32 flags, int32 extra,
                      void *object, char *vmPath)
{
    (void)state;
    gVMHS.calls.push_back("VMHS_ManageVM " + std::string(cfgPath) + " " + std::to_string(flags) +
                          " " + std::to_string(extra) + " " + (object == NULL ? "NULL" : "obj"));
    if (gVMHS.manageRet < 0) {
        return gVMHS.manageRet;
    }
    Str_Strcpy(vmPath, gVMHS.managedVMPath.c_str(), DUDO_PATH_BUF_SIZE);
    return gVMHS.manageRet;
}

DudoRet VMHS_UnmanageVM(VMHSState *state, const char *vmPath, Bool flag)
{
    (void)state;
    gVMHS.calls.push_back("VMHS_UnmanageVM " + std::string(vmPath) + " " + std::to_string(flag));
    return gVMHS.unmanageRet;
}

DudoRet VMHS_ManageHotFix(VMHSState *state, const char *path, int32 value, int32 reserved,
                          char *outPath)
{
    (void)state;
    gVMHS.calls.push_back("VMHS_ManageHotFix " + std::string(path) + " " + std::to_string(value) +
                          " " + std::to_string(reserved));
    if (gVMHS.hotFixRet < 0) {
        return gVMHS.hotFixRet;
    }
    Str_Strcpy(outPath, gVMHS.hotFixPath.c_str(), DUDO_PATH_BUF_SIZE);
    return gVMHS.hotFixRet;
}

DudoRet VMHS_UnmanageHotFix(VMHSState *state, const char *path)
{
    (void)state;
    gVMHS.calls.push_back("VMHS_UnmanageHotFix " + std::string(path));
    return DUDO_S_OK;
}

DudoRet VMHS_SetVMProcessArgs(VMHSState *state, const char *const *args)
{
    (void)state;
    std::string call = "VMHS_SetVMProcessArgs";
    int count = 0;
    for (; args[count] != NULL; count++) {
        call += " " + std::string(args[count]);
    }
    gVMHS.calls.push_back(call);
    return count > 100 ? DUDO_E_INVALID_ARG : DUDO_S_OK;
}

DudoRet VMHS_SetLocale(VMHSState *state, const char *locale)
{
    (void)state;
    gVMHS.calls.push_back("VMHS_SetLocale " + std::string(locale));
    return DUDO_S_OK;
}

const char *VMHS_GetLastError(VMHSState *state)
{
    (void)state;
    return gVMHS.lastError.empty() ? NULL : gVMHS.lastError.c_str();
}

DudoRet VMHSInitSecPolicy(VMHSState *state)
{
    (void)state;
    gVMHS.calls.push_back("VMHSInitSecPolicy");
    return DUDO_S_FALSE;
}
