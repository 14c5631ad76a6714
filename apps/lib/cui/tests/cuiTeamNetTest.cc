// The LAN segment model: the input check, the presets, and segment handles of a team file
// opened through the automation library.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../../castrel/tests/castrelTeamFixtures.h"
#include "../../castrel/tests/castrelTestEngine.h"
#include "castrelEvents.h"
#include "castrelHandlesInt.h"
#include "castrelWorkingCopy.h"
#include "cuiTeamNet.h"

using namespace castrel_test;

namespace {

// The tests compare these three texts character for character with what ValidateUserInput writes,
// so a change of wording there has to be made here too.
const char kNameText[] = "Please specify a name for the segment.";
const char kBandwidthText[] =
    "Please specify a bandwidth limit in the range of 0 to 10,000,000 kilobits (10 gigabits) "
    "per second, or choose \"Unlimited Bandwidth\".";
const char kLossText[] = "Please specify a packet loss in the range of 0% to 100%.";

// One message comes back per call even when several fields are bad: the row with an empty name,
// bandwidth -5 and an empty loss reports only the name. The empty texts differ by field: an empty
// bandwidth is accepted, an empty packet loss is refused.
TEST(CuiTeamNetTest, UserInputIsCheckedFieldByFieldInOrder)
{
    // Packet loss is counted in tenths of a percent: the message says 100%, and 1000 passes while
    // 1001 is refused. In the rows beyond int, 4294967295 and -4294967297 would both wrap to -1 in
    // 32 bits, and 4294967296 to 0, all of them accepted values.
    const struct {
        const char *name, *bandwidth, *loss;
        const char *error;  // null: valid
    } cases[] = {
        {"a", "-1", "0", nullptr},
        {"a", "10000000", "1000", nullptr},
        {"a", "", "5", nullptr},
        {" ", "0", "0", nullptr},
        {"a", "28.8", "0", nullptr},  // the digits before the point count
        {"a", "  +12kbit", "7 percent", nullptr},
        {"a", "-2", "0", kBandwidthText},
        {"a", "10000001", "0", kBandwidthText},
        {"a", "abc", "", kLossText},
        {"a", "0", "1001", kLossText},
        {"a", "0", "-1", kLossText},
        {"a", "0", "", kLossText},
        {"", "-5", "", kNameText},
        {"", "0", "0", kNameText},
        // Beyond int: out of range, never a wrapped value that lands in range.
        {"a", "4294967295", "0", kBandwidthText},
        {"a", "-4294967297", "0", kBandwidthText},
        {"a", "99999999999999999999999", "0", kBandwidthText},
        {"a", "0", "4294967296", kLossText},
        {"a", "0", "-99999999999999999999999", kLossText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.bandwidth + "|" + c.loss);
        // The marker text shows whether the call wrote to the string: valid input must leave it
        // alone, so "untouched" is expected back instead of an empty text.
        utf::string error = "untouched";
        bool valid = cui::TeamNet::ValidateUserInput(c.name, c.bandwidth, c.loss, &error);
        EXPECT_EQ(c.error == nullptr, valid);
        EXPECT_STREQ(c.error != nullptr ? c.error : "untouched", error.c_str());
        // The error pointer is optional; without it the verdict must be the same.
        EXPECT_EQ(valid, cui::TeamNet::ValidateUserInput(c.name, c.bandwidth, c.loss, nullptr));
    }
}

// Numbers of every length and sign: out of range from the length on where the value is, never
// a wrapped value that lands in range.
TEST(CuiTeamNetTest, InputTextsOfEveryLengthAndSignAreInRangeOnlyWhileTheValueIs)
{
    // Ten nines already exceed a 32-bit int and twenty exceed 64 bits, so the lengths up to 40
    // cross both limits.
    for (size_t length = 1; length <= 40; length++) {
        for (const char *sign : {"", "-", "+", " "}) {
            const std::string digits = sign + std::string(length, '9');
            SCOPED_TRACE(digits);
            // Only the minus changes the expected result, as a plus or a leading space is skipped.
            // Even the shortest negative, -9, lies below the lowest bandwidth of -1 and the lowest
            // loss of 0.
            const bool negative = sign[0] == '-';
            utf::string error = "untouched";
            // Bandwidth: -1 to 10000000.
            const bool bandwidthValid = !negative && length <= 7;
            // Seven nines, 9999999, are just under the limit of 10000000; eight are over it.
            EXPECT_EQ(bandwidthValid,
                      cui::TeamNet::ValidateUserInput("a", digits.c_str(), "0", &error));
            EXPECT_STREQ(bandwidthValid ? "untouched" : kBandwidthText, error.c_str());
            // Packet loss: 0 to 1000.
            error = "untouched";
            // Three nines, 999, are within 1000; four, 9999, are not.
            const bool lossValid = !negative && length <= 3;
            EXPECT_EQ(lossValid, cui::TeamNet::ValidateUserInput("a", "0", digits.c_str(), &error));
            EXPECT_STREQ(lossValid ? "untouched" : kLossText, error.c_str());
        }
    }
}

TEST(CuiTeamNetTest, PresetsAndTheirIndexes)
{
    // Only an exact bandwidth finds a preset. 3000 is not rounded to a neighbour such as 1544 but
    // yields 11, the custom entry, as 0 and 7 do; -1 yields 10, the unlimited entry.
    const struct {
        int bandwidth;
        unsigned index;
    } found[] = {{100000, 9}, {1544, 5}, {-1, 10}, {0, 11}, {7, 11}, {3000, 11}, {28, 0}};
    for (const auto &c : found) {
        EXPECT_EQ(c.index, cui::TeamNet::FindConnectionTypeIndex(c.bandwidth)) << c.bandwidth;
    }
    // The second round would catch a table that is filled again, and so grows, on each call.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(12u, cui::TeamNet::GetNumConnectionTypes());
    }
    // The valid indexes are 0 to 11, so 12 is the first one past the end and gives null.
    EXPECT_EQ(nullptr, cui::TeamNet::GetConnectionType(12));
    EXPECT_EQ(10u, cui::TeamNet::GetUnlimitedConnectionTypeIndex());
    EXPECT_EQ(11u, cui::TeamNet::GetCustomConnectionTypeIndex());
    const cui::TeamNet::ConnectionType *modem = cui::TeamNet::GetConnectionType(0);
    ASSERT_NE(nullptr, modem);
    // The preset carries the whole number 28 although its label says 28.8, which agrees with the
    // input check, where "28.8" counts as 28.
    EXPECT_EQ(28, modem->id);
    EXPECT_EQ(28, modem->bandwidth);
    EXPECT_STREQ("Modem (28.8 Kbps)", modem->name.c_str());
    EXPECT_STREQ("Custom", cui::TeamNet::GetConnectionType(11)->name.c_str());
    EXPECT_STREQ("LAN 3", cui::TeamNet::NewNetName(3).c_str());
}

// Returns a writable working copy that the caller must release. The job has to finish before its
// result is read, and its own handle is released here once the copy has been taken from it.
QuibHandle CopyOf(QuibHandle handle)
{
    QuibHandle job = Quib_CreateWorkingCopy(handle, QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibHandle copy = ResultHandle(job);
    Quib_ReleaseHandle(job);
    return copy;
}

// The change the library reports on a segment handle.
void ReportChange(QuibHandle segment)
{
    // The event is raised directly on the handle's record, so listeners are notified without
    // anything being saved.
    CastrelHandleState *record =
        CastrelSDKGetHandleState(segment, CASTREL_HANDLE_TYPE_LAN_SEGMENT, NULL);
    CHILD_CHECK(record != NULL);
    CHILD_CHECK(RUXI_ReportEvent(record, QUIB_EVENTTYPE_HANDLE_SAVED, 0) == QUIB_OK);
}

TEST(CuiTeamNetTest, ASegmentReadsItsFileAndBothModelsOfOneHandleHearItsChanges)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path =
            dir.write("t.vmtm", TeamText({}, {Segment{kIdA, "1544", "12", "Office"}}));
        QuibHandle team = OpenTeam(engine.host, path);
        QuibHandle segment = 0;
        CHILD_CHECK(QuibTeam_GetNetwork(team, 0, &segment) == QUIB_OK && segment != 0);

        auto first = Glib::RefPtr<cui::TeamNet>(new cui::TeamNet(segment));
        auto second = Glib::RefPtr<cui::TeamNet>(new cui::TeamNet(segment));
        CHILD_CHECK(first->GetId() == kIdA && first->GetName() == "Office");
        CHILD_CHECK(first->GetBandwidth() == 1544 && first->GetPacketLoss() == 12);
        int heardFirst = 0, heardSecond = 0;
        first->changed.connect([&] { heardFirst++; });
        second->changed.connect([&] { heardSecond++; });

        ReportChange(segment);
        CHILD_CHECK(heardFirst == 1 && heardSecond == 1);
        // Dropping one model must not end the other's subscription to the shared handle: the next
        // report brings heardSecond to 2.
        first.reset();
        ReportChange(segment);
        CHILD_CHECK(heardSecond == 2);

        // The model holds its own reference: the creator's goes, the model still reads.
        Quib_ReleaseHandle(segment);
        CHILD_CHECK(second->GetId() == kIdA);
        second.reset();
        Quib_ReleaseHandle(team);
    });
}

// The team editor's path: the segment of a team's working copy is written, then saved.
TEST(CuiTeamNetTest, SettersWriteTheSegmentOfAWorkingCopy)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path = dir.write("t.vmtm", TeamText({}, {Segment{kIdA, "28", "0", "a"}}));
        QuibHandle team = OpenTeam(engine.host, path);
        QuibHandle copy = CopyOf(team);
        CHILD_CHECK(copy != 0);
        QuibHandle segment = 0;
        CHILD_CHECK(QuibTeam_GetNetwork(copy, 0, &segment) == QUIB_OK && segment != 0);
        {
            // The scope ends the model, and with it the model's own reference, before the segment
            // handle is released and the copy is saved.
            Glib::RefPtr<cui::TeamNet> net(new cui::TeamNet(segment));
            net->SetName("Lab");
            net->SetBandwidth(-1);
            net->SetPacketLoss(1000);
            // The new values can be read back through the model before the save.
            CHILD_CHECK(net->GetName() == "Lab" && net->GetBandwidth() == -1);
            CHILD_CHECK(net->GetPacketLoss() == 1000);
        }
        Quib_ReleaseHandle(segment);
        CHILD_CHECK(Finish(Quib_SaveWorkingCopy(copy, NULL, NULL)) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        // These checks read the file on disk, not a handle, so they hold only if the save carried
        // the changes over. The unlimited bandwidth is stored as a plain -1.
        CHILD_CHECK(XPath(path, "string(//Network/name)") == "Lab");
        CHILD_CHECK(XPath(path, "string(//Network/Bandwidth)") == "-1");
        CHILD_CHECK(XPath(path, "string(//Network/PercentPacketLossSimulated)") == "1000");
        Quib_ReleaseHandle(team);
    });
}

// Gives the code of a thrown castrel::Error, or QUIB_OK when the call returns normally. Exceptions
// of other types are not caught here.
QuibError CodeOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const castrel::Error &e) {
        return e.GetCode();
    }
    return QUIB_OK;
}

TEST(CuiTeamNetTest, RefusedReadsAndWritesThrowTheLibraryCode)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        // No packet loss in the file.
        const std::string path = dir.write("t.vmtm", TeamText({}, {Segment{kIdA, "64", "", ""}}));
        QuibHandle team = OpenTeam(engine.host, path);
        QuibHandle segment = 0;
        CHILD_CHECK(QuibTeam_GetNetwork(team, 0, &segment) == QUIB_OK && segment != 0);
        Glib::RefPtr<cui::TeamNet> net(new cui::TeamNet(segment));
        Quib_ReleaseHandle(segment);
        // An original is written through its working copy only.
        CHILD_CHECK(CodeOf([&] { net->SetBandwidth(5); }) != QUIB_OK);
        CHILD_CHECK(CodeOf([&] { net->SetName("x"); }) != QUIB_OK);
        // The refused write left the value from the file in place: 64, not 5.
        CHILD_CHECK(net->GetBandwidth() == 64);
        // A value the file lacks is an error to the reader, not a silent 0, which would be a valid
        // packet loss.
        CHILD_CHECK(CodeOf([&] { net->GetPacketLoss(); }) != QUIB_OK);
        net.reset();
        Quib_ReleaseHandle(team);
    });
}

}  // namespace
