/*
 * Runs the QuibSharedFolders calls against a small database and checks both what they return and
 * what ends up in the tree. Each test sets up its folders, then either queries them directly or
 * sends a change through Round. Round opens a request, lets the test's lambda edit it, and has
 * Serve play the VM process on a second context before callbacks deliver the outcome. That order
 * matters: the callback is in place before the change, and Serve runs only after the change
 * succeeded.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "quibSharedFolders.h"

namespace {

struct Folder {
    std::string guestName;
    std::string hostPath;
    bool present = true;
    bool writeAccess = true;
};

// Failures come back as the text "<error>", so a bad path shows up in a failed comparison instead
// of ending the test. Values have to fit 256 bytes with their terminator.
std::string Get(DudoCtxH ctx, const std::string &path)
{
    char value[256] = "";
    DudoRet ret = Dudo_Get(ctx, path.c_str(), value, sizeof value);
    return ret < 0 ? "<error>" : value;
}

// A database with the VM tree, one VM at /vm/#1/, and a stand-in for the VM process that
// carries out configuration requests: each folder of the request replaces the configured
// one of the same guest name or is appended; the request's status becomes "done" (or
// "error" when failNext is set).
class SharedFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareVM(&state);
        ASSERT_GE(state.ret, 0);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &vmProcess));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vm + "rux/cfgState/val/name").c_str(), "guest"));
    }
    void TearDown() override
    {
        Dudo_FreeCtx(vmProcess);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    // Element numbers are written in lower-case hexadecimal, so index 10 is "#a", not "#10". The
    // trailing slash lets callers append a field name.
    std::string Element(int i) const
    {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", i);
        return vm + "rux/cfgState/val/sharedFolder/#" + hex + "/";
    }
    void Configure(const std::vector<Folder> &folders)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (size_t i = 0; i < folders.size(); i++) {
            std::string e = Element((int)i);
            Dudo_SetBool(ctx, (e + "present").c_str(), folders[i].present);
            Dudo_Set(ctx, (e + "guestName").c_str(), folders[i].guestName.c_str());
            Dudo_Set(ctx, (e + "hostPath").c_str(), folders[i].hostPath.c_str());
            Dudo_SetBool(ctx, (e + "writeAccess").c_str(), folders[i].writeAccess);
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
    // The guest names of the configured elements #0, #1, ... up to the first unset one.
    std::vector<std::string> Configured()
    {
        std::vector<std::string> names;
        // Dudo_IsUnset is read here as DUDO_S_OK for an element that exists, and Round reads
        // DUDO_S_FALSE as unset. Folders with present set to false are listed too, since only
        // existence is tested.
        for (int i = 0; Dudo_IsUnset(ctx, Element(i).c_str()) == DUDO_S_OK; i++) {
            names.push_back(Get(ctx, Element(i) + "guestName"));
        }
        return names;
    }

    // The VM process's side of a submitted request.
    void Serve()
    {
        std::string request = Get(vmProcess, vm + "rux/cfgState/new");
        ASSERT_FALSE(request.empty());
        if (request.back() != '/') {
            request += "/";
        }
        std::vector<std::pair<std::string, std::string>> copies;
        std::string array = request + "val/sharedFolder/#";
        char next[DUDO_PATH_BUF_SIZE];
        for (std::string from = array;
             Dudo_GetNextSibling(vmProcess, from.c_str(), next) == DUDO_S_OK;) {
            char abs[DUDO_PATH_BUF_SIZE];
            ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(vmProcess, next, abs));
            from = abs;
            // Names are compared with the list as it was before this request, since the copies are
            // made only after the walk. Without a match, at stops at names.size(), the first free
            // element: with "Docs" alone configured, "Added" goes to #1.
            std::vector<std::string> names = Configured();
            size_t at = 0;
            while (at < names.size() &&
                   strcasecmp(names[at].c_str(), Get(vmProcess, from + "guestName").c_str()) != 0) {
                at++;
            }
            copies.emplace_back(from, Element((int)at));
        }
        // Folders and status are committed together, so whoever sees "done" or "error" also sees
        // the copied fields. The copy is made for either status.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(vmProcess));
        for (const auto &[from, to] : copies) {
            for (const char *field : {"present", "enabled", "hostPath", "guestName", "readAccess",
                                      "writeAccess", "expiration"}) {
                std::string value = Get(ctx, from + field);
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(vmProcess, (to + field).c_str(), value.c_str())) << field;
            }
        }
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(vmProcess, (request + "status").c_str(), failNext ? "error" : "done"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(vmProcess, TRUE));
    }
    static std::string Hex(int i)
    {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", i);
        return hex;
    }

    // The automation API's round: begin, callback, change, the VM process, then callbacks
    // until the request is finished. Returns the request's result.
    template <typename Change>
    QuibError Round(Change change)
    {
        DudoCtxH request = nullptr;
        char *requestPath = nullptr;
        EXPECT_EQ(QUIB_OK, QuibSharedFolders_BeginRequest(ctx, vm.c_str(), &request, &requestPath));
        if (request == nullptr) {
            return QUIB_E_DUDO;
        }
        // The library gets the address of this stack object, so the request context is freed
        // before the method returns. QUIB_E_DUDO remains as the result if no callback arrives.
        Waiter waiter = {request, requestPath};
        // Registered ahead of the change so that no status update can slip by unobserved.
        EXPECT_EQ(QUIB_OK, QuibSharedFolders_SetCallback(request, &waiter, Trampoline, &waiter));
        // A change that fails skips the VM process and the callbacks, and its own error is
        // returned.
        QuibError err = change(request, requestPath);
        if (err == QUIB_OK) {
            Serve();
            Dudo_DeliverCallbacks(request);
            EXPECT_TRUE(waiter.finished);
            EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, requestPath)) << "request not cleared";
            err = waiter.result;
        }
        free(requestPath);
        Dudo_FreeCtx(request);
        return err;
    }

    struct Waiter {
        DudoCtxH request;
        const char *path;
        Bool finished = FALSE;
        QuibError result = QUIB_E_DUDO;
    };
    // Static because it is passed as a plain function pointer; the waiter arrives through cbCtx.
    // Once finished is set, further updates are ignored, so a later notice about the cleared
    // request cannot replace the result.
    static void Trampoline(void *cbCtx, void *fn, DudoUpdateInfo *updates)
    {
        Waiter *w = static_cast<Waiter *>(cbCtx);
        ASSERT_EQ(fn, cbCtx);
        if (!w->finished) {
            w->result = QuibSharedFolders_CheckRequest(w->request, w->path, updates, fn, &w->finished);
        }
    }

    DudoDbH db = nullptr;
    DudoCtxH ctx = nullptr;
    DudoCtxH vmProcess = nullptr;
    std::string vm = "/vm/#1/";
    bool failNext = false;
};

// GetInfo counts only present folders: index 1 is "Music" although it sits in element #2. Flags
// are 4 for the writable folder and 0 for the read-only one, and index 2, equal to the count, is
// not found.
TEST_F(SharedFolders, CountAndInfoSkipFoldersThatAreNotPresent)
{
    Configure({{"Docs", "/home/u/docs"}, {"Gone", "/x", false}, {"Music", "/home/u/music", true, false}});
    int count = -1;
    ASSERT_EQ(QUIB_OK, QuibSharedFolders_GetCount(ctx, vm.c_str(), &count));
    EXPECT_EQ(2, count);
    struct Case {
        int index;
        QuibError err;
        const char *host, *guest;
        int flags;
    } cases[] = {
        {0, QUIB_OK, "/home/u/docs", "Docs", 4},
        {1, QUIB_OK, "/home/u/music", "Music", 0},
        {2, QUIB_E_NOT_FOUND, nullptr, nullptr, 0},
        {-1, QUIB_E_INVALID_ARG, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        char *host = nullptr, *guest = nullptr;
        int flags = -1;
        EXPECT_EQ(c.err, QuibSharedFolders_GetInfo(ctx, vm.c_str(), c.index, &host, &guest, &flags))
            << c.index;
        if (c.err == QUIB_OK) {
            EXPECT_STREQ(c.host, host);
            EXPECT_STREQ(c.guest, guest);
            EXPECT_EQ(c.flags, flags);
        }
        free(host);
        free(guest);
    }
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibSharedFolders_GetCount(nullptr, vm.c_str(), &count));
}

// Unlike the index of GetInfo, the returned path keeps the element's real number: "TOOLS" gives
// #2, with the absent "Hidden" still holding #1.
TEST_F(SharedFolders, FindIgnoresCaseAndAbsentFolders)
{
    Configure({{"Docs", "/d"}, {"Hidden", "/h", false}, {"Tools", "/t"}});
    struct Case {
        const char *name;
        bool found;
        const char *path;
    } cases[] = {
        {"docs", true, "val/sharedFolder/#0/"},
        {"TOOLS", true, "val/sharedFolder/#2/"},
        {"hidden", false, nullptr},
        {"nothing", false, nullptr},
    };
    for (const Case &c : cases) {
        char *path = nullptr;
        EXPECT_EQ(c.found, (bool)QuibSharedFolders_Find(ctx, vm.c_str(), c.name, &path)) << c.name;
        if (c.found) {
            EXPECT_STREQ(c.path, path);
        }
        free(path);
    }
}

// Ten filler elements, #0 to #9, force the next number to be 10, spelled #a. The fillers match no
// configured name, so Serve sends them and "Added" alike to element #1, where the last copy stays.
TEST_F(SharedFolders, AddingWritesTheNextHexadecimalElementOfTheRequest)
{
    Configure({{"Docs", "/d"}});
    QuibError err = Round([&](DudoCtxH request, const char *requestPath) {
        std::string req = requestPath;
        for (int i = 0; i < 10; i++) {
            std::string e = req + "val/sharedFolder/#" + Hex(i) + "/";
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(request, (e + "guestName").c_str(), ("old" + Hex(i)).c_str()));
        }
        QuibError r = QuibSharedFolders_Set(request, requestPath, nullptr, "/srv/new", "Added", FALSE, TRUE);
        EXPECT_EQ("Added", Get(ctx, req + "val/sharedFolder/#a/guestName"));
        EXPECT_EQ("never", Get(ctx, req + "val/sharedFolder/#a/expiration"));
        // Read before Serve runs, so the Set call itself must have submitted the request. The
        // final slash is cut from both sides because Serve accepts either form.
        EXPECT_EQ(req.substr(0, req.size() - 1), Get(ctx, vm + "rux/cfgState/new").substr(0, req.size() - 1));
        return r;
    });
    EXPECT_EQ(QUIB_OK, err);
    std::vector<std::string> names = Configured();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("Added", names.back());
    char *path = nullptr;
    ASSERT_TRUE(QuibSharedFolders_Find(ctx, vm.c_str(), "added", &path));
    free(path);
}

// The element path from Find is passed back as the share to change. The guest name stays "Tools",
// so Serve replaces element #1 instead of appending, and the flags drop from 4 to 0.
TEST_F(SharedFolders, ChangingAnExistingFolderRewritesItsElement)
{
    Configure({{"Docs", "/d"}, {"Tools", "/t", true, true}});
    char *share = nullptr;
    ASSERT_TRUE(QuibSharedFolders_Find(ctx, vm.c_str(), "tools", &share));
    QuibError err = Round([&](DudoCtxH request, const char *requestPath) {
        QuibError r = QuibSharedFolders_Set(request, requestPath, share, "/t2", "Tools", TRUE, FALSE);
        EXPECT_EQ("/t2", Get(ctx, std::string(requestPath) + "val/sharedFolder/#1/hostPath"));
        return r;
    });
    free(share);
    EXPECT_EQ(QUIB_OK, err);
    EXPECT_EQ(std::vector<std::string>({"Docs", "Tools"}), Configured());
    char *host = nullptr, *guest = nullptr;
    int flags = -1;
    ASSERT_EQ(QUIB_OK, QuibSharedFolders_GetInfo(ctx, vm.c_str(), 1, &host, &guest, &flags));
    EXPECT_STREQ("/t2", host);
    EXPECT_EQ(0, flags);
    free(host);
    free(guest);
}

// Serve only writes fields and drops no element, so the shortening to three folders has to come
// from the library. C is expected in element #1 with its own host path, not merely under its name.
TEST_F(SharedFolders, RemovingMovesLaterFoldersDown)
{
    Configure({{"A", "/a"}, {"B", "/b"}, {"C", "/c"}, {"D", "/d"}});
    QuibError err = Round([&](DudoCtxH request, const char *requestPath) {
        return QuibSharedFolders_Remove(request, requestPath, "val/sharedFolder/#1/");
    });
    EXPECT_EQ(QUIB_OK, err);
    EXPECT_EQ(std::vector<std::string>({"A", "C", "D"}), Configured());
    EXPECT_EQ("/c", Get(ctx, Element(1) + "hostPath"));
}

// failNext makes Serve write "error", which CheckRequest reports as finished with QUIB_E_FAIL.
// Round still expects the request to be cleared in this case.
TEST_F(SharedFolders, AnErrorStatusFinishesWithFailure)
{
    Configure({{"A", "/a"}});
    failNext = true;
    QuibError err = Round([&](DudoCtxH request, const char *requestPath) {
        return QuibSharedFolders_Set(request, requestPath, nullptr, "/b", "B", FALSE, TRUE);
    });
    EXPECT_EQ(QUIB_E_FAIL, err);
}

TEST_F(SharedFolders, MalformedSharePathsAreRefusedUntouched)
{
    Configure({{"A", "/a"}, {"B", "/b"}});
    // In turn: no "#", no digits, a digit followed by a character that is not hexadecimal, and a
    // number of 64 one bits.
    for (const char *share : {"val/sharedFolder/x/", "val/sharedFolder/#/", "val/sharedFolder/#1z/",
                              "val/sharedFolder/#ffffffffffffffff/"}) {
        QuibError err = Round([&](DudoCtxH request, const char *requestPath) {
            return QuibSharedFolders_Remove(request, requestPath, share);
        });
        EXPECT_EQ(QUIB_E_DUDO, err) << share;
    }
    EXPECT_EQ(std::vector<std::string>({"A", "B"}), Configured());
}

TEST_F(SharedFolders, MissingArguments)
{
    DudoCtxH request = nullptr;
    char *path = nullptr;
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibSharedFolders_BeginRequest(ctx, nullptr, &request, &path));
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibSharedFolders_SetCallback(ctx, nullptr, nullptr, nullptr));
    // A null share is refused here with the sixth argument TRUE; the adding test passes null with
    // FALSE and succeeds.
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibSharedFolders_Set(ctx, "/x/", nullptr, "/h", "g", TRUE, TRUE));
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibSharedFolders_Remove(ctx, "/x/", nullptr));
    Bool finished;
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibSharedFolders_CheckRequest(ctx, "/x/", nullptr, nullptr, nullptr));
    (void)finished;
    EXPECT_FALSE(QuibSharedFolders_Find(ctx, vm.c_str(), nullptr, &path));
}

}  // namespace
