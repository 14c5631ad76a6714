// The user's preferences file and its preference tree: the fixed key table with its reader
// and writer, and the list-shaped preferences that the table calls at their places.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "dudovmcfgInt.h"
#include "log.h"
#include "productState.h"
#include "utilMacos.h"

namespace {

enum RowType { ROW_BOOL, ROW_INT, ROW_STRING, ROW_READ_ONLY, ROW_ENUM, ROW_LIST, ROW_STEP };

typedef DudoRet (*StepRead)(DudoCtxH ctx, DudoVmCfgDictOps *ops);
typedef DudoRet (*StepWrite)(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);

// One row of the key table; paths are relative to the group's node.
struct PrefRow {
    RowType type;
    const char *path;
    const char *key;
    const char *def;  // text, "1"/"0" or a number; NULL for none
    const DudoVmCfgEnumPair *pairs = NULL;
    DudoVmCfgPrefList list = PREF_LIST_EULA;
    StepRead read = NULL;
    StepWrite write = NULL;
};

PrefRow Bool_(const char *path, const char *key, const char *def)
{
    return {ROW_BOOL, path, key, def};
}
PrefRow Int_(const char *path, const char *key, const char *def)
{
    return {ROW_INT, path, key, def};
}
PrefRow Str_(const char *path, const char *key, const char *def)
{
    return {ROW_STRING, path, key, def};
}
PrefRow Enum_(const char *path, const char *key, const char *def, const DudoVmCfgEnumPair *pairs)
{
    return {ROW_ENUM, path, key, def, pairs};
}
PrefRow List_(DudoVmCfgPrefList list)
{
    return {ROW_LIST, "", "", NULL, NULL, list};
}
PrefRow Step_(StepRead read, StepWrite write)
{
    return {ROW_STEP, "", "", NULL, NULL, PREF_LIST_EULA, read, write};
}

const DudoVmCfgEnumPair kHotKeys[] = {
    {"default", "unused"}, {"true", "down"}, {"false", "up"}, {NULL, "unused"}};
const DudoVmCfgEnumPair kMouseModes[] = {{"automatic", "automatic"},
                                         {"relativeMouse", "relativeMouse"},
                                         {"absoluteMouse", "absoluteMouse"},
                                         {NULL, "automatic"}};
// Two full-screen choices swapped names. A file that does not record the renaming
// ("pref.fullscreen.v5") keeps the old names in both directions, a file that does the new ones.
const DudoVmCfgEnumPair kFullScreen[] = {{"none", "none"},
                                         {"fitHostToGuest", "fitHostToGuest"},
                                         {"fitGuestToHost", "fitGuestToHost"},
                                         {"stretchGuestToHost", "stretchGuestToHost"},
                                         {NULL, NULL}};
const DudoVmCfgEnumPair kFullScreenOldNames[] = {{"none", "none"},
                                                 {"stretchGuestToHost", "fitHostToGuest"},
                                                 {"fitGuestToHost", "fitGuestToHost"},
                                                 {"fitHostToGuest", "stretchGuestToHost"},
                                                 {NULL, NULL}};
const DudoVmCfgEnumPair kPermissions[] = {
    {"allow", "allow"}, {"ask", "ask"}, {"deny", "deny"}, {NULL, "allow"}};
const DudoVmCfgEnumPair kImageFormats[] = {{"png", "png"}, {"bmp", "bmp"}, {NULL, "png"}};
const DudoVmCfgEnumPair kWizardModes[] = {
    {"typical", "typical"}, {"custom", "custom"}, {NULL, "typical"}};
const DudoVmCfgEnumPair kInstallMedia[] = {
    {"physical", "physical"}, {"iso", "iso"}, {"later", "later"}, {NULL, "physical"}};

const int32 kLatestHWVersion = 7;

DudoRet ReadRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, const PrefRow &row)
{
    switch (row.type) {
        case ROW_BOOL:
            return DudoVmCfgReadBool(ctx, row.path, ops, row.key, atoi(row.def) != 0);
        case ROW_INT:
            return DudoVmCfgReadInt(ctx, row.path, ops, row.key, atoi(row.def));
        case ROW_STRING:
        case ROW_READ_ONLY:
            return DudoVmCfgReadString(ctx, row.path, ops, row.key, row.def);
        case ROW_ENUM:
            return DudoVmCfgReadEnum(ctx, row.path, ops, row.key, row.def, row.pairs);
        case ROW_LIST: {
            DudoRet ret = DudoVmCfgReadPrefList(ctx, ops, row.list);
            return row.list >= PREF_LIST_TOOLBAR_MENU && row.list <= PREF_LIST_TOOLBAR_REPLAY
                       ? DUDO_S_OK
                       : ret;
        }
        case ROW_STEP:
            return row.read(ctx, ops);
    }
    return DUDO_E_INVALID_ARG;
}

DudoRet WriteRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, const PrefRow &row, Bool *changed)
{
    switch (row.type) {
        case ROW_BOOL:
            return DudoVmCfgWriteBool(ctx, row.path, ops, row.key, atoi(row.def) != 0, changed);
        case ROW_INT:
            return DudoVmCfgWriteInt(ctx, row.path, ops, row.key, atoi(row.def), changed);
        case ROW_STRING:
            return DudoVmCfgWriteString(ctx, row.path, ops, row.key, row.def, changed);
        case ROW_READ_ONLY:
            return DUDO_S_OK;
        case ROW_ENUM:
            return DudoVmCfgWriteEnum(ctx, row.path, ops, row.key, row.def, row.pairs, changed);
        case ROW_LIST:
            return DudoVmCfgWritePrefList(ctx, ops, row.list, changed);
        case ROW_STEP:
            return row.write(ctx, ops, changed);
    }
    return DUDO_E_INVALID_ARG;
}

// vmui/trestleMode follows the running product.
DudoRet ReadTrestleMode(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return DudoVmCfgReadBool(ctx, "trestleMode", ops, "gui.trestleMode",
                             ProductState_IsProduct(PRODUCT_TRESTLE) ? TRUE : FALSE);
}

DudoRet WriteTrestleMode(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return DudoVmCfgWriteBool(ctx, "trestleMode", ops, "gui.trestleMode",
                              ProductState_IsProduct(PRODUCT_TRESTLE) ? TRUE : FALSE, changed);
}

// A stored folder selects "path"; none selects "default" with the user's default folder.
DudoRet ReadDefaultVMPath(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    char *path = ops->getString(ops->data, "", "prefrux.defaultVMPath");
    DudoRet ret;
    if (path != NULL && path[0] != '\0') {
        ret = DudoVmCfgSetIfChanged(ctx, "defaultVMPath", "path");
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "defaultVMPath/path", path);
    } else {
        char *folder = UtilMacos_GetDefaultVMFolder();
        ret = DudoVmCfgSetIfChanged(ctx, "defaultVMPath", "default");
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "defaultVMPath/default", folder);
        free(folder);
    }
    free(path);
    return ret;
}

// The default folder's own path is never written; choosing it clears a stored folder.
DudoRet WriteDefaultVMPath(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    char selected[257] = "";
    DudoRet ret = Dudo_Get(ctx, "defaultVMPath", selected, sizeof selected);
    if (ret < 0) {
        return ret;
    }
    if (strcmp(selected, "path") == 0) {
        return DudoVmCfgWriteString(ctx, "defaultVMPath/path", ops, "prefrux.defaultVMPath", "",
                                    changed);
    }
    return DudoVmCfgPutString(ops, "prefrux.defaultVMPath", "", "", changed);
}

// The file's naming decides on reading; the tree's fullScreenV5, written beside it, on writing.
DudoRet ReadFullScreen(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    Bool renamed = ops->getBool(ops->data, FALSE, "pref.fullscreen.v5");
    return DudoVmCfgReadEnum(ctx, "autoFitFullScreen", ops, "pref.autoFitFullScreen",
                             "fitGuestToHost", renamed ? kFullScreen : kFullScreenOldNames);
}

DudoRet WriteFullScreen(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    Bool renamed = FALSE;
    DudoRet ret = Dudo_GetBool(ctx, "fullScreenV5", &renamed);
    return ret < 0 ? ret
                   : DudoVmCfgWriteEnum(ctx, "autoFitFullScreen", ops, "pref.autoFitFullScreen",
                                        "fitGuestToHost",
                                        renamed ? kFullScreen : kFullScreenOldNames, changed);
}

// useLatest pins the version to the newest one.
DudoRet ReadHWVersion(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = DudoVmCfgReadBool(ctx, "defaultVirtualHW/useLatest", ops,
                                    "pref.defaultVirtualHW.useLatest", TRUE);
    Bool useLatest = FALSE;
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "defaultVirtualHW/useLatest", &useLatest);
    if (ret >= 0 && useLatest) {
        ops->setLong(ops->data, kLatestHWVersion, "pref.defaultVirtualHW.version");
    }
    ret = ret < 0 ? ret
                  : DudoVmCfgReadInt(ctx, "defaultVirtualHW/version", ops,
                                     "pref.defaultVirtualHW.version", kLatestHWVersion);
    return ret < 0 ? ret
                   : DudoVmCfgReadEnum(ctx, "defaultVirtualHW/productCompatibility", ops,
                                       "pref.defaultVirtualHW.productCompatibility", NULL,
                                       kDudoVmCfgCompatibilityPairs);
}

// The file's useLatest always agrees with its version.
DudoRet WriteHWVersion(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    int32 version = 0;
    DudoRet ret = Dudo_GetInt(ctx, "defaultVirtualHW/version", &version);
    ret = ret < 0 ? ret
                  : Dudo_SetBool(ctx, "defaultVirtualHW/useLatest",
                                 version == kLatestHWVersion ? TRUE : FALSE);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteBool(ctx, "defaultVirtualHW/useLatest", ops,
                                       "pref.defaultVirtualHW.useLatest", TRUE, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteInt(ctx, "defaultVirtualHW/version", ops,
                                      "pref.defaultVirtualHW.version", kLatestHWVersion, changed);
    return ret < 0 ? ret
                   : DudoVmCfgWriteEnum(ctx, "defaultVirtualHW/productCompatibility", ops,
                                        "pref.defaultVirtualHW.productCompatibility", "hosted",
                                        kDudoVmCfgCompatibilityPairs, changed);
}

const PrefRow kMksRows[] = {
    Enum_("hotkey/ctrl", "pref.hotkey.control", "true", kHotKeys),
    Enum_("hotkey/alt", "pref.hotkey.alt", "false", kHotKeys),
    Enum_("hotkey/shift", "pref.hotkey.shift", "false", kHotKeys),
    Enum_("hotkey/gui", "pref.hotkey.gui", "true", kHotKeys),
    Bool_("grabOnKeyPress", "pref.grabOnKeyPress", "0"),
    Bool_("grabOnMouseClick", "pref.grabOnMouseClick", "1"),
    Bool_("grabOnMouseEnter", "pref.motionGrab", "1"),
    Bool_("ungrabOnMouseLeave", "pref.motionUngrab", "1"),
    Bool_("ungrabIfObscured", "pref.ungrabIfObscured", "1"),
    Bool_("hideCursorOnUngrab", "pref.hideCursorOnUngrab", "1"),
    Enum_("gamingMouseMode", "pref.gamingMouseMode", "automatic", kMouseModes),
    Bool_("forceRemoteMks", "pref.forceRemoteMks", "0"),
    {ROW_READ_ONLY, "cycleVMPrevKey", "pref.cycleVMPrevKey", "0x25,0xffff"},
    {ROW_READ_ONLY, "cycleVMNextKey", "pref.cycleVMNextKey", "0x27,0xffff"},
};

const PrefRow kUIRows[] = {
    Step_(ReadTrestleMode, WriteTrestleMode),
    Bool_("koruExtension", "gui.koruExtension", "0"),
    List_(PREF_LIST_EULA),
    Step_(ReadDefaultVMPath, WriteDefaultVMPath),
    Bool_("autoFitWindowToGuest", "pref.autoFit", "1"),
    Bool_("autoFitGuestToKVM", "pref.autoFitGuestToKVM", "0"),
    Bool_("autoFitGuestToWindow", "pref.autoFitGuestToWindow", "0"),
    Step_(ReadFullScreen, WriteFullScreen),
    Bool_("showSnapWarden", "pref.showSnapWarden", "0"),
    Str_("webBrowser", "pref.webBrowser", NULL),
    Bool_("allowScreenCapture", "pref.allowScreenCapture", "1"),
    Bool_("ignoreToolsPkgCheck", "pref.ignoreToolsPkgCheck", "0"),
    Bool_("allowMovieCapture", "pref.allowMovieCapture", "1"),
    Int_("kvmMenuDelay", "pref.kvmMenuDelay", "400"),
    Bool_("kvmEnabled", "pref.kvmEnabled", "1"),
    Int_("fsBarPixels", "pref.fullscreen.toolbarPixels", "3"),
    Int_("fsShowDelay", "pref.fullscreen.showDelay", "400"),
    Int_("fsHideDelay", "pref.fullscreen.hideDelay", "1000"),
    Int_("fsTipDelay", "pref.fullscreen.tipDelay", "5000"),
    Bool_("autohideFSBar", "pref.fullscreen.autohide", "0"),
    Bool_("fullScreenV5", "pref.fullscreen.v5", "0"),
    Bool_("enableReplayTrace", "pref.replay.enableTrace", "0"),
    Bool_("minimizeOnEnteringSeamwork", "pref.seamwork.minimizeOnEnteringSeamwork", "1"),
    Bool_("seamworkHelperLaunchMenuHotkeyEnabled",
          "pref.seamwork.seamworkHelperLaunchMenuHotkeyEnabled", "1"),
    Str_("seamworkHelperLaunchMenuHotkey", "pref.seamwork.seamworkHelperLaunchMenuHotkey",
         "85,3,0"),
    Str_("proxyApps/hostPublishDirectory", "proxyApps.hostPublishDirectory", ""),
    Bool_("view/statusBar", "pref.view.statusBar", "1"),
    Bool_("view/navBar", "pref.view.navBar", "1"),
    Int_("view/navBar/width", "pref.view.navBar.width", "200"),
    Bool_("view/tabs", "pref.view.tabs", "1"),
    Str_("view/toolbars/list", "pref.view.toolbars.list", ""),
    Str_("view/toolbars/style", "pref.view.toolbars.style", "default"),
    Bool_("view/toolbars/text", "pref.view.toolbars.text", "1"),
    Bool_("view/toolbars/menu", "pref.view.toolbars.menu", "1"),
    List_(PREF_LIST_TOOLBAR_MENU),
    Bool_("view/toolbars/power", "pref.view.toolbars.power", "1"),
    List_(PREF_LIST_TOOLBAR_POWER),
    Bool_("view/toolbars/snapshot", "pref.view.toolbars.snapshot", "1"),
    List_(PREF_LIST_TOOLBAR_SNAPSHOT),
    Bool_("view/toolbars/korum", "pref.view.toolbars.korum", "0"),
    List_(PREF_LIST_TOOLBAR_KORUM),
    Bool_("view/toolbars/view", "pref.view.toolbars.view", "1"),
    List_(PREF_LIST_TOOLBAR_VIEW),
    Bool_("view/toolbars/replay", "pref.view.toolbars.replay", "1"),
    List_(PREF_LIST_TOOLBAR_REPLAY),
    Bool_("view/homepage", "pref.view.homepage", "1"),
    List_(PREF_LIST_INSTANCE_VIEW),
    List_(PREF_LIST_INSTANCE_SEARCH),
    Bool_("vmdrover/deviceBarToplevel", "pref.vmdrover.deviceBarToplevel", "0"),
    Bool_("vmdrover/autohideFSBar", "pref.vmdrover.fullscreen.autohide", "0"),
    Bool_("vmdrover/showStatusBar", "pref.vmdrover.showStatusBar", "1"),
    Bool_("vmdrover/confirmOnExit", "pref.vmdrover.confirmOnExit", "1"),
    Bool_("vmdrover/returnToLibraryAfterClose", "pref.vmdrover.returnToLibraryAfterClose", "0"),
    Str_("vmdrover/exit/vmAction", "pref.vmdrover.exit.vmAction", "suspend"),
    Str_("vmdrover/exit/snapshotAction", "pref.vmdrover.exit.snapshotAction", "autoKeep"),
    List_(PREF_LIST_VM_POS),
    Bool_("vmdrover/webUpdateOnStartup", "pref.vmdrover.webUpdateOnStartup", "1"),
    Enum_("vmdrover/downloadPermission", "pref.vmdrover.downloadPermission", "ask", kPermissions),
    Int_("vmdrover/downloadRemindTimeout", "pref.vmdrover.downloadRemindTimeout", "3600"),
    Int_("vmdrover/downloadConnectRetry", "pref.vmdrover.downloadConnectRetry", "600"),
    Int_("vmdrover/downloadBusyTimeout", "pref.vmdrover.downloadBusyTimeout", "5"),
    Bool_("saveOpenedObjs", "pref.saveOpenedObjs", "1"),
    Str_("console/currentObj/path", "pref.console.currentObj.path", NULL),
    Str_("console/currentObj/type", "pref.console.currentObj.type", "home"),
    List_(PREF_LIST_OPENED_CONSOLE),
    Str_("trq/currentObj/path", "pref.trq.currentObj.path", NULL),
    Str_("trq/currentObj/type", "pref.trq.currentObj.type", "home"),
    List_(PREF_LIST_OPENED_TRQ),
    Str_("cnxType", "pref.cnxType", "local"),
    Bool_("saveDest", "pref.saveDest", "1"),
    Bool_("saveDestUser", "pref.saveDestUser", "1"),
    List_(PREF_LIST_RECENT),
    Int_("placement/left", "pref.placement.left", "0"),
    Int_("placement/top", "pref.placement.top", "0"),
    Int_("placement/right", "pref.placement.right", "0"),
    Int_("placement/bottom", "pref.placement.bottom", "0"),
    Int_("snapshotManager/left", "pref.snapshotManager.left", "0"),
    Int_("snapshotManager/top", "pref.snapshotManager.top", "0"),
    Int_("snapshotManager/right", "pref.snapshotManager.right", "0"),
    Int_("snapshotManager/bottom", "pref.snapshotManager.bottom", "0"),
    Int_("snapshotManager/splitterY", "pref.snapshotManager.splitterY", "0"),
    Int_("replayControl/left", "pref.replayControl.left", "0"),
    Int_("replayControl/top", "pref.replayControl.top", "0"),
    Int_("replayControl/width", "pref.replayControl.width", "0"),
    Int_("recordControl/left", "pref.recordControl.left", "0"),
    Int_("recordControl/top", "pref.recordControl.top", "0"),
    Bool_("webUpdate/enabled", "webUpdate.enabled", "1"),
    Int_("webUpdate/failCount", "webUpdate.failCount", "0"),
    Int_("webUpdate/lastCheckTime", "webUpdate.lastCheckTime", "0"),
    Bool_("webUpdate/updatesAvailable", "webUpdate.updatesAvailable", "0"),
    Str_("webUpdate/proxy/server", "webUpdate.proxy.server", NULL),
    Int_("webUpdate/proxy/port", "webUpdate.proxy.port", "-1"),
    Bool_("backgroundOnClose", "pref.backgroundOnClose", "0"),
    Bool_("enableAllSharedFolders", "pref.enableAllSharedFolders", "0"),
    Bool_("trayicon/enabled", "pref.trayicon.enabled", "1"),
    Bool_("screenCapture/saveToClipboard", "pref.screenCapture.saveToClipboard", "1"),
    Bool_("screenCapture/saveToDisk", "pref.screenCapture.saveToDisk", "1"),
    Bool_("screenCapture/saveAutomatically", "pref.screenCapture.saveAutomatically", "1"),
    Str_("screenCapture/lastSavePath", "pref.screenCapture.lastSavePath", NULL),
    Enum_("screenCapture/lastSaveFormat", "pref.screenCapture.lastSaveFormat", "png",
          kImageFormats),
    Enum_("vmWizard/mode", "vmWizard.mode", "typical", kWizardModes),
    Enum_("vmWizard/installMediaType", "vmWizard.installMediaType", "physical", kInstallMedia),
    Str_("vmWizard/physicalBackend", "vmWizard.physicalBackend", ""),
    Bool_("vmWizard/lastPowerOnValue", "vmWizard.lastPowerOnValue", "1"),
    List_(PREF_LIST_MRU_ISO),
    Str_("vmWizard/guestKey", "vmWizard.guestKey", "winXPPro"),
    List_(PREF_LIST_SHARED_FOLDERS),
    Step_(ReadHWVersion, WriteHWVersion),
    Bool_("betaDebuggingEnabled", "pref.betaDebuggingEnabled", "1"),
    Bool_("releaseDebuggingEnabled", "pref.releaseDebuggingEnabled", "0"),
    Bool_("partialGrabEnabled", "pref.partialGrabEnabled", "1"),
    Bool_("mapControlAndGUIClickEnabled", "pref.mapControlAndGUIClickEnabled", "1"),
    Bool_("mapISONumpadEnterToAltGrEnabled", "pref.mapISONumpadEnterToAltGrEnabled", "1"),
    Str_("locale", "pref.locale", NULL),
    List_(PREF_LIST_USB),
    List_(PREF_LIST_KEYBOARD),
    Enum_("downloadPermission", "pref.downloadPermission", "ask", kPermissions),
    Str_("downloadProxy", "pref.downloadProxy", NULL),
    // The two credentials hold the scrambled text the preferences model keeps for them.
    Str_("downloadProxyUsername", "pref.downloadProxy.username", NULL),
    Str_("downloadProxyPassword", "pref.downloadProxy.password", NULL),
    Int_("downloadRemindTimeout", "pref.downloadRemindTimeout", "3600"),
    Int_("downloadConnectRetry", "pref.downloadConnectRetry", "600"),
    Int_("downloadBusyTimeout", "pref.downloadBusyTimeout", "5"),
};

template <size_t N>
DudoRet ReadGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group, const PrefRow (&rows)[N])
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, group);
    for (size_t i = 0; i < N && ret >= 0; i++) {
        ret = ReadRow(ctx, ops, rows[i]);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

template <size_t N>
DudoRet WriteGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group, const PrefRow (&rows)[N],
                   Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, group);
    for (size_t i = 0; i < N && ret >= 0; i++) {
        ret = WriteRow(ctx, ops, rows[i], changed);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

const PrefRow kSupportRows[] = {Str_("mvmtid", "support.mvmtid", NULL)};

}  // namespace

DudoRet DudoVmCfgReadUIPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return ReadGroup(ctx, ops, "vmui", kUIRows);
}

DudoRet DudoVmCfgWriteUIPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "vmui", kUIRows, changed);
}

DudoRet DudoVmCfgReadPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = ReadGroup(ctx, ops, "mks", kMksRows);
    ret = ret < 0 ? ret : DudoVmCfgReadUIPrefs(ctx, ops);
    return ret < 0 ? ret : ReadGroup(ctx, ops, "support", kSupportRows);
}

DudoRet DudoVmCfgWritePrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = WriteGroup(ctx, ops, "mks", kMksRows, changed);
    ret = ret < 0 ? ret : DudoVmCfgWriteUIPrefs(ctx, ops, changed);
    return ret < 0 ? ret : WriteGroup(ctx, ops, "support", kSupportRows, changed);
}

// The list families.

namespace {

std::string Fmt(const char *form, ...) PRINTF_DECL(1, 2);

std::string Fmt(const char *form, ...)
{
    char text[DUDO_PATH_BUF_SIZE * 2];
    va_list args;
    va_start(args, form);
    vsnprintf(text, sizeof text, form, args);
    va_end(args);
    return text;
}

DudoRet Logged(const char *operation, DudoRet ret)
{
    if (ret < 0) {
        Log("%s failed ret = %s\n", operation, Dudo_GetErrorText(ret));
    }
    return ret;
}

int32 Count(DudoVmCfgDictOps *ops, const char *reader, const std::string &key, int32 def)
{
    return DudoVmCfgBoundedCount(reader, key.c_str(), ops->getLong(ops->data, def, key.c_str()));
}

// The count as the file states it goes into its node; the loop gets it bounded.
DudoRet MirrorCount(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *reader, const std::string &key,
                    int32 def, const std::string &node, int32 *count)
{
    int32 stated = ops->getLong(ops->data, def, key.c_str());
    *count = DudoVmCfgBoundedCount(reader, key.c_str(), stated);
    return Dudo_SetInt(ctx, node.c_str(), stated);
}

bool FileBool(DudoVmCfgDictOps *ops, const std::string &key, Bool def)
{
    return ops->getBool(ops->data, def, key.c_str()) != FALSE;
}

bool FileSet(DudoVmCfgDictOps *ops, const std::string &key)
{
    return !ops->notSet(ops->data, key.c_str());
}

bool FileEmpty(DudoVmCfgDictOps *ops, const std::string &key)
{
    char *text = ops->getString(ops->data, NULL, key.c_str());
    bool empty = text == NULL || text[0] == '\0';
    free(text);
    return empty;
}

void RemoveEntry(DudoVmCfgDictOps *ops, const std::string &prefix, Bool *changed)
{
    ops->unsetWithPrefix(ops->data, prefix.c_str());
    *changed = TRUE;
}

// A count kept beside a list's entries follows them without raising the changed flag; a file
// without the key keeps none while the list is empty.
void SetListCount(DudoVmCfgDictOps *ops, const std::string &key, int32 count)
{
    Bool unflagged = FALSE;
    DudoVmCfgPutInt(ops, key.c_str(), 0, count, &unflagged);
}

// The element paths of an array in database order, with a trailing "/".
std::vector<std::string> Elements(DudoCtxH ctx, const std::string &array)
{
    std::vector<std::string> paths;
    char element[DUDO_PATH_BUF_SIZE];
    snprintf(element, sizeof element, "%s/#", array.c_str());
    while (Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string path = element;
        paths.push_back(path.back() == '/' ? path : path + "/");
    }
    return paths;
}

DudoRet UnsetEach(DudoCtxH ctx, const std::string &array)
{
    for (const std::string &path : Elements(ctx, array)) {
        DudoRet ret = Dudo_Unset(ctx, path.c_str());
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

// A node read as a boolean or integer; an error ends the family.
// The value is declared first so that it is initialised before the getter fills it.
struct NodeBool {
    Bool value = FALSE;
    DudoRet ret;
    NodeBool(DudoCtxH ctx, const std::string &path) : ret(Dudo_GetBool(ctx, path.c_str(), &value))
    {
    }
};

struct NodeInt {
    int32 value = 0;
    DudoRet ret;
    NodeInt(DudoCtxH ctx, const std::string &path) : ret(Dudo_GetInt(ctx, path.c_str(), &value)) {}
};

// One field of a list element: node and key suffix share their name.
enum FieldType { FIELD_STRING, FIELD_BOOL, FIELD_INT };
struct Field {
    const char *name;
    FieldType type;
    const char *def;  // text, "1"/"0" or a number; NULL for no default
};

// head + tail in room when it fits, else in *spill.
const char *Joined(const std::string &head, const char *tail, char (&room)[2 * DUDO_PATH_BUF_SIZE],
                   std::string *spill)
{
    if ((size_t)snprintf(room, sizeof room, "%s%s", head.c_str(), tail) < sizeof room) {
        return room;
    }
    *spill = head + tail;
    return spill->c_str();
}

DudoRet ReadFields(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &element,
                   const std::string &keyPrefix, const Field *fields, size_t n)
{
    DudoRet ret = DUDO_S_OK;
    char pathRoom[2 * DUDO_PATH_BUF_SIZE];
    char keyRoom[2 * DUDO_PATH_BUF_SIZE];
    std::string longPath;
    std::string longKey;
    for (size_t i = 0; i < n && ret >= 0; i++) {
        const char *path = Joined(element, fields[i].name, pathRoom, &longPath);
        const char *key = Joined(keyPrefix, fields[i].name, keyRoom, &longKey);
        switch (fields[i].type) {
            case FIELD_STRING:
                ret = DudoVmCfgReadString(ctx, path, ops, key, fields[i].def);
                break;
            case FIELD_BOOL:
                ret = DudoVmCfgReadBool(ctx, path, ops, key, atoi(fields[i].def) != 0);
                break;
            case FIELD_INT:
                ret = DudoVmCfgReadInt(ctx, path, ops, key, atoi(fields[i].def));
                break;
        }
    }
    return ret;
}

// A list entry may receive another element's fields (renumbered, or blanked first), while a
// request sets only what it changes. So a text field is written from what the node reads,
// through to the stored tree where the request left it unset; no text writes the empty one.
DudoRet WriteEntryString(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &path,
                         const std::string &key, const char *def, Bool *changed)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
    if (ret >= 0) {
        ret = DudoVmCfgPutString(ops, key.c_str(), def, value == NULL ? "" : value, changed);
    }
    free(value);
    return ret;
}

DudoRet WriteFields(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &element,
                    const std::string &keyPrefix, const Field *fields, size_t n, Bool *changed)
{
    DudoRet ret = DUDO_S_OK;
    std::string path;  // one buffer each for every field's node and key
    std::string key;
    for (size_t i = 0; i < n && ret >= 0; i++) {
        path.assign(element).append(fields[i].name);
        key.assign(keyPrefix).append(fields[i].name);
        switch (fields[i].type) {
            case FIELD_STRING:
                ret = WriteEntryString(ctx, ops, path, key, fields[i].def, changed);
                break;
            case FIELD_BOOL:
                ret = DudoVmCfgWriteBool(ctx, path.c_str(), ops, key.c_str(),
                                         atoi(fields[i].def) != 0, changed);
                break;
            case FIELD_INT:
                ret = DudoVmCfgWriteInt(ctx, path.c_str(), ops, key.c_str(), atoi(fields[i].def),
                                        changed);
                break;
        }
    }
    return ret;
}

#define FIELDS(table) table, sizeof table / sizeof table[0]

const Field kEulaFields[] = {{"appName", FIELD_STRING, NULL}, {"buildNumber", FIELD_INT, "0"}};
const Field kColumnFields[] = {{"type", FIELD_STRING, NULL}, {"width", FIELD_INT, "0"}};
const Field kSearchStrings[] = {
    {"name", FIELD_STRING, NULL},        {"server", FIELD_STRING, NULL},
    {"owner", FIELD_STRING, NULL},       {"koruMaster", FIELD_STRING, NULL},
    {"package", FIELD_STRING, NULL},     {"hostName", FIELD_STRING, NULL},
    {"hostIPMin", FIELD_STRING, NULL},   {"hostIPMax", FIELD_STRING, NULL},
    {"guestName", FIELD_STRING, NULL},   {"guestIPMin", FIELD_STRING, NULL},
    {"guestIPMax", FIELD_STRING, NULL},  {"guestMACMin", FIELD_STRING, NULL},
    {"guestMACMax", FIELD_STRING, NULL}, {"custom1", FIELD_STRING, NULL},
    {"custom2", FIELD_STRING, NULL},     {"custom3", FIELD_STRING, NULL},
    {"custom4", FIELD_STRING, NULL},     {"custom5", FIELD_STRING, NULL},
    {"custom6", FIELD_STRING, NULL},     {"custom7", FIELD_STRING, NULL},
    {"custom8", FIELD_STRING, NULL},     {"custom9", FIELD_STRING, NULL},
};
const Field kSearchBools[] = {
    {"ownerExact", FIELD_BOOL, "0"},     {"koruMasterExact", FIELD_BOOL, "0"},
    {"packageExact", FIELD_BOOL, "0"},   {"hostNameExact", FIELD_BOOL, "0"},
    {"guestNameExact", FIELD_BOOL, "0"}, {"custom1Exact", FIELD_BOOL, "0"},
    {"custom2Exact", FIELD_BOOL, "0"},   {"custom3Exact", FIELD_BOOL, "0"},
    {"custom4Exact", FIELD_BOOL, "0"},   {"custom5Exact", FIELD_BOOL, "0"},
    {"custom6Exact", FIELD_BOOL, "0"},   {"custom7Exact", FIELD_BOOL, "0"},
    {"custom8Exact", FIELD_BOOL, "0"},   {"custom9Exact", FIELD_BOOL, "0"},
};
const Field kVMPosFields[] = {{"index", FIELD_INT, "-1"},
                              {"vmPath", FIELD_STRING, NULL},
                              {"geometry", FIELD_STRING, NULL},
                              {"fullscreen", FIELD_BOOL, "0"}};
const Field kOpenedObjFields[] = {{"type", FIELD_STRING, "home"}, {"path", FIELD_STRING, NULL},
                                  {"file", FIELD_STRING, NULL},   {"name", FIELD_STRING, NULL},
                                  {"dest", FIELD_STRING, NULL},   {"user", FIELD_STRING, NULL}};
const Field kDestFields[] = {{"destString", FIELD_STRING, NULL}, {"user", FIELD_STRING, NULL}};
const Field kATSFields[] = {{"atsString", FIELD_STRING, NULL},
                            {"domain", FIELD_STRING, NULL},
                            {"user", FIELD_STRING, NULL},
                            {"secure", FIELD_BOOL, "0"},
                            {"port", FIELD_INT, "0"}};
const Field kMRUVMFields[] = {{"filename", FIELD_STRING, NULL},
                              {"displayname", FIELD_STRING, NULL}};
const Field kISOFields[] = {{"isoLocation", FIELD_STRING, NULL}};
const Field kSharedFolderFields[] = {{"enabled", FIELD_BOOL, "0"},
                                     {"vmPath", FIELD_STRING, NULL},
                                     {"guestName", FIELD_STRING, NULL},
                                     {"hostPath", FIELD_STRING, NULL}};
const Field kUSBFields[] = {{"iconID", FIELD_INT, "0"}, {"showInStatusbar", FIELD_BOOL, "1"}};
const Field kProfileFields[] = {{"profileKey", FIELD_STRING, NULL},
                                {"profileName", FIELD_STRING, NULL},
                                {"selectedLanguage", FIELD_STRING, NULL},
                                {"enableOSShortcuts", FIELD_BOOL, "1"},
                                {"enableKeyMappings", FIELD_BOOL, "1"},
                                {"languageSpecificKeyMappingsEnabled", FIELD_BOOL, "1"}};
const Field kMappingFields[] = {{"mappingKey", FIELD_INT, "-1"},
                                {"enabled", FIELD_BOOL, "1"},
                                {"fromHost", FIELD_STRING, NULL},
                                {"toGuest", FIELD_STRING, NULL}};

// Recent destinations and servers share their shape.
struct PresentList {
    const char *title;  // in the message of a full list
    const char *reader;
    const char *array;    // e.g. "mruDest"
    const char *keyStem;  // e.g. "pref.mruDest"
    const Field *fields;
    size_t fieldCount;
};

const PresentList kMRUDest = {"recent destinations", "DudoVmCfgReadMRUDest", "mruDest",
                              "pref.mruDest", FIELDS(kDestFields)};
const PresentList kMRUATS = {"recent servers", "DudoVmCfgReadMRUATS", "mruATS", "pref.mruATS",
                             FIELDS(kATSFields)};

DudoRet ReadPresentList(DudoCtxH ctx, DudoVmCfgDictOps *ops, const PresentList &list)
{
    std::string items = std::string(list.array) + "/item";
    DudoRet ret = UnsetEach(ctx, items);
    int32 count = 0;
    ret = ret < 0 ? ret
                  : MirrorCount(ctx, ops, list.reader, std::string(list.keyStem) + ".maxItems", 8,
                                std::string(list.array) + "/maxItems", &count);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string prefix = Fmt("%s%d.", list.keyStem, n);
        if (!FileBool(ops, prefix + "present", FALSE)) {
            continue;
        }
        std::string element = Fmt("%s/#%x/", items.c_str(), (unsigned)n);
        ret = Dudo_SetBool(ctx, (element + "present").c_str(), TRUE);
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, (element + "index").c_str(), n);
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, list.fields, list.fieldCount);
    }
    return Logged(list.reader, ret);
}

// Each present element goes to the file position its index names. Positions the reader can
// reach that no present element holds are swept: an entry that moved or was closed would
// otherwise come back on the next read, whatever the order of the elements.
DudoRet WritePresentList(DudoCtxH ctx, DudoVmCfgDictOps *ops, const PresentList &list,
                         Bool *changed)
{
    std::string countKey = std::string(list.keyStem) + ".maxItems";
    DudoRet ret = DudoVmCfgWriteInt(ctx, (std::string(list.array) + "/maxItems").c_str(), ops,
                                    countKey.c_str(), 8, changed);
    std::set<int32> written;
    for (const std::string &element : Elements(ctx, std::string(list.array) + "/item")) {
        if (ret < 0) {
            return ret;
        }
        NodeBool present(ctx, element + "present");
        NodeInt index(ctx, element + "index");
        ret = present.ret < 0 ? present.ret : index.ret;
        if (ret < 0) {
            return ret;
        }
        if (!present.value) {
            *changed = TRUE;
            continue;
        }
        ret = DudoVmCfgCheckListIndex(list.title, index.value);
        if (ret < 0) {
            return ret;
        }
        std::string prefix = Fmt("%s%d.", list.keyStem, index.value);
        ops->setBool(ops->data, TRUE, (prefix + "present").c_str());
        ret = WriteFields(ctx, ops, element, prefix, list.fields, list.fieldCount, changed);
        written.insert(index.value);
    }
    int32 reach = Count(ops, list.reader, countKey, 8);
    for (int32 n = 0; ret >= 0 && n < reach; n++) {
        std::string prefix = Fmt("%s%d.", list.keyStem, n);
        if (written.count(n) == 0 && FileSet(ops, prefix + "present")) {
            RemoveEntry(ops, prefix, changed);
        }
    }
    return ret;
}

// Agreements: read up to the first missing application name.
DudoRet ReadEula(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = Dudo_Unset(ctx, "eula");
    for (int32 n = 0; ret >= 0 && n < DUDOVMCFG_MAX_LIST_COUNT; n++) {
        std::string prefix = Fmt("pref.eula.%d.", n);
        if (!FileSet(ops, prefix + "appName")) {
            break;
        }
        std::string element = Fmt("eula/#%x/", (unsigned)n);
        ret = ReadFields(ctx, ops, element, prefix, FIELDS(kEulaFields));
        ret = ret < 0 ? ret : Dudo_SetBool(ctx, (element + "present").c_str(), TRUE);
    }
    return ret;
}

DudoRet WriteEula(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    int32 n = 0;
    for (const std::string &element : Elements(ctx, "eula")) {
        NodeBool present(ctx, element + "present");
        if (present.ret < 0) {
            return present.ret;
        }
        if (!present.value) {
            *changed = TRUE;
            continue;
        }
        DudoRet ret =
            WriteFields(ctx, ops, element, Fmt("pref.eula.%d.", n++), FIELDS(kEulaFields), changed);
        if (ret < 0) {
            return ret;
        }
    }
    // Entries the list no longer reaches go, as the reader stops at the first missing one.
    for (; n < DUDOVMCFG_MAX_LIST_COUNT; n++) {
        std::string prefix = Fmt("pref.eula.%d.", n);
        if (!FileSet(ops, prefix + "appName")) {
            break;
        }
        RemoveEntry(ops, prefix, changed);
    }
    return DUDO_S_OK;
}

DudoRet ReadInstanceView(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadInstanceView";
    DudoRet ret = Dudo_Unset(ctx, "instanceView2/item");
    int32 count = Count(ops, reader, "pref.instanceView2.count", 0);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "instanceView2/count", count);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string element = Fmt("instanceView2/item/#%x/", (unsigned)n);
        std::string prefix = Fmt("pref.instanceView2.item%d.", n);
        ret = DudoVmCfgReadString(ctx, (element + "serverID").c_str(), ops,
                                  (prefix + "serverID").c_str(), NULL);
        int32 columns = Count(ops, reader, prefix + "column.count", 0);
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, (element + "column/count").c_str(), columns);
        for (int32 c = 0; c < columns && ret >= 0; c++) {
            std::string columnPrefix = Fmt("%scolumn%d.", prefix.c_str(), c);
            if (!FileBool(ops, columnPrefix + "present", FALSE)) {
                continue;
            }
            std::string column = Fmt("%scolumn/item/#%x/", element.c_str(), (unsigned)c);
            ret = Dudo_SetInt(ctx, (column + "index").c_str(), c);
            ret = ret < 0 ? ret : Dudo_SetBool(ctx, (column + "present").c_str(), TRUE);
            ret = ret < 0 ? ret : ReadFields(ctx, ops, column, columnPrefix, FIELDS(kColumnFields));
        }
    }
    return ret;
}

DudoRet WriteInstanceView(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret =
        DudoVmCfgWriteInt(ctx, "instanceView2/count", ops, "pref.instanceView2.count", 0, changed);
    int32 n = 0;
    for (const std::string &element : Elements(ctx, "instanceView2/item")) {
        std::string prefix = Fmt("pref.instanceView2.item%d.", n++);
        ret = ret < 0 ? ret
                      : DudoVmCfgWriteString(ctx, (element + "serverID").c_str(), ops,
                                             (prefix + "serverID").c_str(), NULL, changed);
        // Without its count no column would be read back.
        ret = ret < 0 ? ret
                      : DudoVmCfgWriteInt(ctx, (element + "column/count").c_str(), ops,
                                          (prefix + "column.count").c_str(), 0, changed);
        for (const std::string &column : Elements(ctx, element + "column/item")) {
            if (ret < 0) {
                return ret;
            }
            NodeBool present(ctx, column + "present");
            NodeInt index(ctx, column + "index");
            ret = present.ret < 0 ? present.ret : index.ret;
            if (ret < 0 || !present.value) {
                continue;
            }
            std::string columnPrefix = Fmt("%scolumn%d.", prefix.c_str(), index.value);
            ops->setBool(ops->data, TRUE, (columnPrefix + "present").c_str());
            ret = WriteFields(ctx, ops, column, columnPrefix, FIELDS(kColumnFields), changed);
        }
    }
    return ret;
}

DudoRet ReadInstanceSearch(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadInstanceSearch";
    DudoRet ret = UnsetEach(ctx, "instanceSearch/item");
    int32 count = Count(ops, reader, "pref.instanceSearch.maxNum", 0);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string prefix = Fmt("pref.instanceSearch%d.", n);
        if (!FileBool(ops, prefix + "present", FALSE)) {
            continue;
        }
        std::string element = Fmt("instanceSearch/item/#%x/", (unsigned)n);
        ret = Dudo_SetBool(ctx, (element + "present").c_str(), TRUE);
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, (element + "index").c_str(), n);
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, FIELDS(kSearchStrings));
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, FIELDS(kSearchBools));
    }
    return Logged(reader, ret);
}

DudoRet ReadVMPos(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadDroverVMPos";
    DudoRet ret = UnsetEach(ctx, "vmPos");
    int32 count = 0;
    ret = ret < 0 ? ret
                  : MirrorCount(ctx, ops, reader, "pref.vmdrover.maxVMPos", 8, "maxVMPos", &count);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string prefix = Fmt("pref.vmdrover.vmPos%d.", n);
        if (ops->getLong(ops->data, -1, (prefix + "index").c_str()) == -1) {
            continue;
        }
        ret = ReadFields(ctx, ops, Fmt("vmPos/#%x/", (unsigned)n), prefix, FIELDS(kVMPosFields));
    }
    return Logged(reader, ret);
}

DudoRet ReadOpenedObjs(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *view)
{
    const char *reader = "DudoVmCfgReadOpenedObjs";
    std::string list = Fmt("%s/openedObj", view);
    DudoRet ret = Dudo_Unset(ctx, list.c_str());
    int32 count = Count(ops, reader, Fmt("pref.%s.openedObj.maxNum", view), 0);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string prefix = Fmt("pref.%s.openedObj%d.", view, n);
        if (!FileBool(ops, prefix + "present", FALSE)) {
            continue;
        }
        ret = ReadFields(ctx, ops, Fmt("%s/#%08x/", list.c_str(), (unsigned)n), prefix,
                         FIELDS(kOpenedObjFields));
    }
    return Logged(reader, ret);
}

// Every entry number below the count gets an element, whatever the file holds.
DudoRet ReadMRUVM(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadMRUVM";
    DudoRet ret = UnsetEach(ctx, "vmdrover/mruVM/item");
    int32 count = 0;
    ret = ret < 0 ? ret
                  : MirrorCount(ctx, ops, reader, "pref.mruVM.maxItems", 99,
                                "vmdrover/mruVM/maxItems", &count);
    std::string element;  // one buffer each for every entry's element, index node and prefix
    std::string index;
    std::string prefix;
    for (int32 n = 0; n < count && ret >= 0; n++) {
        char text[DUDO_PATH_BUF_SIZE];
        snprintf(text, sizeof text, "vmdrover/mruVM/item/#%x/", (unsigned)n);
        element.assign(text);
        index.assign(element).append("index");
        snprintf(text, sizeof text, "pref.mruVM%d.", n);
        prefix.assign(text);
        ret = Dudo_SetInt(ctx, index.c_str(), n);
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, FIELDS(kMRUVMFields));
    }
    return Logged(reader, ret);
}

DudoRet ReadMRUISO(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadMRUISO";
    DudoRet ret = Dudo_Unset(ctx, "vmWizard/mruISO/item");
    int32 count = 0;
    ret = ret < 0 ? ret
                  : MirrorCount(ctx, ops, reader, "vmWizard.mruISO.maxItems", 10,
                                "vmWizard/mruISO/maxItems", &count);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        char element[DUDO_PATH_BUF_SIZE] = "";
        ret = Dudo_NewArrayIndex(ctx, "vmWizard/mruISO/item/#/", element);
        std::string path = element;
        if (ret < 0) {
            break;
        }
        path += path.empty() || path.back() == '/' ? "" : "/";
        ret = Dudo_SetInt(ctx, (path + "index").c_str(), n);
        ret = ret < 0
                  ? ret
                  : ReadFields(ctx, ops, path, Fmt("vmWizard.mruISO%d.", n), FIELDS(kISOFields));
    }
    return Logged(reader, ret);
}

DudoRet ReadSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadSharedFolders";
    DudoRet ret = Dudo_Unset(ctx, "sharedFolder/item");
    int32 count = 0;
    ret = ret < 0 ? ret
                  : MirrorCount(ctx, ops, reader, "pref.sharedFolder.maxNum", 0,
                                "sharedFolder/maxNum", &count);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        ret = ReadFields(ctx, ops, Fmt("sharedFolder/item/#%d/", n), Fmt("pref.sharedFolder%d.", n),
                         FIELDS(kSharedFolderFields));
    }
    return Logged(reader, ret);
}

DudoRet WriteSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret =
        DudoVmCfgWriteInt(ctx, "sharedFolder/maxNum", ops, "pref.sharedFolder.maxNum", 0, changed);
    NodeInt count(ctx, "sharedFolder/maxNum");
    ret = ret < 0 ? ret : count.ret;
    int32 bounded =
        DudoVmCfgBoundedCount("DudoVmCfgWriteSharedFolders", "sharedFolder/maxNum", count.value);
    // An item past the bound would be left out of the file.
    for (const std::string &element : Elements(ctx, "sharedFolder/item")) {
        ret = ret < 0 ? ret
                      : DudoVmCfgCheckListIndex("shared folders",
                                                atoll(strrchr(element.c_str(), '#') + 1));
    }
    for (int32 n = 0; n < bounded && ret >= 0; n++) {
        ret = WriteFields(ctx, ops, Fmt("sharedFolder/item/#%d/", n),
                          Fmt("pref.sharedFolder%d.", n), FIELDS(kSharedFolderFields), changed);
    }
    return Logged("DudoVmCfgWriteSharedFolders", ret);
}

DudoRet ReadMappings(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &profile,
                     const std::string &profilePrefix)
{
    int32 count = Count(ops, "DudoVmCfgReadKeyboardAndMouse", profilePrefix + "maxMappings", 0);
    DudoRet ret = DUDO_S_OK;
    for (int32 m = 0; m < count && ret >= 0; m++) {
        std::string prefix = Fmt("%smapping%d.", profilePrefix.c_str(), m);
        if (ops->getLong(ops->data, -1, (prefix + "mappingKey").c_str()) == -1) {
            continue;
        }
        std::string element = Fmt("%smapping/#%x/", profile.c_str(), (unsigned)m);
        ret = Dudo_SetBool(ctx, (element + "present").c_str(), TRUE);
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, FIELDS(kMappingFields));
    }
    return ret;
}

DudoRet ReadKeyboardAndMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = DudoVmCfgReadString(ctx, "keyboardAndMouse/defaultProfileKey", ops,
                                      "pref.keyboardAndMouse.defaultProfileKey", NULL);
    ret = ret < 0 ? ret : Dudo_Unset(ctx, "keyboardAndMouse/profile");
    int32 count =
        Count(ops, "DudoVmCfgReadKeyboardAndMouse", "pref.keyboardAndMouse.maxProfiles", 0);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string prefix = Fmt("pref.keyboardAndMouse.profile%d.", n);
        if (FileEmpty(ops, prefix + "profileKey")) {
            continue;
        }
        std::string element = Fmt("keyboardAndMouse/profile/#%x/", (unsigned)n);
        ret = Dudo_SetBool(ctx, (element + "present").c_str(), TRUE);
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, FIELDS(kProfileFields));
        ret = ret < 0 ? ret : ReadMappings(ctx, ops, element, prefix);
    }
    return ret;
}

DudoRet ReadUSBDevices(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *reader = "DudoVmCfgReadUSBDevices";
    DudoRet ret = Dudo_Unset(ctx, "usbDev");
    int32 count = Count(ops, reader, "pref.usbDev.maxDevs", 0);
    for (int32 n = 0; n < count && ret >= 0; n++) {
        std::string prefix = Fmt("pref.usbDev%d.", n);
        int64 id = ops->getInt64(ops->data, 0, (prefix + "deviceID").c_str());
        if (id == 0) {
            continue;
        }
        std::string element = Fmt("usbDev/#%llx/", (unsigned long long)id);
        ret = Dudo_SetInt64(ctx, (element + "deviceID").c_str(), id);
        ret = ret < 0 ? ret : ReadFields(ctx, ops, element, prefix, FIELDS(kUSBFields));
    }
    return Logged(reader, ret);
}

DudoRet ReadToolbarGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar)
{
    DudoVmCfgReadToolbarPosition(ctx, ops, toolbar);
    if (strcmp(toolbar, "menu") != 0) {
        DudoVmCfgReadToolbarItems(ctx, ops, toolbar, strcmp(toolbar, "view") == 0 ? ".1" : "");
        DudoVmCfgReadToolbarText(ctx, ops, toolbar);
    }
    return DUDO_S_OK;
}

DudoRet WriteToolbarGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar, Bool *changed)
{
    DudoVmCfgWriteToolbarPosition(ctx, ops, toolbar, changed);
    if (strcmp(toolbar, "menu") != 0) {
        DudoVmCfgWriteToolbarItems(ctx, ops, toolbar, strcmp(toolbar, "view") == 0 ? ".1" : "",
                                   changed);
        DudoVmCfgWriteToolbarText(ctx, ops, toolbar, changed);
    }
    return DUDO_S_OK;
}

}  // namespace

DudoRet DudoVmCfgReadToolbarPosition(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar)
{
    DudoVmCfgKeepPath keep(ctx);
    const Field fields[] = {
        {"ix", FIELD_INT, "-1"}, {"newLine", FIELD_BOOL, "0"}, {"length", FIELD_INT, "0"}};
    return Logged("DudoVmCfgReadToolbarPosition",
                  ReadFields(ctx, ops, Fmt("view/toolbars/%s/position/", toolbar),
                             Fmt("pref.view.toolbars.%s.position.", toolbar), FIELDS(fields)));
}

DudoRet DudoVmCfgWriteToolbarPosition(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                      Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    const Field fields[] = {
        {"ix", FIELD_INT, "-1"}, {"newLine", FIELD_BOOL, "0"}, {"length", FIELD_INT, "0"}};
    return Logged(
        "DudoVmCfgWriteToolbarPosition",
        WriteFields(ctx, ops, Fmt("view/toolbars/%s/position/", toolbar),
                    Fmt("pref.view.toolbars.%s.position.", toolbar), FIELDS(fields), changed));
}

DudoRet DudoVmCfgReadToolbarItems(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                  const char *suffix)
{
    if (toolbar == NULL) {
        Warning("DudoVmCfgReadToolbarItems returned because no prefix was given.\n");
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    const char *reader = "DudoVmCfgReadToolbarItems";
    std::string stem = Fmt("pref.view.toolbars.%s%s.", toolbar, suffix);
    int32 stated = ops->getLong(ops->data, -1, (stem + "items.count").c_str());
    DudoRet ret =
        DudoVmCfgSetIntIfChanged(ctx, Fmt("view/toolbars/%s/items/count", toolbar).c_str(), stated);
    int32 count = DudoVmCfgBoundedCount(reader, (stem + "items.count").c_str(), stated);
    for (int32 i = 0; i < count && ret >= 0; i++) {
        ret = DudoVmCfgReadString(ctx, Fmt("view/toolbars/%s/item/#%d/id", toolbar, i).c_str(), ops,
                                  Fmt("%sitem%d.id", stem.c_str(), i).c_str(), NULL);
    }
    return Logged(reader, ret);
}

DudoRet DudoVmCfgWriteToolbarItems(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                   const char *suffix, Bool *changed)
{
    if (toolbar == NULL) {
        Warning("DudoVmCfgWriteToolbarItems returned because no prefix was given.\n");
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    std::string stem = Fmt("pref.view.toolbars.%s%s.", toolbar, suffix);
    NodeInt count(ctx, Fmt("view/toolbars/%s/items/count", toolbar));
    DudoRet ret = count.ret;
    int32 bounded = DudoVmCfgBoundedCount("DudoVmCfgWriteToolbarItems",
                                          (stem + "items.count").c_str(), count.value);
    for (int32 i = 0; i < bounded && ret >= 0; i++) {
        ret = DudoVmCfgWriteString(ctx, Fmt("view/toolbars/%s/item/#%d/id", toolbar, i).c_str(),
                                   ops, Fmt("%sitem%d.id", stem.c_str(), i).c_str(), NULL, changed);
    }
    if (ret >= 0 && count.value != -1) {
        ret = DudoVmCfgPutInt(ops, (stem + "items.count").c_str(), -1, count.value, changed);
    }
    return Logged("DudoVmCfgWriteToolbarItems", ret);
}

DudoRet DudoVmCfgReadToolbarText(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar)
{
    if (toolbar == NULL) {
        Warning("DudoVmCfgReadToolbarText returned because no prefix was given.\n");
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    return Logged("DudoVmCfgReadToolbarText",
                  DudoVmCfgReadInt(ctx, Fmt("view/toolbars/%s/text", toolbar).c_str(), ops,
                                   Fmt("pref.view.toolbars.%s.text", toolbar).c_str(), 0));
}

DudoRet DudoVmCfgWriteToolbarText(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                  Bool *changed)
{
    if (toolbar == NULL) {
        Warning("DudoVmCfgWriteToolbarText returned because no prefix was given.\n");
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    return Logged(
        "DudoVmCfgWriteToolbarText",
        DudoVmCfgWriteInt(ctx, Fmt("view/toolbars/%s/text", toolbar).c_str(), ops,
                          Fmt("pref.view.toolbars.%s.text", toolbar).c_str(), 0, changed));
}

DudoRet DudoVmCfgReadOpenedObjs(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *view)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadOpenedObjs(ctx, ops, view);
}

// Present objects are renumbered from 0; what the file holds beyond them is swept.
DudoRet DudoVmCfgWriteOpenedObjs(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *view,
                                 Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    int32 n = 0;
    for (const std::string &element : Elements(ctx, Fmt("%s/openedObj", view))) {
        std::string prefix = Fmt("pref.%s.openedObj%d.", view, n);
        DudoRet ret = DudoVmCfgWriteBool(ctx, (element + "present").c_str(), ops,
                                         (prefix + "present").c_str(), FALSE, changed);
        if (ret >= 0 && FileBool(ops, prefix + "present", FALSE)) {
            ret = WriteFields(ctx, ops, element, prefix, FIELDS(kOpenedObjFields), changed);
            n++;
        }
        if (ret < 0) {
            return ret;
        }
    }
    DudoRet ret =
        DudoVmCfgPutInt(ops, Fmt("pref.%s.openedObj.maxNum", view).c_str(), 0, n, changed);
    for (int32 m = 0; ret >= 0 && m < DUDOVMCFG_MAX_LIST_COUNT; m++) {
        std::string prefix = Fmt("pref.%s.openedObj%d.", view, m);
        if (!FileSet(ops, prefix + "present") && !FileSet(ops, prefix + "name") &&
            !FileSet(ops, prefix + "type")) {
            break;
        }
        if (m >= n || !FileBool(ops, prefix + "present", FALSE)) {
            RemoveEntry(ops, prefix, changed);
        }
    }
    return ret;
}

DudoRet DudoVmCfgReadDroverVMPos(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadVMPos(ctx, ops);
}

DudoRet DudoVmCfgReadMRUDest(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadPresentList(ctx, ops, kMRUDest);
}

DudoRet DudoVmCfgReadMRUATS(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadPresentList(ctx, ops, kMRUATS);
}

DudoRet DudoVmCfgReadMRUVM(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadMRUVM(ctx, ops);
}

DudoRet DudoVmCfgReadMRUISO(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadMRUISO(ctx, ops);
}

DudoRet DudoVmCfgReadPrefSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadSharedFolders(ctx, ops);
}

DudoRet DudoVmCfgReadUSBDevices(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    return ReadUSBDevices(ctx, ops);
}

DudoRet DudoVmCfgWriteUSBDevices(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    int32 n = 0;
    for (const std::string &element : Elements(ctx, "usbDev")) {
        std::string prefix = Fmt("pref.usbDev%d.", n++);
        DudoRet ret = DudoVmCfgWriteInt64(ctx, (element + "deviceID").c_str(), ops,
                                          (prefix + "deviceID").c_str(), 0, changed);
        ret = ret < 0 ? ret : WriteFields(ctx, ops, element, prefix, FIELDS(kUSBFields), changed);
        if (ret < 0) {
            return ret;
        }
    }
    SetListCount(ops, "pref.usbDev.maxDevs", n);
    return DUDO_S_OK;
}

// Entries below the file's count are blanked, then the elements written whole at their
// numbers. An entry that a present element takes is not blanked first: the element writes
// every field of it, and the changed flag then reports only real changes.
DudoRet DudoVmCfgWriteInstanceSearch(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    struct Search {
        std::string element;
        bool present;
        int32 index;
    };
    std::vector<Search> searches;
    std::set<int32> taken;
    for (const std::string &element : Elements(ctx, "instanceSearch/item")) {
        NodeBool present(ctx, element + "present");
        NodeInt index(ctx, element + "index");
        DudoRet ret = present.ret < 0 ? present.ret : index.ret;
        if (ret < 0) {
            return ret;
        }
        searches.push_back({element, present.value != FALSE, index.value});
        if (present.value) {
            taken.insert(index.value);
        }
    }
    int32 stale = Count(ops, "DudoVmCfgWriteInstanceSearch", "pref.instanceSearch.maxNum", 0);
    for (int32 n = 0; n < stale; n++) {
        if (taken.count(n) != 0) {
            continue;
        }
        std::string prefix = Fmt("pref.instanceSearch%d.", n);
        ops->setBool(ops->data, FALSE, (prefix + "present").c_str());
        for (const Field &field : kSearchStrings) {
            ops->setString(ops->data, "", (prefix + field.name).c_str());
        }
        for (const Field &field : kSearchBools) {
            ops->setBool(ops->data, FALSE, (prefix + field.name).c_str());
        }
    }
    for (const Search &search : searches) {
        if (!search.present) {
            *changed = TRUE;
            continue;
        }
        std::string prefix = Fmt("pref.instanceSearch%d.", search.index);
        ops->setBool(ops->data, TRUE, (prefix + "present").c_str());
        DudoRet ret =
            WriteFields(ctx, ops, search.element, prefix, FIELDS(kSearchStrings), changed);
        ret = ret < 0
                  ? ret
                  : WriteFields(ctx, ops, search.element, prefix, FIELDS(kSearchBools), changed);
        if (ret < 0) {
            return ret;
        }
    }
    return DudoVmCfgPutInt(ops, "pref.instanceSearch.maxNum", 0, (int32)searches.size(), changed);
}

DudoRet DudoVmCfgWriteKeyboardAndMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = DudoVmCfgWriteString(ctx, "keyboardAndMouse/defaultProfileKey", ops,
                                       "pref.keyboardAndMouse.defaultProfileKey", NULL, changed);
    int32 n = 0;
    for (const std::string &profile : Elements(ctx, "keyboardAndMouse/profile")) {
        std::string prefix = Fmt("pref.keyboardAndMouse.profile%d.", n++);
        NodeBool present(ctx, profile + "present");
        ret = ret < 0 ? ret : present.ret;
        if (ret < 0) {
            return ret;
        }
        if (!present.value) {
            RemoveEntry(ops, prefix, changed);
            continue;
        }
        ret = WriteFields(ctx, ops, profile, prefix, FIELDS(kProfileFields), changed);
        int32 m = 0;
        for (const std::string &mapping : Elements(ctx, profile + "mapping")) {
            std::string mappingPrefix = Fmt("%smapping%d.", prefix.c_str(), m++);
            NodeBool mappingPresent(ctx, mapping + "present");
            ret = ret < 0 ? ret : mappingPresent.ret;
            if (ret < 0) {
                return ret;
            }
            if (!mappingPresent.value) {
                RemoveEntry(ops, mappingPrefix, changed);
                continue;
            }
            ret = WriteFields(ctx, ops, mapping, mappingPrefix, FIELDS(kMappingFields), changed);
        }
        SetListCount(ops, prefix + "maxMappings", m);
    }
    SetListCount(ops, "pref.keyboardAndMouse.maxProfiles", n);
    return ret;
}

// The families at their points of the preference sequence, with vmui current.
DudoRet DudoVmCfgReadPrefList(DudoCtxH ctx, DudoVmCfgDictOps *ops, DudoVmCfgPrefList list)
{
    DudoVmCfgKeepPath keep(ctx);
    switch (list) {
        case PREF_LIST_EULA:
            return ReadEula(ctx, ops);
        case PREF_LIST_TOOLBAR_MENU:
            return ReadToolbarGroup(ctx, ops, "menu");
        case PREF_LIST_TOOLBAR_POWER:
            return ReadToolbarGroup(ctx, ops, "power");
        case PREF_LIST_TOOLBAR_SNAPSHOT:
            return ReadToolbarGroup(ctx, ops, "snapshot");
        case PREF_LIST_TOOLBAR_KORUM:
            return ReadToolbarGroup(ctx, ops, "korum");
        case PREF_LIST_TOOLBAR_VIEW:
            return ReadToolbarGroup(ctx, ops, "view");
        case PREF_LIST_TOOLBAR_REPLAY:
            return ReadToolbarGroup(ctx, ops, "replay");
        case PREF_LIST_INSTANCE_VIEW:
            return ReadInstanceView(ctx, ops);
        case PREF_LIST_INSTANCE_SEARCH:
            return ReadInstanceSearch(ctx, ops);
        case PREF_LIST_VM_POS: {
            DudoRet ret = Dudo_SetCurrentPath(ctx, "vmdrover");
            return ret < 0 ? ret : ReadVMPos(ctx, ops);
        }
        case PREF_LIST_OPENED_CONSOLE:
            return ReadOpenedObjs(ctx, ops, "console");
        case PREF_LIST_OPENED_TRQ:
            return ReadOpenedObjs(ctx, ops, "trq");
        case PREF_LIST_RECENT: {
            DudoRet ret = ReadPresentList(ctx, ops, kMRUDest);
            ret = ret < 0 ? ret : ReadPresentList(ctx, ops, kMRUATS);
            return ret < 0 ? ret : ReadMRUVM(ctx, ops);
        }
        case PREF_LIST_MRU_ISO:
            return ReadMRUISO(ctx, ops);
        case PREF_LIST_SHARED_FOLDERS:
            return ReadSharedFolders(ctx, ops);
        case PREF_LIST_USB:
            return ReadUSBDevices(ctx, ops);
        case PREF_LIST_KEYBOARD:
            return ReadKeyboardAndMouse(ctx, ops);
    }
    return DUDO_E_INVALID_ARG;
}

DudoRet DudoVmCfgWritePrefList(DudoCtxH ctx, DudoVmCfgDictOps *ops, DudoVmCfgPrefList list,
                               Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    switch (list) {
        case PREF_LIST_EULA:
            return WriteEula(ctx, ops, changed);
        case PREF_LIST_TOOLBAR_MENU:
            return WriteToolbarGroup(ctx, ops, "menu", changed);
        case PREF_LIST_TOOLBAR_POWER:
            return WriteToolbarGroup(ctx, ops, "power", changed);
        case PREF_LIST_TOOLBAR_SNAPSHOT:
            return WriteToolbarGroup(ctx, ops, "snapshot", changed);
        case PREF_LIST_TOOLBAR_KORUM:
            return WriteToolbarGroup(ctx, ops, "korum", changed);
        case PREF_LIST_TOOLBAR_VIEW:
            return WriteToolbarGroup(ctx, ops, "view", changed);
        case PREF_LIST_TOOLBAR_REPLAY:
            return WriteToolbarGroup(ctx, ops, "replay", changed);
        case PREF_LIST_INSTANCE_VIEW:
            return WriteInstanceView(ctx, ops, changed);
        case PREF_LIST_INSTANCE_SEARCH:
            return DudoVmCfgWriteInstanceSearch(ctx, ops, changed);
        case PREF_LIST_VM_POS: {
            DudoRet ret = Dudo_SetCurrentPath(ctx, "vmdrover");
            return ret < 0 ? ret : DudoVmCfgWriteDroverVMPos(ctx, ops, changed);
        }
        case PREF_LIST_OPENED_CONSOLE:
            return DudoVmCfgWriteOpenedObjs(ctx, ops, "console", changed);
        case PREF_LIST_OPENED_TRQ:
            return DudoVmCfgWriteOpenedObjs(ctx, ops, "trq", changed);
        case PREF_LIST_RECENT: {
            DudoRet ret = WritePresentList(ctx, ops, kMRUDest, changed);
            ret = ret < 0 ? ret : WritePresentList(ctx, ops, kMRUATS, changed);
            return ret < 0 ? ret : DudoVmCfgWriteMRUVM(ctx, ops, changed);
        }
        case PREF_LIST_MRU_ISO:
            return DudoVmCfgWriteMRUISO(ctx, ops, changed);
        case PREF_LIST_SHARED_FOLDERS:
            return WriteSharedFolders(ctx, ops, changed);
        case PREF_LIST_USB:
            return DudoVmCfgWriteUSBDevices(ctx, ops, changed);
        case PREF_LIST_KEYBOARD:
            return DudoVmCfgWriteKeyboardAndMouse(ctx, ops, changed);
    }
    return DUDO_E_INVALID_ARG;
}

// Window positions are renumbered from 0; entries from the file's count upwards go. An
// element without an index is skipped.
DudoRet DudoVmCfgWriteDroverVMPos(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = DudoVmCfgWriteInt(ctx, "maxVMPos", ops, "pref.vmdrover.maxVMPos", 8, changed);
    int32 n = 0;
    for (const std::string &element : Elements(ctx, "vmPos")) {
        NodeInt index(ctx, element + "index");
        ret = ret < 0 ? ret : index.ret;
        if (ret < 0) {
            return ret;
        }
        if (index.value == -1) {
            Log("DudoVmCfgWriteDroverVMPos: %s has no index; skipped\n", element.c_str());
            continue;
        }
        ret = WriteFields(ctx, ops, element, Fmt("pref.vmdrover.vmPos%d.", n++),
                          FIELDS(kVMPosFields), changed);
    }
    int32 from = DudoVmCfgBoundedCount("DudoVmCfgWriteDroverVMPos", "pref.vmdrover.maxVMPos",
                                       ops->getLong(ops->data, 8, "pref.vmdrover.maxVMPos"));
    for (int32 m = from; ret >= 0 && m < DUDOVMCFG_MAX_LIST_COUNT; m++) {
        std::string prefix = Fmt("pref.vmdrover.vmPos%d.", m);
        if (!FileSet(ops, prefix + "index")) {
            break;
        }
        RemoveEntry(ops, prefix, changed);
    }
    return ret;
}

DudoRet DudoVmCfgWriteMRUVM(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret =
        DudoVmCfgWriteInt(ctx, "vmdrover/mruVM/maxItems", ops, "pref.mruVM.maxItems", 99, changed);
    for (const std::string &element : Elements(ctx, "vmdrover/mruVM/item")) {
        NodeInt index(ctx, element + "index");
        ret = ret < 0 ? ret : index.ret;
        ret = ret < 0 ? ret
                      : WriteFields(ctx, ops, element, Fmt("pref.mruVM%d.", index.value),
                                    FIELDS(kMRUVMFields), changed);
    }
    for (int32 m = 0; ret >= 0 && m < DUDOVMCFG_MAX_LIST_COUNT; m++) {
        std::string prefix = Fmt("pref.mruVM%d.", m);
        if (!FileSet(ops, prefix + "filename")) {
            break;
        }
        if (FileEmpty(ops, prefix + "filename")) {
            RemoveEntry(ops, prefix, changed);
        }
    }
    return ret;
}

DudoRet DudoVmCfgWriteMRUISO(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = DudoVmCfgWriteInt(ctx, "vmWizard/mruISO/maxItems", ops,
                                    "vmWizard.mruISO.maxItems", 10, changed);
    for (const std::string &element : Elements(ctx, "vmWizard/mruISO/item")) {
        NodeInt index(ctx, element + "index");
        ret = ret < 0 ? ret : index.ret;
        ret = ret < 0 ? ret
                      : WriteFields(ctx, ops, element, Fmt("vmWizard.mruISO%d.", index.value),
                                    FIELDS(kISOFields), changed);
    }
    for (int32 m = 0; ret >= 0 && m < DUDOVMCFG_MAX_LIST_COUNT; m++) {
        std::string key = Fmt("vmWizard.mruISO%d.isoLocation", m);
        if (!FileSet(ops, key)) {
            break;
        }
        if (FileEmpty(ops, key)) {
            ops->unset(ops->data, key.c_str());
            *changed = TRUE;
        }
    }
    return ret;
}
