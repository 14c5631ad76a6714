/*
 * Sets up one in-process database with two contexts: root is polled and installed as the
 * library's, while peer is allocated without being registered with the loop. Get, Set and Post go
 * through peer, so what a test writes reaches the code under test as another client's change
 * would. RunUntil then turns the loop until the effect shows.
 */
#include "cuiTestDb.h"

#include <stdlib.h>

#include <chrono>

#include "cuiGlobal.h"
#include "dudoSchema.h"
#include "onPoll.h"
#include "pollTestLoop.h"

namespace ombrix::test {

CuiTestDb::CuiTestDb(bool declareTrees, IDudoPoll *loop) : poll(loop)
{
    if (poll == nullptr) {
        poll = SharedPollLoop();
    }
    Dudo_AllocDb(&db);
    if (declareTrees) {
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchema_DeclareVM(&decl);
        DudoSchema_DeclareUserState(&decl);
    }
    // raw only lends its poll registration to root, so it is registered before the clone and freed
    // after it.
    DudoCtxH raw = nullptr;
    Dudo_AllocCtx(db, &raw);
    Dudo_PollRegister(raw, poll);
    root = dudo::Ctx(dudo::Context::Create(raw, true, DUDO_CLONE_USER | DUDO_CLONE_POLL));
    Dudo_FreeCtx(raw);
    cui::SetRootCtx(&root);
    Dudo_AllocCtx(db, &peer);
}

CuiTestDb::~CuiTestDb()
{
    // The library lets go of root before root is dropped; the database and the loop go last,
    // because the contexts use them.
    cui::SetRootCtx(nullptr);
    root = dudo::Ctx();
    Dudo_FreeCtx(peer);
    Dudo_ReleaseDb(db);
    poll->Release(poll);
}

bool CuiTestDb::RunUntil(const std::function<bool()> &done)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
    }
    // Asked once more, so a condition met by the last turn counts even when the time is up.
    return done();
}

std::string CuiTestDb::Get(const std::string &path)
{
    char *value = nullptr;
    DudoRet ret = Dudo_AllocGet(peer, nullptr, path.c_str(), &value);
    if (ret < 0) {
        return "<error " + std::to_string(ret) + ">";
    }
    std::string text = value != nullptr ? value : "";
    free(value);
    return text;
}

DudoRet CuiTestDb::Set(const std::string &path, const std::string &value)
{
    return Dudo_Set(peer, path.c_str(), value.c_str());
}

std::string CuiTestDb::Post(const std::string &subtree,
                            const std::vector<std::pair<std::string, std::string>> &fields)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    Dudo_SetCurrentPath(peer, subtree.c_str());
    DudoRet ret = Dudo_NewArrayIndex(peer, "event/#", rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(peer, rel, element);
    // Put back before the error check, so that later relative paths start from the root on either
    // outcome.
    Dudo_SetCurrentPath(peer, "/");
    if (ret < 0) {
        return "<error " + std::to_string(ret) + ">";
    }
    Dudo_BeginTransaction(peer);
    for (const auto &[name, value] : fields) {
        Dudo_Set(peer, (std::string(element) + name).c_str(), value.c_str());
    }
    Dudo_EndTransaction(peer, TRUE);
    return element;
}

}  // namespace ombrix::test
