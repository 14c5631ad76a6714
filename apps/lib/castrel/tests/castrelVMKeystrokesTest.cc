// Keystrokes typed into a running VM: the request bytes of texts with keys, tags and
// modifiers, refused texts that send nothing, the request size limit, and the keymap file
// below the library folder that overrides letters and digits.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelVMKeystrokes.h"
#include "preference.h"

using namespace castrel_test;

namespace {

struct Key {
    uint32 flags;
    uint32 code;
};

// The body the VM process must receive: the fixed words, then one event per key.
Bytes ExpectedBody(uint32 options, const std::vector<Key> &keys)
{
    Bytes body = Words({1, options, 0xFFFFFFFF, 0xFFFFFFFF, (uint32)keys.size(), 1});
    body.push_back(0);
    for (const Key &key : keys) {
        Bytes event = Words({key.flags, key.code, 0, 0, 1});
        body.insert(body.end(), event.begin(), event.end());
    }
    return body;
}

QuibError Type(ConnectedVM &t, const char *text, uint32 options = 0, Bytes *request = NULL,
               QuibHandle handle = 0)
{
    QuibHandle job =
        QuibVM_TypeKeystrokesInGuest(handle != 0 ? handle : t.handle, text, options, NULL, NULL);
    CHILD_CHECK(job != 0);
    Bool done = FALSE;
    CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK);
    if (!done) {
        Bytes sent = t.ReadRequest();
        CHILD_CHECK(sent.size() >= sizeof(QuibCommandRequestHeader));
        t.Reply(sent, QUIB_OK, {});
        if (request != NULL) {
            *request = sent;
        }
    }
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// The request's events as keys.
std::vector<Key> KeysOf(const Bytes &request)
{
    std::vector<Key> keys;
    for (size_t at = QUIB_KEYSTROKES_REQUEST_FIXED_LENGTH; at + 20 <= request.size(); at += 20) {
        keys.push_back({At32(request, at), At32(request, at + 4)});
    }
    return keys;
}

// Nothing waits on the socket: the next request read is the one of a text that is sent.
void CheckNothingWasSent(ConnectedVM &t)
{
    Bytes request;
    CHILD_CHECK(Type(t, "z", 0, &request) == QUIB_OK);
    CHILD_CHECK(request.size() == QUIB_KEYSTROKES_REQUEST_FIXED_LENGTH + 20);
    CHILD_CHECK(At32(request, 80) == 0x2c);
}

TEST(VMKeystrokesTest, RequestBytesOfKeysTagsAndModifiers)
{
    struct Case {
        const char *text;
        uint32 options;
        std::vector<Key> keys;
    } cases[] = {
        {"Hello", 0, {{0xB, 0x23}, {0x3, 0x12}, {0x3, 0x26}, {0x3, 0x26}, {0x3, 0x18}}},
        {"<shift>ab</shift>c", 0, {{0xB, 0x1e}, {0xB, 0x30}, {0x3, 0x2e}}},
        {"<keydown><control>c", 0, {{0x5, 0x2e}}},
        {"<keyup><control>c", 0, {{0x6, 0x2e}}},
        {"<keydown><keyup><control>c", 0, {{0x7, 0x2e}}},
        {"<ALT>x</Alt>x", 0, {{0x13, 0x2d}, {0x3, 0x2d}}},
        {"<F1><f1><F10><F12>", 0, {{3, 0x3b}, {3, 0x3b}, {3, 0x44}, {3, 0x58}}},
        {"<Enter><return><Home><Pause><AltKey>",
         0,
         {{3, 0x1c}, {3, 0x1c}, {3, 0x147}, {3, 0x100}, {3, 0x38}}},
        {"<xyz>", 0, {{0xB, 0x33}, {0x3, 0x2d}, {0x3, 0x15}, {0x3, 0x2c}, {0xB, 0x34}}},
        {"a b,<", 0, {{3, 0x1e}, {3, 0x39}, {3, 0x30}, {3, 0x33}, {0xB, 0x33}}},
        {"@\"\\|", 0, {{0xB, 0x03}, {0xB, 0x28}, {0x3, 0x2b}, {0xB, 0x2b}}},
        {"<shift>", 0, {}},
        {"", 0x5, {}},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %s\n", c.text);
        InChild([&] {
            InlineEngine engine;
            ConnectedVM t;
            Bytes request;
            CHILD_CHECK(Type(t, c.text, c.options, &request) == QUIB_OK);
            CHILD_CHECK(request.size() ==
                        QUIB_KEYSTROKES_REQUEST_FIXED_LENGTH + 20 * c.keys.size());
            CHILD_CHECK(At32(request, offsetof(QuibCommandRequestHeader, opCode)) == 7);
            CHILD_CHECK(Bytes(request.begin() + 51, request.end()) ==
                        ExpectedBody(c.options, c.keys));
        });
    }
}

TEST(VMKeystrokesTest, RefusedTextsSendNothing)
{
    struct Case {
        const char *name;
        const char *text;
        std::function<void(ConnectedVM &)> setUp;
        bool wrongHandle;
        QuibError error;
    } cases[] = {
        {"tab", "ab\tc", [](ConnectedVM &) {}, false, QUIB_E_INVALID_ARG},
        {"newline", "a\n", [](ConnectedVM &) {}, false, QUIB_E_INVALID_ARG},
        {"character without a key", "caf\xc3\xa9", [](ConnectedVM &) {}, false, QUIB_E_INVALID_ARG},
        {"NULL text", NULL, [](ConnectedVM &) {}, false, QUIB_E_INVALID_ARG},
        {"not UTF-8", "a\xff", [](ConnectedVM &) {}, false, QUIB_E_INVALID_UTF8_STRING},
        {"not a VM", "a", [](ConnectedVM &) {}, true, QUIB_E_INVALID_ARG},
        {"replaying", "a", [](ConnectedVM &t) { t.vm->ownRuntime.recordReplayState = 0x2; }, false,
         QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %s\n", c.name);
        InChild([&] {
            InlineEngine engine;
            ConnectedVM t;
            c.setUp(t);
            CHILD_CHECK(Type(t, c.text, 0, NULL, c.wrongHandle ? engine.host : 0) == c.error);
            t.vm->ownRuntime.recordReplayState = 0;
            CheckNothingWasSent(t);
        });
    }
    InChild([] {
        InlineEngine engine;
        TestVM t;
        QuibHandle job = QuibVM_TypeKeystrokesInGuest(t.handle, "a", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_VM_NOT_RUNNING);
        Quib_ReleaseHandle(job);
    });
}

// 76 + 20 x events (+ credential) bytes must stay within 64 KiB.
TEST(VMKeystrokesTest, RequestsBeyondTheMessageLimitAreRefused)
{
    struct Case {
        size_t keys;
        const char *credential;
        QuibError error;
    } cases[] = {
        {3273, NULL, QUIB_OK},
        {3274, NULL, QUIB_E_OUT_OF_MEMORY},
        {3273, "secret", QUIB_E_OUT_OF_MEMORY},
        {400000, NULL, QUIB_E_OUT_OF_MEMORY},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %zu keys\n", c.keys);
        InChild([&] {
            InlineEngine engine;
            ConnectedVM t;
            if (c.credential != NULL) {
                t.vm->ownRuntime.credentialType = 1;
                t.vm->ownRuntime.credential = strdup(c.credential);
            }
            std::string text(c.keys, 'q');
            Bytes request;
            CHILD_CHECK(Type(t, text.c_str(), 0, &request) == c.error);
            if (c.error == QUIB_OK) {
                CHILD_CHECK(request.size() == QUIBMSG_MAX_REQUEST_LENGTH);
                CHILD_CHECK(KeysOf(request).size() == c.keys);
            } else {
                free(t.vm->ownRuntime.credential);
                t.vm->ownRuntime.credential = NULL;
                t.vm->ownRuntime.credentialType = 0;
                CheckNothingWasSent(t);
            }
        });
    }
}

const char kKeymap[] = "a = \"153\"\n1 = \"200\"\nc = \"65579\"\n";

// The keymap below the library folder changes letters and digits; tags and keys it does not
// name keep the built-in codes. Until the file exists every call tries again.
TEST(VMKeystrokesTest, KeymapFileOverridesLettersAndDigits)
{
    struct Case {
        const char *name;
        bool libdirPreference;
    } cases[] = {
        {"default library folder", false},
        {"libdir preference with trailing separators", true},
    };
    for (const Case &c : cases) {
        fprintf(stderr, "case %s\n", c.name);
        InChild([&] {
            ombrix::test::SandboxHome home;
            InlineEngine engine;
            ConnectedVM t;
            std::string keymap = "Library/Application Support/Ombrix Halvar/xkeymap/us101";
            if (c.libdirPreference) {
                Preference_IDontWantPoll();
                CHILD_CHECK(Preference_Init());
                Preference_SetFromString(("libdir=" + home.path() + "/lib/\\/").c_str(), TRUE);
                keymap = "lib/xkeymap/us101";
            }
            Bytes request;
            CHILD_CHECK(Type(t, "a1cb<F1>", 0, &request) == QUIB_OK);
            std::vector<Key> keys = KeysOf(request);
            CHILD_CHECK(keys.size() == 5 && keys[0].code == 0x1e && keys[1].code == 0x02 &&
                        keys[2].code == 0x2e);

            home.dir().write(keymap, kKeymap);
            CHILD_CHECK(Type(t, "a1cb<F1>", 0, &request) == QUIB_OK);
            keys = KeysOf(request);
            CHILD_CHECK(keys.size() == 5);
            CHILD_CHECK(keys[0].code == 153 && keys[0].flags == 3);
            CHILD_CHECK(keys[1].code == 200);
            CHILD_CHECK(keys[2].code == 0x2b);  // the low 16 bits of 0x1002b
            CHILD_CHECK(keys[3].code == 0x30 && keys[4].code == 0x3b);
        });
    }
}

// Calls from several threads load the shared dictionary once and all see its codes.
TEST(VMKeystrokesTest, DictionaryLoadsOnceAcrossThreads)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        InlineEngine engine;
        home.dir().write("Library/Application Support/Ombrix Halvar/xkeymap/us101", kKeymap);
        std::vector<std::thread> threads;
        std::vector<int> results(8, 0);
        for (size_t i = 0; i < results.size(); i++) {
            threads.emplace_back([&results, i] {
                CastrelLoadScanCodeTable();
                std::vector<QuibKeyEvent> events;
                results[i] = CastrelParseKeystrokes("a", &events) && events.size() == 1
                                 ? (int)events[0].scanCode
                                 : -1;
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int result : results) {
            CHILD_CHECK(result == 153);
        }
    });
}

}  // namespace
