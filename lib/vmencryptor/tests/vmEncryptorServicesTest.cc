// The database and event-loop class the encryptor keeps: one reference each while kept.
#include <gtest/gtest.h>

#include "dudolib.h"
#include "vmEncryptor.h"

namespace {

struct CountingPoll {
    IDudoPoll iface;
    int refs;
};

int32 AddRef(IDudoPoll *poll)
{
    return ++reinterpret_cast<CountingPoll *>(poll)->refs;
}

int32 Release(IDudoPoll *poll)
{
    return --reinterpret_cast<CountingPoll *>(poll)->refs;
}

TEST(VMEncryptorServicesTest, InitKeepsOneReferenceEachUntilExit)
{
    DudoDbH db = NULL;
    ASSERT_GE(Dudo_AllocDb(&db), 0);
    CountingPoll first = {{AddRef, Release, NULL, NULL, NULL, NULL}, 1};
    CountingPoll second = {{AddRef, Release, NULL, NULL, NULL, NULL}, 1};

    EXPECT_TRUE(VMEncryptor_Init(db, &first.iface));
    EXPECT_EQ(2, first.refs);
    EXPECT_TRUE(VMEncryptor_Init(db, &second.iface));  // replaces the first
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(2, second.refs);
    EXPECT_TRUE(VMEncryptor_Exit());
    EXPECT_EQ(1, second.refs);
    EXPECT_TRUE(VMEncryptor_Exit());  // nothing left to let go
    EXPECT_EQ(1, second.refs);
    // The encryptor let go of the database: the caller's reference is the last one.
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
}

}  // namespace
