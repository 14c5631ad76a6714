// Instance customisation: the metadata accessors, customisation items, time zones, the
// customisation snapshot and the guest report.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "codeset.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "policyImcSnapshot.h"
#include "policyImgCust.h"
#include "policyInt.h"
#include "policyServer.h"
#include "policyThread.h"
#include "str.h"
#include "utilMem.h"

namespace {

const char kRequired[] = "metadata/imgCustData/requiredFlag";
const char kSnapshotUid[] = "metadata/imgCustData/snapshotUID";
const char kVista[] = "metadata/imgCustData/vistaGuest";
// A path ending in "/#/" names a list. PolicyListEntries turns it into element paths and
// AppendElement adds an element to it. Leaf names such as "name" are joined straight onto an
// element path, so that path has to end in "/".
const char kStates[] = "metadata/imgCustData/imgCustState/#/";
const char kFiles[] = "metadata/imgCustData/imgCustFiles/#/";
const char kDynamicValues[] = "metadata/imgCustData/dynamicValues/#/";
// This name and the description below also identify the snapshot when its uid is not stored:
// FindCustomizationSnapshot compares both with what the library lists. If either text changes,
// snapshots taken under the old text are no longer found.
const char kSnapshotName[] = "KORU Instance Customization Snapshot";
const char kSnapshotDescription[] = "Taken automatically during KORU instance customization";
// Step names are matched in their first 31 characters; descriptions must fit 224 bytes.
const size_t kStepNameMatch = 31;
const size_t kDescriptionLimit = 224;

char *HostUser()
{
    return Hostinfo_GetUser();
}

char *Dup(const char *text)
{
    return text != NULL ? Util_SafeStrdup(text) : NULL;
}

// Reads a value with the schema's default; FALSE on a DUDO failure.
bool GetBool(PolicyState *state, const char *path, Bool *value)
{
    return state != NULL && value != NULL && Dudo_GetBool(state->ctx, path, value) >= 0;
}

// A new element at the end of the list "<array>/#/", its absolute path ending in "/".
bool AppendElement(PolicyState *state, const char *list, std::string *element)
{
    std::string array = list;
    array.resize(array.size() - 1);  // "…/#"
    char rel[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
    if (Dudo_NewArrayIndex(state->ctx, array.c_str(), rel) < 0 ||
        Dudo_GetAbsPath(state->ctx, rel, abs) < 0) {
        return false;
    }
    *element = abs;
    // Callers append a leaf name without a separator, so one is added when the absolute path lacks
    // it: an element ending in "3" becomes "3/" and later "3/name".
    if (element->back() != '/') {
        *element += '/';
    }
    return true;
}

bool SetText(PolicyState *state, const std::string &path, const char *value)
{
    return PolicyDudoSetString(state, value, path.c_str()) == 0;
}

}  // namespace

// ResolveLogonUser calls through this pointer and frees the result or hands it on as a value, so a
// replacement must return heap text or NULL.
char *(*PolicyImcHostUserQuery)(void) = HostUser;

PolicyGuestInfo *Policy_ImcCreateGuestInfo(const char *mac, const char *machineName,
                                           const char *configMsg,
                                           PolicyGuestConfigStatus status, const char *ip)
{
    PolicyGuestInfo *info = (PolicyGuestInfo *)Util_SafeCalloc(1, sizeof *info);
    info->mac = Dup(mac);
    info->machineName = Dup(machineName);
    info->configMsg = Dup(configMsg);
    info->configStatus = status;
    info->ip = Dup(ip);
    return info;
}

PolicyGuestInfo *Policy_ImcCopyGuestInfo(const PolicyGuestInfo *info)
{
    if (info == NULL) {
        return NULL;
    }
    // Going through the create function duplicates each string, so the copy shares no memory with
    // the original and either can be freed first.
    return Policy_ImcCreateGuestInfo(info->mac, info->machineName, info->configMsg,
                                     info->configStatus, info->ip);
}

void Policy_ImcFreeGuestInfo(PolicyGuestInfo *info)
{
    if (info == NULL) {
        return;
    }
    free(info->mac);
    free(info->machineName);
    free(info->configMsg);
    free(info->ip);
    // The cleared pointers make a second call on the same record do nothing, since free(NULL) has
    // no effect. The record itself stays because it may live on the caller's stack, as in
    // HandleFinalStatus.
    info->mac = info->machineName = info->configMsg = info->ip = NULL;
}

Bool PolicyImcGetRequiredFlag(PolicyState *state, Bool *required)
{
    return GetBool(state, kRequired, required);
}

Bool PolicyImcSetRequiredFlag(PolicyState *state, Bool required)
{
    return state != NULL && PolicyDudoSetBool(state, required, kRequired) == 0;
}

Bool PolicyImcIsVistaGuest(PolicyState *state, Bool *vista)
{
    return GetBool(state, kVista, vista);
}

Bool PolicyImcSetSnapshotUID(PolicyState *state, int32 uid)
{
    return state != NULL && PolicyDudoSetInt(state, uid, kSnapshotUid) == 0;
}

namespace {

// Visitor for the table's list operation; data points to an int32 that starts at -1. The first
// match wins, because the uid is then no longer -1. Name and description must both begin with the
// customisation texts, so a snapshot that shares just the name is passed over.
void FindCustomizationSnapshot(const PolicyImcSnapshotEntry *entry, void *data)
{
    int32 *uid = (int32 *)data;
    if (*uid == -1 && entry->name != NULL && entry->description != NULL &&
        strncmp(entry->name, kSnapshotName, strlen(kSnapshotName)) == 0 &&
        strncmp(entry->description, kSnapshotDescription, strlen(kSnapshotDescription)) == 0) {
        *uid = entry->uid;
    }
}

}  // namespace

// Answers the stored uid when there is one and otherwise searches the VM's snapshots by name and
// description. TRUE with -1 in *uid means that there is no such snapshot; FALSE means that the
// question could not be answered.
Bool PolicyImcGetSnapshotUID(PolicyState *state, const char *configPath,
                             const PolicyImcKeys *keys, int32 *uid)
{
    if (state == NULL || uid == NULL || Dudo_GetInt(state->ctx, kSnapshotUid, uid) < 0) {
        return FALSE;
    }
    // A stored uid is taken as it is, without asking the snapshot library whether it still exists.
    if (*uid != -1) {
        return TRUE;
    }
    int found = -1;
    int err = PolicyImcSnapshots->list(configPath, keys != NULL ? keys->klState : NULL,
                                       keys != NULL ? keys->ring : NULL,
                                       FindCustomizationSnapshot, &found);
    // With this error the snapshots can't be listed, but it counts as "no snapshot" rather than a
    // failure: *uid still holds the -1 read above.
    if (err == 9) {
        Log("%s: Wrong cfg version, assuming upgrade.\n", "PolicyImcGetSnapshotUID");
        return TRUE;
    }
    *uid = found;
    return err == 0;
}

// Records a step's status and description in the list of states, with one element per step name. A
// step reported again updates its element; a new name appends one.
Bool PolicyImcSetState(PolicyState *state, const char *step, int32 status,
                       const char *description)
{
    if (state == NULL || step == NULL) {
        return FALSE;
    }
    // A description of 224 bytes or more leaves the list untouched and still answers TRUE, so the
    // longest one recorded has 223 bytes. TRUE therefore doesn't prove that the step was stored.
    if (description != NULL && strlen(description) >= kDescriptionLimit) {
        return TRUE;
    }
    std::vector<std::string> elements;
    if (PolicyListEntries(state->ctx, kStates, &elements) < 0) {
        return FALSE;
    }
    std::string found;
    for (const std::string &element : elements) {
        char *name = PolicyDudoGetString(state, NULL, (element + "name").c_str());
        bool same = name != NULL && strncmp(name, step, kStepNameMatch) == 0;
        free(name);
        if (same) {
            found = element;
            break;
        }
    }
    // No element carries this name yet, so one is appended, and its name is written before the
    // status so that later reports can match it. AppendElement fills found, which the writes below
    // use for both new and existing elements.
    if (found.empty() && (!AppendElement(state, kStates, &found) ||
                          !SetText(state, found + "name", step))) {
        return FALSE;
    }
    return PolicyDudoSetInt(state, status, (found + "status").c_str()) == 0 &&
           SetText(state, found + "description", description != NULL ? description : "");
}

Bool PolicyImcSetProgress(PolicyState *state, const char *message, int32 percent)
{
    return state != NULL &&
           PolicyDudoSetString(state, message, "metadata/imgCustData/miniSetupState") == 0 &&
           PolicyDudoSetInt(state, percent, "metadata/imgCustData/miniSetupPercentageDone") == 0;
}

// Replaces the whole list of files with the names in text, which are separated by "|". The old
// list is unset first, so a failure halfway leaves just the names written up to then.
Bool PolicyImcSetFileList(PolicyState *state, const char *text)
{
    if (state == NULL || text == NULL) {
        return FALSE;
    }
    std::string array = kFiles;
    // Cuts the "#/" so that the path names the list as a whole and not one of its elements.
    array.resize(array.size() - 2);
    if (Dudo_Unset(state->ctx, array.c_str()) < 0) {
        return FALSE;
    }
    std::string rest = text;
    // Empty parts are skipped. For "a||b|" the parts are "a", "", "b" and "", and two elements are
    // made. After the last bar start equals the size, which the condition still admits; that final
    // search finds no bar and ends the loop.
    for (size_t start = 0; start <= rest.size();) {
        size_t bar = rest.find('|', start);
        std::string part = rest.substr(start, bar == std::string::npos ? bar : bar - start);
        if (!part.empty()) {
            std::string element;
            if (!AppendElement(state, kFiles, &element) ||
                !SetText(state, element + "fileName", part.c_str())) {
                return FALSE;
            }
        }
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return TRUE;
}

// Fills a caller-owned record whose strings are new; the caller releases them with
// Policy_ImcFreeGuestInfo. When FALSE is returned there is nothing to release.
Bool PolicyImcGetResolvedInfo(PolicyState *state, PolicyGuestInfo *info)
{
    if (state == NULL || info == NULL) {
        return FALSE;
    }
    memset(info, 0, sizeof *info);
    info->configStatus = POLICY_GUESTCONFIG_SUCCESS;
    info->mac = PolicyDudoGetString(state, NULL, "metadata/imgCustData/resolvedMACAddress");
    info->machineName =
        PolicyDudoGetString(state, NULL, "metadata/imgCustData/resolvedComputerName");
    char *ip = NULL;
    if (Policy_GetProperties(state, 141, &ip, POLICY_PROP_END) != POLICY_ERROR_NONE) {
        Log("%s: Could not get info from DUDO.\n", "PolicyImcGetResolvedInfo");
        Policy_ImcFreeGuestInfo(info);
        return FALSE;
    }
    // An address of all zeros means that none is known, so the record carries NULL instead of a
    // misleading text.
    if (ip != NULL && strcmp(ip, "0.0.0.0") == 0) {
        free(ip);
        ip = NULL;
    }
    info->ip = ip;
    return TRUE;
}

Bool PolicyImcLocalEncode(PolicyState *state, char **text, size_t *length)
{
    Bool vista = FALSE;
    if (!PolicyImcIsVistaGuest(state, &vista)) {
        Log("Failed to retrieve 'isVistaGuest' property.\n");
        return FALSE;
    }
    *length = strlen(*text);
    // A newer-family guest takes the UTF-8 text unchanged; the length has already been set for
    // that case.
    if (vista) {
        return TRUE;
    }
    char *converted = NULL;
    size_t convertedSize = 0;
    // On failure the text becomes an empty string, not NULL, and still belongs to the caller, who
    // must free it.
    if (!CodeSet_Utf8ToCurrent(*text, *length, &converted, &convertedSize)) {
        Warning("%s -- Cannot convert string %s to local encoding %s.\n", "PolicyImcLocalEncode",
                *text, CodeSet_GetCurrentCodeSet());
        (*text)[0] = '\0';
        *length = 0;
        return FALSE;
    }
    free(*text);
    *text = converted;
    *length = convertedSize;
    return TRUE;
}

// Lengths count UTF-16 units, not bytes, so the text takes a detour through UTF-16. TRUE also
// covers the cases where nothing needed cutting; on FALSE the text is as it was.
Bool PolicyImcTruncate(char **text, int length)
{
    char *utf16 = NULL;
    size_t bytes = 0;
    if (text == NULL || *text == NULL ||
        !CodeSet_Utf8ToUtf16le(*text, strlen(*text), &utf16, &bytes)) {
        return FALSE;
    }
    Bool ok = TRUE;
    // bytes / 2 is the number of units. "workstation" has 11 units in 22 bytes: a length of 8
    // keeps the first 16 bytes, "workstat", while 11 or more, or 0, leaves it alone.
    if (length > 0 && (size_t)length < bytes / 2) {
        char *cut = NULL;
        size_t cutSize = 0;
        ok = CodeSet_Utf16leToUtf8(utf16, 2 * (size_t)length, &cut, &cutSize);
        if (ok) {
            Warning("%s -- Truncating string. Before: %s", "PolicyImcTruncate", *text);
            Warning("After: %s\n", cut);
            free(*text);
            *text = cut;
        }
    }
    free(utf16);
    return ok;
}

// Sorts an item by its name: four fixed names go to paths of their own, the file list is split
// into elements, and any other name becomes a dynamic value that ResolveDynamicValue can look up
// later.
Bool Policy_ImcSetCustomizationItem(PolicyState *state, const char *name, const char *value,
                                    int kind)
{
    static const struct {
        const char *prefix;
        const char *path;
    } kFixed[] = {
        {"dj_username", "metadata/imgCustData/domainJoinData/DJCredential/username"},
        {"dj_password", "metadata/imgCustData/domainJoinData/DJCredential/password"},
        {"rdj_vpnclientcmd", "metadata/imgCustData/domainJoinData/remoteDJCmdLine"},
        {"admin_password", "metadata/imgCustData/adminPassword"},
    };
    if (state == NULL || name == NULL || value == NULL || (kind != 0 && kind != 1)) {
        return FALSE;
    }
    for (const auto &item : kFixed) {
        // Only the prefix has to match, so "dj_username" followed by anything else lands at the
        // same path. This comparison is case-sensitive, unlike the one for dynamic values below.
        if (strncmp(name, item.prefix, strlen(item.prefix)) == 0) {
            return PolicyDudoSetString(state, value, item.path) == 0;
        }
    }
    if (strncmp(name, "imgCustFiles/#/", strlen("imgCustFiles/#/")) == 0) {
        return PolicyImcSetFileList(state, value);
    }
    std::vector<std::string> elements;
    if (PolicyListEntries(state->ctx, kDynamicValues, &elements) < 0) {
        return FALSE;
    }
    for (const std::string &element : elements) {
        char *existing = PolicyDudoGetString(state, NULL, (element + "name").c_str());
        bool same = existing != NULL && strcasecmp(existing, name) == 0;
        free(existing);
        if (same) {
            // For a name that is already present only the value changes; the element keeps the
            // type it was created with.
            return SetText(state, element + "value", value);
        }
    }
    std::string element;
    return AppendElement(state, kDynamicValues, &element) &&
           SetText(state, element + "name", name) && SetText(state, element + "value", value) &&
           SetText(state, element + "type", kind == 0 ? "none" : "obfuscated");
}

/*
 * Time zones.
 */

namespace {

struct TimeZone {
    int index;
    const char *name;
};

// By h = seconds west / 3600, from 12 down to -12.
const TimeZone kTimeZones[25] = {
    {0, "Dateline Standard Time"},       {1, "Samoa Standard Time"},
    {2, "Hawaiian Standard Time"},       {3, "Alaskan Standard Time"},
    {4, "Pacific Standard Time"},        {10, "Mountain Standard Time"},
    {20, "Central Standard Time"},       {35, "Eastern Standard Time"},
    {55, "SA Western Standard Time"},    {65, "E. South America Standard Time"},
    {75, "Mid-Atlantic Standard Time"},  {80, "Azores Standard Time"},
    {90, "GMT Standard Time"},           {110, "Central Europe Standard Time"},
    {130, "GTB Standard Time"},          {145, "Russian Standard Time"},
    {165, "Arabian Standard Time"},      {185, "West Asia Standard Time"},
    {200, "Sri Lanka Standard Time"},    {205, "SE Asia Standard Time"},
    {210, "China Standard Time"},        {235, "Tokyo Standard Time"},
    {255, "AUS Eastern Standard Time"},  {280, "Central Pacific Standard Time"},
    {285, "Fiji Islands Standard Time"},
};

// The table has one entry per whole hour, and index 12 is UTC. 28800 seconds west gives 12 - 8 =
// 4, Pacific; -3600, one hour east, gives 12 + 1 = 13, Central Europe.
const TimeZone *FindTimeZone(int secondsWest)
{
    // These limits keep the index between 0 and 24, the bounds of the table.
    if (secondsWest < -43200 || secondsWest > 43200) {
        return NULL;
    }
    // Integer division drops the fraction towards zero, so a half-hour zone takes the entry nearer
    // to UTC: -19800 / 3600 is -5, which selects entry 17, West Asia.
    return &kTimeZones[12 - secondsWest / 3600];
}

}  // namespace

Bool Policy_ImcGetWindowsTimeZoneIndex(int secondsWest, int *index)
{
    const TimeZone *zone = FindTimeZone(secondsWest);
    if (zone == NULL || index == NULL) {
        return FALSE;
    }
    *index = zone->index;
    return TRUE;
}

const char *PolicyImcGetWindowsTimeZoneName(int secondsWest)
{
    const TimeZone *zone = FindTimeZone(secondsWest);
    return zone != NULL ? zone->name : NULL;
}

// The result is 0 for success and 1 for failure, the opposite sense of the Bool accessors here;
// the setting itself arrives through the pointer.
int Policy_ImcGetUseHostTimeZone(PolicyState *state, Bool *useHostTimeZone)
{
    return GetBool(state, "pkgSettings/imgCustSettings/options/useHostTimeZone", useHostTimeZone)
               ? 0
               : 1;
}

/*
 * The customisation snapshot.
 */

namespace {

const char kSnapshotMessagePrefix[] =
    "An error was encountered taking a snapshot for instance customization policy: ";

// Builds the text in the message catalogue's form, an id in parentheses followed by the English
// wording, and passes it to Msg_GetString. The id completes "msg.policy.PolicyImcManageSnapshot.",
// so each kind of failure can have its own translation.
char *SnapshotMessage(const char *id, const char *detail)
{
    char *text = Str_Asprintf(NULL, "@&!*@*@(msg.policy.PolicyImcManageSnapshot.%s)%s%s", id,
                              kSnapshotMessagePrefix, detail);
    char *message = Msg_GetString(text);
    free(text);
    return message;
}

}  // namespace

// The uid and the required flag decide. Without a uid a snapshot is taken if customisation is
// required, and otherwise there is nothing to do. With a uid an earlier attempt is still open,
// since HandleFinalStatus resets it to -1 at the end, so the VM goes back to the snapshot and
// customisation starts over. *message is set only when 1 is returned.
int PolicyImcManageSnapshot(PolicyState *state, const char *configPath,
                            const PolicyImcKeys *keys, char **message)
{
    static const char kName[] = "PolicyImcManageSnapshot";
    KeyLocatorState *klState = keys != NULL ? keys->klState : NULL;
    KeySafeUserRing *ring = keys != NULL ? keys->ring : NULL;
    int32 uid = -1;
    Bool required = FALSE;
    if (!PolicyImcGetSnapshotUID(state, configPath, keys, &uid)) {
        Log("%s: failed to get the snapshot id.\n", kName);
        *message = SnapshotMessage("getReqFlag", "failed to get the snapshot id.");
        return 1;
    }
    if (!PolicyImcGetRequiredFlag(state, &required)) {
        Log("%s: failed to get the required flag.\n", kName);
        *message = SnapshotMessage("getError", "failed to get the required flag.");
        return 1;
    }
    if (uid == -1) {
        if (!required) {
            return 0;
        }
        // The snapshot must carry exactly these two texts. Should storing its uid fail below, a
        // later run can still find it by them instead of taking a second one.
        int err = PolicyImcSnapshots->create(configPath, klState, ring, kSnapshotName,
                                             kSnapshotDescription, &uid);
        if (err != 0) {
            const char *text = PolicyImcSnapshots->errorText(err);
            Log("%s: failed to take snapshot: %s.\n", kName, text);
            *message = SnapshotMessage("snapError", text);
            return 1;
        }
        if (!PolicyImcSetSnapshotUID(state, uid)) {
            *message = SnapshotMessage("setError", "failed to set the snapshot id.");
            return 1;
        }
        return 0;
    }
    // HandleFinalStatus clears the flag before it removes the snapshot, so a failed removal leaves
    // a uid with the flag off. The flag is turned on again here, because PreCheck refuses nearly
    // all guest requests without it.
    if (!required && !PolicyImcSetRequiredFlag(state, TRUE)) {
        *message = SnapshotMessage("setReqFlag", "failed to set the required flag.");
        return 1;
    }
    Log("%s: Reverting to iCust snapshot.\n", kName);
    int err = PolicyImcSnapshots->revert(configPath, klState, uid);
    if (err != 0) {
        const char *text = PolicyImcSnapshots->errorText(err);
        Log("%s: failed to revert to snapshot: %s.\n", kName, text);
        char *raw = Str_Asprintf(NULL,
                                 "@&!*@*@(msg.policy.PolicyImcManageSnapshot.revertError)An error "
                                 "was encountered reverting to a snapshot for instance "
                                 "customization policy: %s",
                                 text);
        *message = Msg_GetString(raw);
        free(raw);
        return 1;
    }
    return 0;
}

/*
 * Reports to the management server.
 */

PolicyError PolicyImcPostGuestInfo(PolicyState *state, const PolicyGuestInfo *info)
{
    if (state == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    // Without a management server there is nobody to report to, and that counts as success, so
    // callers need not check for it first.
    if (!state->isServerManaged) {
        return POLICY_ERROR_NONE;
    }
    return PolicyServerRefreshGuestInfo(state, info);
}

PolicyError PolicyImcGetServerCustomizationData(PolicyState *state, char **message)
{
    if (state == NULL || state->ctx == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!state->isServerManaged) {
        return POLICY_ERROR_NONE;
    }
    return PolicyServerGetImgCustData(state, message);
}

PolicyError Policy_ImcStartPostGuestInfo(PolicyState *state, PolicyCallbackProc callback,
                                         void *callbackData, const PolicyGuestInfo *info)
{
    if (state == NULL || state->ctx == NULL || info == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    // The worker gets its own copy of the record, so the caller may free info as soon as this
    // returns, even though the report is still under way.
    return PolicyAsyncOpLaunch(POLICY_ASYNC_POST_GUEST_INFO, callback, callbackData, state,
                               Policy_ImcCopyGuestInfo(info), "Policy_ImcStartPostGuestInfo",
                               "%s: Could not alloc async op state.\n");
}
