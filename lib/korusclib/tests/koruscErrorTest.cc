#include <gtest/gtest.h>

#include <limits.h>

#include <string>

#include "koruscError.h"

namespace {

TEST(KoruScError, EveryCodeHasItsMessageAndId)
{
    struct Row {
        int code;
        const char *text;
    } rows[] = {
        {0, "No error."},
        {1, "Server did not start."},
        {2, "Server internal error."},
        {3, "Invalid config file."},
        {4, "Unsupported protocol version."},
        {5, "Invalid parameter."},
        {6, "Invalid session."},
        {7, "Session already open."},
        {8, "No user directory configured."},
        {9, "Insufficient privileges."},
        {10, "Authentication failed."},
        {11, "User account has been disabled."},
        {12, "User account is locked."},
        {13, "User account is expired."},
        {14, "User must change password."},
        {15, "User password is expired."},
        {16, "User cannot change password."},
        {17, "User password change failed."},
        {18, "KORU virtual machine does not exist."},
        {19, "Package does not exist."},
        {20, "Access object does not exist."},
        {21, "KORU instance does not exist."},
        {22, "Policy set does not exist."},
        {23, "User data does not exist."},
        {24, "MAC pool does not exist."},
        {25, "Object already exists."},
        {27, "KORU instance is expired."},
        {28, "Package is disabled."},
        {29, "Package is expired."},
        {30, "Instance cannot run."},
        {31, "Instance copy is not allowed."},
        {32, "Access denied."},
        {33, "Access expired."},
        {34, "Access instance limit exceeded."},
        {35, "KORU has valid instances."},
        {36, "Invalid MAC pool address format."},
        {37, "MAC address pool has been exhausted."},
        {38, "Failed to connect to server."},
        {39, "Certificate file is invalid."},
        {40, "Connection to LDAP server failed."},
        {41, "Certificate did not verify."},
        {42, "Reply from server was too large."},
        {43, "Ldap object was not found."},
        {45, "KORU instance is in a valid state."},
        {46, "KORU virtual machine has instances."},
    };
    ASSERT_EQ(sizeof rows / sizeof rows[0], 45u);
    for (const Row &row : rows) {
        KoruScError code = (KoruScError)row.code;
        std::string full = "@&!*@*@(msg.korusc.error." + std::to_string(row.code) + ")" + row.text;
        ASSERT_NE(KoruSc_Err2MsgString(code), nullptr) << row.code;
        EXPECT_EQ(KoruSc_Err2MsgString(code), full);
        ASSERT_NE(KoruSc_Err2String(code), nullptr) << row.code;
        EXPECT_STREQ(KoruSc_Err2String(code), row.text);
    }
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, 5);
    EXPECT_EQ(KORUSC_KORU_HAS_INSTANCES, 46);
}

TEST(KoruScError, CodesWithoutARowHaveNoMessage)
{
    for (int code : {26, 44, 47, 48, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(KoruSc_Err2MsgString((KoruScError)code), nullptr) << code;
        EXPECT_EQ(KoruSc_Err2String((KoruScError)code), nullptr) << code;
    }
}

}  // namespace
