// Managing hot-fix files: the unpacked files, the published metadata and the release.
#include <glob.h>
#include <sys/stat.h>

#include <string>

#include "crypto.h"
#include "hotfix.h"
#include "obfuskey.h"
#include "utilSafeTmp.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::TakeString;

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// No match and a glob error both count as 0. The result starts zeroed so that globfree gets a
// defined structure even when glob found nothing.
size_t CountMatches(const std::string &pattern)
{
    glob_t found = {};
    size_t count = glob(pattern.c_str(), 0, NULL, &found) == 0 ? found.gl_pathc : 0;
    globfree(&found);
    return count;
}

// A managed VM's key beside "vms/vm1/vm1.rux" and hot fixes locked with it.
class VMHSHotFixTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        keyPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(keyPath.c_str(), key));
    }
    void TearDown() override
    {
        CryptoKey_Free(key);
        VMHSTest::TearDown();
    }
    // Both source files are rewritten with the same text on each call, so two packed hot fixes
    // differ only in name and key. The check is an EXPECT because a fatal googletest assertion
    // cannot be used in a function that returns a value.
    std::string Pack(const std::string &name, CryptoKey *with)
    {
        std::string meta = home.dir().write("meta.txt", "version = \"3\"\n"
                                                        "masterID = \"master-7\"\n"
                                                        "username = \"ann\"\n");
        std::string config = home.dir().write("new.rux", "displayName = \"New\"\n");
        std::string path = home.dir().file(name);
        EXPECT_EQ(HOTFIX_OK, Hotfix_PackHotfixFile(path.c_str(), meta.c_str(), config.c_str(), with));
        return path;
    }

    std::string keyPath;
    // Starts as NULL because googletest runs TearDown even when an ASSERT has ended SetUp before
    // the key was made.
    CryptoKey *key = NULL;
};

TEST_F(VMHSHotFixTest, UnpacksIntoItsOwnFolderAndPublishesTheMetadata)
{
    // Two hot fixes whose names share the part before the first "." keep apart.
    char first[DUDO_PATH_BUF_SIZE];
    char second[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageHotFix(state, Pack("fix.a.hfx", key).c_str(), keyPath.c_str(),
                                           0, first));
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageHotFix(state, Pack("fix.b.hfx", key).c_str(), keyPath.c_str(),
                                           0, second));
    std::string root = first;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // root ends in a slash, which is why node names are appended to it directly.
    EXPECT_EQ(0u, root.rfind("/hotfix/#", 0));
    EXPECT_EQ(home.dir().file("fix.a.hfx"), Get(root + "hotfixPath"));
    EXPECT_EQ("master-7", Get(root + "hotfixState/masterID"));
    EXPECT_EQ("ann", Get(root + "hotfixState/username"));
    std::string meta = Get(root + "metaDataPath");
    std::string config = Get(root + "configPath");
    std::string tmp = TakeString(Util_GetSafeTmpDir(TRUE));
    // The folder name takes the hot fix's name up to its first dot: "fix.a.hfx" gives "fix-" plus
    // a suffix. "fix.b.hfx" gives the same prefix, so only the suffix keeps the two apart, which
    // the comparison with the second record's path checks.
    EXPECT_EQ(0u, meta.rfind(tmp + "/fix-", 0)) << meta;
    EXPECT_TRUE(Exists(meta));
    EXPECT_TRUE(Exists(config));
    EXPECT_NE(meta, Get(std::string(second) + "metaDataPath"));

    // Managing again finds the record; after unmanaging, the sweep removes tree and files.
    EXPECT_EQ(DUDO_S_FALSE, VMHS_ManageHotFix(state, home.dir().file("fix.a.hfx").c_str(),
                                              keyPath.c_str(), 0, NULL));
    ASSERT_EQ(DUDO_S_OK, VMHS_UnmanageHotFix(state, first));
    // The files are looked at only after the record is gone, since the removal happens while the
    // poll loop runs and not by the time the unmanage call returns.
    ASSERT_TRUE(RunUntil([&] { return Dudo_IsUnset(ctx, root.c_str()) == 1; }));
    EXPECT_FALSE(Exists(meta));
    EXPECT_FALSE(Exists(config));
    EXPECT_EQ("master-7", Get(std::string(second) + "hotfixState/masterID"));
}

TEST_F(VMHSHotFixTest, AWrongKeyOrNoKeyFailsAndLeavesNoRecord)
{
    CryptoKey *other = NULL;
    ASSERT_TRUE(Obfuskey_GenerateKey(&other));
    // Locked with a key that differs from the one saved beside the VM, so unlocking it with
    // keyPath must fail. The key can go right after packing, as only the packed file is used from
    // here on.
    std::string foreign = Pack("foreign.hfx", other);
    CryptoKey_Free(other);
    struct Case {
        std::string fix;
        std::string keyPath;
    } cases[] = {
        {foreign, keyPath},
        {Pack("fix.hfx", key), home.dir().file("elsewhere/vm.rux")},
        {home.dir().file("missing.hfx"), keyPath},
    };
    for (const Case &c : cases) {
        // The buffer is read after a failed call, so a failure too has to leave a path in it, one
        // at which nothing is set.
        char root[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_E_FAIL, VMHS_ManageHotFix(state, c.fix.c_str(), c.keyPath.c_str(), 0, root))
            << c.fix;
        EXPECT_EQ(1, Dudo_IsUnset(ctx, root)) << c.fix;
        EXPECT_TRUE(state->hotfixes.empty()) << c.fix;
    }
    std::string tmp = TakeString(Util_GetSafeTmpDir(TRUE));
    // A hot fix named "foreign.hfx" would unpack into a folder starting with "foreign-"; a failed
    // unlock must leave none behind.
    EXPECT_EQ(0u, CountMatches(tmp + "/foreign-*"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_ManageHotFix(state, "", keyPath.c_str(), 0, NULL));
}

}  // namespace
