#include <gtest/gtest.h>

#include "crypto.h"
#include "keySafe.h"
#include "vmEncryptor.h"

namespace {

TEST(VMEncryptor, CreateDataFileKeyHandsOutWhatIsAskedFor)
{
    EXPECT_EQ(VMENCRYPTOR_ERR_BAD_PARAMETER, VMEncryptor_CreateDataFileKey(NULL, NULL, NULL));

    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_CreateDataFileKey(NULL, &key, &ring));
    ASSERT_NE(nullptr, key);
    EXPECT_STREQ("AES-128", CryptoKey_GetCipher(key)->name);
    ASSERT_EQ(1u, KeySafeUserRing_GetNumKeys(ring));
    CryptoKey *inRing = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_GetKey(ring, 0, &inRing));
    const uint8 *a, *b;
    size_t aLen, bLen;
    CryptoKey_GetKeyData(key, &a, &aLen);
    CryptoKey_GetKeyData(inRing, &b, &bLen);
    ASSERT_EQ(aLen, bLen);
    EXPECT_EQ(0, memcmp(a, b, aLen));

    CryptoKey *second = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_CreateDataFileKey(NULL, &second, NULL));
    const uint8 *c;
    size_t cLen;
    CryptoKey_GetKeyData(second, &c, &cLen);
    EXPECT_NE(0, memcmp(a, c, aLen));
    CryptoKey_Free(second);
    CryptoKey_Free(inRing);
    CryptoKey_Free(key);
    KeySafeUserRing_Destroy(ring);
    EXPECT_STREQ("Unknown VMEncryptor error.", VMEncryptor_Err2String(22));
    EXPECT_STREQ("Key safe error.", VMEncryptor_Err2String(5));
}

}  // namespace
