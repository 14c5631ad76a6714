// What the policy engine tells the management server and takes from it beside policies:
// host and guest reports, MAC addresses from the server's pool, customisation values.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "hostinfo.h"
#include "keySafe.h"
#include "koru.h"
#include "koruscCalls.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyChecks.h"
#include "policyInt.h"
#include "policyServer.h"
#include "str.h"
#include "utilMem.h"

namespace {

enum {
    PROP_PACKAGE_ID = 1,
    PROP_INSTANCE_ID = 2,
    PROP_REPORTED_IP = 143,
    PROP_REPORTED_MAC = 144,
    PROP_REPORTED_NAME = 145,
};

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

// The first IPv4 address of the host name other than the loopback address, or "".
std::string HostAddress(const char *host, const char *name)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo *found = NULL;
    int err = getaddrinfo(host, NULL, &hints, &found);
    if (err != 0) {
        Log("%s: %s.\n", name, gai_strerror(err));
        return "";
    }
    std::string address;
    for (struct addrinfo *a = found; a != NULL && address.empty(); a = a->ai_next) {
        char text[16];
        const struct sockaddr_in *in = (const struct sockaddr_in *)a->ai_addr;
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != NULL &&
            strcasecmp(text, "127.0.0.1") != 0) {
            address = text;
        }
    }
    freeaddrinfo(found);
    return address;
}

// Whether the current value is present and differs (case ignored) from the last report.
bool Changed(const char *current, const char *last)
{
    return !Empty(current) && (Empty(last) || strcasecmp(current, last) != 0);
}

void Replace(char **slot, const char *value)
{
    free(*slot);
    *slot = value != NULL ? Util_SafeStrdup(value) : NULL;
}

}  // namespace

Bool PolicyServerCanChangeDirectoryPassword(PolicyState *state)
{
    if (state == NULL || !state->isServerManaged || state->session == NULL) {
        return FALSE;
    }
    const KoruScServerInfo *info = KoruSc_ServerInfo(state->session);
    return info != NULL && info->ldap.pwdChangeCapable;
}

PolicyError PolicyServerGetMACAddressFromPool(PolicyState *state, char **mac, char **message)
{
    static const char kName[] = "PolicyServerGetMACAddressFromPool";
    if (state == NULL || mac == NULL || message == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *mac = NULL;
    char *id = NULL;
    char *address = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_INSTANCE_ID, &id, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE || Empty(id)) {
        Log("%s: could not get instance ID.\n", kName);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else {
        KoruScError code = KoruSc_MacAddressRequest(state->session, id, &address);
        if (code == KORUSC_MAC_POOL_DOES_NOT_EXIST) {
            err = POLICY_ERROR_NONE;  // no pool: the VM keeps its own address
        } else if (code != KORUSC_OK) {
            err = PolicyHandleKoruScError(state, code, FALSE, 0, message);
            if (err != POLICY_ERROR_NONE) {
                Log("%s: server error: %d.\n", kName, err);
            }
        } else if (Empty(address)) {
            Log("%s: bad MAC address.\n", kName);
            err = POLICY_ERROR_KORUSCLIB_FAILURE;
        } else {
            *mac = address;
            address = NULL;
        }
    }
    if (err != POLICY_ERROR_NONE) {
        char *wrapped;
        if (*message != NULL) {
            wrapped = Msg_Format("@&!*@*@(msg.policy.getMACError)There was an error setting up "
                                 "this KORU's MAC address: %s",
                                 *message);
            free(*message);
        } else {
            wrapped = Msg_GetString("@&!*@*@(msg.policy.getMACInternalError)There was an "
                                    "internal error setting up this KORU's MAC address.");
        }
        *message = wrapped;
    }
    free(address);
    free(id);
    return err;
}

PolicyError PolicyServerSetHostInfo(PolicyState *state, const char *instanceId)
{
    static const char kName[] = "PolicyServerSetHostInfo";
    const char *host = Hostinfo_NameGet();
    if (Empty(host)) {
        Log("%s: Could not get host name.\n", kName);
        return POLICY_ERROR_NONE;
    }
    std::string address = HostAddress(host, kName);
    if (address.empty()) {
        Log("%s: Could not get host IP.\n", kName);
    }
    KoruScHostInfo info = {(char *)host, address.empty() ? NULL : (char *)address.c_str()};
    KoruScError code = KoruSc_InstanceSetHostInfo(state->session, instanceId, &info);
    PolicyError err = PolicyHandleKoruScError(state, code, FALSE, 0, NULL);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not set host info on server.\n", kName);
    }
    return err;
}

PolicyError Policy_ServerRefreshHostInfo(PolicyState *state)
{
    static const char kName[] = "Policy_ServerRefreshHostInfo";
    if (state == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!state->isServerManaged) {
        return POLICY_ERROR_NONE;
    }
    char *id = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_INSTANCE_ID, &id, POLICY_PROP_END);
    if (err == POLICY_ERROR_NONE && Empty(id)) {
        Log("%s: No instance uuid found.\n", kName);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else if (err == POLICY_ERROR_NONE &&
               (err = PolicyServerSetHostInfo(state, id)) != POLICY_ERROR_NONE) {
        Log("%s: Could not publish hostinfo for this instance.\n", kName);
    }
    free(id);
    return err;
}

PolicyError Policy_ServerRefreshGuestInfo(PolicyState *state)
{
    static const char kName[] = "Policy_ServerRefreshGuestInfo";
    if (state == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    Bool customising = FALSE;
    if (!state->isServerManaged || !PolicyImcGetRequiredFlag(state, &customising) ||
        customising) {
        return POLICY_ERROR_NONE;
    }
    char *lastIp = NULL, *lastName = NULL, *lastMac = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_REPORTED_IP, &lastIp, PROP_REPORTED_NAME,
                                           &lastName, PROP_REPORTED_MAC, &lastMac,
                                           POLICY_PROP_END);
    PolicyGuestInfo *info = NULL;
    if (err == POLICY_ERROR_NONE && (err = PolicyGetGuestInfo(state, &info)) != POLICY_ERROR_NONE) {
        Log("%s: Could not gather guest info.\n", kName);
    }
    if (info != NULL && (Changed(info->ip, lastIp) || Changed(info->machineName, lastName) ||
                         Changed(info->mac, lastMac))) {
        if (Empty(info->ip) || strcmp(info->ip, "0.0.0.0") == 0) {
            Replace(&info->ip, lastIp);
        }
        if (Empty(info->mac)) {
            Replace(&info->mac, lastMac);
        }
        if (Empty(info->machineName)) {
            Replace(&info->machineName, lastName);
        }
        if (PolicyImcPostGuestInfo(state, info) != POLICY_ERROR_NONE) {
            Log("%s: Could not publish guest info.\n", kName);
        }
    }
    Policy_ImcFreeGuestInfo(info);
    free(info);
    free(lastIp);
    free(lastName);
    free(lastMac);
    return err;
}

PolicyError PolicyServerRefreshGuestInfo(PolicyState *state, const PolicyGuestInfo *info)
{
    if (state == NULL || info == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *id = NULL;
    if (Policy_GetProperties(state, PROP_INSTANCE_ID, &id, POLICY_PROP_END) != POLICY_ERROR_NONE ||
        Empty(id)) {
        Log("Policy PSRGI: Could not retrieve instance id.\n");
        free(id);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    KoruScGuestInfo report = {info->ip, info->mac, info->configMsg, info->machineName,
                              (KoruScGuestConfigStatus)info->configStatus};
    KoruScError code = KoruSc_InstanceSetGuestInfo(state->session, id, &report);
    free(id);
    PolicyError err = PolicyHandleKoruScError(state, code, FALSE, 0, NULL);
    if (err == POLICY_ERROR_NONE) {
        auto text = [](const char *value) { return value != NULL ? value : ""; };
        err = Policy_SetProperties(state, PROP_REPORTED_IP, text(info->ip), PROP_REPORTED_NAME,
                                   text(info->machineName), PROP_REPORTED_MAC, text(info->mac),
                                   POLICY_PROP_END);
    }
    return err;
}

PolicyError PolicyServerGetImgCustData(PolicyState *state, char **message)
{
    char *package = NULL;
    if (state == NULL ||
        Policy_GetProperties(state, PROP_PACKAGE_ID, &package, POLICY_PROP_END) !=
            POLICY_ERROR_NONE ||
        Empty(package)) {
        Log("Policy: Could not get pkgid for img cust.\n");
        free(package);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    KoruScUserData *data = NULL;
    int32_t count = 0;
    KoruScError code = KoruSc_UserDataQuery(state->session, package, &data, &count);
    free(package);
    PolicyError err = PolicyHandleKoruScError(state, code, FALSE, 0, message);
    for (int32_t i = 0; err == POLICY_ERROR_NONE && i < count; i++) {
        if (!Policy_ImcSetCustomizationItem(state, data[i].name, data[i].value, data[i].type)) {
            err = POLICY_ERROR_DUDO_FAILURE;
        }
    }
    KoruSc_FreeUserDataArray(data, count);
    return err;
}

PolicyError PolicyGetObfuscationRing(KeySafeUserRing **ring)
{
    if (ring == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ring = NULL;
    char *policyPath = NULL;
    bool ok = KORU_GetPath(KORU_PATH_POLICY, &policyPath) && Obfuskey_GetKeyRing(policyPath, ring);
    free(policyPath);
    if (!ok) {
        KeySafeUserRing_Destroy(*ring);
        *ring = NULL;
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}
