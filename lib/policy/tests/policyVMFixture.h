// A managed VM on disk for the policy tests: "vm.rux", its obfuscation key, the policy file
// "vm.vmpl" (sealed for the obfuscation ring unless asked otherwise) and "KORU Resources",
// made the current VM, with a policy state over the VM tree loaded from the file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <map>
#include <utility>
#include <vector>
#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dictionaryFile.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "keySafe.h"
#include "koru.h"
#include "koruInt.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyFile.h"
#include "policyState.h"
#include "testSupport.h"

namespace policytest {

typedef std::map<std::string, std::string> Entries;
using ombrix::test::WriteDictionary;

struct LoadedFile {
    bool loaded = false;
    bool encrypted = false;
    Entries entries;
};

// The file's entries, unlocked with the ring.
inline LoadedFile ReadDictionary(const std::string &path, KeySafeUserRing *ring)
{
    LoadedFile file;
    Dictionary *dict = Dictionary_Create();
    if (Dictionary_Load(dict, path.c_str(), 0)) {
        file.encrypted = Dictionary_IsEncrypted(dict);
        file.loaded = Dictionary_Unlock(dict, NULL, ring, 0);
        Dictionary_Iterate(
            dict,
            [](const char *name, const char *value, int, void *data) {
                (*(Entries *)data)[name] = value != NULL ? value : "";
            },
            &file.entries, FALSE);
    }
    Msg_Reset(FALSE);
    Dictionary_Free(dict);
    return file;
}

class PolicyVMTest : public ::testing::Test {
public:
    static constexpr const char *kBase = "/vm/#1/mvm/policyState/val/";

    void SetUp() override
    {
        KORUResetState();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchema_DeclareVM(&decl);
        ASSERT_EQ(DUDO_S_OK, decl.ret);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        ASSERT_EQ(0, mkdir(resources.c_str(), 0755));
        WriteDictionary(vmPath, {{"policy.vm.managedVM", "TRUE"}}, NULL);
        CryptoKey *key;
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(vmPath.c_str(), key));
        CryptoKey_Free(key);
    }
    void TearDown() override
    {
        Policy_DestroyState(state);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
        KORUResetState();
        Msg_Reset(FALSE);
    }

    // The obfuscation ring of the policy file (destroy it).
    KeySafeUserRing *Ring()
    {
        KeySafeUserRing *ring = NULL;
        EXPECT_TRUE(Obfuskey_GetKeyRing(policyPath.c_str(), &ring));
        return ring;
    }

    // "koru.sig" listing the files (by name) with their signatures, sealed like the policy.
    void WriteSignatures(const std::vector<std::pair<std::string, std::string>> &signatures,
                         bool encrypted = true)
    {
        Entries entries = {{"sig.0.fsPath", "koru.crt"}, {"sig.0.filehash", "-"}};
        int index = 1;
        for (const auto &[file, hash] : signatures) {
            entries["sig." + std::to_string(index) + ".fsPath"] = file;
            entries["sig." + std::to_string(index) + ".filehash"] = hash;
            index++;
        }
        KeySafeUserRing *ring = encrypted ? Ring() : NULL;
        WriteDictionary(resources + "/koru.sig", entries, ring);
        KeySafeUserRing_Destroy(ring);
    }

    // Writes the policy file, makes the VM current and loads the file into a new state.
    void MakeVM(const Entries &policy, bool encrypted = true)
    {
        KeySafeUserRing *ring = encrypted ? Ring() : NULL;
        WriteDictionary(policyPath, policy, ring);
        if (access((resources + "/koru.sig").c_str(), F_OK) != 0) {
            WriteSignatures({}, encrypted);
        }
        ASSERT_TRUE(KORU_SetVMPath(vmPath.c_str()));
        Policy_DestroyState(state);
        state = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_CreateState(ctx, kBase, NULL, &state));
        KeySafeUserRing *readRing = Ring();
        ASSERT_EQ(POLICY_ERROR_NONE,
                  Policy_ReadPolicyFile(state, policyPath.c_str(), NULL, readRing));
        KeySafeUserRing_Destroy(readRing);
        KeySafeUserRing_Destroy(ring);
    }

    LoadedFile PolicyOnDisk()
    {
        KeySafeUserRing *ring = Ring();
        LoadedFile file = ReadDictionary(policyPath, ring);
        KeySafeUserRing_Destroy(ring);
        return file;
    }

    // A value of the state's subtree; "<unset>" when it has none.
    std::string Get(const std::string &rel)
    {
        char *value = NULL;
        std::string path = kBase + rel;
        if (Dudo_IsUnset(ctx, path.c_str()) != 0 ||
            Dudo_AllocGet(ctx, NULL, path.c_str(), &value) < 0 || value == NULL) {
            free(value);
            return "<unset>";
        }
        std::string out = value;
        free(value);
        return out;
    }
    void Set(const std::string &rel, const std::string &value)
    {
        ASSERT_GE(Dudo_Set(ctx, (kBase + rel).c_str(), value.c_str()), 0) << rel;
    }

    ombrix::test::TempDir dir;
    std::string vmPath = dir.file("vm.rux");
    std::string policyPath = dir.file("vm.vmpl");
    std::string resources = dir.file("KORU Resources");
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    PolicyState *state = NULL;
};

}  // namespace policytest
