#include <gtest/gtest.h>

#include <string.h>

#include "cuiServerKey.h"

namespace {

cui::ServerKey RemoteKey(const char *password)
{
    cui::ServerKey key;
    key.mRemote = true;
    key.mServer = "server.example:8443";
    key.mHost = "server.example";
    key.mAddress = "192.0.2.7";
    key.mPort = 8443;
    key.mUser = "ann";
    key.mThumbprint = "AB:CD";
    key.SetPassword(password);
    return key;
}

void ExpectSameFields(const cui::ServerKey &a, const cui::ServerKey &b)
{
    EXPECT_EQ(a.mRemote, b.mRemote);
    EXPECT_STREQ(a.mServer.c_str(), b.mServer.c_str());
    EXPECT_STREQ(a.mHost.c_str(), b.mHost.c_str());
    EXPECT_STREQ(a.mAddress.c_str(), b.mAddress.c_str());
    EXPECT_EQ(a.mPort, b.mPort);
    EXPECT_STREQ(a.mUser.c_str(), b.mUser.c_str());
    EXPECT_STREQ(a.mThumbprint.c_str(), b.mThumbprint.c_str());
    EXPECT_STREQ(a.GetPassword().c_str(), b.GetPassword().c_str());
}

TEST(ServerKeyTest, CopiesCarryThePasswordUnderANewEncryption)
{
    for (const char *password : {"s3cret pass", ""}) {
        SCOPED_TRACE(password);
        cui::ServerKey original = RemoteKey(password);
        cui::ServerKey copy(original);
        ExpectSameFields(copy, original);
        EXPECT_STREQ(copy.GetPassword().c_str(), password);
        EXPECT_NE(copy.mPassword.password, original.mPassword.password);
        EXPECT_NE(copy.mPassword.key, original.mPassword.key);

        cui::ServerKey assigned;
        assigned = original;
        ExpectSameFields(assigned, original);
        assigned = assigned;  // a self-assignment keeps the key whole
        EXPECT_STREQ(assigned.GetPassword().c_str(), password);
    }
}

TEST(ServerKeyTest, DefaultKeyIsLocalWithTheEmptyPassword)
{
    cui::ServerKey key;
    cui::ServerKey copy(key);
    cui::ServerKey assigned = RemoteKey("x");
    assigned = key;
    for (const cui::ServerKey *k : {&key, &copy, &assigned}) {
        EXPECT_FALSE(k->mRemote);
        EXPECT_EQ(k->mPort, 0u);
        EXPECT_STREQ(k->mServer.c_str(), "");
        EXPECT_STREQ(k->GetPassword().c_str(), "");
        EXPECT_EQ(k->mPassword.password, nullptr);
    }
}

}  // namespace
