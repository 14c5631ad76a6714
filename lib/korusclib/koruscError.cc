#include "koruscError.h"

#include <string.h>

#include "msg.h"

// Indexed by code.
#define KORUSC_MSG(code, text) MSG_MAGIC "(msg.korusc.error." #code ")" text

static const char *const koruscMessages[] = {
    KORUSC_MSG(0, "No error."),
    KORUSC_MSG(1, "Server did not start."),
    KORUSC_MSG(2, "Server internal error."),
    KORUSC_MSG(3, "Invalid config file."),
    KORUSC_MSG(4, "Unsupported protocol version."),
    KORUSC_MSG(5, "Invalid parameter."),
    KORUSC_MSG(6, "Invalid session."),
    KORUSC_MSG(7, "Session already open."),
    KORUSC_MSG(8, "No user directory configured."),
    KORUSC_MSG(9, "Insufficient privileges."),
    KORUSC_MSG(10, "Authentication failed."),
    KORUSC_MSG(11, "User account has been disabled."),
    KORUSC_MSG(12, "User account is locked."),
    KORUSC_MSG(13, "User account is expired."),
    KORUSC_MSG(14, "User must change password."),
    KORUSC_MSG(15, "User password is expired."),
    KORUSC_MSG(16, "User cannot change password."),
    KORUSC_MSG(17, "User password change failed."),
    KORUSC_MSG(18, "KORU virtual machine does not exist."),
    KORUSC_MSG(19, "Package does not exist."),
    KORUSC_MSG(20, "Access object does not exist."),
    KORUSC_MSG(21, "KORU instance does not exist."),
    KORUSC_MSG(22, "Policy set does not exist."),
    KORUSC_MSG(23, "User data does not exist."),
    KORUSC_MSG(24, "MAC pool does not exist."),
    KORUSC_MSG(25, "Object already exists."),
    NULL,  // 26 has no message
    KORUSC_MSG(27, "KORU instance is expired."),
    KORUSC_MSG(28, "Package is disabled."),
    KORUSC_MSG(29, "Package is expired."),
    KORUSC_MSG(30, "Instance cannot run."),
    KORUSC_MSG(31, "Instance copy is not allowed."),
    KORUSC_MSG(32, "Access denied."),
    KORUSC_MSG(33, "Access expired."),
    KORUSC_MSG(34, "Access instance limit exceeded."),
    KORUSC_MSG(35, "KORU has valid instances."),
    KORUSC_MSG(36, "Invalid MAC pool address format."),
    KORUSC_MSG(37, "MAC address pool has been exhausted."),
    KORUSC_MSG(38, "Failed to connect to server."),
    KORUSC_MSG(39, "Certificate file is invalid."),
    KORUSC_MSG(40, "Connection to LDAP server failed."),
    KORUSC_MSG(41, "Certificate did not verify."),
    KORUSC_MSG(42, "Reply from server was too large."),
    KORUSC_MSG(43, "Ldap object was not found."),
    NULL,  // 44 has no message
    KORUSC_MSG(45, "KORU instance is in a valid state."),
    KORUSC_MSG(46, "KORU virtual machine has instances."),
};
static_assert(sizeof koruscMessages / sizeof koruscMessages[0] == KORUSC_LAST_ERROR);

const char *KoruSc_Err2MsgString(KoruScError code)
{
    unsigned int index = (unsigned int)code;
    return index < KORUSC_LAST_ERROR ? koruscMessages[index] : NULL;
}

const char *KoruSc_Err2String(KoruScError code)
{
    const char *msg = KoruSc_Err2MsgString(code);
    if (msg == NULL || strncmp(msg, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) != 0) {
        return msg;
    }
    const char *close = strchr(msg + MSG_MAGIC_LEN + 1, ')');
    return close != NULL ? close + 1 : msg;
}
