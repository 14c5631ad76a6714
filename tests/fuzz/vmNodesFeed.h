// What the fuzz targets over the nodes a VM process writes share: a UI's database made once
// per process, turning the loop without waiting, and an input cut into lines that set and
// unset nodes, written at once or one by one while the object under test watches.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cuiTestDb.h"
#include "dudolib.h"
#include "pollRegistry.h"

namespace cuifuzz {

// Runs what the changes queued without waiting for more.
inline void Turn()
{
    for (int i = 0; i < 3; i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
}

// The input's lines, at most max of them.
inline std::vector<std::string> Lines(const std::string &input, size_t max)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < input.size() && lines.size() < max;) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        lines.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// One input line: "REL=VALUE" sets the node REL below a base (to the empty value when there is
// no "="), "-REL" unsets it.
struct NodeLine {
    explicit NodeLine(const std::string &line)
        : unset(!line.empty() && line[0] == '-'),
          rel(unset ? line.substr(1) : line.substr(0, line.find('=')))
    {
        const size_t eq = line.find('=');
        if (!unset && eq != std::string::npos) {
            value = line.c_str() + eq + 1;
        }
    }

    void Apply(DudoCtxH peer, const std::string &base) const
    {
        const std::string path = base + rel;
        if (unset) {
            Dudo_Unset(peer, path.c_str());
        } else {
            Dudo_Set(peer, path.c_str(), value.c_str());
        }
    }

    bool unset;
    std::string rel;
    std::string value;
};

// The lines before the first "~" line and the ones after it (none when there is no "~").
inline std::pair<std::vector<std::string>, std::vector<std::string>> SplitAtTilde(
    const std::vector<std::string> &lines)
{
    size_t i = 0;
    while (i < lines.size() && lines[i] != "~") {
        i++;
    }
    return {std::vector<std::string>(lines.begin(), lines.begin() + i),
            i < lines.size() ? std::vector<std::string>(lines.begin() + i + 1, lines.end())
                             : std::vector<std::string>()};
}

// Feeds every line to apply within one transaction of peer.
template <class Apply>
void WriteInOne(DudoCtxH peer, const std::vector<std::string> &lines, Apply apply)
{
    Dudo_BeginTransaction(peer);
    for (const std::string &line : lines) {
        apply(line);
    }
    Dudo_EndTransaction(peer, TRUE);
}

// Turns the loop and checks, then per line feeds it to apply, turns the loop and checks.
template <class Apply, class Check>
void Watch(const std::vector<std::string> &lines, Apply apply, Check check)
{
    Turn();
    check();
    for (const std::string &line : lines) {
        apply(line);
        Turn();
        check();
    }
}

// A UI's database (ombrix::test::CuiTestDb) kept from one input to the next: an input writes
// below the subtrees it names, and its Input's end unsets them and puts the contexts back at
// "/". When a transaction is left open, or the stored nodes or the change registrations are
// not back to what they were once the database was made, the database is made anew, so no
// input sees what an earlier one left.
class SharedDb {
public:
    // declareTrees as CuiTestDb's; prepare runs on every database made.
    explicit SharedDb(bool declareTrees = true,
                      std::function<void(ombrix::test::CuiTestDb &)> prepare = {})
        : mDeclareTrees(declareTrees), mPrepare(std::move(prepare))
    {
        Make();
    }
    SharedDb(const SharedDb &) = delete;
    SharedDb &operator=(const SharedDb &) = delete;

    ombrix::test::CuiTestDb &Db() { return *mDb; }

    // One input's use: declared before the objects under test, so its end comes after theirs.
    class Input {
    public:
        Input(SharedDb &shared, std::vector<std::string> roots)
            : mShared(shared), mRoots(std::move(roots))
        {
        }
        ~Input() { mShared.Reset(mRoots); }
        Input(const Input &) = delete;
        Input &operator=(const Input &) = delete;

    private:
        SharedDb &mShared;
        std::vector<std::string> mRoots;
    };

private:
    // What the stored nodes and the change registrations amount to.
    struct Mark {
        int32 tuples = 0;
        int32 pathBytes = 0;
        int32 valueBytes = 0;
        int32 registrations = 0;
        bool operator==(const Mark &) const = default;
    };

    Mark Now()
    {
        Mark mark;
        int32 reserved = 0;
        if (Dudo_GetTreeStats(mDb->peer, "/", &mark.tuples, &mark.pathBytes, &mark.valueBytes,
                              &reserved) < 0) {
            mark.tuples = -1;
        }
        mark.registrations = Dudo_CountDbCallbacks(mDb->db);
        return mark;
    }

    void Make()
    {
        mDb = new ombrix::test::CuiTestDb(mDeclareTrees);
        if (mPrepare) {
            mPrepare(*mDb);
        }
        Turn();
        mStart = Now();
    }

    void Reset(const std::vector<std::string> &roots)
    {
        Turn();
        DudoCtxH root = mDb->root.GetDudoCtx();
        bool open = Dudo_NotInTransaction(root) != 1 || Dudo_NotInTransaction(mDb->peer) != 1;
        for (const std::string &subtree : roots) {
            Dudo_Unset(mDb->peer, subtree.c_str());
        }
        Turn();
        Dudo_SetCurrentPath(root, "/");
        Dudo_SetCurrentPath(mDb->peer, "/");
        if (open || !(Now() == mStart)) {
            delete mDb;
            Make();
        }
    }

    bool mDeclareTrees;
    std::function<void(ombrix::test::CuiTestDb &)> mPrepare;
    ombrix::test::CuiTestDb *mDb = nullptr;
    Mark mStart;
};

}  // namespace cuifuzz
