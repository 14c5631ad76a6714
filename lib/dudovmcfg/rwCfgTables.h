// The mapping tables of the VM configuration's typed tree, which its reader and its writer
// share: the node types, the rows of the general keys and of the grouped settings, the
// enumerations of file texts to node values, and the option rows by configuration version.
#pragma once

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <algorithm>
#include <charconv>
#include <deque>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "des.h"
#include "dudovmcfgInt.h"
#include "hwversion.h"
#include "log.h"
#include "offRBTree.h"
#include "panic.h"
#include "productState.h"

namespace dudovmcfg_rw {

// Parts joined into one text, held in place up to the length of a node path, so that the
// keys and paths of one value take no allocation.
class Joined {
public:
    Joined(std::initializer_list<std::string_view> parts)
    {
        size_t len = 0;
        for (std::string_view part : parts) {
            len += part.size();
        }
        char *out = inline_;
        if (len >= sizeof inline_) {
            long_.resize(len);
            out = long_.data();
        }
        text_ = out;
        for (std::string_view part : parts) {
            memcpy(out, part.data(), part.size());
            out += part.size();
        }
        *out = '\0';
    }
    Joined(const Joined &) = delete;
    Joined &operator=(const Joined &) = delete;

    const char *c_str() const { return text_; }

private:
    char inline_[DUDO_PATH_BUF_SIZE];
    std::string long_;
    const char *text_;
};

// Texts of a run of rows that share their head: the head is copied once, and each row's tail
// after it.
class HeadAndTails {
public:
    explicit HeadAndTails(std::string_view head) : head_(head)
    {
        if (!head.empty() && head.size() < sizeof inline_) {
            memcpy(inline_, head.data(), head.size());
        }
    }
    HeadAndTails(const HeadAndTails &) = delete;
    HeadAndTails &operator=(const HeadAndTails &) = delete;

    // The head and tail joined, valid until the next call; the tail alone without a head.
    const char *With(const char *tail)
    {
        if (head_.empty()) {
            return tail;
        }
        size_t len = strlen(tail);
        if (head_.size() + len < sizeof inline_) {
            memcpy(inline_ + head_.size(), tail, len + 1);
            return inline_;
        }
        long_.assign(head_).append(tail, len);
        return long_.c_str();
    }

private:
    std::string_view head_;
    char inline_[DUDO_PATH_BUF_SIZE];
    std::string long_;
};

// The form with its "%d", "%u" and "%x" conversions written as snprintf writes them (cut to
// a node path's length) into text, and the text's length: SIZE_MAX, with text left as it is,
// for any other conversion or a count of them that differs from the numbers'. The literal runs
// between conversions are copied whole.
inline size_t FormatNumbersOfLength(char (&text)[DUDO_PATH_BUF_SIZE], const char *form,
                                    std::initializer_list<int> numbers)
{
    char out[DUDO_PATH_BUF_SIZE + 16];
    char *at = out;
    char *const limit = out + DUDO_PATH_BUF_SIZE - 1;
    const int *next = numbers.begin();
    for (const char *p = form; at < limit;) {
        const char *percent = p;
        while (*percent != '\0' && *percent != '%') {
            percent++;
        }
        const size_t run = std::min<size_t>(percent - p, limit - at);
        memcpy(at, p, run);
        at += run;
        if (*percent == '\0' || at >= limit) {
            break;
        }
        const char conversion = percent[1];
        p = percent + 2;
        if (conversion == '%') {
            *at++ = '%';
        } else if (next != numbers.end() && conversion == 'd') {
            at = std::to_chars(at, out + sizeof out, *next++).ptr;
        } else if (next != numbers.end() && (conversion == 'u' || conversion == 'x')) {
            at = std::to_chars(at, out + sizeof out, (unsigned)*next++, conversion == 'x' ? 16 : 10)
                     .ptr;
        } else {
            return SIZE_MAX;
        }
    }
    if (next != numbers.end()) {
        return SIZE_MAX;
    }
    size_t len = std::min<size_t>(at - out, DUDO_PATH_BUF_SIZE - 1);
    memcpy(text, out, len);
    text[len] = '\0';
    return len;
}

// FormatNumbersOfLength without the length: FALSE where it gives none.
inline bool FormatNumbers(char (&text)[DUDO_PATH_BUF_SIZE], const char *form,
                          std::initializer_list<int> numbers)
{
    return FormatNumbersOfLength(text, form, numbers) != SIZE_MAX;
}

inline std::string Printf(const char *form, int index)
{
    char text[DUDO_PATH_BUF_SIZE];
    size_t len = FormatNumbersOfLength(text, form, {index});
    if (len == SIZE_MAX) {
        snprintf(text, sizeof text, form, index);
        len = strlen(text);
    }
    return std::string(text, len);
}

// The forty CPUID mask keys and their nodes, leaf by leaf, joined once for the reader and the
// writer.
struct CpuidMask {
    std::string node, key;
};
const std::vector<CpuidMask> &CpuidMasks();

template <typename Each>
DudoRet ForEachCpuidMask(Each each)
{
    DudoRet ret = DUDO_S_OK;
    for (const CpuidMask &mask : CpuidMasks()) {
        ret = each(mask.node.c_str(), mask.key.c_str());
        if (ret < 0) {
            return ret;
        }
    }
    return ret;
}

inline std::string Printf2(const char *form, int first, int second)
{
    char text[DUDO_PATH_BUF_SIZE];
    size_t len = FormatNumbersOfLength(text, form, {first, second});
    if (len == SIZE_MAX) {
        snprintf(text, sizeof text, form, first, second);
        len = strlen(text);
    }
    return std::string(text, len);
}

// One typed node read from, and written to, one key; the key may follow a prefix that names
// the device or list element. Defaults are texts: NULL for none, "1" or "0" for booleans.
enum NodeType { NODE_STRING, NODE_INT, NODE_BOOL, NODE_ENUM };

struct ClassNode {
    const char *node;
    const char *key;
    NodeType type;
    const char *def;
    const DudoVmCfgEnumPair *pairs = NULL;
    // For a node below no one-of but those the writer has chosen, where nothing is stored at
    // or below it, what the writer takes it to read without asking the store: "" for a text
    // the schema declares without a default (unset: nothing is written), else the flag's or
    // number's default as the schema declares it. NULL: the store is asked.
    const char *unstored = NULL;
};

inline const DudoVmCfgEnumPair kMouseTypes[] = {
    {"autodetect", "autodetect"},
    {"ps2", "ps2"},
    {"PS/2", "ps2"},
    {"mouseman", "mouseman"},
    {"MouseMan serial", "mouseman"},
    {"mss", "mss"},
    {"Microsoft serial", "mss"},
    {"microsoft", "mss"},
    {"imps2", "imps2"},
    {"Intellimouse PS/2", "imps2"},
    {"imps/2", "imps2"},
    {"intellimouseps2", "imps2"},
    {"intellimouseps/2", "imps2"},
    {"mousesystems", "msc"},
    {"Mouse Systems", "msc"},
    {"mousemanplusps/2", "mmanplusps2"},
    {"Logitech MouseMan+ PS/2", "mmanplusps2"},
    {"explorerps/2", "explorerps2"},
    {"Intellimouse Explorer PS/2", "explorerps2"},
    {NULL, NULL},
};

// General keys: one row per key, read here and written back by the typed writer.
enum MiscType { MISC_STRING, MISC_INT, MISC_BOOL, MISC_ENUM };

enum MiscSpecial {
    MISC_PLAIN_ROW,
    MISC_BATTERY_ACPI,
    MISC_BATTERY_APM,
    MISC_DISPLAY_NAME,
    MISC_GUEST_OS,
    MISC_EXTENDED_CONFIG,
    MISC_CASTREL_FILE,
    MISC_MANAGED_VM,
};

struct MiscRow {
    const char *key;
    const char *node;
    MiscType type;
    const char *def;  // NULL: none
    const DudoVmCfgEnumPair *pairs = NULL;
    bool plain = false;
    bool readOnly = false;
    MiscSpecial special = MISC_PLAIN_ROW;
};

inline const DudoVmCfgEnumPair kE1[] = {
    {"allow", "allow"}, {"off", "off"}, {"require", "require"}, {NULL, "allow"}};

inline const DudoVmCfgEnumPair kE2[] = {{"automatic", "automatic"},
                                        {"hardware", "hardware"},
                                        {"software", "software"},
                                        {NULL, "automatic"}};

inline const DudoVmCfgEnumPair kE3[] = {{"go", "go"}, {"prompt", "prompt"}, {NULL, "prompt"}};

inline const DudoVmCfgEnumPair kE4[] = {
    {"inherit", "inherit"}, {"enabled", "enabled"}, {"disabled", "disabled"}, {NULL, NULL}};

inline const DudoVmCfgEnumPair kE5[] = {{"poweron", "poweron"},         {"true", "poweron"},
                                        {"resume", "poweron"},          {"none", "none"},
                                        {"softpoweron", "softpoweron"}, {NULL, "none"}};

inline const DudoVmCfgEnumPair kE6[] = {{"poweroff", "poweroff"},
                                        {"softpoweroff", "softpoweroff"},
                                        {"suspend", "suspend"},
                                        {"softsuspend", "softsuspend"},
                                        {NULL, "poweroff"}};

inline const DudoVmCfgEnumPair kE7[] = {
    {"both", "both"}, {"windows", "windows"}, {"linux", "linux"}, {NULL, "both"}};

inline MiscRow Str(const char *key, const char *node, const char *def = NULL)
{
    return {key, node, MISC_STRING, def};
}

inline MiscRow Int(const char *key, const char *node, const char *def)
{
    return {key, node, MISC_INT, def};
}

inline MiscRow Bool_(const char *key, const char *node, const char *def)
{
    return {key, node, MISC_BOOL, def};
}

inline MiscRow Enum(const char *key, const char *node, const DudoVmCfgEnumPair *pairs,
                    const char *def)
{
    return {key, node, MISC_ENUM, def, pairs};
}

inline MiscRow Plain(MiscRow row)
{
    row.plain = true;
    return row;
}

inline MiscRow ReadOnly(MiscRow row)
{
    row.readOnly = true;
    return row;
}

inline MiscRow Special(MiscRow row, MiscSpecial special)
{
    row.special = special;
    return row;
}

inline const MiscRow kMiscRows[] = {
    Str("config.baseUrl", "config/baseUrl"),
    Bool_("chipset.onlineStandby", "onlineStandby", "0"),
    Special(Bool_("chipset.useAcpiBattery", "virtualBattery", "0"), MISC_BATTERY_ACPI),
    Bool_("suspend.disabled", "suspendDisabled", "0"),
    Bool_("smc.present", "smcPresent", "0"),
    Bool_("ich7m.present", "ich7mPresent", "0"),
    Str("firmware", "firmware", "bios"),
    Bool_("buslogic.noDriver", "buslogicNeeded", "1"),
    Bool_("lsilogic.noDriver", "lsilogicNeeded", "1"),
    Bool_("disk.EnableUUID", "diskUuidEnabled", "0"),
    Enum("mks.keyboardFilter", "keyboardFilter", kE1, "off"),
    Enum("monitor.virtual_mmu", "useVirtualMmu", kE2, "automatic"),
    Enum("monitor.virtual_exec", "useVirtualExec", kE2, "automatic"),
    Bool_("monitor.needReplay", "needReplay", "0"),
    Bool_("debugStub.allow", "debugStubAllow", "1"),
    Bool_("isolation.tools.vmdebug.disable", "isolationToolsVMdebugDisable", "0"),
    Plain(Bool_("roamingVM.enabled", "roamingVM/enabled", "0")),
    Plain(Bool_("roamingVM.useBackgroundSync", "roamingVM/useBackgroundSync", "0")),
    Enum("roamingVM.exitBehavior", "roamingVM/exitBehavior", kE3, "prompt"),
    Special(Bool_("chipset.useApmBattery", "virtualBattery", "0"), MISC_BATTERY_APM),
    Bool_("tools.syncTime", "toolsSyncTime", "0"),
    Special(Plain(Str("displayName", "name")), MISC_DISPLAY_NAME),
    Str("guestOSAltName", "guestOSAltName"),
    Special(Str("guestOS", "guestOS"), MISC_GUEST_OS),
    Str("annotation", "annotation"),
    Str("uuid.location", "uuid/location"),
    Str("uuid.bios", "uuid/bios"),
    Str("uuid.action", "uuid/action"),
    Str("bios.bootDeviceClasses", "bios/bootDeviceClasses"),
    Str("bios.bootOrder", "bios/bootOrder"),
    Str("bios.hddOrder", "bios/hddOrder"),
    Bool_("bios.forceSetupOnce", "bios/forceSetupOnce", "0"),
    Int("bios.bootRetryDelay", "bios/bootRetryDelay", "0"),
    Int("bios.bootDelay", "bios/bootDelay", "0"),
    Str("qel.uuid", "qel/uuid"),
    Bool_("cleanShutdown", "cleanPowerOff", "1"),
    Str("wwn.node", "wwn/node"),
    Str("wwn.port", "wwn/port"),
    Str("wwn.type", "wwn/type"),
    Bool_("wwn.enabled", "wwn/enabled", "0"),
    Str("log.fileName", "logFileName"),
    Str("nvram", "nvramFileName", "nvram"),
    Str("migrate.hostlog", "migrateHostlog"),
    Enum("sched.swap.hostLocal", "hostLocalSwap", kE4, "inherit"),
    Enum("autostart", "autostart", kE5, "none"),
    Enum("autostop", "autostop", kE6, "poweroff"),
    Int("autostart.order", "autostartOrder", "0"),
    Int("autostop.order", "autostopOrder", "0"),
    Int("autostart.delay", "autostartDelay", "-1"),
    Int("autostop.delay", "autostopDelay", "-1"),
    Bool_("autostartContinueWhenToolsRun", "autostartContinueWhenToolsRun", "1"),
    Int("disklib.dataCacheMaxRAIOSize", "dataCacheMaxRAIOSize", "-1"),
    Special(Str("extendedConfigFile", "extendedConfigFile"), MISC_EXTENDED_CONFIG),
    Bool_("inVMTeam", "inVMTeam", "0"),
    Bool_("policy.vm.setupComplete", "policy/vm/setupComplete", "0"),
    Special(Str("policy.vm.managedVM", "policy/vm/managedVM", "UNKNOWN"), MISC_MANAGED_VM),
    Bool_("policy.vm.managedVMTemplate", "policy/vm/managedVMTemplate", "0"),
    Str("policy.vm.mvmtid", "policy/vm/mvmtid"),
    Str("policy.vm.instanceid", "policy/vm/instanceid"),
    Enum("deploymentPlatform", "deploymentPlatform", kE7, "windows"),
    Enum("virtualHW.productCompatibility", "productCompatibility", kDudoVmCfgCompatibilityPairs,
         NULL),
    Bool_("replay.supported", "replay/supported", "1"),
    Int("statelog.session.maxMB", "replay/sessionMaxMB", "0"),
    Bool_("replay.allowFT", "ft/enabled", "0"),
    Str("uuid.ft", "ft/uuid"),
    Bool_("vassert.enabled", "vassert/enabled", "0"),
    Str("vassert.logFile", "vassert/logFile", "vlog.txt"),
    Bool_("stream.persistReadCaches", "stream/persistReadCaches", "0"),
    Bool_("stream.deleteAtPowerOff", "stream/deleteAtPowerOff", "0"),
    Bool_("ctkEnabled", "ctkEnabled", "0"),
    Bool_("ctkDisallowed", "ctkDisallowed", "0"),
    Bool_("printers.enabled", "printers/enabled", "0"),
    Bool_("printers.matchDefault", "printers/matchDefault", "1"),
    Int("printers.updateIntervalSecs", "printers/updateIntervalSecs", "60"),
    Str("keyboardAndMouseProfile", "keyboardAndMouseProfile"),
    Bool_("skipAntivirusCheck", "skipAntivirusCheck", "0"),
    Bool_("xpMode.enabled", "xpMode/enabled", "0"),
    ReadOnly(Str("rux.stdin", "stdinfile")),
    ReadOnly(Str("rux.stdout", "stdoutfile")),
    ReadOnly(Str("rux.stderr", "stderrfile")),
    ReadOnly(Bool_("net.toe", "useToe", "0")),
    Special(ReadOnly(Str("castrelFile", "extendedConfigFile")), MISC_CASTREL_FILE),
    ReadOnly(Str("cryptoState", "cryptoState")),
    ReadOnly(Str("dataFileKey", "dataFileKey")),
    ReadOnly(Str("ancestorDataFileKeys", "parentDataFileKeys")),
    ReadOnly(Bool_("vmi.present", "vmi/present", "0")),
};

// Storage, port and network readers.

// The host's floppy device of a drive. Stands in for the floppy library's answer until that
// library is linked here; only the name is needed, nothing is opened.
inline std::string DudoVmCfgFloppyHostDeviceName(int index)
{
    return "/dev/fd/" + std::to_string(index);
}

// A text fetched from the source; NULL stays apart from "".
struct Fetched : DudoVmCfgText {
    Fetched(DudoVmCfgDictOps *ops, const char *key, const char *def) : DudoVmCfgText(ops, def, key)
    {
    }
    // The key joined from its parts.
    Fetched(DudoVmCfgDictOps *ops, std::initializer_list<std::string_view> key, const char *def)
        : DudoVmCfgText(ops, def, Joined(key).c_str())
    {
    }
    const char *c_str() const { return text; }
    bool empty() const { return text == NULL || text[0] == '\0'; }
    bool is(const char *other) const { return text != NULL && strcasecmp(text, other) == 0; }
};

inline const DudoVmCfgEnumPair kDiskModes[] = {
    {"persistent", "persistent"},
    {"nonpersistent", "nonpersistent"},
    {"undoable", "undoable"},
    {"append", "append"},
    {"independent-persistent", "independent-persistent"},
    {"independent-nonpersistent", "independent-nonpersistent"},
    {NULL, "persistent"},
};

inline const DudoVmCfgEnumPair kEndPoints[] = {
    {"client", "client"}, {"server", "server"}, {"named", "named"}, {NULL, "server"}};

// A network port has no named end: a file's "named" reads as the server end and stays in the
// file until the end is changed.
inline const DudoVmCfgEnumPair kNetworkEndPoints[] = {
    {"client", "client"}, {"server", "server"}, {"named", "server"}, {NULL, "server"}};

// Host devices of a "monitor_dev" backing: anything else counts as none.
inline bool IsHostNicName(const std::string &name)
{
    for (const char *prefix : {"vmnic", "ziriz", "bond"}) {
        if (name.compare(0, strlen(prefix), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// Grouped settings.

inline const DudoVmCfgEnumPair kGrabPriorities[] = {{"high", "high"},       {"normal", "normal"},
                                                    {"idle", "low"},        {"", "default"},
                                                    {"default", "default"}, {NULL, "default"}};

inline const DudoVmCfgEnumPair kPowerTypes[] = {
    {"hard", "hard"}, {"soft", "soft"}, {"default", "default"}, {NULL, "default"}};

inline const DudoVmCfgEnumPair kFolderLifetimes[] = {
    {"never", "never"}, {"session", "session"}, {NULL, "never"}};

inline const DudoVmCfgEnumPair kUndoActions[] = {{"keep", "keep"},
                                                 {"autoRevert", "autoRevert"},
                                                 {"autoCommit", "autoCommit"},
                                                 {"prompt", "prompt"},
                                                 {NULL, "default"}};

inline const DudoVmCfgEnumPair kViewModes[] = {{"windowed", "windowed"},
                                               {"fullscreen", "fullscreen"},
                                               {"seamwork", "seamwork"},
                                               {"none", "none"},
                                               {NULL, "windowed"}};

// The tree's own default, which a tree made without a file holds, is the release monitor.
inline const DudoVmCfgEnumPair kMonitorTypes[] = {{"release", "release"},
                                                  {"debug", "debug"},
                                                  {"stats", "stats"},
                                                  {"release", "default"},
                                                  {NULL, "release"}};

inline const DudoVmCfgEnumPair kHostBuffers[] = {{"automatic", "automatic"},
                                                 {"enabled", "enabled"},
                                                 {"disabled", "disabled"},
                                                 {NULL, "automatic"}};

inline const DudoVmCfgEnumPair kPageAlignments[] = {
    {"unknown", "unknown"}, {"aligned", "aligned"}, {"unaligned", "unaligned"}, {NULL, "unknown"}};

inline const ClassNode kPriorityRows[] = {
    {"grabbed", "priority.grabbed", NODE_ENUM, NULL, kGrabPriorities},
    {"ungrabbed", "priority.ungrabbed", NODE_ENUM, NULL, kGrabPriorities},
};

inline const ClassNode kApplianceViewRows[] = {
    {"enabled", "applianceView.enabled", NODE_BOOL, "0"},
    {"internal", "applianceView.internal", NODE_BOOL, "0"},
    {"port", "applianceView.port", NODE_INT, "80"},
    {"showAtPowerOn", "applianceView.showAtPowerOn", NODE_BOOL, "0"},
    {"coverPage/logo", "applianceView.coverPage.logo", NODE_STRING, ""},
    {"coverPage/name", "applianceView.coverPage.name", NODE_STRING, ""},
    {"coverPage/author", "applianceView.coverPage.author", NODE_STRING, ""},
    {"coverPage/version", "applianceView.coverPage.version", NODE_STRING, ""},
    {"coverPage/text", "applianceView.coverPage.text", NODE_STRING, ""},
};

inline const ClassNode kSeamworkRows[] = {
    {"showTaskbar", "seamwork.showTaskbar", NODE_BOOL, "0"},
    {"showBorders", "seamwork.showBorders", NODE_BOOL, "1"},
    {"showBadges", "seamwork.showBadges", NODE_BOOL, "1"},
    {"enableLaunchMenu", "seamwork.enableLaunchMenu", NODE_BOOL, "1"},
    {"useCustomColor", "seamwork.useCustomColor", NODE_BOOL, "0"},
    {"customColor", "seamwork.customColor", NODE_STRING, "#c0c0c0"},
    {"wasCapable", "seamwork.wasCapable", NODE_BOOL, "0"},
};

inline const ClassNode kToolScriptRows[] = {
    {"afterPowerOn", "toolScripts.afterPowerOn", NODE_BOOL, "1"},
    {"afterResume", "toolScripts.afterResume", NODE_BOOL, "1"},
    {"beforeSuspend", "toolScripts.beforeSuspend", NODE_BOOL, "1"},
    {"beforePowerOff", "toolScripts.beforePowerOff", NODE_BOOL, "1"},
};

inline const ClassNode kToolPolicyRows[] = {
    {"upgrade", "tools.upgrade.policy", NODE_ENUM, "useGlobal", kDudoVmCfgUpgradePolicyPairs},
};

inline const ClassNode kDeployPkgRows[] = {
    {"pendingPackage", "tools.deployPkg.fileName", NODE_STRING, ""},
};

inline const ClassNode kPowerTypeRows[] = {
    {"powerOff", "powerType.powerOff", NODE_ENUM, "hard", kPowerTypes},
    {"powerOn", "powerType.powerOn", NODE_ENUM, "hard", kPowerTypes},
    {"suspend", "powerType.suspend", NODE_ENUM, "hard", kPowerTypes},
    {"reset", "powerType.reset", NODE_ENUM, "hard", kPowerTypes},
};

// A disk's files and write-through, below its subclass's subtree, as the writer writes them.
inline const ClassNode kDiskFileRows[] = {
    {"file", "fileName", NODE_STRING, NULL},
    {"baseUrl", "baseUrl", NODE_STRING, NULL, NULL, ""},
    {"writethru", "writeThrough", NODE_BOOL, "0"},
    {"rcFileName", "rcFileName", NODE_STRING, NULL, NULL, ""},
    {"wcFileName", "wcFileName", NODE_STRING, NULL, NULL, ""},
    {"bcFileName", "bcFileName", NODE_STRING, NULL, NULL, ""},
    {"bcUrl", "bcUrl", NODE_STRING, NULL, NULL, ""},
};

// The first row, present, is only written: the reader reads present elements.
inline const ClassNode kSharedFolderRows[] = {
    {"present", "present", NODE_BOOL, "0", NULL, "1"},
    {"enabled", "enabled", NODE_BOOL, "0"},
    {"readAccess", "readAccess", NODE_BOOL, "0"},
    {"writeAccess", "writeAccess", NODE_BOOL, "0"},
    {"hostPath", "hostPath", NODE_STRING, NULL},
    {"guestName", "guestName", NODE_STRING, NULL},
    {"expiration", "expiration", NODE_ENUM, NULL, kFolderLifetimes},
    {"shareTags", "shareTags", NODE_STRING, NULL, NULL, ""},
    {"hostDefaultCase", "hostDefaultCase", NODE_BOOL, "0"},
    {"followSymlinks", "followSymlinks", NODE_BOOL, "0"},
};

inline const ClassNode kRedirectedFolderRows[] = {
    {"name", ".name", NODE_STRING, NULL},
    {"enabled", ".enabled", NODE_BOOL, "0"},
};

inline const ClassNode kNotificationItemRows[] = {
    {"id", ".id", NODE_STRING, NULL},
    {"visible", ".visible", NODE_BOOL, "1"},
};

inline const ClassNode kManagedVersionRows[] = {
    {"value", "managedUpdate.version.value", NODE_INT, "1"},
    {"updateKey", "managedUpdate.version.update.key", NODE_STRING, ""},
};

inline const ClassNode kHistoryRows[] = {
    {"present", "present", NODE_BOOL, "0"},      {"version", "version", NODE_INT, "1"},
    {"name", "name", NODE_STRING, ""},           {"description", "description", NODE_STRING, ""},
    {"token", "token", NODE_INT, "1"},           {"deployedDate", "deployedDate", NODE_STRING, ""},
    {"deployDate", "deployDate", NODE_INT, "0"}, {"updateDate", "updateDate", NODE_INT, "0"},
};

inline const ClassNode kRollingTierRows[] = {
    {"uid/", "uid", NODE_INT, "0"},
    {"interval/", "interval", NODE_INT, "0"},
    {"baseTier/", "baseTier", NODE_INT, "0"},
    {"baseTierInterval/", "baseTierInterval", NODE_INT, "0"},
    {"maximum/", "maximum", NODE_INT, "0"},
    {"recording/", "recording", NODE_BOOL, "0"},
    {"replaying/", "replaying", NODE_BOOL, "0"},
    {"live/", "live", NODE_BOOL, "0"},
    {"clientFlags/", "clientFlags", NODE_INT, "0"},
    {"displayName/", "displayName", NODE_STRING, ""},
    {"description/", "description", NODE_STRING, "", NULL, ""},
};

inline const ClassNode kVncRows[] = {
    {"enabled", "RemoteDisplay.vnc.enabled", NODE_BOOL, "0"},
    {"port", "RemoteDisplay.vnc.port", NODE_INT, "5900"},
    {"ip", "RemoteDisplay.vnc.ip", NODE_STRING, NULL},
};

// Guest isolation, in writing order.
inline const ClassNode kIsolationRows[] = {
    {"dndDisable", "isolation.tools.dnd.disable", NODE_BOOL, "0"},
    {"hgfsDisable", "isolation.tools.hgfs.disable", NODE_BOOL, "1"},
    {"getMhzDisable", "isolation.tools.getMhz.disable", NODE_BOOL, "0"},
    {"apmFunctionDisable", "isolation.tools.apmFunction.disable", NODE_BOOL, "0"},
    {"getDiskGeoDisable", "isolation.tools.getDiskGeo.disable", NODE_BOOL, "0"},
    {"getPtrLocationDisable", "isolation.tools.getPtrLocation.disable", NODE_BOOL, "0"},
    {"setPtrLocationDisable", "isolation.tools.setPtrLocation.disable", NODE_BOOL, "0"},
    {"copyDisable", "isolation.tools.copy.disable", NODE_BOOL, "0"},
    {"pasteDisable", "isolation.tools.paste.disable", NODE_BOOL, "0"},
    {"getVersionDisable", "isolation.tools.getVersion.disable", NODE_BOOL, "0"},
    {"getGuiOptionsDisable", "isolation.tools.getGuiOptions.disable", NODE_BOOL, "0"},
    {"setGuiOptionsDisable", "isolation.tools.setGUIOptions.disable", NODE_BOOL, "0"},
    {"getScreenSizeDisable", "isolation.tools.getScreenSize.disable", NODE_BOOL, "0"},
    {"getHWVersionDisable", "isolation.tools.getHWVersion.disable", NODE_BOOL, "0"},
    {"osNotFoundDisable", "isolation.tools.osNotFound.disable", NODE_BOOL, "0"},
    {"osNotMacOSXServerDisable", "isolation.tools.osNotMacOSXServer.disable", NODE_BOOL, "0"},
    {"getUUIdDisable", "isolation.tools.getUUId.disable", NODE_BOOL, "0"},
    {"getMemSizeDisable", "isolation.tools.getMemSize.disable", NODE_BOOL, "0"},
    {"hostCopyDisable", "isolation.tools.hostCopy.disable", NODE_BOOL, "0"},
    {"getTimeDisable", "isolation.tools.getTime.disable", NODE_BOOL, "0"},
    {"getApparentHzDisable", "isolation.tools.getApparentHz.disable", NODE_BOOL, "0"},
    {"stopCatchupDisable", "isolation.tools.stopCatchup.disable", NODE_BOOL, "0"},
    {"lazyTimerEmulationDisable", "isolation.tools.lazyTimerEmulation.disable", NODE_BOOL, "0"},
    {"initScsiIopromDisable", "isolation.tools.initScsiIoprom.disable", NODE_BOOL, "0"},
    {"Int13Disable", "isolation.tools.Int13.disable", NODE_BOOL, "0"},
    {"messageDisable", "isolation.tools.message.disable", NODE_BOOL, "0"},
    {"rsvd0Disable", "isolation.tools.rsvd0.disable", NODE_BOOL, "0"},
    {"rsvd1Disable", "isolation.tools.rsvd1.disable", NODE_BOOL, "0"},
    {"rsvd2Disable", "isolation.tools.rsvd2.disable", NODE_BOOL, "0"},
    {"ACPIDisable", "isolation.tools.ACPI.disable", NODE_BOOL, "0"},
    {"PatchSMBIOS", "isolation.tools.PatchSMBIOS.disable", NODE_BOOL, "0"},
    {"absMouseDataDisable", "isolation.tools.absMouseData.disable", NODE_BOOL, "0"},
    {"absMouseStatusDisable", "isolation.tools.absMouseStatus.disable", NODE_BOOL, "0"},
    {"absMouseCommandDisable", "isolation.tools.absMouseCommand.disable", NODE_BOOL, "0"},
    {"timerSpongeDisable", "isolation.tools.timerSponge.disable", NODE_BOOL, "0"},
    {"PatchACPITables", "isolation.tools.PatchACPITables.disable", NODE_BOOL, "0"},
    {"fakeHardwareDisable", "isolation.tools.fakeHardware.disable", NODE_BOOL, "0"},
    {"diskWiperDisable", "isolation.tools.diskWiper.disable", NODE_BOOL, "0"},
    {"diskShrinkDisable", "isolation.tools.diskShrink.disable", NODE_BOOL, "0"},
    {"removeImageDisable", "isolation.tools.removeImage.disable", NODE_BOOL, "0"},
    {"isToolsImageInsertedDisable", "isolation.tools.isToolsImageInserted.disable", NODE_BOOL, "0"},
    {"logDisable", "isolation.tools.log.disable", NODE_BOOL, "0"},
    {"getMachineIdDisable", "isolation.tools.getMachineId.disable", NODE_BOOL, "0"},
    {"haltRebootDisable", "isolation.tools.haltReboot.disable", NODE_BOOL, "0"},
    {"haltRebootStatusDisable", "isolation.tools.haltRebootStatus.disable", NODE_BOOL, "0"},
    {"setVersionDisable", "isolation.tools.setVersion.disable", NODE_BOOL, "0"},
    {"updateToolsDisable", "isolation.tools.updateTools.disable", NODE_BOOL, "0"},
    {"autoConnectDisable", "isolation.tools.autoConnect.disable", NODE_BOOL, "0"},
    {"getInfoDisable", "isolation.tools.getInfo.disable", NODE_BOOL, "0"},
    {"setInfoDisable", "isolation.tools.setInfo.disable", NODE_BOOL, "0"},
    {"unifiedLoopDisable", "isolation.tools.unifiedLoop.disable", NODE_BOOL, "0"},
    {"setOptionDisable", "isolation.tools.setOption.disable", NODE_BOOL, "0"},
    {"osStateChangeStatusDisable", "isolation.tools.osStateChangeStatus.disable", NODE_BOOL, "0"},
    {"osStateChangeDisable", "isolation.tools.osStateChange.disable", NODE_BOOL, "0"},
    {"guestlibGetInfoDisable", "isolation.tools.guestlibGetInfo.disable", NODE_BOOL, "0"},
    {"vmdebugDisable", "isolation.tools.vmdebug.disable", NODE_BOOL, "0"},
    {"monitorControlDisable", "isolation.monitor.control.disable", NODE_BOOL, "1"},
    {"deviceConnectableDisable", "isolation.device.connectable.disable", NODE_BOOL, "0"},
    {"scriptEditDisable", "isolation.tools.scriptEdit.disable", NODE_BOOL, "0"},
    {"resolutionSetDisable", "isolation.tools.resolutionSet.disable", NODE_BOOL, "0"},
    {"resolutionMinDisable", "isolation.tools.resolutionMin.disable", NODE_BOOL, "0"},
    {"printerSetDisable", "isolation.tools.printerSet.disable", NODE_BOOL, "0"},
    {"openUrlDisable", "isolation.tools.openUrl.disable", NODE_BOOL, "0"},
    {"autoUpgradeDisable", "isolation.tools.autoUpgrade.disable", NODE_BOOL, "0"},
    {"upgraderParametersDisable", "isolation.tools.upgraderParameters.disable", NODE_BOOL, "0"},
    {"memSchedFakeSampleStatsDisable", "isolation.tools.memSchedFakeSampleStats.disable", NODE_BOOL,
     "0"},
    {"ptrGrabDisable", "isolation.tools.ptrGrab.disable", NODE_BOOL, "0"},
    {"toolsRunProgramDone", "isolation.tools.runProgramDone.disable", NODE_BOOL, "0"},
    {"hgfsServerSetDisable", "isolation.tools.hgfsServerSet.disable", NODE_BOOL, "0"},
    {"nqSetDisable", "isolation.tools.nqSet.disable", NODE_BOOL, "0"},
    {"toolsAutoInstallDisable", "isolation.tools.autoInstall.disable", NODE_BOOL, "0"},
    {"quibMessageDisable", "isolation.tools.quibMessage.disable", NODE_BOOL, "0"},
    {"guestDnDVersionSetDisable", "isolation.tools.guestDnDVersionSet.disable", NODE_BOOL, "0"},
    {"ruxDnDVersionGetDisable", "isolation.tools.ruxDnDVersionGet.disable", NODE_BOOL, "0"},
    {"guestCopyPasteVersionSetDisable", "isolation.tools.guestCopyPasteVersionSet.disable",
     NODE_BOOL, "0"},
    {"ruxCopyPasteVersionGetDisable", "isolation.tools.ruxCopyPasteVersionGet.disable", NODE_BOOL,
     "0"},
    {"imgCustDisable", "isolation.tools.imgCust.disable", NODE_BOOL, "0"},
    {"getCredsDisable", "isolation.tools.getCreds.disable", NODE_BOOL, "0"},
    {"displayTopologySetDisable", "isolation.tools.displayTopologySet.disable", NODE_BOOL, "0"},
    {"displayTopologyModesSetDisable", "isolation.tools.displayTopologyModesSet.disable", NODE_BOOL,
     "0"},
    {"displayGlobalOffsetDisable", "isolation.tools.displayGlobalOffset.disable", NODE_BOOL, "0"},
    {"seamworkDisable", "isolation.tools.seamwork.disable", NODE_BOOL, "0"},
    {"seamworkTaskbarDisable", "isolation.tools.seamwork.taskbar.disable", NODE_BOOL, "0"},
    {"guestFeaturesDisable", "isolation.tools.features.disable", NODE_BOOL, "0"},
    {"colorDepthSetDisable", "isolation.tools.set_color_depth.disable", NODE_BOOL, "0"},
    {"seamworkPushUpdateDisable", "isolation.tools.seamwork.push.update.disable", NODE_BOOL, "0"},
    {"launchMenuChangeDisable", "isolation.tools.ghi.launchmenu.change", NODE_BOOL, "0"},
    {"trayIconDisable", "isolation.tools.ghi.trayicon.disable", NODE_BOOL, "0"},
    {"setProtocolHandlerInfoDisable", "isolation.tools.ghi.protocolhandler.info.disable", NODE_BOOL,
     "0"},
    {"setHostShellActionDisable", "isolation.ghi.host.shellAction.disable", NODE_BOOL, "0"},
    {"backupEventDisable", "isolation.tools.backupEvent.disable", NODE_BOOL, "0"},
    {"ruxGetToolsPkgVersionDisable", "isolation.tools.ruxGetToolsPkgVersion.disable", NODE_BOOL,
     "0"},
    {"deviceEditDisable", "isolation.device.edit.disable", NODE_BOOL, "0"},
    {"stateLoggerControlDisable", "isolation.tools.stateLoggerControl.disable", NODE_BOOL, "1"},
    {"vassertDisable", "isolation.tools.vassert.disable", NODE_BOOL, "1"},
    {"checkForceBIOSSetupDisable", "isolation.bios.forceBIOSSetup.disable", NODE_BOOL, "0"},
    {"biosBBSDisable", "isolation.bios.bbs.disable", NODE_BOOL, "0"},
    {"firmwareInitDisable", "isolation.firmware.init.disable", NODE_BOOL, "0"},
    {"biosIsGOSDarwin", "isolation.bios.IsGOS.Darwin", NODE_BOOL, "0"},
    {"xpModeDisable", "isolation.bios.xpmode.disable", NODE_BOOL, "0"},
    {"softPowerOpRetryDisable", "isolation.tools.softPowerOpRetry.disable", NODE_BOOL, "0"},
    {"ruxGetToolsIsUpgradableDisable", "isolation.tools.ruxGetToolsIsUpgradable.disable", NODE_BOOL,
     "0"},
    {"guestTempDirectoryDisable", "isolation.tools.guestTempDirectoryDisable.disable", NODE_BOOL,
     "0"},
    {"guestConfDirectoryDisable", "isolation.tools.guestConfDirectoryDisable.disable", NODE_BOOL,
     "0"},
    {"statsNewPhaseDisable", "isolation.tools.statsNewPhase.disable", NODE_BOOL, "0"},
    {"showWirelessConfigDisable", "isolation.tools.wirelessConfig.disable", NODE_BOOL, "0"},
    {"getRuxTimesDisable", "isolation.tools.getRuxTimes.disable", NODE_BOOL, "0"},
    {"toolsSupportStatusDisable", "isolation.tools.supportStatus.disable", NODE_BOOL, "0"},
    {"getCStResDisable", "isolation.tools.getCStRes.disable", NODE_BOOL, "1"},
};

// Configuration version 8 renamed a few keys.
inline bool LegacyKeys(uint32 cfgVersion)
{
    return cfgVersion < 8;
}

inline std::vector<ClassNode> UndopointRows(uint32 cfgVersion)
{
    bool legacy = LegacyKeys(cfgVersion);
    return {
        {"protected", legacy ? "undopoint.protected" : "snapshot.protected", NODE_BOOL, "0"},
        {"action", legacy ? "undopoint.action" : "snapshot.action", NODE_ENUM, NULL, kUndoActions},
    };
}

// The options the typed writer writes back, in its order; the read-only rows follow.
inline std::vector<ClassNode> OptRows(uint32 cfgVersion, bool withReadOnly)
{
    static const ClassNode kRows[] = {
        {"fileSearchPath", "fileSearchPath", NODE_STRING, "."},
        {"templateVM", "templateVM", NODE_BOOL, "0"},
        {"exitAtPowerOff", "gui.exitAtPowerOff", NODE_BOOL, "0"},
        {"fullScreenOnAllHostDisplays", "gui.fullScreenOnAllHostDisplays", NODE_BOOL, "0"},
        {"fullScreenAtPowerOn", "gui.fullScreenAtPowerOn", NODE_BOOL, "0"},
        {"viewModeAtPowerOn", "gui.viewModeAtPowerOn", NODE_ENUM, "windowed", kViewModes},
        {"proxyApps/publishToGuest", "proxyApps.publishToGuest", NODE_BOOL, "0"},
        {"proxyApps/publishToHost", "proxyApps.publishToHost", NODE_BOOL, "1"},
        {"proxyApps/hostPublishDirectory", "proxyApps.hostPublishDirectory", NODE_STRING, NULL},
        {"exitOnCliHlt", "gui.exitOnCLIHLT", NODE_BOOL, "0"},  // default: see below
        {"enableLogging", "logging", NODE_BOOL, "1"},
        {"monitorType", "monitor", NODE_ENUM, "release", kMonitorTypes},
        {"hideTypeOfReadOnlyPartitions", "hard-disk.enableIBR", NODE_BOOL, "0"},
        {"disableAcceleration", "disable_acceleration", NODE_BOOL, "0"},
        {"logVmSample", "monitor_control.log_vmsample", NODE_BOOL, "0"},
        {"suspendDirectory", "suspend.Directory", NODE_STRING, "."},
        {"checkpointCptConfigName", "checkpoint.cptConfigName", NODE_STRING, "VMSN"},
        {"guiRestricted", "gui.restricted", NODE_BOOL, "0"},
        {"legacyRepeatableResume", "resume.repeatable", NODE_BOOL, "0"},
        {"memTrimRate", "MemTrimRate", NODE_INT, "30"},
        {"keepGlideStartFloppy", "glideStart.keepFloppy", NODE_BOOL, "0"},
        {"hardDiskHostBuffer", "hard-disk.hostBuffer", NODE_ENUM, "automatic", kHostBuffers},
        {"hardDiskPageAlignment", "hard-disk.pageAlignment", NODE_ENUM, "unknown", kPageAlignments},
    };
    static const ClassNode kReadOnly[] = {
        {"kvmDirectKey", "fullScreenSwitch.directKey", NODE_STRING, NULL},
        {"allowWirelessDialog", "drover.allowWirelessDialog", NODE_BOOL, "0"},
    };
    std::vector<ClassNode> rows = {
        {"redoLogDir", LegacyKeys(cfgVersion) ? "redoLogDir" : "workingDir", NODE_STRING, NULL}};
    rows.insert(rows.end(), std::begin(kRows), std::end(kRows));
    for (ClassNode &row : rows) {
        if (strcmp(row.node, "exitOnCliHlt") == 0) {
            row.def = ProductState_GetProduct() == PRODUCT_DROVER ? "1" : "0";
        }
    }
    if (withReadOnly) {
        rows.insert(rows.end(), std::begin(kReadOnly), std::end(kReadOnly));
    }
    return rows;
}

inline const char kVncPasswordKey[] = "RemoteDisplay.vnc.password";

inline const char kVncKeyKey[] = "RemoteDisplay.vnc.key";

}  // namespace dudovmcfg_rw
