#include <gtest/gtest.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "base64.h"
#include "config.h"
#include "cryptoDict.h"
#include "keyLocatorInt.h"
#include "keyLocatorTestUtil.h"
#include "logCapture.h"
#include "preference.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const char kNullText[] = "ombrix:key/null/%3cOMBRIX%2dEMPTYSTRING%3e";

TEST(KeyLocError, TextsOfEveryCode)
{
    const char *texts[] = {
        "The operation completed successfully.",
        "Memory exhausted.",
        "Unknown error.",
        "Key locator cache not enabled.",
        "Collision in key locator cache.",
        "Exported cache is bad.",
        "Key locator is of the wrong type.",
        "Exported key locator is invalid.",
        "Illegal locator type.",
        "Invalid element building URL.",
        "Crypto operation failed.",
        "KeyLocator module not initialized.",
        "NULL callback prevents locator follow.",
    };
    for (int i = 0; i < (int)(sizeof texts / sizeof texts[0]); i++) {
        EXPECT_STREQ(KeyLocError_ToString(i), texts[i]);
    }
    EXPECT_STREQ(KeyLocError_ToString(13), "Unknown KeyLocator error.");
    EXPECT_STREQ(KeyLocError_ToString(-1), "Unknown KeyLocator error.");
}

TEST(KeyLocatorClass, OfEveryType)
{
    struct {
        KeyLocatorType type;
        KeyLocatorClass cls;
    } cases[] = {
        {KEYLOCATOR_TYPE_NULL, KEYLOCATOR_CLASS_ATOMIC},
        {KEYLOCATOR_TYPE_KEY, KEYLOCATOR_CLASS_ATOMIC},
        {KEYLOCATOR_TYPE_PASSPHRASE, KEYLOCATOR_CLASS_INDIRECT},
        {KEYLOCATOR_TYPE_LDAP, KEYLOCATOR_CLASS_INDIRECT},
        {KEYLOCATOR_TYPE_SCRIPT, KEYLOCATOR_CLASS_INDIRECT},
        {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_CLASS_INDIRECT},
        {KEYLOCATOR_TYPE_LIST, KEYLOCATOR_CLASS_COMPOUND},
        {KEYLOCATOR_TYPE_PAIR, KEYLOCATOR_CLASS_COMPOUND},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KeyLocatorTypeToClass(c.type), c.cls) << c.type;
    }
    EXPECT_DEATH(KeyLocatorTypeToClass(KEYLOCATOR_TYPE_INVALID), "NOT_REACHED");
}

TEST(KeyLocatorText, NullLocatorIsTheEscapedEmptyMarker)
{
    KeyLocator *kl;
    ASSERT_EQ(KeyLocator_CreateNull(&kl), KEYLOC_SUCCESS);
    LocatorPtr owner(kl);
    EXPECT_EQ(Export(kl), kNullText);
    EXPECT_EQ(KeyLocator_GetType(Import(kNullText).get()), KEYLOCATOR_TYPE_NULL);
}

TEST(KeyLocatorText, IndirectFieldsAreWrittenInOrder)
{
    LocatorPtr role = Role(KEYLOCATOR_ROLE_ADMIN_RECOVERY);
    std::string id = role->u.kli->uniqueId;
    ASSERT_EQ(id.size(), 12u);
    // The id is Base64: letters and digits stay, "+", "/" and "=" are escaped.
    std::string escapedId;
    for (unsigned char c : id) {
        char buf[4];
        snprintf(buf, sizeof buf, isalnum(c) ? "%c" : "%%%02x", c);
        escapedId += buf;
    }
    EXPECT_EQ(Export(role.get()), "ombrix:key/role/" + escapedId + "/adminRecovery");

    LocatorPtr ldap = Ldap("ds.example", nullptr, 636, TRUE, "ou=keys");
    std::string text = Export(ldap.get());
    EXPECT_NE(text.find("/ds%2eexample/<OMBRIX-NULL>/636/TRUE/ou%3dkeys"), std::string::npos)
        << text;
}

// Every type exports and imports back to an equal tree, and exports the same text again.
TEST(KeyLocatorText, EveryTypeRoundTrips)
{
    KeyPtr key = NewKey("AES-256");
    KeyPtr lockKey = NewKey();
    std::string high;
    for (int b = 1; b < 256; b++) {
        high += (char)b;
    }
    LocatorPtr script = Script("bin/get key.sh", "sig\x80\xff");
    LocatorPtr pairLocker = Role(KEYLOCATOR_ROLE_SERVER);

    std::vector<LocatorPtr> cases;
    KeyLocator *kl;
    KeyLocator_CreateNull(&kl);
    cases.emplace_back(kl);
    cases.push_back(Leaf(key.get()));
    cases.push_back(Passphrase("AES-192"));
    cases.push_back(Ldap("ds.example", "dc=example", 389, FALSE, "cn=vm,ou=keys"));
    cases.push_back(Ldap(nullptr, "", 0, TRUE, "/"));
    cases.push_back(Script(high.c_str(), nullptr));
    cases.push_back(Script("x", "sig\x80\xff"));
    for (KeyLocatorRole role : {KEYLOCATOR_ROLE_OBFUSCATION, KEYLOCATOR_ROLE_ADMIN_IDENT,
                                KEYLOCATOR_ROLE_ADMIN_RECOVERY, KEYLOCATOR_ROLE_SERVER}) {
        cases.push_back(Role(role));
    }
    cases.push_back(Pair(pairLocker.get(), lockKey.get(), "secret\x80\xff"));

    // Nested lists: an empty list, a pair and a list inside a list.
    KeyLocator *outer, *inner, *empty;
    KeyLocator_CreateList(&outer);
    KeyLocator_CreateList(&inner);
    KeyLocator_CreateList(&empty);
    KeyLocator_ListAddLast(inner, Role(KEYLOCATOR_ROLE_SERVER).release());
    KeyLocator_ListAddLast(inner, Pair(script.get(), lockKey.get(), "x").release());
    KeyLocator_ListAddLast(outer, inner);
    KeyLocator_ListAddLast(outer, empty);
    KeyLocator_ListAddLast(outer, Leaf(key.get()).release());
    cases.emplace_back(outer);
    KeyLocator_CreateList(&kl);
    cases.emplace_back(kl);

    for (const auto &c : cases) {
        std::string text = Export(c.get());
        SCOPED_TRACE(text);
        ASSERT_EQ(text.rfind("ombrix:key/", 0), 0u);
        LocatorPtr back = Import(text);
        ExpectSameLocator(c.get(), back.get());
        if (text.find("rawkey/") == std::string::npos) {  // keys are wrapped with a new salt
            EXPECT_EQ(Export(back.get()), text);
        }
    }

    std::string highText = Export(cases[5].get());
    for (int b = 0x80; b <= 0xff; b++) {
        char escaped[4];
        snprintf(escaped, sizeof escaped, "%%%02x", b);
        EXPECT_NE(highText.find(escaped), std::string::npos) << escaped;
    }
    for (unsigned char c : highText) {
        EXPECT_LT(c, 0x80);
    }
}

TEST(KeyLocatorText, MarkersAndNamesIgnoreCase)
{
    struct {
        const char *text;
        KeyLocatorType type;
    } cases[] = {
        {"OMBRIX:KEY/NULL/%3cOMBRIX%2dEMPTYSTRING%3e", KEYLOCATOR_TYPE_NULL},
        {"Ombrix:Key/ROLE/abc/SERVER", KEYLOCATOR_TYPE_ROLE},
        {"ombrix:key/LDAP/abc/<ombrix-null>/<Ombrix-EmptyString>/1/true/p", KEYLOCATOR_TYPE_LDAP},
        {"ombrix:key/LIST/(<ombrix-emptystring>)", KEYLOCATOR_TYPE_LIST},
        {"ombrix:key/list/()", KEYLOCATOR_TYPE_LIST},
        {"ombrix:key/list/(role/a/server,Role/b/OBFUSCATION)/", KEYLOCATOR_TYPE_LIST},
    };
    for (const auto &c : cases) {
        LocatorPtr kl = Import(c.text);
        ASSERT_NE(kl, nullptr) << c.text;
        EXPECT_EQ(KeyLocator_GetType(kl.get()), c.type) << c.text;
    }
    LocatorPtr ldap = Import(cases[2].text);
    EXPECT_EQ(ldap->u.kli->u.ldap.server, nullptr);
    EXPECT_STREQ(ldap->u.kli->u.ldap.domain, "");
    EXPECT_TRUE(ldap->u.kli->u.ldap.useSSL);
    LocatorPtr list = Import(cases[5].text);
    KeyLocator *second = KeyLocator_ListNext(list.get(), KeyLocator_ListFirst(list.get()));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->u.kli->u.role, KEYLOCATOR_ROLE_OBFUSCATION);
}

std::string Nested(int depth)
{
    std::string s = "ombrix:key/";
    for (int i = 0; i < depth; i++) {
        s += "list/(";
    }
    s += "role/a/server";
    return s + std::string(depth, ')');
}

// Malformed texts fail without leaking what was built (the leak checker watches).
TEST(KeyLocatorText, MalformedTextsAreInvalid)
{
    KeyPtr key = NewKey();
    LocatorPtr pair = Pair(Role(KEYLOCATOR_ROLE_SERVER).get(), key.get(), "data");
    std::string pairText = Export(pair.get());
    std::string badB64 = pairText.substr(0, pairText.rfind(',') + 1) + "@@@@)";

    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"prefix only", "ombrix:key"},
        {"prefix and slash", "ombrix:key/"},
        {"other prefix", "other:key/null/%3cOMBRIX%2dEMPTYSTRING%3e"},
        {"percent and one digit", "ombrix:key/phrase/abc/x%4"},
        {"percent at field end", "ombrix:key/script/abc/path%4/sig"},
        {"percent and non-hex", "ombrix:key/role/a%zz/server"},
        {"unknown type", "ombrix:key/vault/abc/x"},
        {"type with NUL", "ombrix:key/role%00/a/server"},
        {"NULL unique id", "ombrix:key/role/<OMBRIX-NULL>/server"},
        {"empty unique id field", "ombrix:key/role//server"},
        {"unknown role", "ombrix:key/role/abc/king"},
        {"NULL role", "ombrix:key/role/abc/<OMBRIX-NULL>"},
        {"null with content", "ombrix:key/null/abc"},
        {"NULL passphrase data", "ombrix:key/phrase/abc/<OMBRIX-NULL>"},
        {"ldap missing fields", "ombrix:key/ldap/abc/s/d/389"},
        {"ldap bad flag", "ombrix:key/ldap/abc/s/d/389/maybe/p"},
        {"ldap bad port", "ombrix:key/ldap/abc/s/d/x1/TRUE/p"},
        {"ldap NULL path", "ombrix:key/ldap/abc/s/d/1/TRUE/<OMBRIX-NULL>"},
        {"unbalanced open", "ombrix:key/list/(role/a/server"},
        {"unbalanced nested", "ombrix:key/list/(list/(role/a/server)"},
        {"close first", "ombrix:key/list/)("},
        {"no parenthesis", "ombrix:key/list/role/a/server"},
        {"NULL list", "ombrix:key/list/(<OMBRIX-NULL>)"},
        {"trailing comma", "ombrix:key/list/(role/a/server,)"},
        {"junk after list", "ombrix:key/list/()x"},
        {"junk after locator", "ombrix:key/role/abc/server/more"},
        {"extra field in list", "ombrix:key/list/(role/a/server/x)"},
        {"pair without data", "ombrix:key/pair/(role/a/server)"},
        {"pair without locker", "ombrix:key/pair/()"},
        {"pair with bad Base64", badB64},
        {"too deep", Nested(100)},
    };
    for (const auto &c : cases) {
        KeyLocator *kl = reinterpret_cast<KeyLocator *>(1);
        EXPECT_EQ(KeyLocator_Import(c.text.c_str(), &kl), KEYLOC_INVALID_EXPORT) << c.what;
        EXPECT_EQ(kl, nullptr) << c.what;
    }
    KeyLocator *kl;
    EXPECT_EQ(KeyLocator_Import(nullptr, &kl), KEYLOC_INVALID_EXPORT);
    EXPECT_EQ(KeyLocator_Import(Nested(20).c_str(), &kl), KEYLOC_SUCCESS);
    KeyLocator_Destroy(kl);
}

TEST(KeyLocatorText, CryptoPiecesThatDoNotImport)
{
    KeyPtr key = NewKey();
    LocatorPtr pair = Pair(Role(KEYLOCATOR_ROLE_SERVER).get(), key.get(), "data");
    std::string text = Export(pair.get());
    size_t mac = text.find("HMAC-SHA-1");
    ASSERT_NE(mac, std::string::npos);

    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"unknown keyed hash", text.substr(0, mac) + "HMAC-MD4" + text.substr(mac + 10)},
        {"key text that is no key", "ombrix:key/rawkey/type%3dkey%3acipher%3dnone"},
    };
    for (const auto &c : cases) {
        KeyLocator *kl = reinterpret_cast<KeyLocator *>(1);
        EXPECT_EQ(KeyLocator_Import(c.text.c_str(), &kl), KEYLOC_CRYPTO_FAILED) << c.what;
        EXPECT_EQ(kl, nullptr);
    }
}

TEST(KeyLocatorText, ExportRefusesWhatCannotBeRead)
{
    KeyPtr key = NewKey();
    CryptoKeyedHash nameless = {};
    LocatorPtr pair = Pair(Role(KEYLOCATOR_ROLE_SERVER).get(), key.get(), "data");
    const CryptoKeyedHash *mac = pair->u.pair->cryptoMAC;
    pair->u.pair->cryptoMAC = &nameless;
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(KeyLocator_Export(pair.get(), &text), KEYLOC_CRYPTO_FAILED);
    EXPECT_EQ(text, nullptr);
    pair->u.pair->cryptoMAC = mac;

    LocatorPtr ldap = Ldap("s", "d", 1, FALSE, nullptr);
    EXPECT_EQ(KeyLocator_Export(ldap.get(), &text), KEYLOC_INVALID_URL_ELEMENT);
    EXPECT_EQ(text, nullptr);

    // A role outside the table is written as a NULL field, which does not import.
    LocatorPtr role = Role((KeyLocatorRole)9);
    std::string roleText = Export(role.get());
    EXPECT_EQ(roleText.substr(roleText.size() - 14), "/<OMBRIX-NULL>");
    KeyLocator *kl;
    EXPECT_EQ(KeyLocator_Import(roleText.c_str(), &kl), KEYLOC_INVALID_EXPORT);
}

TEST(KeyLocatorText, ScriptSignatureCountsItsTerminator)
{
    LocatorPtr script = Script("run.sh", "abc");
    EXPECT_EQ(script->u.kli->u.script.signatureSize, 4u);
    std::string text = Export(script.get());
    EXPECT_EQ(text.substr(text.size() - 6), "abc%00");
    LocatorPtr back = Import(text);
    EXPECT_EQ(back->u.kli->u.script.signatureSize, 4u);
    EXPECT_EQ(memcmp(back->u.kli->u.script.signature, "abc", 4), 0);
}

TEST(KeyLocatorNodes, CloneIsDeepAndKeepsLdapSettings)
{
    LocatorPtr ldap = Ldap("ds", "dom", 636, TRUE, "ou=keys");
    KeyLocator *clone;
    ASSERT_EQ(KeyLocator_Clone(ldap.get(), &clone), KEYLOC_SUCCESS);
    LocatorPtr owner(clone);
    ExpectSameLocator(ldap.get(), clone);
    EXPECT_EQ(clone->u.kli->u.ldap.port, 636u);
    EXPECT_TRUE(clone->u.kli->u.ldap.useSSL);
    EXPECT_NE(clone->u.kli->u.ldap.path, ldap->u.kli->u.ldap.path);

    KeyPtr key = NewKey();
    LocatorPtr pair = Pair(ldap.get(), key.get(), "data");
    KeyLocator *pairClone;
    ASSERT_EQ(KeyLocator_Clone(pair.get(), &pairClone), KEYLOC_SUCCESS);
    LocatorPtr pairOwner(pairClone);
    ExpectSameLocator(pair.get(), pairClone);
    EXPECT_NE(pairClone->u.pair->locker, pair->u.pair->locker);
}

TEST(KeyLocatorNodes, AccessorsAnswerByType)
{
    KeyPtr key = NewKey();
    LocatorPtr leaf = Leaf(key.get());
    LocatorPtr role = Role(KEYLOCATOR_ROLE_SERVER);
    LocatorPtr pair = Pair(role.get(), key.get(), "d");
    CryptoKey *out = reinterpret_cast<CryptoKey *>(1);

    EXPECT_EQ(KeyLocator_Extract(leaf.get(), &out), KEYLOC_SUCCESS);
    EXPECT_EQ(KeyBytes(out), KeyBytes(key.get()));
    CryptoKey_Free(out);
    EXPECT_EQ(KeyLocator_Extract(role.get(), &out), KEYLOC_WRONG_TYPE);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(KeyLocator_GetIndirect(role.get()), nullptr);
    EXPECT_EQ(KeyLocator_GetIndirect(leaf.get()), nullptr);
    EXPECT_NE(KeyLocator_GetPair(pair.get()), nullptr);
    EXPECT_EQ(KeyLocator_GetPair(role.get()), nullptr);
    EXPECT_EQ(KeyLocator_GetClass(pair.get()), KEYLOCATOR_CLASS_COMPOUND);

    KeyLocator *kl = reinterpret_cast<KeyLocator *>(1);
    EXPECT_EQ(KeyLocator_CreateLinkToPassphrase("ROT-13", &kl), KEYLOC_CRYPTO_FAILED);
    EXPECT_EQ(kl, nullptr);
}

TEST(KeyLocatorNodes, ListOperations)
{
    KeyLocator *list;
    KeyLocator_CreateList(&list);
    LocatorPtr owner(list);
    LocatorPtr notList = Role(KEYLOCATOR_ROLE_SERVER);
    KeyLocator *a = Role(KEYLOCATOR_ROLE_OBFUSCATION).release();
    KeyLocator *b = Role(KEYLOCATOR_ROLE_ADMIN_IDENT).release();
    KeyLocator *c = Role(KEYLOCATOR_ROLE_ADMIN_RECOVERY).release();
    KeyLocator *d = Role(KEYLOCATOR_ROLE_SERVER).release();

    EXPECT_TRUE(KeyLocator_ListIsEmpty(list));
    EXPECT_EQ(KeyLocator_ListFirst(list), nullptr);
    EXPECT_TRUE(KeyLocator_ListAddLast(list, c));
    EXPECT_TRUE(KeyLocator_ListAddFirst(list, a));
    EXPECT_TRUE(KeyLocator_ListAddAfter(list, a, b));
    EXPECT_TRUE(KeyLocator_ListAddBefore(list, a, d));
    // d a b c
    std::vector<KeyLocator *> order;
    for (KeyLocator *e = KeyLocator_ListFirst(list); e != nullptr;
         e = KeyLocator_ListNext(list, e)) {
        order.push_back(e);
    }
    EXPECT_EQ(order, (std::vector<KeyLocator *>{d, a, b, c}));
    EXPECT_EQ(KeyLocator_ListLast(list), c);
    EXPECT_EQ(KeyLocator_ListPrev(list, d), nullptr);
    EXPECT_EQ(KeyLocator_ListPrev(list, b), a);

    EXPECT_TRUE(KeyLocator_ListRemove(list, a));
    KeyLocator_Destroy(a);
    EXPECT_EQ(KeyLocator_ListNext(list, d), b);

    EXPECT_FALSE(KeyLocator_ListAddLast(notList.get(), d));
    EXPECT_FALSE(KeyLocator_ListRemove(notList.get(), d));
    EXPECT_EQ(KeyLocator_ListFirst(notList.get()), nullptr);
    EXPECT_TRUE(KeyLocator_ListIsEmpty(notList.get()));
}

// The wrapping password of rawkey texts is a setting with the built-in value as default.
TEST(KeyLocatorText, WrappingPasswordIsASetting)
{
    SandboxHome home;
    int status = RunInChild([] {
        Preference_Init();
        KeyPtr key = NewKey();
        LocatorPtr leaf = Leaf(key.get());
        LogCapture log;
        std::string builtIn = Export(leaf.get());
        Preference_SetFromString(KEYLOCATOR_WRAP_PASSWORD_SETTING "=another", TRUE);
        KeyLocator *kl = nullptr;
        if (KeyLocator_Import(builtIn.c_str(), &kl) != KEYLOC_CRYPTO_FAILED) {
            return 1;
        }
        std::string other = Export(leaf.get());
        if (KeyLocator_Import(other.c_str(), &kl) != KEYLOC_SUCCESS) {
            return 2;
        }
        KeyLocator_Destroy(kl);
        if (log.contains("3E9D51A6") || log.contains("another")) {
            return 3;
        }
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Every one-character change of valid texts either imports or fails cleanly.
TEST(KeyLocatorText, MutatedTextsNeverCrash)
{
    KeyPtr key = NewKey();
    LocatorPtr role = Role(KEYLOCATOR_ROLE_SERVER);
    KeyLocator *list;
    KeyLocator_CreateList(&list);
    LocatorPtr owner(list);
    KeyLocator_ListAddLast(list, Pair(role.get(), key.get(), "data").release());
    KeyLocator_ListAddLast(list, Ldap("ds", nullptr, 389, TRUE, "cn=k").release());
    KeyLocator *inner;
    KeyLocator_CreateList(&inner);
    KeyLocator_ListAddLast(inner, Script("s.sh", "sig").release());
    KeyLocator_ListAddLast(list, inner);
    std::string text = Export(list);

    const char replacements[] = "(),/%<>a0";
    for (size_t i = 0; i < text.size(); i++) {
        std::vector<std::string> variants = {text.substr(0, i) + text.substr(i + 1),
                                             text.substr(0, i)};
        for (const char *r = replacements; *r != '\0'; r++) {
            std::string v = text;
            v[i] = *r;
            variants.push_back(v);
        }
        for (const std::string &v : variants) {
            KeyLocator *kl = reinterpret_cast<KeyLocator *>(1);
            KeyLocError err = KeyLocator_Import(v.c_str(), &kl);
            if (err == KEYLOC_SUCCESS) {
                ASSERT_NE(kl, nullptr) << v;
                KeyLocator_Destroy(kl);
            } else {
                ASSERT_EQ(kl, nullptr) << v;
            }
        }
    }
}

}  // namespace
