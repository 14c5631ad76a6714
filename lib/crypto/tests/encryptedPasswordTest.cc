/*
 * Tests that a password kept in an encrypted record comes back unchanged, and that a damaged or
 * empty record yields nothing. A record goes through Init, Set, any number of Get calls and Free,
 * after which it is empty again and can take a new password.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "encryptedPassword.h"

namespace {

// Copies the plaintext into a string before releasing it, since Crypto_Free needs both the pointer
// and the length. A null result becomes the text <null>, so that tests can compare it like a
// password.
std::string Get(const EncryptedPassword *record)
{
    size_t length = 99;
    char *plain = (char *)EncryptedPassword_Get(record, &length);
    if (plain == nullptr) {
        EXPECT_EQ(length, 0u);
        return "<null>";
    }
    std::string s(plain, length);
    Crypto_Free(plain, length);
    return s;
}

TEST(EncryptedPassword, HoldsTheBytesEncrypted)
{
    EncryptedPassword record;
    EncryptedPassword_Init(&record);
    EXPECT_EQ(Get(&record), "<null>");

    // The length 7 counts the terminating NUL, which is stored and returned like any other byte.
    ASSERT_TRUE(EncryptedPassword_Set("secret", 7, &record));
    // The middle term is the padded password: 7 bytes take one 16-byte block. The other two terms
    // don't depend on the password.
    EXPECT_EQ(record.passwordLen, 16u + 16u + 20u);
    EXPECT_NE(record.key, nullptr);
    EXPECT_EQ(std::string((const char *)record.password, record.passwordLen).find("secret"),
              std::string::npos);
    std::string back = Get(&record);
    EXPECT_EQ(back, std::string("secret", 7));
    EXPECT_EQ(back.back(), '\0');

    EncryptedPassword_Free(&record);
    EXPECT_EQ(record.password, nullptr);
    EXPECT_EQ(record.passwordLen, 0u);
    EXPECT_EQ(record.key, nullptr);
    EXPECT_EQ(Get(&record), "<null>");
}

TEST(EncryptedPassword, SamePasswordDifferentRecords)
{
    EncryptedPassword a, b;
    EncryptedPassword_Init(&a);
    EncryptedPassword_Init(&b);
    ASSERT_TRUE(EncryptedPassword_Set("hunter2", 8, &a));
    ASSERT_TRUE(EncryptedPassword_Set("hunter2", 8, &b));
    // Must hold before memcmp, which reads a.passwordLen bytes from both records.
    ASSERT_EQ(a.passwordLen, b.passwordLen);
    EXPECT_NE(memcmp(a.password, b.password, a.passwordLen), 0);
    EXPECT_EQ(Get(&a), Get(&b));
    EncryptedPassword_Free(&a);
    EncryptedPassword_Free(&b);
}

TEST(EncryptedPassword, DamagedRecordGivesNothing)
{
    EncryptedPassword record;
    EncryptedPassword_Init(&record);
    ASSERT_TRUE(EncryptedPassword_Set("pw", 3, &record));
    // One flipped bit in the 52-byte record must make Get return null rather than altered text.
    record.password[20] ^= 1;
    EXPECT_EQ(Get(&record), "<null>");
    EncryptedPassword_Free(&record);

    // Longer passwords take whole blocks plus the padding block when they fill one.
    ASSERT_TRUE(EncryptedPassword_Set("0123456789abcdef", 16, &record));
    // 16 bytes fill a block exactly, so padding adds a second one and the total is 68. The record
    // was filled again after Free without another Init.
    EXPECT_EQ(record.passwordLen, 16u + 32u + 20u);
    EXPECT_EQ(Get(&record), "0123456789abcdef");
    EncryptedPassword_Free(&record);
}

}  // namespace
