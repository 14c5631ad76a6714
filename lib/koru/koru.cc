// Managed-VM lookups and the current VM's paths.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "dictionaryCrypt.h"
#include "file.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "koruInt.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"
#include "utilMisc.h"

#define KORU_RESOURCES "KORU Resources"

// The current VM. Every field is a heap text or NULL.
static std::mutex koruLock;
static char *koruVMPath;
static char *koruPolicyPath;
static char *koruPolicyDir;
static char *koruResourceDir;
static Bool koruIsManaged;

static char *CopyOrNull(const char *text)
{
    return text != NULL ? Util_SafeStrdup(text) : NULL;
}

// A path for a log line.
static const char *Shown(const char *path)
{
    return path != NULL ? path : "(none)";
}

static void ResetStateLocked(void)
{
    free(koruVMPath);
    free(koruPolicyPath);
    free(koruPolicyDir);
    free(koruResourceDir);
    koruVMPath = NULL;
    koruPolicyPath = NULL;
    koruPolicyDir = NULL;
    koruResourceDir = NULL;
    koruIsManaged = FALSE;
}

void KORUResetState(void)
{
    std::lock_guard<std::mutex> guard(koruLock);
    ResetStateLocked();
}

// A VM is managed when a policy file stands beside its configuration and the configuration
// does not say otherwise. A canonical path is had only for a file that exists, so the file is
// not looked for again.
Bool KORUIsManagedVMInternal(const char *vmPath)
{
    char *path = vmPath != NULL ? Util_GetCanonicalPath(vmPath) : NULL;
    if (path == NULL) {
        Log("%s: Could not get canonical path of %s\n", __FUNCTION__, Shown(vmPath));
        return FALSE;
    }
    Bool managed = FALSE;
    char *policyPath = Util_DeriveFileName(path, NULL, KORU_POLICY_EXT);
    if (policyPath == NULL) {
        Log("%s: Could not get policy path of %s\n", __FUNCTION__, path);
    } else if (File_Exists(policyPath)) {
        Dictionary *dict = Dictionary_Create();
        if (!Dictionary_Load(dict, path, 0)) {
            Log("%s: Could not load %s\n", __FUNCTION__, path);
        } else {
            static const char *choices[] = {"UNKNOWN", "TRUE", "FALSE", NULL};
            char *value = Dict_GetStringEnum(dict, "UNKNOWN", choices, KORU_MANAGED_VM_KEY);
            managed = strcasecmp(value, "FALSE") != 0;
            free(value);
        }
        Dictionary_Free(dict);
    }
    free(policyPath);
    free(path);
    return managed;
}

Bool KORU_SetVMPath(const char *vmPath)
{
    std::lock_guard<std::mutex> guard(koruLock);
    ResetStateLocked();
    koruVMPath = vmPath != NULL ? Util_GetCanonicalPath(vmPath) : NULL;
    if (koruVMPath == NULL) {
        return FALSE;
    }
    koruPolicyPath = Util_DeriveFileName(koruVMPath, NULL, KORU_POLICY_EXT);
    koruIsManaged = KORUIsManagedVMInternal(vmPath);
    if (!koruIsManaged) {
        return TRUE;
    }
    const char *slash = koruPolicyPath != NULL ? strrchr(koruPolicyPath, '/') : NULL;
    if (slash == NULL) {
        ResetStateLocked();
        return FALSE;
    }
    koruPolicyDir = Util_SafeStrndup(koruPolicyPath, slash - koruPolicyPath + 1);
    return TRUE;
}

Bool KORU_IsManagedVM(const char *vmPath)
{
    if (vmPath != NULL) {
        return KORUIsManagedVMInternal(vmPath);
    }
    std::lock_guard<std::mutex> guard(koruLock);
    return koruPolicyPath != NULL && koruIsManaged;
}

// The canonical path of vmPath, or a copy of the current VM's path for NULL.
static char *ConfigPathOf(const char *vmPath)
{
    if (vmPath != NULL) {
        return Util_GetCanonicalPath(vmPath);
    }
    std::lock_guard<std::mutex> guard(koruLock);
    return CopyOrNull(koruVMPath);
}

Bool KORU_IsKORUMaster(const char *vmPath)
{
    char *path = ConfigPathOf(vmPath);
    Dictionary *dict = Dictionary_Create();
    Bool isMaster = FALSE;
    if (path == NULL || !Dictionary_Load(dict, path, 0)) {
        Log("%s: Could not load %s\n", __FUNCTION__, Shown(path != NULL ? path : vmPath));
    } else {
        isMaster = Dict_GetBool(dict, FALSE, KORU_TEMPLATE_KEY);
    }
    Dictionary_Free(dict);
    free(path);
    Msg_Reset(FALSE);
    return isMaster;
}

Bool KORU_GetPath(int kind, char **path)
{
    std::lock_guard<std::mutex> guard(koruLock);
    const char *prefix = koruResourceDir != NULL ? koruResourceDir : koruPolicyDir;
    *path = NULL;
    switch (kind) {
        case KORU_PATH_VM:
            *path = CopyOrNull(koruVMPath);
            break;
        case KORU_PATH_POLICY:
            *path = CopyOrNull(koruPolicyPath);
            break;
        case KORU_PATH_POLICY_DIR:
            *path = CopyOrNull(koruPolicyDir);
            break;
        case KORU_PATH_RESOURCES:
            if (prefix != NULL) {
                *path = Str_SafeAsprintf(NULL, "%s" KORU_RESOURCES, prefix);
            }
            break;
        case KORU_PATH_RESOURCES_SIG:
            if (prefix != NULL) {
                *path = Str_SafeAsprintf(NULL, "%s" KORU_RESOURCES "/koru.sig", prefix);
            }
            break;
        default:
            break;
    }
    return *path != NULL;
}

const char *KORU_SetResourceDir(const char *dir)
{
    std::lock_guard<std::mutex> guard(koruLock);
    free(koruResourceDir);
    koruResourceDir = dir != NULL ? Str_SafeAsprintf(NULL, "%s%c", dir, '/') : NULL;
    return koruResourceDir;
}

Bool KORU_GetSkinPath(const char *path, char **skinFile, char **resourcesDir)
{
    if (skinFile != NULL) {
        *skinFile = NULL;
    }
    if (resourcesDir != NULL) {
        *resourcesDir = NULL;
    }
    if (path == NULL) {
        return FALSE;
    }
    char *dir;
    File_GetPathName(path, &dir, NULL);
    // A bare file name lies in the current directory, not in the root.
    const char *folder = dir[0] != '\0' || path[0] == '/' ? dir : ".";
    char *resources = Str_SafeAsprintf(NULL, "%s/" KORU_RESOURCES "/", folder);
    char *skin = Str_SafeAsprintf(NULL, "%sskin.txt", resources);
    free(dir);
    Bool exists = File_Exists(skin);
    if (exists && skinFile != NULL) {
        *skinFile = skin;
        skin = NULL;
    }
    if (exists && resourcesDir != NULL) {
        *resourcesDir = resources;
        resources = NULL;
    }
    free(skin);
    free(resources);
    return exists;
}

// The policy file of vmPath, or of the current VM for NULL.
static char *PolicyPathOf(const char *vmPath)
{
    if (vmPath == NULL) {
        std::lock_guard<std::mutex> guard(koruLock);
        return CopyOrNull(koruPolicyPath);
    }
    char *path = Util_GetCanonicalPath(vmPath);
    if (path == NULL) {
        Log("KORUGetPolicyValue: failed to compute canonical path for %s.\n", vmPath);
        return NULL;
    }
    char *policyPath = Util_DeriveFileName(path, NULL, KORU_POLICY_EXT);
    free(path);
    return policyPath;
}

Bool KORUGetPolicyValue(const char *vmPath, const char *key, void *value, int type)
{
    if ((type != KORU_POLICY_BOOL && type != KORU_POLICY_STRING) || key == NULL || value == NULL ||
        !KORU_IsManagedVM(vmPath)) {
        return FALSE;
    }
    char *policyPath = PolicyPathOf(vmPath);
    if (policyPath == NULL) {
        Log("%s: failed to compute policy file path.\n", __FUNCTION__);
        return FALSE;
    }
    KeySafeUserRing *ring = NULL;
    Dictionary *dict = Dictionary_Create();
    Bool ok = FALSE;
    if (!Obfuskey_GetKeyRing(policyPath, &ring)) {
        Log("%s: failed to compute obfuscation ring.\n", __FUNCTION__);
    } else if (!Dictionary_LoadAndUnlock(dict, policyPath, NULL, ring, 0)) {
        Log("%s: failed to load policy dictionary.\n", __FUNCTION__);
    } else if (type == KORU_POLICY_BOOL) {
        *(Bool *)value = Dict_GetBool(dict, FALSE, "%s", key);
        ok = TRUE;
    } else {
        *(char **)value = Dict_GetString(dict, NULL, "%s", key);
        ok = TRUE;
    }
    Dictionary_Free(dict);
    KeySafeUserRing_Destroy(ring);
    free(policyPath);
    return ok;
}

static Bool PolicyBool(const char *vmPath, const char *key)
{
    Bool value = FALSE;
    return KORUGetPolicyValue(vmPath, key, &value, KORU_POLICY_BOOL) && value;
}

Bool KORU_UseKeyboardFilter(const char *vmPath)
{
    return PolicyBool(vmPath, KORU_KEYBOARD_FILTER_KEY);
}

Bool KORU_IsKeyboardFilterOrKiosk(const char *vmPath)
{
    return KORU_UseKeyboardFilter(vmPath) || PolicyBool(vmPath, KORU_KIOSK_KEY);
}

int KORU_GetKeyboardFilterAction(const char *vmPath)
{
    char *action = NULL;
    int result = KORU_KEYBOARD_FILTER_USER;
    if (KORUGetPolicyValue(vmPath, KORU_KEYBOARD_FILTER_ACTION_KEY, &action, KORU_POLICY_STRING) &&
        action != NULL) {
        if (strcasecmp(action, "log") == 0) {
            result = KORU_KEYBOARD_FILTER_LOG;
        } else if (strcasecmp(action, "abort") == 0) {
            result = KORU_KEYBOARD_FILTER_ABORT;
        }
    }
    free(action);
    return result;
}

static Bool HasNullLocker(KeySafe *keySafe)
{
    KeyLocator *pairs = KeySafe_GetLocators(keySafe);
    for (KeyLocator *e = KeyLocator_ListFirst(pairs); e != NULL;
         e = KeyLocator_ListNext(pairs, e)) {
        KeyLocatorPair *pair = KeyLocator_GetPair(e);
        if (pair != NULL && pair->locker != NULL &&
            KeyLocator_GetType(pair->locker) == KEYLOCATOR_TYPE_NULL) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool KORU_KeySafeHasNullLocker(const char *configPath)
{
    if (configPath == NULL) {
        return FALSE;
    }
    Dictionary *dict = Dictionary_Create();
    char *text = NULL;
    KeySafe *keySafe = NULL;
    Bool result = Dictionary_Load(dict, configPath, 0) &&
                  (text = Dict_GetString(dict, NULL, KORU_KEYSAFE_KEY)) != NULL &&
                  KeySafe_Import(text, strlen(text), &keySafe) == KEYSAFE_SUCCESS &&
                  HasNullLocker(keySafe);
    KeySafe_Destroy(keySafe);
    free(text);
    Dictionary_Free(dict);
    return result;
}

// "ziriz", at least one decimal digit, then ".hostOnlyAddress" or ".hostOnlyNetmask", or
// "libdir"; case is ignored.
static Bool IsHostConfigEntryKept(const char *name)
{
    if (strcasecmp(name, "libdir") == 0) {
        return TRUE;
    }
    static const char prefix[] = "ziriz";
    if (strncasecmp(name, prefix, sizeof prefix - 1) != 0) {
        return FALSE;
    }
    const char *p = name + sizeof prefix - 1;
    const char *digits = p;
    while (isdigit((unsigned char)*p)) {
        p++;
    }
    return p > digits &&
           (strcasecmp(p, ".hostOnlyAddress") == 0 || strcasecmp(p, ".hostOnlyNetmask") == 0);
}

static void CopyKeptEntry(const char *name, const char *value, int index, void *clientData)
{
    (void)index;
    if (value != NULL && IsHostConfigEntryKept(name)) {
        Dict_SetAny((Dictionary *)clientData, value, "%s", name);
    }
}

void KORU_FilterHostConfig(Dictionary **dict)
{
    Dictionary *filtered = Dictionary_Create();
    if (*dict != NULL) {
        Dictionary_Iterate(*dict, CopyKeptEntry, filtered, TRUE);
        Dictionary_Free(*dict);
    }
    *dict = filtered;
}
