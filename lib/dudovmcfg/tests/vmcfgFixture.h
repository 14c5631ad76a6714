// A database with the VM and user trees declared, a context on it, and a private home and
// host root for the files the tests load and write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "crypto.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudovmcfg.h"
#include "dudovmcfgInt.h"
#include "fileLock.h"
#include "keySafe.h"
#include "msg.h"
#include "testSupport.h"

namespace vmcfgtest {

// The ids of the messages posted to the user, recorded instead of shown.
inline std::vector<std::string> &PostedMessages()
{
    static std::vector<std::string> posted;
    return posted;
}

inline void RecordPost(MsgSeverity, const char *msgID, const char *)
{
    PostedMessages().push_back(msgID == NULL ? "" : msgID);
}

using ombrix::test::SandboxHome;

// A dictionary read from a text, with its source; text() gives it back without the encoding
// line that a buffer starts with.
struct Source {
    Dictionary *dict = Dictionary_Create();
    DudoVmCfgDictOps ops;

    explicit Source(std::string text = "")
    {
        Dictionary_LoadFromBuffer(dict, text.data(), 0, FALSE);
        DudoVmCfgDictOpsInit(&ops, dict);
    }
    ~Source() { Dictionary_Free(dict); }
    std::string text()
    {
        char *buf = NULL;
        size_t size = 0;
        Dictionary_WriteToBuffer(dict, FALSE, &buf, &size);
        std::string t = buf == NULL ? "" : std::string(buf, size > 0 ? size - 1 : 0);
        free(buf);
        // The encoding line that a buffer always starts with.
        const std::string encoding = ".encoding = \"UTF-8\"\n";
        return t.compare(0, encoding.size(), encoding) == 0 ? t.substr(encoding.size()) : t;
    }
};

// The file's entries, key to value text, comments and the encoding line left out.
inline std::map<std::string, std::string> Entries(const std::string &text)
{
    std::map<std::string, std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || line[0] == '.' || eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 3);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        entries[line.substr(0, eq)] = value;
    }
    return entries;
}

// What changed from before to after: "key=value" for a new or changed entry, "-key" for one
// that went.
inline std::vector<std::string> Changes(const std::string &before, const std::string &after)
{
    std::map<std::string, std::string> a = Entries(before);
    std::map<std::string, std::string> b = Entries(after);
    std::vector<std::string> changes;
    for (const auto &[key, value] : b) {
        auto old = a.find(key);
        if (old == a.end() || old->second != value) {
            changes.push_back(key + "=" + value);
        }
    }
    for (const auto &[key, value] : a) {
        if (b.count(key) == 0) {
            changes.push_back("-" + key);
        }
    }
    return changes;
}

inline std::string Joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines) {
        all += line + "\n";
    }
    return all;
}

// A path as an inner node, ending in "/".
inline std::string Dir(const std::string &path)
{
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// A lock on a file held by a forked child until release() (or destruction).
class ChildLock {
public:
    explicit ChildLock(const std::string &file)
    {
        int ready[2];
        int release[2];
        EXPECT_EQ(0, pipe(ready));
        EXPECT_EQ(0, pipe(release));
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            int err = 0;
            void *token = FileLock_Lock(file.c_str(), FALSE, 0, &err);
            char byte = token != NULL ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            (void)!read(release[0], &byte, 1);
            if (token != NULL) {
                FileLock_Unlock(file.c_str(), token);
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        EXPECT_EQ(1, read(ready[0], &byte, 1));
        EXPECT_EQ(1, byte) << "the child could not take the lock";
        close(ready[0]);
    }
    ~ChildLock() { release(); }
    void release()
    {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// A ring holding one fresh AES-128 key.
struct Ring {
    KeySafeUserRing *ring = nullptr;
    CryptoKey *key = nullptr;
    Ring()
    {
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
        const CryptoCipher *cipher;
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
    }
    ~Ring()
    {
        KeySafeUserRing_Destroy(ring);
        CryptoKey_Free(key);
    }
};

class VmCfgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Msg_GetCallback(&savedCallback);
        MsgCallback recording = {};
        recording.post = RecordPost;
        Msg_SetCallback(&recording);
        PostedMessages().clear();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareVM(&state);
        DudoSchema_DeclareUserState(&state);
        ASSERT_GE(state.ret, 0);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        ASSERT_EQ(DUDO_S_OK, DudoVmCfg_GetVMRoot(configFile().c_str(), "host", root));
    }
    void TearDown() override
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
        Msg_Reset(FALSE);
        Msg_SetCallback(&savedCallback);
    }

    std::string configFile() const { return home.path() + "/vm.rux"; }
    std::string prefs() const
    {
        return home.path() + "/Library/Preferences/Ombrix Halvar/preferences";
    }
    void WritePrefs(const std::string &text)
    {
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", text);
    }
    std::string at(const std::string &rel) const { return std::string(root) + rel; }
    std::string val(const std::string &rel) const { return at("rux/cfgState/val/" + rel); }

    // Writes the configuration file (with config.version 8 unless the text sets one when
    // withVersion) and loads it into the VM root.
    DudoRet Load(const std::string &text, bool withVersion = true)
    {
        std::string body = withVersion ? "config.version = \"8\"\n" + text : text;
        home.dir().write("vm.rux", body);
        free(error);
        error = NULL;
        return DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), NULL, NULL, &error);
    }

    std::string Get(const std::string &path)
    {
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
        if (ret < 0) {
            return "<" + std::to_string(ret) + ">";
        }
        std::string text = value == NULL ? "(null)" : value;
        free(value);
        return text;
    }

    bool Exists(const std::string &element) { return Dudo_IsUnset(ctx, element.c_str()) == 0; }

    std::string errorText() const { return error == NULL ? "" : error; }

    SandboxHome home;
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    char root[DUDOVMCFG_ROOT_SIZE] = "";
    char *error = NULL;
    MsgCallback savedCallback = {};

    ~VmCfgTest() override { free(error); }
};

// The fixture with the host tree declared as well, and a host root.
class VmCfgHostTest : public VmCfgTest {
protected:
    void SetUp() override
    {
        VmCfgTest::SetUp();
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareHost(&state);
        ASSERT_GE(state.ret, 0);
        ASSERT_EQ(DUDO_S_OK, DudoVmCfg_GetHost2Root("hostid", host));
    }

    char host[DUDOVMCFG_ROOT_SIZE] = "";
};

}  // namespace vmcfgtest
