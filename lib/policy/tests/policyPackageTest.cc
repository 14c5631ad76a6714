/*
 * Tests how a master VM is turned into a package folder and how a portable package is deployed
 * into a VM again. The fixtures build on one another: one makes a master at given crypto levels,
 * the next adds a server certificate and reads packaged files back, the next replaces the clone
 * and space hooks to build whole packages without disks, and later ones deploy them or bring the
 * real hooks back. The hooks and the DiskLib tunables are shared by the whole process, so whoever
 * changes them has to put them back. Packaged files are mostly checked by reading them from disk
 * with a ring obtained anew.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>

#include <set>
#include <string>

#include "crypto.h"
#include "diskLib.h"
#include "keySafe.h"
#include "obfuskey.h"
#include "policyKeys.h"
#include "policyPackage.h"
#include "policyVMFixture.h"
#include "snapshot.h"
#include "testSupport.h"

using namespace policytest;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::TakeString;

namespace {

// Options of a portable package. A NULL password means that none was chosen and the implicit one
// is used. The password pointer is borrowed, so it must outlive the options; the tests pass
// literals.
PolicyPackageOptions Portable(const char *password = NULL)
{
    PolicyPackageOptions options = {};
    options.type = POLICY_PACKAGE_TYPE_POCKET_KORU;
    options.u.pocket.pocketKORUPassword = password;
    options.u.pocket.compress = TRUE;
    return options;
}

// Options of a full package. A test that wants a media size or host policies sets them on the copy
// it gets.
PolicyPackageOptions Full()
{
    PolicyPackageOptions options = {};
    options.type = POLICY_PACKAGE_TYPE_FULL;
    options.u.full.compress = TRUE;
    return options;
}

// The split is counted in 512-byte sectors, rounded down. In the second row 4192256 * 256 / 297
// gives 3613527; no reserve comes off there, or the result would be 3612203. The third row does
// lose it: 700000000 / 512 = 1367187, less 1536 is 1365651, and times 256 / 297 that is 1177126.
TEST(PolicyExtentLimitsTest, SparseSplitFollowsTheMedia)
{
    struct Case {
        uint64 mediaSize;
        uint64 split;
    } cases[] = {
        {0, 3613527},                      // no limit: 256/297 of the default extent
        {4192256ull * 512, 3613527},       // a medium as large as the default extent
        {700000000, 1177126},              // (1367187 - 1536) * 256/297
        {500000, 0},                       // 976 sectors: under the reserve
        {1535 * 512, 0},
    };
    // The last two rows lie below the reserve of 1536 sectors, one of them by a single sector.
    // They give 0, which stands for "too small" and must not come out as a huge wrapped number.
    for (const Case &c : cases) {
        EXPECT_EQ(c.split, PolicyPackageSparseSplitSize(c.mediaSize)) << c.mediaSize;
    }
}

TEST(PolicyExtentLimitsTest, LimitsAreRestoredOnEveryPath)
{
    // The tunables are one set for the process, so a limit that is not restored would change the
    // extents of later disks. The flat size gets the odd value 1234 to make its return easy to
    // recognize.
    DiskLibTunables *tunables = DiskLib_Tunables();
    uint64 sparse = tunables->twoGBSparseExtentSize;
    tunables->twoGBFlatExtentSize = 1234;
    {
        // The object's lifetime is the inner block: the new limit holds inside it and is undone by
        // the destructor at the closing brace, whatever way the block is left.
        PolicyExtentLimits limits;
        ASSERT_EQ(POLICY_ERROR_NONE, limits.SetForPackage(700000000));
        EXPECT_EQ(1177126u, tunables->twoGBSparseExtentSize);
    }
    EXPECT_EQ(sparse, tunables->twoGBSparseExtentSize);
    {
        PolicyExtentLimits limits;
        // 500000 bytes are 976 sectors, for which the split is 0; that is refused, and the sparse
        // limit stays as it was.
        EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, limits.SetForPackage(500000));
    }
    EXPECT_EQ(sparse, tunables->twoGBSparseExtentSize);
    {
        PolicyExtentLimits limits;
        // Deployment changes the flat limit, which must go back to the 1234 it found, not to a
        // built-in default.
        limits.SetForDeployment();
        EXPECT_EQ(4193792u, tunables->twoGBFlatExtentSize);
    }
    EXPECT_EQ(1234u, tunables->twoGBFlatExtentSize);
    // 1234 was this test's own change, so no PolicyExtentLimits object takes it back; it has to be
    // undone by hand for the tests that follow.
    tunables->twoGBFlatExtentSize = 4193792;
}

TEST(PolicyPasswordRingTest, ImplicitPasswordOpensOnlyWhatItSealed)
{
    // The first two rings are made separately without a password. That the second opens the
    // challenge of the first shows that the implicit password gives a matching key every time,
    // which deployment relies on when it meets a package built earlier.
    KeySafeUserRing *implicit = NULL, *again = NULL, *other = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetPocketKORUPasswordRing(NULL, &implicit));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetPocketKORUPasswordRing(NULL, &again));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetPocketKORUPasswordRing("other", &other));
    char *challenge = Policy_GetExportedTrivialKeySafeForRing(implicit);
    ASSERT_NE(nullptr, challenge);
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyCheckClearCryptoAuthNoState(challenge, again));
    // A wrong ring is reported as a wrong password to be entered again, not as broken data.
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, PolicyCheckClearCryptoAuthNoState(challenge, other));
    free(challenge);
    KeySafeUserRing_Destroy(implicit);
    KeySafeUserRing_Destroy(again);
    KeySafeUserRing_Destroy(other);
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyGetPocketKORUPasswordRing(NULL, NULL));
}

// Provides a master whose protection each test chooses. The policy state, the ring and the folder
// come from the base fixture.
class PolicyPackageTest : public PolicyVMTest {
public:
    // The policies of a master at the package and run-time levels.
    void MakeMaster(const char *pkgLevel, const char *runtimeLevel, bool serverManaged = false)
    {
        // Both levels and the server flag are set on every call, so a case in a loop cannot
        // inherit them from the case before.
        MakeVM({{"header.support.mvmtid", "M-1"}});
        Set("pkgSettings/pkgCrypto", pkgLevel);
        Set("pkgSettings/runtimeCrypto", runtimeLevel);
        Set("metadata/needsRuntimeCryptoSetup", "1");
        state->isServerManaged = serverManaged;
    }

    // Whether ring opens the exported key safe.
    bool Opens(const std::string &safeText, KeySafeUserRing *ring)
    {
        // The length passed to the import counts the terminating zero. If the import fails, the
        // unlock is skipped and the answer is false.
        KeySafe *safe = NULL;
        bool opened = KeySafe_Import(safeText.c_str(), safeText.size() + 1, &safe) ==
                          KEYSAFE_SUCCESS &&
                      KeySafe_Unlock(NULL, safe, ring) == KEYSAFE_SUCCESS;
        KeySafe_Destroy(safe);
        return opened;
    }
};

// One row of the protection table. The fields up to serverManaged are input; those from expected
// on are the result code and what the call must hand out or store.
struct ProtectionCase {
    const char *what;
    PolicyPackageType type;
    const char *password;
    const char *pkgLevel;
    const char *runtimeLevel;
    bool serverManaged;
    PolicyError expected;
    // Whether a ring for locking the package is handed out. In the table this follows the run-time
    // level: with "clear" there is none, even if the package level is "encrypted".
    bool ring;
    // Whether the protection key itself is handed out, which in these rows happens only for
    // server-managed masters.
    bool key;
    // Whether the run-time keys are stored sealed under the deployment password, so that
    // deployment can get at them.
    bool deploySafe;
    // Whether a challenge is stored instead. A clear package has no keys to seal, so this is what
    // a deployment password can be checked against.
    bool deployChallenge;
};

TEST_F(PolicyPackageTest, ProtectionByKindAndLevel)
{
    const ProtectionCase cases[] = {
        {"portable, all clear, implicit password", POLICY_PACKAGE_TYPE_POCKET_KORU, NULL, "clear",
         "clear", false, POLICY_ERROR_NONE, false, false, false, true},
        {"portable of a server master without password", POLICY_PACKAGE_TYPE_POCKET_KORU, NULL,
         "encrypted", "encrypted", true, POLICY_ERROR_INVALID_ARGS, false, false, false, false},
        {"portable, run-time encrypted", POLICY_PACKAGE_TYPE_POCKET_KORU, "pw", "encrypted",
         "encrypted", false, POLICY_ERROR_NONE, true, false, true, false},
        {"portable of a server master with password", POLICY_PACKAGE_TYPE_POCKET_KORU, "pw",
         "encrypted", "encrypted", true, POLICY_ERROR_NONE, true, true, true, false},
        {"full, run-time clear", POLICY_PACKAGE_TYPE_FULL, NULL, "encrypted", "clear", false,
         POLICY_ERROR_NONE, false, false, false, false},
        {"full of a server master", POLICY_PACKAGE_TYPE_FULL, NULL, "encrypted", "encrypted", true,
         POLICY_ERROR_NONE, true, true, false, false},
        {"full, local, encrypted", POLICY_PACKAGE_TYPE_FULL, NULL, "encrypted", "partial", false,
         POLICY_ERROR_NONE, true, false, false, false},
    };
    for (const ProtectionCase &c : cases) {
        SCOPED_TRACE(c.what);
        MakeMaster(c.pkgLevel, c.runtimeLevel, c.serverManaged);
        // Gives the entries known contents before each case. "old" has to vanish when a key safe
        // is stored, and the two empty entries make sure that whatever is found afterwards was
        // written by this case.
        Set("metadata/goofyCryptoSupport/authWithNoEnc", "old");
        Set("metadata/goofyCryptoSupport/pocketKORUDeploySafe", "");
        Set("metadata/goofyCryptoSupport/pocketKORUDeployChallenge", "");
        PolicyPackageOptions options = c.type == POLICY_PACKAGE_TYPE_FULL ? Full()
                                                                          : Portable(c.password);
        // Both outputs start as a non-null value that is never followed. The rows that expect
        // nothing, the refused one included, pass only if the call itself writes NULL.
        KeySafeUserRing *ring = reinterpret_cast<KeySafeUserRing *>(1);
        CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(c.expected, PolicySetupPackageProtection(state, &options, &ring, &key));
        EXPECT_EQ(c.ring, ring != NULL);
        EXPECT_EQ(c.key, key != NULL);
        std::string safe = Get("metadata/goofyCryptoSupport/pocketKORUDeploySafe");
        // An entry that is missing and one that is empty both count as "not stored".
        EXPECT_EQ(c.deploySafe, safe != "<unset>" && !safe.empty());
        std::string challenge = Get("metadata/goofyCryptoSupport/pocketKORUDeployChallenge");
        EXPECT_EQ(c.deployChallenge, challenge != "<unset>" && !challenge.empty());
        KeySafeUserRing *passwordRing = NULL;
        // A NULL password gives the implicit ring here too, so the first row's challenge is
        // checked against the same password that made it.
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetPocketKORUPasswordRing(c.password, &passwordRing));
        if (c.deploySafe) {
            EXPECT_TRUE(Opens(safe, passwordRing));
            std::string auth = Get("metadata/goofyCryptoSupport/authWithNoEnc");
            EXPECT_TRUE(auth.empty() || auth == "<unset>") << auth;
        }
        if (c.deployChallenge) {
            EXPECT_EQ(POLICY_ERROR_NONE,
                      PolicyCheckClearCryptoAuthNoState(challenge.c_str(), passwordRing));
        }
        KeySafeUserRing_Destroy(passwordRing);
        KeySafeUserRing_Destroy(ring);
        CryptoKey_Free(key);
    }
}

TEST_F(PolicyPackageTest, ResourcesAreCopiedAndSignedWithBothPathForms)
{
    // The two levels differ on purpose: the signature file is expected to follow the package
    // level, so it must come out encrypted although the run-time level is clear.
    MakeMaster("encrypted", "clear");
    dir.write("KORU Resources/docs/deeper/guide.txt", "read me\n");
    // The length is given because the text holds a zero byte; without it the string would end
    // after "PNG" and lose its last two bytes.
    dir.write("KORU Resources/logo.png", std::string("\x89PNG\0\x01", 6));
    // A link inside the resources points out of the folder. It must be neither copied nor listed
    // in the signature file.
    ASSERT_EQ(0, symlink("/etc/hostname", dir.file("KORU Resources/link").c_str()));
    std::string package = dir.file("package/");
    char *message = NULL;

    // TRUE asks for a new package, whose folder is "KORU Resources"; an update goes to "KORU
    // Resources-update". The source path has a trailing slash here and none in the next test, and
    // both forms have to work.
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyPackageResourcesInternal(state, TRUE, (dir.path() + "/").c_str(),
                                             package.c_str(), &message));
    EXPECT_EQ(nullptr, message);
    std::string target = dir.file("package/KORU Resources");
    EXPECT_EQ("read me\n", ReadFile(target + "/docs/deeper/guide.txt"));
    EXPECT_NE(0, access((target + "/link").c_str(), F_OK));

    KeySafeUserRing *ring = Ring();
    LoadedFile sig = ReadDictionary(target + "/koru.sig", ring);
    KeySafeUserRing_Destroy(ring);
    EXPECT_TRUE(sig.encrypted);  // the pending (package) level is "encrypted"
    std::set<std::string> listed;
    // Entries are numbered from 0 and the walk ends at the first number that is missing, so a gap
    // would show up as files absent from listed.
    for (int i = 0; sig.entries.count("sig." + std::to_string(i) + ".fsPath"); i++) {
        std::string n = "sig." + std::to_string(i);
        std::string fs = sig.entries[n + ".fsPath"];
        std::string bs = fs;
        for (char &ch : bs) {
            // Builds the second form from the first: "docs/deeper/guide.txt" must be listed as
            // "docs\deeper\guide.txt" as well.
            ch = ch == '/' ? '\\' : ch;
        }
        EXPECT_EQ(bs, sig.entries[n + ".bsPath"]);
        // The expected digest comes from the openssl tool and is taken over the master's file, not
        // the packaged copy. That matters for koru.sig, where the package holds a newly written
        // one.
        std::string digest = RunToolLine("openssl dgst -sha1 -binary '" + resources + "/" + fs +
                                         "' | base64");
        EXPECT_EQ(digest, sig.entries[n + ".filehash"]) << fs;
        listed.insert(fs);
    }
    // Comparing the whole set also shows that the link is not listed and that nothing else slipped
    // in.
    EXPECT_EQ((std::set<std::string>{"docs/deeper/guide.txt", "logo.png", "koru.sig"}), listed);
}

TEST_F(PolicyPackageTest, UpdateResourcesGoBesideAndClearLevelStaysClear)
{
    MakeMaster("clear", "clear");
    std::string package = dir.file("update");
    char *message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_PackageResources(state, dir.path().c_str(), package.c_str(), &message));
    // An update's signature file is always locked, whatever the master's level.
    LoadedFile sig = ReadDictionary(package + "/KORU Resources-update/koru.sig", NULL);
    // The file is read without a ring, which is enough to see that it is encrypted but not to read
    // its entries.
    EXPECT_TRUE(sig.encrypted);

    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyPackageResourcesInternal(state, TRUE, dir.path().c_str(), package.c_str(),
                                             &message));
    LoadedFile clear = ReadDictionary(package + "/KORU Resources/koru.sig", NULL);
    EXPECT_FALSE(clear.encrypted);
    // This master has no resources of its own, so its signature file is the first and only
    // candidate for entry 0.
    EXPECT_EQ("koru.sig", clear.entries["sig.0.fsPath"]);
}

// A link planted in the package, as the resources folder, a folder in it or a file it gets,
// is refused with a message; what it points to is not written.
TEST_F(PolicyPackageTest, APlantedLinkInThePackageIsRefused)
{
    // The nested docs/guide.txt is there so that a link can also be met below the top folder, both
    // as the folder docs and as the file in it.
    MakeMaster("clear", "clear");
    dir.write("KORU Resources/docs/guide.txt", "read me\n");
    dir.write("KORU Resources/logo.png", "png");
    struct Case {
        const char *linkAt;  // below the package folder
        bool toFolder;       // the link points to the outside folder, else to its file
        const char *message;
    } cases[] = {
        {"KORU Resources-update", true, "Could not create directory"},
        {"KORU Resources-update/docs", true, "Could not copy file"},
        {"KORU Resources-update/logo.png", false, "Could not copy file"},
        {"KORU Resources-update/docs/guide.txt", false, "Could not copy file"},
        // The master lists its own signature file: its copy meets the link first.
        {"KORU Resources-update/koru.sig", false, "KORU Resources-update/koru.sig'."},
    };
    // Numbers the cases so that each gets its own outside folder and package; nothing copied in
    // one case can hide or cause a result in the next.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.linkAt);
        const std::string tag = std::to_string(n++);
        const std::string outside = dir.file("outside" + tag);
        const std::string victim = dir.write("outside" + tag + "/victim", "keep me");
        const std::string package = dir.file("package" + tag);
        const std::string at = package + "/" + c.linkAt;
        // Makes real folders down to the link's parent, because symlink needs it to exist. For
        // ".../docs/guide.txt" that includes docs itself; for the resources folder it is only the
        // package folder.
        std::filesystem::create_directories(std::filesystem::path(at).parent_path());
        ASSERT_EQ(0, symlink((c.toFolder ? outside : victim).c_str(), at.c_str()));
        char *message = NULL;
        EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
                  Policy_PackageResources(state, dir.path().c_str(), package.c_str(), &message));
        const std::string text = TakeString(message);
        EXPECT_NE(std::string::npos, text.find(c.message)) << text;
        // Refusing takes three things: the file behind the link keeps its bytes, no file is added
        // beside it, and the link is still a link rather than replaced by a real file.
        EXPECT_EQ("keep me", ReadFile(victim));
        EXPECT_EQ("victim", RunToolLine("ls '" + outside + "'"));
        EXPECT_TRUE(std::filesystem::is_symlink(at));
    }
}

TEST_F(PolicyPackageTest, UnwritablePackageFolderGivesAMessage)
{
    MakeMaster("clear", "clear");
    // A plain file stands where a parent folder is needed, so the package folder below it cannot
    // be created.
    std::string blocker = dir.write("blocker", "a file, not a folder");
    char *message = NULL;
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              PolicyPackageResourcesInternal(state, TRUE, dir.path().c_str(),
                                             (blocker + "/pkg").c_str(), &message));
    EXPECT_NE(std::string::npos, TakeString(message).find("Could not create directory"));
}

TEST_F(PolicyPackageTest, MasterDataAdjustsOptionsAndDeployedDiskType)
{
    MakeMaster("clear", "clear");
    PolicyPackageOptions full = Full(), portable = Portable();
    PolicyPackageOptions *adjusted = NULL;
    // koruMaster.dat has not been written yet. The missing file is an error, not a reason to use
    // defaults, and no options are handed out.
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, PolicyAdjustPackageOptions(vmPath.c_str(), &full, &adjusted));
    EXPECT_EQ(nullptr, adjusted);

    // The master's data can switch compression off for both kinds, but chooses the disk type only
    // for full packages: "flat" has no effect on the portable row. An unknown type such as "round"
    // falls back to sparse compressed.
    struct Case {
        const char *masterData;
        const PolicyPackageOptions *options;
        bool compress;
        int diskType;
    } cases[] = {
        {"uncompressedPackages = \"1\"\n", &full, false, POLICY_DISK_SPARSE_COMPRESSED},
        {"uncompressedPackages = \"1\"\n", &portable, false, POLICY_DISK_SPARSE_COMPRESSED},
        {"uncompressedPackages = \"0\"\n", &full, true, POLICY_DISK_SPARSE_COMPRESSED},
        {"deployedDiskType = \"flat\"\n", &full, true, POLICY_DISK_FLAT},
        {"deployedDiskType = \"sparse\"\n", &full, true, POLICY_DISK_SPARSE},
        {"deployedDiskType = \"round\"\n", &full, true, POLICY_DISK_SPARSE_COMPRESSED},
        {"deployedDiskType = \"flat\"\n", &portable, true, POLICY_DISK_SPARSE_COMPRESSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.masterData);
        dir.write("koruMaster.dat", c.masterData);
        // The adjusted options are a copy that the caller frees. The caller's own must stay as
        // they are: the fourth row uses full again without a compression entry and expects TRUE,
        // after the first row had it switched off.
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyAdjustPackageOptions(vmPath.c_str(), c.options, &adjusted));
        // The options are a union, so the type decides which member may be read.
        EXPECT_EQ(c.compress, c.options->type == POLICY_PACKAGE_TYPE_FULL
                                  ? adjusted->u.full.compress != 0
                                  : adjusted->u.pocket.compress != 0);
        free(adjusted);
        int type = -1;
        ASSERT_EQ(POLICY_ERROR_NONE,
                  PolicyPackagingGetDeployedDiskType(state, vmPath.c_str(), c.options, &type));
        EXPECT_EQ(c.diskType, type);
    }
}

TEST_F(PolicyPackageTest, ObfuscationKeyFollowsThePackage)
{
    MakeMaster("clear", "clear");
    // Only the folder and an empty configuration exist at the target; the key has to be brought in
    // by the call.
    std::string target = dir.write("package/vm.rux", "");
    char *message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyPackageObfuscationKey(vmPath.c_str(), target.c_str(), &message));
    // The package's ring opens the master's policy file.
    KeySafeUserRing *ring = NULL;
    ASSERT_TRUE(Obfuskey_GetKeyRing(target.c_str(), &ring));
    // A ring found through the package's path opens a file sealed for the master, so the package
    // received the same key and not a new one.
    EXPECT_TRUE(ReadDictionary(policyPath, ring).loaded);
    KeySafeUserRing_Destroy(ring);

    // This folder has a configuration but no key beside it, so there is nothing to copy.
    std::string lone = dir.write("lone/vm.rux", "");
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              PolicyPackageObfuscationKey(lone.c_str(), target.c_str(), &message));
}

TEST_F(PolicyPackageTest, SizesOfMasterFiles)
{
    MakeMaster("clear", "clear");
    // Starts at 99 so that the 0 for an empty folder has to be written by the call.
    uint64 size = 99;
    std::string empty = dir.file("empty");
    ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyComputeDirectorySize((empty + "/").c_str(), &size));
    EXPECT_EQ(0u, size);

    dir.write("KORU Resources/a/b.txt", std::string(1000, 'b'));
    // The resources folder already holds a signature file, whose size counts too. Together with
    // the file in a subfolder this makes 1000 + sigSize.
    uint64 sigSize = ReadFile(resources + "/koru.sig").size();
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeKORUResourcesSize(vmPath.c_str(), &size));
    EXPECT_EQ(1000 + sigSize, size);

    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_ComputeComponentSize(vmPath.c_str(), POLICY_PACKAGE_COMPONENT_POLICIES, &size));
    EXPECT_EQ(ReadFile(policyPath).size(), size);

    // Without host.vmpl the size of the host policies is an error rather than 0.
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              Policy_ComputeComponentSize(vmPath.c_str(), POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                          &size));
    dir.write("host.vmpl", std::string(300, 'h'));
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_ComputeComponentSize(vmPath.c_str(), POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                          &size));
    // Host policies travel with their key file, so koru.dat is added to the 300 bytes of the
    // policy file.
    EXPECT_EQ(300 + ReadFile(dir.file("koru.dat")).size(), size);
}

TEST(PolicyFileListTest, MissingArgumentsOrFolder)
{
    // Stays NULL through the failing calls, the one with a folder that does not exist included, so
    // there is no list to free afterwards.
    PolicyFileList *list = NULL;
    EXPECT_FALSE(Policy_EnumerateFilesInDirectory(NULL, &list));
    EXPECT_FALSE(Policy_EnumerateFilesInDirectory("/tmp", NULL));
    EXPECT_FALSE(Policy_EnumerateFilesInDirectory("/nonexistent/folder", &list));
    EXPECT_EQ(nullptr, list);
}

}  // namespace

namespace {

// Adds the path of a package folder and helpers that read packaged files back. The message member
// collects error texts from the calls.
class PolicyPackageFilesTest : public PolicyPackageTest {
public:
    // A server-managed master with a secure server and its certificate.
    void MakeServerMaster()
    {
        MakeMaster("encrypted", "encrypted", true);
        Set("header/policyServer/secure", "1");
        // The tests compare only this file's bytes and digest, so a few lines of text are enough.
        certificate = dir.write("KORU Resources/koru.crt", "-----BEGIN CERTIFICATE-----\nx\n");
    }
    // Uses the openssl tool, so the expected value does not come from the code being tested.
    // Base64 is the form in which the policy files store it.
    std::string Digest(const std::string &path)
    {
        return RunToolLine("openssl dgst -sha1 -binary '" + path + "' | base64");
    }
    // A package made from this master can be opened with the master's own ring, because the key
    // goes along with the files.
    LoadedFile ReadWithMasterRing(const std::string &path)
    {
        KeySafeUserRing *ring = Ring();
        LoadedFile file = ReadDictionary(path, ring);
        KeySafeUserRing_Destroy(ring);
        return file;
    }

    std::string certificate;
    // Only a path: the folder is not created here, so the calls have to make it. The base class is
    // constructed first, so dir can be used already.
    std::string package = dir.file("package");
    char *message = NULL;
};

TEST_F(PolicyPackageFilesTest, UpdateHoldsThePolicySetOnly)
{
    MakeServerMaster();
    // An update holds the policy set alone, with its entries at the top level. The certificate
    // digest is therefore "policyServer.certHash" here, while a new package has it under
    // "header.".
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_PackageComponent(state, POLICY_PACKAGE_COMPONENT_POLICIES,
                                                         vmPath.c_str(), package.c_str(),
                                                         &message));
    LoadedFile update = ReadWithMasterRing(package + "/vm-update.vmpl");
    ASSERT_TRUE(update.loaded);
    EXPECT_TRUE(update.encrypted);
    EXPECT_EQ(Digest(certificate), update.entries["policyServer.certHash"]);
    EXPECT_EQ("1", update.entries["policyServer.secure"]);  // copied from the header
    for (const auto &[name, value] : update.entries) {
        // find gives 0 only for a name that starts with the text, so other positions and "not
        // found" both pass.
        EXPECT_NE(0u, name.find("header.")) << name;
        EXPECT_NE(0u, name.find("metadata.")) << name;
    }
    // The update has a file name of its own and must not look like the policy file of a new
    // package.
    EXPECT_NE(0, access((package + "/vm.vmpl").c_str(), F_OK));
}

TEST_F(PolicyPackageFilesTest, NewPackageGetsAPackageIdAndTheCertificateDigest)
{
    MakeServerMaster();
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyPackageComponentInternal(state, TRUE, POLICY_PACKAGE_COMPONENT_POLICIES,
                                             vmPath.c_str(), package.c_str(), &message));
    LoadedFile policy = ReadWithMasterRing(package + "/vm.vmpl");
    ASSERT_TRUE(policy.loaded);
    EXPECT_TRUE(policy.encrypted);
    // Looking up a missing entry yields an empty text, so this fails for an absent id as well as
    // for an empty one.
    EXPECT_FALSE(policy.entries["metadata.packageid"].empty());
    // The id is kept in the state too, so the package and the state that made it agree.
    EXPECT_EQ(Get("metadata/packageid"), policy.entries["metadata.packageid"]);
    EXPECT_EQ(Digest(certificate), policy.entries["header.policyServer.certHash"]);
    EXPECT_EQ(0u, policy.entries.count("policyServer.certHash"));
}

TEST_F(PolicyPackageFilesTest, HostPolicies)
{
    MakeServerMaster();
    // The master has no host.vmpl. Asking for that component is then a bad request, with a message
    // saying why.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              Policy_PackageComponent(state, POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                      vmPath.c_str(), package.c_str(), &message));
    EXPECT_NE(std::string::npos, TakeString(message).find("does not exist"));
    // TakeString has taken the text over, so the pointer must not be used again; the calls below
    // start from NULL.
    message = NULL;

    // Written without a ring, so the encryption found in the packaged copy is the packaging's
    // work.
    WriteDictionary(dir.file("host.vmpl"), {{"policySet.hostRule", "1"}}, NULL);
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_PackageComponent(state, POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                      vmPath.c_str(), package.c_str(), &message));
    LoadedFile host = ReadWithMasterRing(package + "/host.vmpl");
    ASSERT_TRUE(host.loaded);
    EXPECT_TRUE(host.encrypted);
    EXPECT_EQ("1", host.entries["policySet.hostRule"]);
    // The digest goes into both the header and the policy set, and the certificate itself is
    // placed beside the policy file, which can thus be checked without the resources folder.
    EXPECT_EQ(Digest(certificate), host.entries["header.policyServer.certHash"]);
    EXPECT_EQ(Digest(certificate), host.entries["policySet.policyServer.certHash"]);
    EXPECT_EQ(ReadFile(certificate), ReadFile(package + "/koru.crt"));
    KeySafeUserRing *ring = NULL;
    // Finds the key through the packaged file's own path, which shows that the package can be
    // opened without the master's folder.
    ASSERT_TRUE(Obfuskey_GetKeyRing((package + "/host.vmpl").c_str(), &ring));
    EXPECT_TRUE(ReadDictionary(package + "/host.vmpl", ring).loaded);
    KeySafeUserRing_Destroy(ring);
}

// The host policies' certificate copy meets a link planted as the package's "koru.crt": the
// copy is refused and the link's target keeps its bytes.
TEST_F(PolicyPackageFilesTest, HostPoliciesRefuseALinkAsTheCertificateCopy)
{
    MakeServerMaster();
    WriteDictionary(dir.file("host.vmpl"), {{"policySet.hostRule", "1"}}, NULL);
    const std::string victim = dir.write("outside/victim", "keep me");
    // The folder must be there before the link can be placed in it, so here the packaging meets a
    // folder that already exists.
    std::filesystem::create_directories(package);
    ASSERT_EQ(0, symlink(victim.c_str(), (package + "/koru.crt").c_str()));
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              Policy_PackageComponent(state, POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                      vmPath.c_str(), package.c_str(), &message));
    EXPECT_NE(std::string::npos, TakeString(message).find("koru.crt"));
    EXPECT_EQ("keep me", ReadFile(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(package + "/koru.crt"));
}

TEST_F(PolicyPackageFilesTest, PackageKindProperties)
{
    MakeMaster("clear", "clear");
    // This entry keeps revertToInstall at "0" in all three cases; the same full package gets "1"
    // further down, once the entry is gone.
    dir.write("koruMaster.dat", "skipTakingInitialReimage = \"1\"\n");
    PolicyPackageOptions full = Full(), portable = Portable("pw"), preview = {};
    preview.type = POLICY_PACKAGE_TYPE_PREVIEW;
    struct Case {
        const PolicyPackageOptions *options;
        const char *previewDeployment, *finalized, *compressed, *pocket, *hasPassword, *revert;
    } cases[] = {
        {&full, "0", "0", "1", "0", "0", "0"},
        {&preview, "1", "1", "0", "0", "0", "0"},
        {&portable, "0", "0", "1", "1", "1", "0"},
    };
    // The cases share one state, so each must write its "0" entries as well as its "1" entries.
    // The preview's compressed "0", for instance, has to replace the "1" of the full package
    // before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options->type);
        ASSERT_EQ(POLICY_ERROR_NONE,
                  PolicyStorePackageTypeInformation(state, c.options, vmPath.c_str(), "Desk"));
        EXPECT_EQ(c.previewDeployment, Get("metadata/previewDeployment"));
        EXPECT_EQ(c.finalized, Get("metadata/policiesFinalized"));
        EXPECT_EQ(c.compressed, Get("metadata/compressed"));
        EXPECT_EQ(c.pocket, Get("header/support/pocketKORU"));
        EXPECT_EQ(c.hasPassword, Get("metadata/currentAuthentication/hasPocketKORUDeploymentPassword"));
        EXPECT_EQ(c.revert, Get("pkgSettings/revertToInstall"));
        EXPECT_EQ("Desk", Get("header/support/masterName/"));
        EXPECT_EQ("sparseCompressed", Get("pkgSettings/deployedDiskFormat"));
    }
    // An empty file is valid master data and gives the defaults. Deleting it, as done below, is an
    // error.
    dir.write("koruMaster.dat", "");
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyStorePackageTypeInformation(state, &full, vmPath.c_str(), "Desk"));
    EXPECT_EQ("1", Get("pkgSettings/revertToInstall"));
    unlink(dir.file("koruMaster.dat").c_str());
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              PolicyStorePackageTypeInformation(state, &full, vmPath.c_str(), "Desk"));
}

TEST_F(PolicyPackageFilesTest, ClonedConfigurationBecomesAManagedVM)
{
    MakeVM({{"policySet.runtimePreferences.usePocketKORUCache", "FALSE"}});
    // The clone must take the id from the master, but not the template mark: that becomes FALSE,
    // and managedVM becomes TRUE instead.
    WriteDictionary(vmPath, {{"policy.vm.mvmtid", "M-9"}, {"policy.vm.managedVMTemplate", "TRUE"}},
                    NULL);
    std::string clone = dir.file("package/vm.rux");
    dir.write("package/vm.nvram", "nv");
    KeySafeUserRing *packagingRing = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetPocketKORUPasswordRing("pw", &packagingRing));
    // Only an adapter that is present and has a generated address loses it. ethernet0 is that one;
    // ethernet1 is static, and ethernet2 is generated but not present, so both keep theirs.
    WriteDictionary(clone,
                    {{"ethernet0.present", "TRUE"}, {"ethernet0.addressType", "generated"},
                     {"ethernet0.address", "00:50:56:00:00:01"},
                     {"ethernet1.present", "TRUE"}, {"ethernet1.addressType", "Static"},
                     {"ethernet1.address", "00:50:56:00:00:02"},
                     {"ethernet2.present", "FALSE"}, {"ethernet2.addressType", "generated"},
                     {"ethernet2.address", "00:50:56:00:00:03"},
                     {"guest.commands.anonGuestCommandsRunAsRoot", "TRUE"},
                     {"nvram", "vm.nvram"}},
                    packagingRing);

    ASSERT_EQ(POLICY_ERROR_NONE, PolicyPatchPackagedVMConfigFile(vmPath.c_str(), clone.c_str(),
                                                                 packagingRing, TRUE, FALSE, TRUE));
    LoadedFile patched = ReadDictionary(clone, packagingRing);
    ASSERT_TRUE(patched.loaded);
    // The file is written back under the ring it was opened with and must not end up in the clear.
    EXPECT_TRUE(patched.encrypted);
    Entries &e = patched.entries;
    EXPECT_EQ("M-9", e["policy.vm.mvmtid"]);
    EXPECT_EQ("FALSE", e["policy.vm.managedVMTemplate"]);
    EXPECT_EQ("TRUE", e["policy.vm.managedVM"]);
    EXPECT_EQ(0u, e.count("ethernet0.address"));
    EXPECT_EQ(0u, e.count("ethernet0.addressType"));
    EXPECT_EQ("00:50:56:00:00:02", e["ethernet1.address"]);
    EXPECT_EQ("00:50:56:00:00:03", e["ethernet2.address"]);
    EXPECT_EQ("create", e["uuid.action"]);
    EXPECT_EQ("FALSE", e["roamingVM.enabled"]);
    EXPECT_EQ("FALSE", e["roamingVM.useBackgroundSync"]);
    EXPECT_EQ("go", e["roamingVM.exitBehavior"]);
    EXPECT_EQ("TRUE", e["tools.syncTime"]);
    EXPECT_EQ("1", e["time.synchronize.tools.enable"]);
    EXPECT_EQ(0u, e.count("guest.commands.anonGuestCommandsRunAsRoot"));
    EXPECT_EQ("TRUE", e["nvramFileExists"]);
    // The roaming entries stay readable without the package's keys.
    EXPECT_NE(std::string::npos, ReadFile(clone).find("roamingVM.enabled"));

    // Patches the same clone again with the nvram file gone and the three flags reversed. The
    // nvram entry must now go, since it would name a missing file, and uuid.action turns from
    // "create" to "keep".
    unlink(dir.file("package/vm.nvram").c_str());
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyPatchPackagedVMConfigFile(vmPath.c_str(), clone.c_str(),
                                                                 packagingRing, FALSE, TRUE, FALSE));
    patched = ReadDictionary(clone, packagingRing);
    EXPECT_EQ(0u, patched.entries.count("nvram"));
    EXPECT_EQ("keep", patched.entries["uuid.action"]);
    KeySafeUserRing_Destroy(packagingRing);
}

}  // namespace

namespace {

// Clone stand-ins: the configuration copied under the target keys, and fixed clone sizes.
Bool CopyingClone(const PolicyCloneRequest *request, char **errorText)
{
    // Loads, rekeys and writes in a chain that stops at the first failure. The error text is
    // allocated, for the caller to free, and set only on failure. Disks are not touched, so tests
    // with this hook need none.
    Dictionary *dict = Dictionary_Create();
    Bool ok = Dictionary_LoadAndUnlock(dict, request->sourceConfigPath, NULL,
                                       request->sourceKeys, 0) &&
              Dictionary_Rekey(dict, request->targetKeys) &&
              Dictionary_Write(dict, request->targetConfigPath);
    Dictionary_Free(dict);
    if (!ok) {
        *errorText = strdup("copy failed");
    }
    return ok;
}

// The sizes differ by format, so the sum in an estimate shows which format was asked for: 1000000
// for flat, 400000 for sparse, 200000 for the rest.
Bool FixedCloneSpace(const char *, int format, uint64 *bytes)
{
    *bytes = format == POLICY_CLONE_FORMAT_FLAT     ? 1000000
             : format == POLICY_CLONE_FORMAT_SPARSE ? 400000
                                                    : 200000;
    return TRUE;
}

// Builds complete packages with both hooks replaced, so no disk is needed. The results of a build
// live in members and are freed in TearDown.
class PolicyWholePackageTest : public PolicyPackageFilesTest {
public:
    void SetUp() override
    {
        PolicyPackageFilesTest::SetUp();
        // The old hooks are saved before they are replaced. TearDown puts them back, and some
        // tests use them to run against the real clone or space query.
        savedClone = PolicyCloneVM;
        savedSpace = PolicyCloneSpaceQuery;
        PolicyCloneVM = CopyingClone;
        PolicyCloneSpaceQuery = FixedCloneSpace;
    }
    void TearDown() override
    {
        PolicyCloneVM = savedClone;
        PolicyCloneSpaceQuery = savedSpace;
        free(protectionKey);
        free(packageId);
        free(message);
        PolicyPackageFilesTest::TearDown();
    }
    void MakeMasterVM(const char *pkgLevel, const char *runtimeLevel, bool server = false)
    {
        // MakeServerMaster picks its own levels and ignores the arguments, so the two calls below
        // set the requested ones in either case.
        server ? MakeServerMaster() : MakeMaster(pkgLevel, runtimeLevel);
        Set("pkgSettings/pkgCrypto", pkgLevel);
        Set("pkgSettings/runtimeCrypto", runtimeLevel);
        WriteDictionary(vmPath, {{"displayName", "Desk"}, {"policy.vm.mvmtid", "M-1"}}, NULL);
        // Empty but needed: packaging fails without this file.
        dir.write("koruMaster.dat", "");
    }
    // Overwrites the output members without freeing them, so a test that builds more than once has
    // to free the earlier results and set the pointers to NULL first.
    PolicyError Build(const PolicyPackageOptions &options)
    {
        return Policy_PackageResourcesAndMVM(state, vmPath.c_str(), package.c_str(), NULL,
                                             &options, NULL, NULL, &protectionKey, &packageId,
                                             &reserve, &message);
    }

    Bool (*savedClone)(const PolicyCloneRequest *, char **) = NULL;
    Bool (*savedSpace)(const char *, int, uint64 *) = NULL;
    char *protectionKey = NULL;
    char *packageId = NULL;
    uint64 reserve = 0;
};

TEST_F(PolicyWholePackageTest, FullPackageFolder)
{
    MakeMasterVM("encrypted", "encrypted");
    uint64 sparse = DiskLib_Tunables()->twoGBSparseExtentSize;
    PolicyPackageOptions options = Full();
    // Gives the build a reason to change the sparse limit, to 1177126 for this size, so that the
    // check after it really tests the restoring.
    options.u.full.mediaSize = 700000000;
    ASSERT_EQ(POLICY_ERROR_NONE, Build(options)) << TakeString(message);
    message = NULL;
    EXPECT_EQ(sparse, DiskLib_Tunables()->twoGBSparseExtentSize);
    for (const char *file : {"vm.rux", "vm.vmpl", "koru.dat", "KORU Resources/koru.sig"}) {
        EXPECT_EQ(0, access((package + "/" + file).c_str(), F_OK)) << file;
    }
    // Host policies were not asked for, so the package must not have a file for them.
    EXPECT_NE(0, access((package + "/host.vmpl").c_str(), F_OK));
    EXPECT_EQ(nullptr, protectionKey);  // a locally managed master
    ASSERT_NE(nullptr, packageId);
    KeySafeUserRing *ring = NULL;
    // Opens the policy file with the key found beside the package's configuration, as a program
    // that has only the package would.
    ASSERT_TRUE(Obfuskey_GetKeyRing((package + "/vm.rux").c_str(), &ring));
    LoadedFile policy = ReadDictionary(package + "/vm.vmpl", ring);
    KeySafeUserRing_Destroy(ring);
    ASSERT_TRUE(policy.loaded);
    EXPECT_EQ(packageId, policy.entries["metadata.packageid"]);
    // The reserve handed to the caller and the space recorded in the package have to be the same
    // number.
    EXPECT_EQ(std::to_string(reserve), policy.entries["metadata.spaceNeededToDeploy"]);
    EXPECT_EQ("Desk", policy.entries["header.support.masterName"]);
    EXPECT_EQ("sparseCompressed", policy.entries["pkgSettings.deployedDiskFormat"]);
    LoadedFile clone = ReadDictionary(package + "/vm.rux", NULL);
    EXPECT_TRUE(clone.encrypted);  // locked with the implicit key
}

TEST_F(PolicyWholePackageTest, ServerMasterHandsOutItsProtectionKeyAndHostPolicies)
{
    MakeMasterVM("encrypted", "encrypted", true);
    WriteDictionary(dir.file("host.vmpl"), {{"policySet.hostRule", "1"}}, NULL);
    PolicyPackageOptions options = Full();
    // Host policies must be asked for; the file in the master's folder alone is not enough.
    options.u.full.packageHostPolicies = TRUE;
    ASSERT_EQ(POLICY_ERROR_NONE, Build(options)) << TakeString(message);
    message = NULL;
    ASSERT_NE(nullptr, protectionKey);
    CryptoKey *key = NULL;
    // The key is handed out as text. Importing it shows that the text is a complete key, not only
    // that it is non-null.
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyImportKey(protectionKey, strlen(protectionKey), &key));
    CryptoKey_Free(key);
    EXPECT_EQ(0, access((package + "/host.vmpl").c_str(), F_OK));
}

TEST_F(PolicyWholePackageTest, RefusalsRestoreTheExtentLimits)
{
    MakeMasterVM("clear", "clear");
    uint64 sparse = DiskLib_Tunables()->twoGBSparseExtentSize;
    PolicyPackageOptions small = Full();
    // 500000 bytes are 976 sectors, below the reserve, so the build stops while setting the extent
    // limits and says that the medium is too small.
    small.u.full.mediaSize = 500000;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Build(small));
    EXPECT_NE(std::string::npos, std::string(message).find("media size is too small"));
    EXPECT_EQ(sparse, DiskLib_Tunables()->twoGBSparseExtentSize);
    free(message);
    message = NULL;

    PolicyCloneVM = savedClone;  // the encryptor's clone, which this bare master fails
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Build(Full()));
    EXPECT_NE(std::string::npos, std::string(message).find("internal error"));
    // This failure comes late, in the clone step, after the limits were changed. They must be back
    // all the same.
    EXPECT_EQ(sparse, DiskLib_Tunables()->twoGBSparseExtentSize);
    free(message);
    message = NULL;

    unlink(dir.file("koruMaster.dat").c_str());
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, Build(Full()));
    // None of the three refusals may hand out a package id.
    EXPECT_EQ(nullptr, packageId);
}

TEST_F(PolicyWholePackageTest, SizeEstimates)
{
    MakeMasterVM("encrypted", "clear");
    uint64 resources = 0, policy = 0, size = 0;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeKORUResourcesSize(vmPath.c_str(), &resources));
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeComponentSize(
                                     vmPath.c_str(), POLICY_PACKAGE_COMPONENT_POLICIES, &policy));
    uint64 key = ReadFile(dir.file("koru.dat")).size();
    // What every package holds besides the clone. Adding the files' real sizes keeps the sums
    // below exact without fixed numbers for them.
    uint64 fixedFiles = policy + resources + key;

    PolicyPackageOptions full = Full(), preview = {};
    preview.type = POLICY_PACKAGE_TYPE_PREVIEW;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_EstimateFullPackageSize(vmPath.c_str(), &full, &size));
    // 200000 is the answer for the compressed format, so a full package is estimated with
    // compressed disks.
    EXPECT_EQ(200000 + fixedFiles, size);
    uint64 packageSize = size;
    // Package level encrypted, run-time clear, same format: twice the package less resources.
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_EstimateDeploymentSize(state, vmPath.c_str(), &full, &size));
    // The deployed VM has other protection than the package, so a second copy is written while the
    // package is still there. The resources are counted once: 400000 plus twice the policy and key
    // files plus the resources.
    EXPECT_EQ(2 * packageSize - resources, size);

    // Package and run-time level are now equal and so is the disk format, so the package can be
    // used as it is and no second copy is counted.
    Set("pkgSettings/runtimeCrypto", "encrypted");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_EstimateDeploymentSize(state, vmPath.c_str(), &full, &size));
    EXPECT_EQ(packageSize, size);

    dir.write("koruMaster.dat", "deployedDiskType = \"flat\"\n");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_EstimateDeploymentSize(state, vmPath.c_str(), &full, &size));
    // A flat disk differs from the packaged format, so a new clone is needed even though the
    // levels agree: 200000 for the packaged disk, 1000000 for the flat one, and the fixed files
    // twice.
    EXPECT_EQ(packageSize + 1000000 + fixedFiles, size);

    ASSERT_EQ(POLICY_ERROR_NONE, Policy_EstimateFullPackageSize(vmPath.c_str(), &preview, &size));
    EXPECT_EQ(0u, size);
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_EstimateDeploymentSize(state, vmPath.c_str(), &preview, &size));
    EXPECT_EQ(0u, size);
    // Starts at 1, so the 0 for a preview must be written by the call.
    uint64 reserve = 1;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyComputeReserveCost(state, vmPath.c_str(), &preview,
                                                          package.c_str(), &reserve));
    EXPECT_EQ(0u, reserve);
    EXPECT_EQ("0", Get("metadata/spaceNeededToDeploy"));

    PolicyPackageOptions portable = Portable();
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_EstimateDeploymentSize(state, vmPath.c_str(), &portable, &size));
    // Only the deployed VM is counted, with a flat clone; the portable package's own size is left
    // out.
    EXPECT_EQ(1000000 + fixedFiles, size);
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyComputeReserveCost(state, vmPath.c_str(), &portable,
                                                          package.c_str(), &reserve));
    // Nothing is reserved for a portable package, yet the space needed is still recorded in the
    // policy, where deployment can look it up.
    EXPECT_EQ(0u, reserve);
    EXPECT_EQ(std::to_string(size), Get("metadata/spaceNeededToDeploy"));

    // Back to the query saved in SetUp, which fails for this master. The failure must reach the
    // caller rather than turn into a size without the clone.
    PolicyCloneSpaceQuery = savedSpace;
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              Policy_EstimateFullPackageSize(vmPath.c_str(), &full, &size));
}

}  // namespace

namespace {

// Creates an empty target file before it reports failure, so that a deployment has something to
// clean up.
Bool FailingClone(const PolicyCloneRequest *request, char **errorText)
{
    std::string partial = request->targetConfigPath;
    FILE *file = fopen(partial.c_str(), "w");  // a half-made clone left behind
    if (file != NULL) {
        fclose(file);
    }
    *errorText = strdup("disk full");
    return FALSE;
}

// Deploys the portable packages that the base fixture builds. The VM always lands in a folder "VM"
// below the target, which is what the tests look for to see whether a deployment left anything.
class PolicyDeployTest : public PolicyWholePackageTest {
public:
    // A portable package of a master at the levels, with or without a deployment password.
    void MakePortable(const char *pkgLevel, const char *runtimeLevel, const char *password)
    {
        MakeMasterVM(pkgLevel, runtimeLevel);
        ASSERT_EQ(POLICY_ERROR_NONE, Build(Portable(password))) << TakeString(message);
        message = NULL;
    }
    // Frees the message of the call before, so every check sees the latest one. Call it only with
    // message NULL or owned by the test.
    PolicyError Deploy(const std::string &target, const char *password)
    {
        free(message);
        message = NULL;
        return Policy_PocketKORUDeploy(packageConfig.c_str(), target.c_str(), password, NULL, NULL,
                                       &message);
    }
    LoadedFile DeployedPolicy()
    {
        // Looks for the key beside the deployed configuration, not in the package, so loading also
        // proves that the key was deployed.
        KeySafeUserRing *ring = NULL;
        EXPECT_TRUE(Obfuskey_GetKeyRing(deployed.c_str(), &ring));
        LoadedFile file = ReadDictionary(dir.file("media/VM/vm.vmpl"), ring);
        KeySafeUserRing_Destroy(ring);
        return file;
    }

    std::string packageConfig = dir.file("package/vm.rux");
    std::string media = dir.file("media");
    std::string deployed = dir.file("media/VM/vm.rux");
};

TEST_F(PolicyDeployTest, ClearPackageWithTheImplicitPassword)
{
    MakePortable("clear", "clear", NULL);
    // Starts as TRUE so that FALSE must come from the call.
    Bool hasPassword = TRUE;
    uint64 space = 0;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_GetPocketKORUDeploymentProperties(packageConfig.c_str(), &hasPassword, &space));
    EXPECT_FALSE(hasPassword);
    EXPECT_GT(space, 1000000u);  // the flat clone and the files beside it

    // A password for a package that has none is refused. The next call uses the same target and
    // succeeds, which it could not if this one had left a VM folder behind.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Deploy(media, "unexpected"));
    ASSERT_EQ(POLICY_ERROR_NONE, Deploy(media + "/", NULL)) << message;
    for (const char *file : {"vm.rux", "vm.vmpl", "koru.dat", "KORU Resources/koru.sig"}) {
        EXPECT_EQ(0, access((media + "/VM/" + file).c_str(), F_OK)) << file;
    }
    LoadedFile policy = DeployedPolicy();
    ASSERT_TRUE(policy.loaded);
    EXPECT_FALSE(policy.encrypted);
    // Packaging stored "0" for a portable package; deployment is what makes the policies final.
    EXPECT_EQ("1", policy.entries["metadata.policiesFinalized"]);
    EXPECT_EQ("0", policy.entries["metadata.currentAuthentication.hasPocketKORUDeploymentPassword"]);
    // The challenge has served its purpose once the VM is deployed and must not stay in its
    // policy.
    EXPECT_EQ("", policy.entries["metadata.goofyCryptoSupport.pocketKORUDeployChallenge"]);
    EXPECT_EQ("M-1", ReadDictionary(deployed, NULL).entries["policy.vm.mvmtid"]);

    // A second deployment into the same target finds the VM folder and leaves it alone.
    std::string before = ReadFile(deployed);
    // The refusal has to come before anything is written: the configuration of the first
    // deployment is compared byte for byte afterwards.
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, Deploy(media, NULL));
    EXPECT_EQ(before, ReadFile(deployed));
}

TEST_F(PolicyDeployTest, PasswordProtectedPackage)
{
    MakePortable("encrypted", "encrypted", "pw");
    Bool hasPassword = FALSE;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_GetPocketKORUDeploymentProperties(packageConfig.c_str(), &hasPassword, NULL));
    EXPECT_TRUE(hasPassword);

    // A missing and a wrong password give the same code, since both call for another try; only the
    // message tells them apart. Neither may create the VM folder.
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, Deploy(media, NULL));
    EXPECT_NE(std::string::npos, std::string(message).find("must be specified"));
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, Deploy(media, "wrong"));
    EXPECT_NE(std::string::npos, std::string(message).find("password is invalid"));
    EXPECT_NE(0, access((media + "/VM").c_str(), F_OK));

    ASSERT_EQ(POLICY_ERROR_NONE, Deploy(media, "pw")) << message;
    LoadedFile policy = DeployedPolicy();
    ASSERT_TRUE(policy.loaded);
    EXPECT_TRUE(policy.encrypted);
    // The sealed run-time keys are dropped on deployment, so the deployment password no longer
    // leads to them.
    EXPECT_EQ("", policy.entries["metadata.goofyCryptoSupport.pocketKORUDeploySafe"]);
    // The deployed VM is locked with the run-time keys, not with the deployment password.
    KeySafeUserRing *passwordRing = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetPocketKORUPasswordRing("pw", &passwordRing));
    // The file counts as encrypted but does not load with this ring, which is how a file locked
    // with other keys looks.
    LoadedFile clone = ReadDictionary(deployed, passwordRing);
    KeySafeUserRing_Destroy(passwordRing);
    EXPECT_TRUE(clone.encrypted);
    EXPECT_FALSE(clone.loaded);
}

TEST_F(PolicyDeployTest, BrokenPackagesAndFailedClonesLeaveNothing)
{
    MakePortable("encrypted", "encrypted", "pw");
    // FailingClone leaves a file in the VM folder, so the missing folder below shows that the
    // deployment removed what it had begun.
    PolicyCloneVM = FailingClone;
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Deploy(media, "pw"));
    EXPECT_NE(std::string::npos, std::string(message).find("Could not deploy"));
    EXPECT_NE(0, access((media + "/VM").c_str(), F_OK));
    // Needed so that the next refusal comes from the damaged package and not from the clone.
    PolicyCloneVM = CopyingClone;

    // Without the sealed run-time keys the package cannot be deployed.
    std::string policyFile = dir.file("package/vm.vmpl");
    KeySafeUserRing *ring = NULL;
    ASSERT_TRUE(Obfuskey_GetKeyRing(packageConfig.c_str(), &ring));
    LoadedFile policy = ReadDictionary(policyFile, ring);
    // Takes the sealed keys out and writes the policy back under the same ring. The file still
    // opens and the password is right, so the missing entry is all that can stop the deployment.
    policy.entries.erase("metadata.goofyCryptoSupport.pocketKORUDeploySafe");
    WriteDictionary(policyFile, policy.entries, ring);
    KeySafeUserRing_Destroy(ring);
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Deploy(media, "pw"));
    EXPECT_NE(0, access((media + "/VM").c_str(), F_OK));

    // An empty target is a bad argument, while a package that is not there counts as bad data.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Deploy("", NULL));
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA,
              Policy_GetPocketKORUDeploymentProperties(dir.file("none/vm.rux").c_str(), NULL, NULL));
}

}  // namespace

namespace {

// Builds nine packages, three kinds at three levels, with both levels set alike.
TEST_F(PolicyWholePackageTest, EveryKindAtEveryLevel)
{
    PolicyPackageOptions full = Full(), preview = {}, portable = Portable();
    preview.type = POLICY_PACKAGE_TYPE_PREVIEW;
    // CopyingClone does not look at the snapshot, so none has to exist.
    preview.u.preview.snapshotUID = 3;
    struct Kind {
        const PolicyPackageOptions *options;
        const char *previewDeployment, *pocket;
    } kinds[] = {{&full, "0", "0"}, {&preview, "1", "0"}, {&portable, "0", "1"}};
    for (const char *level : {"clear", "partial", "encrypted"}) {
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(level) + " " + std::to_string(kind.options->type));
            // All the builds use one folder; without this, files of an earlier package could pass
            // for those of the next.
            ASSERT_EQ(0, system(("rm -rf '" + package + "'").c_str()));
            MakeMasterVM(level, level);
            // Build only overwrites these pointers, so the earlier results are freed first and
            // reset to NULL.
            free(packageId);
            free(protectionKey);
            packageId = protectionKey = NULL;
            ASSERT_EQ(POLICY_ERROR_NONE, Build(*kind.options)) << TakeString(message);
            message = NULL;
            KeySafeUserRing *ring = NULL;
            ASSERT_TRUE(Obfuskey_GetKeyRing((package + "/vm.rux").c_str(), &ring));
            // The ring taken from the package opens these files at each level, clear ones
            // included, so one check of loaded fits all cases.
            LoadedFile policy = ReadDictionary(package + "/vm.vmpl", ring);
            LoadedFile sig = ReadDictionary(package + "/KORU Resources/koru.sig", ring);
            KeySafeUserRing_Destroy(ring);
            ASSERT_TRUE(policy.loaded);
            ASSERT_TRUE(sig.loaded);
            // "partial" counts as encrypted for all three files checked below; only "clear" leaves
            // them readable.
            bool clear = strcmp(level, "clear") == 0;
            EXPECT_EQ(!clear, policy.encrypted);
            EXPECT_EQ(!clear, sig.encrypted);
            EXPECT_EQ(!clear, ReadDictionary(package + "/vm.rux", NULL).encrypted);
            EXPECT_EQ(kind.previewDeployment, policy.entries["metadata.previewDeployment"]);
            EXPECT_EQ(kind.pocket, policy.entries["header.support.pocketKORU"]);
            EXPECT_EQ(packageId, policy.entries["metadata.packageid"]);
        }
    }
}

}  // namespace

namespace {

// Packages of a VM with a qemu-made disk, cloned by the VM encryptor.
class PolicyRealClonePackageTest : public PolicyDeployTest {
public:
    void SetUp() override
    {
        PolicyDeployTest::SetUp();
        ASSERT_TRUE(DiskLib_Init());
        Snapshot_Init(FALSE);
        // The base SetUp has just put its own functions in; the saved ones bring back the real
        // clone and space query, and the base TearDown restores the same.
        PolicyCloneVM = savedClone;
        PolicyCloneSpaceQuery = savedSpace;
    }
    void TearDown() override
    {
        // Undone in reverse order: the snapshot library first, then the disk library, which was
        // started before it.
        Snapshot_Exit();
        DiskLib_Exit();
        PolicyDeployTest::TearDown();
    }
    void MakeQemuMaster(const char *level)
    {
        MakeMasterVM(level, level);
        // The disk gets a known pattern in its first 64k, and a raw copy is made at once. Later
        // comparisons use that copy, so they do not depend on any code being tested.
        RunTool("cd '" + dir.path() +
                "' && qemu-img create -q -f vmdk -o subformat=monolithicSparse vm.vmdk 1M"
                " && qemu-io -f vmdk -c 'write -P 0x3c 0 64k' vm.vmdk >/dev/null"
                " && qemu-img convert -f vmdk -O raw vm.vmdk original.raw");
        dir.write("vm.nvram", std::string(2000, '\x42'));
        // Replaces the small configuration written by MakeMasterVM with one that names the disk
        // and the nvram file, which the real clone needs.
        WriteDictionary(vmPath,
                        {{"displayName", "Desk"},
                         {"policy.vm.mvmtid", "M-1"},
                         {"config.version", "8"},
                         {"virtualHW.version", "8"},
                         {"nvram", "vm.nvram"},
                         {"ide0:0.present", "TRUE"},
                         {"ide0:0.fileName", "vm.vmdk"}},
                        NULL);
    }
    // The clone's disk: the one ".vmdk" file of the folder that is not an extent.
    static std::string DiskOf(const std::string &folder)
    {
        // Extent files end in ".vmdk" too and are told apart by "-s0" or "-f0" in the name, as in
        // "vm-s001.vmdk". A second match is reported as a failure, and no match gives an empty
        // text.
        std::string found;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vmdk") == 0 &&
                name.find("-s0") == std::string::npos && name.find("-f0") == std::string::npos) {
                EXPECT_EQ("", found) << name;
                found = entry.path().string();
            }
        }
        return found;
    }
    // 0 means equal contents. A disk that differs and one that cannot be read both give another
    // number, so callers test only for 0.
    int CompareWithOriginal(const std::string &disk)
    {
        std::string out;
        return ombrix::test::RunCommand(
            "qemu-img compare -q '" + disk + "' '" + dir.file("original.raw") + "'", &out);
    }
};

TEST_F(PolicyRealClonePackageTest, FullPackagesCarryTheDiskAtEachLevel)
{
    for (const char *level : {"clear", "partial", "encrypted"}) {
        SCOPED_TRACE(level);
        // A new package for each level needs an empty folder; a disk left from the level before
        // would be a second match for DiskOf.
        ASSERT_EQ(0, system(("rm -rf '" + package + "'").c_str()));
        MakeQemuMaster(level);
        free(packageId);
        free(protectionKey);
        packageId = protectionKey = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, Build(Full())) << TakeString(message);
        message = NULL;
        std::string disk = DiskOf(package);
        ASSERT_NE("", disk);
        bool clear = strcmp(level, "clear") == 0;
        EXPECT_EQ(!clear, ReadDictionary(package + "/vm.rux", NULL).encrypted);
        // Only a clear package's disk is readable by an outside tool.
        EXPECT_EQ(clear, CompareWithOriginal(disk) == 0);
    }
    // The master is still the last one, at level "encrypted". The real query's answer depends on
    // the disk, so only a size above 0 is expected.
    uint64 size = 0;
    PolicyPackageOptions full = Full();
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_EstimateFullPackageSize(vmPath.c_str(), &full, &size));
    EXPECT_GT(size, 0u);
}

TEST_F(PolicyRealClonePackageTest, PortablePackageDeploysTheDiskBack)
{
    MakeQemuMaster("clear");
    ASSERT_EQ(POLICY_ERROR_NONE, Build(Portable(NULL))) << TakeString(message);
    message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, Deploy(media, NULL)) << message;
    // The disk went through two clones, into the package and out again, and must still equal the
    // raw copy taken from the master.
    EXPECT_EQ(0, CompareWithOriginal(DiskOf(media + "/VM")));
}

}  // namespace
