// Commands issued from rows.
#include <ostream>
#include <string>

#include "cuiDUDOCmdRow.h"
#include "cuiHostFixture.h"

namespace {

// What became of an issued command: how many commands it added to the tree, how often done
// and abort ran, and whether abort was told of a cancel.
struct Outcome {
    int added = 0;
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "added " << o.added << ", dones " << o.dones << ", aborts " << o.aborts
              << ", cancelled " << o.cancelled;
}

// Below a host element no host service serves.
class CuiDUDOCmdRowTest : public CuiHostModelTest {
protected:
    static constexpr char kIdle[] = "/host2/#idle/";

    Outcome Issue(const cui::DUDOCmdRow &row, std::initializer_list<dudo::Value> values)
    {
        Outcome outcome;
        int before = Commands();
        cui::IssueDUDOCmd(
            kIdle, row, values, [&](const dudoLayout::rpc::CmdImpl::Ref &) { outcome.dones++; },
            [&](bool wasCancelled, const cui::Error &) {
                outcome.aborts++;
                outcome.cancelled = wasCancelled;
            });
        int turns = 0;
        RunUntil([&] { return ++turns > 20; });
        outcome.added = Commands() - before;
        return outcome;
    }
    // The commands that stand in the host's file command array.
    int Commands()
    {
        int count = 0;
        utf::string array = utf::string(kIdle) + "util/file/cmd/";
        for (utf::string e = root->GetFirstChild(array); !e.empty(); e = root->GetNextSibling(e)) {
            std::string element = e.c_str();
            element += element.back() == '/' ? "" : "/";
            count += element.compare(element.size() - 2, 2, "#/") != 0;
        }
        return count;
    }
};

// The inputs of a row are written in its order from the values the call gives; one that the
// tree does not hold fails the command before it is invoked, and the failure reaches abort
// (not cancelled), never done.
TEST_F(CuiDUDOCmdRowTest, AnInputTheTreeLacksReachesAbortAndNothingIsInvoked)
{
    const cui::DUDOCmdRow stat{"util/file/cmd/##/", "stat", {"path/"}};
    EXPECT_EQ((Outcome{1, 0, 0, false}), Issue(stat, {"/vms/a.rux"}));

    const cui::DUDOCmdRow lacking{"util/file/cmd/##/", "stat", {"path/", "noSuchInput/"}};
    EXPECT_EQ((Outcome{0, 0, 1, false}), Issue(lacking, {"/vms/a.rux", "x"}));
}

}  // namespace
