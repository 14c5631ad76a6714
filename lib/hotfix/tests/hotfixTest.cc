#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dictionaryFile.h"
#include "hotfix.h"
#include "keySafe.h"
#include "koruInt.h"
#include "msg.h"
#include "obfuskey.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

typedef std::map<std::string, std::string> Entries;

// A field of a hand-made hot fix; clear fields stay readable in the locked file.
struct RawField {
    std::string name;
    std::string value;
    bool clear;
};

Entries ReadEntries(const std::string &path, KeySafeUserRing *ring)
{
    Entries entries;
    Dictionary *dict = Dictionary_Create();
    if (Dictionary_Load(dict, path.c_str(), 0) && Dictionary_Unlock(dict, NULL, ring, 0)) {
        Dictionary_Iterate(
            dict,
            [](const char *name, const char *value, int, void *data) {
                (*(Entries *)data)[name] = value != NULL ? value : "";
            },
            &entries, FALSE);
    }
    Msg_Reset(FALSE);
    Dictionary_Free(dict);
    return entries;
}

// A managed VM "vm/vm.rux" with its obfuscation key and policy file, and a hot fix for it.
class HotfixTest : public ::testing::Test {
public:
    void SetUp() override
    {
        KORUResetState();
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&vmRing));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(vmRing, "user pw", "AES-128"));
    }
    void TearDown() override
    {
        CryptoKey_Free(key);
        KeySafeUserRing_Destroy(vmRing);
        KeySafeUserRing_Destroy(obfuscationRing);
        KORUResetState();
        Msg_Reset(FALSE);
    }

    // The VM with a configuration locked for the user (or in the clear) and its policies.
    void MakeVM(const std::string &level, const Entries &policyChanges = {})
    {
        dir.write("vm/placeholder", "");
        ombrix::test::WriteDictionary(vmPath, {{"displayName", "Old"}, {"policy.vm.managedVM", "TRUE"}},
                     level == "clear" ? NULL : vmRing);
        ASSERT_TRUE(Obfuskey_SaveKey(vmPath.c_str(), key));
        ASSERT_TRUE(Obfuskey_GetKeyRing(vmPath.c_str(), &obfuscationRing));
        Entries policy = {{"header.support.mvmtid", "Master-7"},
                          {"header.support.genID", "4"},
                          {"pkgSettings.runtimeCrypto", level}};
        for (const auto &[name, value] : policyChanges) {
            policy[name] = value;
        }
        ombrix::test::WriteDictionary(policyPath, policy, obfuscationRing);
    }

    Entries Metadata(const Entries &changes = {})
    {
        Entries meta = {{"version", "3"},          {"masterID", "master-7"},
                        {"masterName", "Desk"},     {"username", "ann"},
                        {"email", "ann@server.example"},
                        {"cfgPath", vmPath},       {"request.type", "password"},
                        {"response.type", "approved"},
                        {"response.newChallenge", "new-challenge"},
                        {"genID", "4"}};
        for (const auto &[name, value] : changes) {
            if (value == "<unset>") {
                meta.erase(name);
            } else {
                meta[name] = value;
            }
        }
        return meta;
    }

    // Packs a hot fix from the metadata and a replacement configuration.
    HotfixError Pack(const Entries &meta, const std::string &config = "")
    {
        ombrix::test::WriteDictionary(metaPath, meta, NULL);
        std::string configPath = dir.write("new.rux", config.empty() ? NewConfig() : config);
        return Hotfix_PackHotfixFile(hotfixPath.c_str(), metaPath.c_str(), configPath.c_str(),
                                     key);
    }

    // A replacement configuration locked for the user's new password.
    std::string NewConfig()
    {
        KeySafeUserRing *ring = NULL;
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, "new pw", "AES-128"));
        std::string path = dir.file("made.rux");
        ombrix::test::WriteDictionary(path, {{"displayName", "New"}}, ring);
        KeySafeUserRing_Destroy(ring);
        return ReadFile(path);
    }

    // A hot fix written field by field, locked with the obfuscation key.
    void WriteRaw(const std::vector<RawField> &fields)
    {
        Dictionary *dict = Dictionary_Create();
        for (const RawField &field : fields) {
            if (field.clear) {
                Dict_SetStringPlain(dict, field.value.c_str(), "%s", field.name.c_str());
            } else {
                Dict_SetString(dict, field.value.c_str(), "%s", field.name.c_str());
            }
        }
        KeySafeUserRing *ring = NULL;
        ASSERT_TRUE(Obfuskey_GetKeyRing(KeyHome().c_str(), &ring));
        ASSERT_TRUE(Dictionary_Rekey(dict, ring));
        ASSERT_TRUE(Dictionary_Write(dict, hotfixPath.c_str()));
        KeySafeUserRing_Destroy(ring);
        Dictionary_Free(dict);
    }

    // A folder holding the test's key, for rings made outside the VM.
    std::string KeyHome()
    {
        std::string path = dir.write("keyhome/x.rux", "");
        EXPECT_TRUE(Obfuskey_SaveKey(path.c_str(), key));
        return path;
    }

    Entries PolicyOnDisk() { return ReadEntries(policyPath, obfuscationRing); }

    TempDir dir;
    std::string vmPath = dir.file("vm/vm.rux");
    std::string policyPath = dir.file("vm/vm.vmpl");
    std::string metaPath = dir.file("meta.txt");
    std::string hotfixPath = dir.file("fix.hfx");
    CryptoKey *key = NULL;
    KeySafeUserRing *vmRing = NULL;
    KeySafeUserRing *obfuscationRing = NULL;
};

TEST_F(HotfixTest, PackedFileKeepsOnlyClearFieldsReadableAndExtractsWhole)
{
    const char bytes[] = "binary\0\xff\x01 config\n";
    std::string config(bytes, sizeof bytes - 1);
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata(), config));

    std::string raw = ReadFile(hotfixPath);
    EXPECT_NE(std::string::npos, raw.find("master-7"));
    EXPECT_NE(std::string::npos, raw.find(vmPath));
    EXPECT_EQ(std::string::npos, raw.find("ann@server.example"));
    EXPECT_EQ(std::string::npos, raw.find("approved"));
    EXPECT_EQ(vmPath, TakeString(Hotfix_GetHotfixTarget(hotfixPath.c_str())));

    std::string metaOut = dir.file("meta.out"), configOut = dir.file("config.out");
    ASSERT_EQ(HOTFIX_OK, Hotfix_ExtractHotfixFile(hotfixPath.c_str(), metaOut.c_str(),
                                                  configOut.c_str(), key));
    EXPECT_EQ(config, ReadFile(configOut));
    Entries meta = ReadEntries(metaOut, NULL);
    Entries expected = Metadata();
    for (const auto &[name, value] : expected) {
        EXPECT_EQ(value, meta[name]) << name;
    }
    EXPECT_EQ(0u, meta.count("Config"));
    std::string text = ReadFile(metaOut);
    EXPECT_EQ(0u, text.find("version", text.find('\n') + 1) - text.find('\n') - 1) << text;
}

TEST_F(HotfixTest, ExtractWithAnotherKeyFailsAndWritesNothing)
{
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata()));
    CryptoKey *other = NULL;
    ASSERT_TRUE(Obfuskey_GenerateKey(&other));
    std::string configOut = dir.file("config.out");
    EXPECT_EQ(HOTFIX_ERR_CRYPTO,
              Hotfix_ExtractHotfixFile(hotfixPath.c_str(), NULL, configOut.c_str(), other));
    EXPECT_NE(0, access(configOut.c_str(), F_OK));
    CryptoKey_Free(other);
}

TEST_F(HotfixTest, ConfigurationIsBoundedToFourMebibytes)
{
    struct Case {
        size_t size;
        HotfixError expected;
    } cases[] = {{HOTFIX_MAX_CONFIG_SIZE, HOTFIX_OK}, {HOTFIX_MAX_CONFIG_SIZE + 1u, HOTFIX_ERR_BAD_DATA}};
    for (const Case &c : cases) {
        unlink(hotfixPath.c_str());
        EXPECT_EQ(c.expected, Pack(Metadata(), std::string(c.size, 'c'))) << c.size;
    }
    std::string configOut = dir.file("config.out");
    unlink(hotfixPath.c_str());
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata(), std::string(HOTFIX_MAX_CONFIG_SIZE, 'c')));
    ASSERT_EQ(HOTFIX_OK, Hotfix_ExtractHotfixFile(hotfixPath.c_str(), NULL, configOut.c_str(), key));
    EXPECT_EQ(HOTFIX_MAX_CONFIG_SIZE, (size_t)ReadFile(configOut).size());
}

TEST_F(HotfixTest, OversizedOrDamagedConfigurationIsRefusedOnExtraction)
{
    std::string big(HOTFIX_MAX_CONFIG_SIZE + 1u, 'c');
    char *encoded = NULL;
    ASSERT_TRUE(Base64_EasyEncode((const uint8 *)big.data(), big.size(), &encoded));
    std::string oversized = encoded;
    free(encoded);
    for (const std::string &config : {oversized, std::string("not*base64")}) {
        WriteRaw({{"version", "3", true}, {"Config", config, true}});
        std::string configOut = dir.file("config.out");
        EXPECT_EQ(HOTFIX_ERR_BAD_DATA,
                  Hotfix_ExtractHotfixFile(hotfixPath.c_str(), NULL, configOut.c_str(), key));
        EXPECT_NE(0, access(configOut.c_str(), F_OK));
    }
}

TEST_F(HotfixTest, PackingRefusesBadInput)
{
    struct Case {
        const char *what;
        Entries changes;
        bool metadataFile;
        bool configFile;
        HotfixError expected;
    } cases[] = {
        {"no version", {{"version", "<unset>"}}, true, true, HOTFIX_ERR_UNSUPPORTED_VERSION},
        {"version 4", {{"version", "4"}}, true, true, HOTFIX_ERR_UNSUPPORTED_VERSION},
        {"version 2 has no configuration field", {{"version", "2"}}, true, true,
         HOTFIX_ERR_BAD_SCHEMA},
        {"no metadata file", {}, false, true, HOTFIX_ERR_BAD_DATA},
        {"no configuration file", {}, true, false, HOTFIX_ERR_FILE},
    };
    for (const Case &c : cases) {
        unlink(hotfixPath.c_str());
        ombrix::test::WriteDictionary(metaPath, Metadata(c.changes), NULL);
        std::string configPath = dir.write("new.rux", "x");
        if (!c.metadataFile) {
            unlink(metaPath.c_str());
        }
        if (!c.configFile) {
            unlink(configPath.c_str());
        }
        EXPECT_EQ(c.expected, Hotfix_PackHotfixFile(hotfixPath.c_str(), metaPath.c_str(),
                                                    configPath.c_str(), key))
            << c.what;
        EXPECT_NE(0, access(hotfixPath.c_str(), F_OK)) << c.what;
    }
    EXPECT_EQ(HOTFIX_ERR_INVALID_ARGS,
              Hotfix_PackHotfixFile(hotfixPath.c_str(), metaPath.c_str(), NULL, key));
}

TEST_F(HotfixTest, VersionTwoFileGivesMetadataButNoConfiguration)
{
    WriteRaw({{"version", "2", true},
              {"projid", "P-1", true},
              {"username", "bob", false},
              {"request.time", "noon", false},
              {"VMConfig", "old form", true}});
    std::string metaOut = dir.file("meta.out"), configOut = dir.file("config.out");
    ASSERT_EQ(HOTFIX_OK, Hotfix_ExtractHotfixFile(hotfixPath.c_str(), metaOut.c_str(), NULL, key));
    Entries meta = ReadEntries(metaOut, NULL);
    EXPECT_EQ((Entries{{"version", "2"},
                       {"projid", "P-1"},
                       {"username", "bob"},
                       {"request.time", "noon"},
                       {"VMConfig", "old form"}}),
              meta);
    EXPECT_EQ(HOTFIX_ERR_BAD_SCHEMA,
              Hotfix_ExtractHotfixFile(hotfixPath.c_str(), NULL, configOut.c_str(), key));
    EXPECT_EQ(HOTFIX_ERR_BAD_SCHEMA, Hotfix_ExtractHotfixFile(hotfixPath.c_str(), metaOut.c_str(),
                                                              configOut.c_str(), key));
    EXPECT_NE(0, access(configOut.c_str(), F_OK));
}

TEST_F(HotfixTest, UnreadableOrForeignFilesAreNoHotfixes)
{
    EXPECT_EQ(NULL, Hotfix_GetHotfixTarget(dir.file("missing").c_str()));
    dir.write("other.txt", "version = \"9\"\n");
    EXPECT_EQ(HOTFIX_ERR_UNSUPPORTED_VERSION,
              Hotfix_ExtractHotfixFile(dir.file("other.txt").c_str(), NULL, NULL, key));
    EXPECT_EQ(HOTFIX_ERR_UNSUPPORTED_VERSION, Hotfix_ApplyHotfixFile(dir.file("other.txt").c_str()));
}

struct ApplyCase {
    const char *what;
    const char *level;      // the VM's run-time crypto level
    Entries changes;        // of the hot fix's metadata
    HotfixError expected;
    const char *genAfter;   // "header.support.genID" afterwards
    bool configReplaced;
};

class HotfixApplyTest : public HotfixTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(HotfixApplyTest, AppliesOnlyWhatMatches)
{
    const ApplyCase &c = GetParam();
    MakeVM(c.level);
    std::string oldConfig = ReadFile(vmPath);
    std::string newConfig = NewConfig();
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata(c.changes), newConfig));
    std::string oldPolicy = ReadFile(policyPath);

    EXPECT_EQ(c.expected, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));

    Entries policy = PolicyOnDisk();
    EXPECT_EQ(c.genAfter, policy["header.support.genID"]);
    EXPECT_EQ(c.configReplaced ? newConfig : oldConfig, ReadFile(vmPath));
    EXPECT_EQ(c.configReplaced, access((vmPath + ".000").c_str(), F_OK) == 0);
    if (c.configReplaced) {
        EXPECT_EQ(oldConfig, ReadFile(vmPath + ".000"));
    }
    if (c.expected != HOTFIX_OK) {
        EXPECT_EQ(oldPolicy, ReadFile(policyPath));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotfixApplyTest,
    ::testing::Values(
        ApplyCase{"approved", "encrypted", {}, HOTFIX_OK, "5", true},
        ApplyCase{"approved in another case", "encrypted", {{"response.type", "Approved"}},
                  HOTFIX_ERR_NOT_APPROVED, "4", false},
        ApplyCase{"other master", "encrypted", {{"masterID", "Master-8"}},
                  HOTFIX_ERR_MASTER_MISMATCH, "4", false},
        ApplyCase{"no master id", "encrypted", {{"masterID", "<unset>"}}, HOTFIX_ERR_BAD_DATA,
                  "4", false},
        ApplyCase{"older generation", "encrypted", {{"genID", "3"}},
                  HOTFIX_ERR_GENERATION_MISMATCH, "4", false},
        ApplyCase{"other request type", "encrypted", {{"request.type", "renew"}}, HOTFIX_OK, "5",
                  false},
        ApplyCase{"password type in capitals", "partial", {{"request.type", "PASSWORD"}},
                  HOTFIX_OK, "5", true},
        ApplyCase{"clear VM", "clear", {}, HOTFIX_OK, "5", false},
        ApplyCase{"clear VM without challenge", "clear", {{"response.newChallenge", ""}},
                  HOTFIX_ERR_BAD_DATA, "4", false}),
    [](const ::testing::TestParamInfo<ApplyCase> &info) {
        std::string name;
        for (const char *p = info.param.what; *p; p++) {
            name += isalnum((unsigned char)*p) ? *p : '_';
        }
        return name;
    });

TEST_F(HotfixTest, ClearVMGetsTheNewChallenge)
{
    MakeVM("clear");
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata()));
    ASSERT_EQ(HOTFIX_OK, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));
    EXPECT_EQ("new-challenge", PolicyOnDisk()["metadata.goofyCryptoSupport.authWithNoEnc"]);
}

TEST_F(HotfixTest, SecondApplicationFindsTheRaisedGeneration)
{
    MakeVM("encrypted");
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata()));
    ASSERT_EQ(HOTFIX_OK, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));
    std::string applied = ReadFile(vmPath);
    EXPECT_EQ(HOTFIX_ERR_GENERATION_MISMATCH, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));
    EXPECT_EQ("5", PolicyOnDisk()["header.support.genID"]);
    EXPECT_EQ(applied, ReadFile(vmPath));
    EXPECT_NE(0, access((vmPath + ".001").c_str(), F_OK));
}

TEST_F(HotfixTest, MismatchedConfigurationLockIsRefused)
{
    MakeVM("encrypted");
    std::string oldPolicy = ReadFile(policyPath);
    // The policies say "encrypted" but the configuration is in the clear.
    ombrix::test::WriteDictionary(vmPath, {{"policy.vm.managedVM", "TRUE"}}, NULL);
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata()));
    EXPECT_EQ(HOTFIX_ERR_BAD_DATA, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));
    EXPECT_EQ(oldPolicy, ReadFile(policyPath));
}

TEST_F(HotfixTest, TargetMustBeAnExistingManagedConfiguration)
{
    MakeVM("encrypted");
    std::string outside = dir.write("elsewhere/notes.txt", "keep me\n");
    std::string missing = dir.file("elsewhere/new.rux");
    for (const std::string &target : {outside, missing, std::string("")}) {
        unlink(hotfixPath.c_str());
        ASSERT_EQ(HOTFIX_OK, Pack(Metadata({{"cfgPath", target}})));
        HotfixError expected = target.empty() ? HOTFIX_ERR_BAD_DATA : HOTFIX_ERR_TARGET;
        EXPECT_EQ(expected, Hotfix_ApplyHotfixFile(hotfixPath.c_str())) << target;
    }
    EXPECT_EQ("keep me\n", ReadFile(outside));
    EXPECT_NE(0, access(missing.c_str(), F_OK));
    EXPECT_NE(0, access((outside + ".000").c_str(), F_OK));
    EXPECT_EQ("4", PolicyOnDisk()["header.support.genID"]);
}

TEST_F(HotfixTest, FailedUnpackPutsTheConfigurationBack)
{
    MakeVM("encrypted");
    std::string oldConfig = ReadFile(vmPath);
    std::string oldPolicy = ReadFile(policyPath);
    std::vector<RawField> fields;
    for (const auto &[name, value] : Metadata()) {
        bool clear = name == "version" || name == "masterID" || name == "cfgPath";
        fields.push_back({name, value, clear});
    }
    fields.push_back({"Config", "not*base64", true});
    WriteRaw(fields);
    EXPECT_EQ(HOTFIX_ERR_BAD_DATA, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));
    EXPECT_EQ(oldConfig, ReadFile(vmPath));
    EXPECT_NE(0, access((vmPath + ".000").c_str(), F_OK));
    EXPECT_EQ(oldPolicy, ReadFile(policyPath));
}

TEST_F(HotfixTest, BackupNamesAreBounded)
{
    MakeVM("encrypted");
    for (int i = 0; i < 1000; i++) {
        char name[16];
        snprintf(name, sizeof name, ".%.3d", i);
        dir.write("vm/vm.rux" + std::string(name), "");
    }
    std::string oldConfig = ReadFile(vmPath);
    ASSERT_EQ(HOTFIX_OK, Pack(Metadata()));
    EXPECT_EQ(HOTFIX_ERR_FILE, Hotfix_ApplyHotfixFile(hotfixPath.c_str()));
    EXPECT_EQ(oldConfig, ReadFile(vmPath));
    EXPECT_EQ("4", PolicyOnDisk()["header.support.genID"]);
}

}  // namespace
