// Team handles and team files, LAN segment handles and the LAN state, without VM processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castrelFile.h"
#include "castrelLanSegment.h"
#include "castrelTeam.h"
#include "castrelTeamFixtures.h"
#include "castrelTestEngine.h"

using namespace castrel_test;
using ombrix::test::TakeString;

namespace {

int32 TeamPowerStateOf(QuibHandle team)
{
    int32 state = -1;
    CHILD_CHECK(Quib_GetProperties(team, TEAM_POWER_STATE, &state, 0) == QUIB_OK);
    return state;
}

TEST(CastrelTeamTest, ANewTeamFileIsCreatedOpenedAndDeleted)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path = dir.file("team/t.vmtm");
        CHILD_CHECK(mkdir(dir.file("team").c_str(), 0755) == 0);
        QuibHandle team = 0;
        CHILD_CHECK(QuibTeam_Create(engine.host, path.c_str(), &team) == QUIB_OK);
        CHILD_CHECK(XPath(path, "name(/Castrel/VMTeam/*[1])") == "VMTeamId");
        CHILD_CHECK(XPath(path, "name(/Castrel/VMTeam/*[last()])") == "VMList");
        CHILD_CHECK(XPath(path, "name(/Castrel/VMTeam/*[last()-1])") == "NetworkList");
        CHILD_CHECK(XPath(path, "count(/Castrel/VMTeam/ClientMetaData)") == "1");
        char *id = NULL;
        CHILD_CHECK(Quib_GetProperties(team, TEAM_ID, &id, 0) == QUIB_OK);
        CHILD_CHECK(TakeString(id) == XPath(path, "string(/Castrel/VMTeam/VMTeamId)"));
        char *url = NULL;
        CHILD_CHECK(Quib_GetProperties(team, TEAM_URL, &url, 0) == QUIB_OK);
        CHILD_CHECK(TakeString(url) == path);

        QuibHandle again = 0;
        CHILD_CHECK(QuibTeam_Create(engine.host, path.c_str(), &again) ==
                    QUIB_E_FILE_ALREADY_EXISTS);
        CHILD_CHECK(again == 0);
        Quib_ReleaseHandle(team);

        team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        CHILD_CHECK(OpenTeam(engine.host, path) == team);
        Quib_ReleaseHandle(team);  // the second open's reference

        int32 count = -1;
        CHILD_CHECK(QuibTeam_GetNumVMs(team, &count) == QUIB_OK && count == 0);
        CHILD_CHECK(Finish(QuibTeam_Delete(team, 0x1, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(access(path.c_str(), F_OK) != 0);
        CHILD_CHECK(access(dir.file("team").c_str(), F_OK) != 0);
        CHILD_CHECK(Quib_IsHandleDeleted(team));
        Quib_ReleaseHandle(team);
    });
}

TEST(CastrelTeamTest, ATeamInMemoryHasNoPathUntilItIsMadePersistent)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle team = 0;
        CHILD_CHECK(QuibTeam_Create(engine.host, NULL, &team) == QUIB_OK);
        char *url = NULL;
        CHILD_CHECK(Quib_GetProperties(team, TEAM_URL, &url, 0) == QUIB_OK);
        CHILD_CHECK(url == NULL);
        QuibHandle none = 0;
        CHILD_CHECK(QuibTeam_Create(0, NULL, &none) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibTeam_Create(engine.host, "\xff.vmtm", &none) == QUIB_E_INVALID_UTF8_STRING);
        Quib_ReleaseHandle(team);
    });
}

TEST(CastrelTeamTest, MembersAreReadAndAMissingOneStaysWithoutVM)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string cfg = WriteVM(dir, "vm1/a.rux");
        const std::string path =
            dir.write("t.vmtm", TeamText({Member{XmlOf(cfg), "id-a", "", "1", "99999"},
                                          Member{dir.file("gone/b.ruxf"), "id-b", "3", "0", "5"}},
                                         {}));
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        int32 count = 0;
        CHILD_CHECK(QuibTeam_GetNumVMs(team, &count) == QUIB_OK && count == 2);
        QuibHandle vm = 0, missing = 7;
        CHILD_CHECK(QuibTeam_GetVM(team, 0, &vm) == QUIB_OK && vm != 0);
        CHILD_CHECK(QuibTeam_GetVM(team, 1, &missing) == QUIB_OK && missing == 0);
        CHILD_CHECK(QuibTeam_GetVM(team, 2, &missing) == QUIB_E_NOT_FOUND);
        char *rux = NULL;
        CHILD_CHECK(QuibTeam_GetRUXPathname(team, 0, &rux) == QUIB_OK);
        CHILD_CHECK(TakeString(rux) == cfg);
        CHILD_CHECK(QuibTeam_GetRUXPathname(team, 1, &rux) == QUIB_E_VM_NOT_FOUND);
        CHILD_CHECK(QuibTeam_GetRUXPathname(team, -1, &rux) == QUIB_E_NOT_FOUND);

        QuibHandle found = 0;
        const std::string doubled = dir.path() + "//vm1//a.rux";
        CHILD_CHECK(QuibTeam_GetVMForRUXPathname(team, doubled.c_str(), &found) == QUIB_OK);
        CHILD_CHECK(found == vm);
        Quib_ReleaseHandle(found);
        CHILD_CHECK(QuibTeam_GetVMForRUXPathname(team, "/nowhere.rux", &found) == QUIB_OK);
        CHILD_CHECK(found == 0);
        CHILD_CHECK(QuibTeam_GetVMForRUXPathname(team, "\xfe", &found) ==
                    QUIB_E_INVALID_UTF8_STRING);

        // A missing start group reads as 1; a delay from the file is held to 2147.
        int32 group = 0, completion = 0, delay = 0;
        CHILD_CHECK(QuibTeam_GetVMStartupOrder(team, vm, &group, &completion, &delay) == QUIB_OK);
        CHILD_CHECK(group == 1 && completion == 1 && delay == CASTREL_TEAM_MAX_START_DELAY);
        CHILD_CHECK(QuibTeam_GetVMStartupOrder(team, 0, NULL, NULL, NULL) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibTeam_GetVMStartupOrder(team, engine.host, NULL, NULL, NULL) ==
                    QUIB_E_NOT_FOUND);
        CHILD_CHECK(QuibTeam_SetVMStartupOrder(team, vm, 2, 0, 5000) == (QuibError)7004);
        Quib_ReleaseHandle(vm);

        // Without bit 0 the team goes and its member stays, out of the team.
        CHILD_CHECK(Finish(QuibTeam_Delete(team, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(access(path.c_str(), F_OK) != 0 && access(cfg.c_str(), F_OK) == 0);
        CHILD_CHECK(Quib_IsHandleDeleted(team));
        CHILD_CHECK(XPath(XmlOf(cfg), "string(//VMTeamId)") == "NONE");
        Quib_ReleaseHandle(team);
    });
}

// Two opens of one path while the first still opens its members end with one handle, the
// second after the first.
TEST(CastrelTeamTest, TwoOpensWhileMembersOpenShareOneHandle)
{
    InChild([] {
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        ombrix::test::TempDir dir;
        const std::string cfg = WriteVM(dir, "vm1/a.rux");
        const std::string path =
            dir.write("t.vmtm", TeamText({Member{XmlOf(cfg), "id-a", "1", "1", "0"}}, {}));
        std::vector<int> order;
        auto record = [](QuibHandle, int32 type, QuibHandle, void *data) {
            if (type == QUIB_EVENTTYPE_JOB_COMPLETED) {
                auto *pair = static_cast<std::pair<std::vector<int> *, int> *>(data);
                pair->first->push_back(pair->second);
            }
        };
        std::pair<std::vector<int> *, int> first{&order, 1}, second{&order, 2};
        QuibHandle job1 = QuibTeam_Open(engine.host, path.c_str(), 0, record, &first);
        QuibHandle job2 = QuibTeam_Open(engine.host, path.c_str(), 0, record, &second);
        CHILD_CHECK(LogHas("QuibAsyncOp_DelayOp. Delay an op opCode 97"));
        PumpUntilDone(job1);
        PumpUntilDone(job2);
        CHILD_CHECK(LogHas("QuibAsyncOp_RunDelayedOps. Open a VMTeam (" + path + ")"));
        CHILD_CHECK((order == std::vector<int>{1, 2}));
        QuibHandle team1 = ResultHandle(job1), team2 = ResultHandle(job2);
        CHILD_CHECK(team1 != 0 && team1 == team2);
        QuibHandle vm = 0;
        CHILD_CHECK(QuibTeam_GetVM(team1, 0, &vm) == QUIB_OK && vm != 0);
        Quib_ReleaseHandle(vm);
        Quib_ReleaseHandle(team1);
        Quib_ReleaseHandle(team2);
        Quib_ReleaseHandle(job1);
        Quib_ReleaseHandle(job2);
    });
}

// A power-on through the user interface hands it the team file and powers no member; without
// the executable it is 3008.
TEST(CastrelTeamTest, APowerOnThroughTheUserInterfaceStartsItWithTheTeamFile)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string cfg = WriteVM(dir, "vm1/a.rux");
        const std::string path =
            dir.write("t.vmtm", TeamText({Member{XmlOf(cfg), "id-a", "1", "1", "0"}}, {}));
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        ombrix::test::ScopedEnv bin{"OMBRIX_BINDIR", dir.path().c_str()};
        CHILD_CHECK(Finish(QuibTeam_PowerOn(team, 0x200, 0, NULL, NULL)) ==
                    QUIB_E_CANNOT_CONNECT_TO_VM);

        const std::string record = dir.file("ui.args");
        ombrix::test::ScopedEnv log{"OMBRIX_OPEN_TOOL_RECORD", record.c_str()};
        CHILD_CHECK(system(("cp '" OMBRIX_OPEN_TOOL "' '" + dir.file("ombrix") + "'").c_str()) ==
                    0);
        QuibHandle job = QuibTeam_PowerOn(team, 0x200, 0, NULL, NULL);
        Bool done = FALSE;
        CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK && done);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        // The detached program writes its record in pieces: wait for the whole of it.
        const std::string expected = "-q\n-x\n" + path + "\n";
        for (int turn = 0; turn < 3000 && ombrix::test::ReadFile(record) != expected; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        CHILD_CHECK(ombrix::test::ReadFile(record) == expected);
        CHILD_CHECK(TeamPowerStateOf(team) == CASTREL_VM_POWERED_OFF);
        Quib_ReleaseHandle(team);
    });
}

struct HostileCase {
    const char *name;
    std::string text;
    QuibError expected;
};

// Each file fails the open with its code, names the file, and leaves no handle behind.
TEST(CastrelTeamTest, HostileTeamFilesFailWithThePathAndNoHalfOpenedTeam)
{
    const std::string network = "<NetworkList><Network><PVN type=\"string\">";
    const std::vector<HostileCase> cases = {
        {"no network list", "<Castrel><VMTeam><VMList/></VMTeam></Castrel>", QUIB_E_NOT_FOUND},
        {"no VM list", "<Castrel><VMTeam><NetworkList/></VMTeam></Castrel>", QUIB_E_NOT_FOUND},
        {"segment without id",
         "<Castrel><VMTeam><NetworkList><Network/></NetworkList><VMList/></VMTeam></Castrel>",
         QUIB_E_NOT_FOUND},
        {"id of fifteen numbers",
         "<Castrel><VMTeam>" + network +
             "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee</PVN></Network></NetworkList>"
             "<VMList/></VMTeam></Castrel>",
         QUIB_E_INVALID_PROPERTY_VALUE},
        {"id number above ff",
         "<Castrel><VMTeam>" + network +
             "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee 1ff</PVN></Network></NetworkList>"
             "<VMList/></VMTeam></Castrel>",
         QUIB_E_INVALID_PROPERTY_VALUE},
        {"a VM file", "<Castrel><VM/></Castrel>", QUIB_E_INCORRECT_FILE_TYPE},
        {"not XML", "<Castrel><VMTeam>", QUIB_E_FILE_ERROR},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            ombrix::test::TempDir dir;
            const std::string path = dir.write("t.vmtm", c.text);
            CastrelReapHandles();
            uint32 live = CastrelHandleTable_LiveCount();
            QuibHandle job = QuibTeam_Open(engine.host, path.c_str(), 0, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.expected);
            char *context = NULL;
            CHILD_CHECK(Quib_GetProperties(job, 3045, &context, 0) == QUIB_OK);
            CHILD_CHECK(TakeString(context) == path);
            Quib_ReleaseHandle(job);
            CastrelReapHandles();
            CHILD_CHECK(CastrelHandleTable_LiveCount() == live);
        });
    }
}

TEST(CastrelTeamTest, OpenArgumentsAreChecked)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string vmtmLess = dir.write("t.xml", TeamText({}, {}));
        const struct {
            QuibHandle host;
            const char *path;
            QuibError expected;
        } cases[] = {
            {engine.host, NULL, QUIB_E_INVALID_ARG},
            {engine.host, "\xff.vmtm", QUIB_E_INVALID_UTF8_STRING},
            {engine.host, vmtmLess.c_str(), QUIB_E_INCORRECT_FILE_TYPE},
            {0, "/x/t.vmtm", QUIB_E_INVALID_ARG},
            {engine.host, "/nowhere/t.vmtm", QUIB_E_FILE_NOT_FOUND},
        };
        for (const auto &c : cases) {
            QuibHandle job = QuibTeam_Open(c.host, c.path, 0, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.expected);
            Quib_ReleaseHandle(job);
        }
    });
}

TEST(CastrelTeamTest, NewSegmentsGetDistinctIdentitiesAndMetadata)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path = dir.file("t.vmtm");
        QuibHandle team = 0;
        CHILD_CHECK(QuibTeam_Create(engine.host, path.c_str(), &team) == QUIB_OK);
        CastrelHandleState *record = NULL;
        CastrelTeam *state = CastrelTeamOfHandle(team, &record);
        QuibHandle segments[2] = {0, 0};
        for (QuibHandle &segment : segments) {
            xmlNodePtr group = NULL;
            CHILD_CHECK(CastrelFile_AddValueGroup(record->xmlFile, state->networkListNode,
                                                  "Network", -1, &group) == QUIB_OK);
            CHILD_CHECK(CastrelVNet_Create(record, group, &segment) == QUIB_OK);
        }
        CHILD_CHECK(CastrelFile_Save(record->xmlFile) == QUIB_OK);
        const std::string net = "/Castrel/VMTeam/NetworkList/Network";
        CHILD_CHECK(XPath(path, "count(" + net + ")") == "2");
        for (int i = 1; i <= 2; i++) {
            const std::string one = net + "[" + std::to_string(i) + "]";
            CHILD_CHECK(XPath(path, "count(" + one + "/PVN)") == "1");
            CHILD_CHECK(XPath(path, "string-length(" + one + "/PVN)") == "47");
            CHILD_CHECK(XPath(path, "count(" + one + "/ClientMetaData/*)") == "2");
        }
        CHILD_CHECK(XPath(path, "string(" + net + "[1]/PVN)") !=
                    XPath(path, "string(" + net + "[2]/PVN)"));
        char *id = NULL;
        CHILD_CHECK(Quib_GetProperties(segments[1], 703, &id, 0) == QUIB_OK);
        CHILD_CHECK(TakeString(id) == XPath(path, "string(" + net + "[2]/PVN)"));
        for (QuibHandle segment : segments) {
            CastrelDeleteHandle(segment);
            Quib_ReleaseHandle(segment);
        }
        Quib_ReleaseHandle(team);
    });
}

TEST(CastrelTeamTest, ASegmentWithoutMetadataOpensAndGetsIt)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path = dir.write("t.vmtm", TeamText({}, {Segment{kIdA, "", ""}}));
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        QuibHandle segment = 0, byId = 0;
        CHILD_CHECK(QuibTeam_GetNetwork(team, 0, &segment) == QUIB_OK && segment != 0);
        CHILD_CHECK(QuibTeam_GetNetwork(team, 1, &byId) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibTeam_GetNetworkForID(team, kIdA, &byId) == QUIB_OK && byId == segment);
        Quib_ReleaseHandle(byId);
        CHILD_CHECK(QuibTeam_GetNetworkForID(team, "other", &byId) == QUIB_OK && byId == 0);
        CastrelHandleState *record = CastrelSDKGetHandleState(segment, 5, NULL);
        CHILD_CHECK(CastrelFile_GetNumValues(record->xmlFile, (xmlNodePtr)record->xmlNode,
                                             "ClientMetaData") == 1);
        Quib_ReleaseHandle(segment);
        Quib_ReleaseHandle(team);
    });
}

// The LAN state's records equal python3's struct packing of the same values; a segment
// without values is left out; an id that does not fit its field is refused.
TEST(CastrelTeamTest, TheLANStateMatchesItsPackedLayout)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path =
            dir.write("t.vmtm", TeamText({}, {Segment{kIdA, "1000", "5"}, Segment{kIdB, "", ""},
                                              Segment{kIdB, "-7", "100"}}));
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        CastrelTeam *state = CastrelTeamOfHandle(team, NULL);
        int32 count = 0;
        uint8 *bytes = NULL;
        uint32 length = 0;
        CHILD_CHECK(CastrelTeamBuildLANState(state, &count, &bytes, &length) == QUIB_OK);
        CHILD_CHECK(count == 2 && length == 2 * 117);
        CHILD_CHECK(Hex(bytes, length) == PackedLANState({{kIdA, 1000, 5}, {kIdB, -7, 100}}));
        free(bytes);
        Quib_ReleaseHandle(team);

        const std::string empty = dir.write("e.vmtm", TeamText({}, {}));
        team = OpenTeam(engine.host, empty);
        CHILD_CHECK(CastrelTeamBuildLANState(CastrelTeamOfHandle(team, NULL), &count, &bytes,
                                             &length) == QUIB_OK);
        CHILD_CHECK(count == 0 && bytes == NULL && length == 0);
        Quib_ReleaseHandle(team);

        const std::string wide = dir.write("w.vmtm", TeamText({}, {Segment{kWideId, "1", "1"}}));
        team = OpenTeam(engine.host, wide);
        CHILD_CHECK(team != 0);
        CHILD_CHECK(CastrelTeamBuildLANState(CastrelTeamOfHandle(team, NULL), &count, &bytes,
                                             &length) == QUIB_E_INVALID_PROPERTY_VALUE);
        CHILD_CHECK(bytes == NULL && count == 0);
        Quib_ReleaseHandle(team);
    });
}

}  // namespace
