// Host requests through DUDO and the host services: a new VM's configuration, a client's own
// DUDO context served on the worker, and the host services' snapshot clone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "castrelDudoVM.h"
#include "castrelHostRequests.h"
#include "castrelTestEngine.h"
#include "snapshotCreate.h"
#include "vmhs.h"
#include "vmhsQuib.h"

using namespace castrel_test;

namespace {

// Drives VM creation, client DUDO contexts and snapshot clones, then checks the files, the DUDO
// tree and the jobs they leave behind. Creation goes through CastrelCreateNewVm, and its tests
// then count the command elements left under the host services' path. The client tests hand a
// context to set and end-transaction jobs and read the result through a second context. The clone
// is run twice: once as a command element another context writes and polls, and once by a direct
// call. Each scenario builds its engine inside InChild, so no scenario inherits another's library
// state.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares whole lines, so a longer line that merely contains the wanted text does not count.
// getline strips the newline, so callers pass the line without one.
bool HasLine(const std::string &text, const std::string &line)
{
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// The number of createVM command elements left in the host services' tree.
int32 CommandElements(QuibHandle host)
{
    void *state = NULL;
    // The handle must be of the host type before its state is cast to CastrelHost below; any other
    // handle fails the check here.
    CHILD_CHECK(CastrelSDKGetHandleState(host, CASTREL_HANDLE_TYPE_HOST, &state) != NULL);
    DudoCtxH ctx = ((CastrelHost *)state)->dudoContext;
    char root[DUDO_PATH_BUF_SIZE] = "";
    CHILD_CHECK(VMHS_GetHostPath(Quib_GetGlobalHostServices(), root) >= 0);
    // Starts at -1 so that a count that was never written cannot pass for the 0 the callers look
    // for.
    int32 count = -1;
    // The root path is joined to "util/vm/cmd/##" with nothing between, so it has to end in a
    // slash already.
    CHILD_CHECK(Dudo_GetArrayCount(ctx, (std::string(root) + "util/vm/cmd/##").c_str(), &count) >=
                0);
    return count;
}

// Uses up the job: it pumps until the job is done, reads the error while the handle is still held,
// then releases it. Callers must not touch the handle afterwards. A zero handle fails at once, so
// each refusal tested through this also proves that a job was handed back.
QuibError JobError(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// Ignores both arguments and answers TRUE at each call, so the clone below is never told to stop
// by its progress callback.
Bool AnyProgress(void *, int)
{
    return TRUE;
}

}  // namespace

// The host services write the configuration with both versions, and the command element is
// gone again afterwards.
TEST(CastrelHostRequestsTest, ANewVMsConfigurationIsWrittenByTheHostServices)
{
    // The configuration version stays at 8 while the hardware version changes, so a fixed hardware
    // version or two swapped arguments would fail a case.
    struct Case {
        int32 configVersion, hardwareVersion;
    } cases[] = {{8, 7}, {8, 9}};
    for (const Case &c : cases) {
        InChild([&] {
            ombrix::test::SandboxHome home;
            // The sandbox is declared before the engine, so it is destroyed after it and the home
            // directory outlives the library's use of it.
            InlineEngine engine(kMountingHost);
            std::string cfg = home.dir().file("new.rux");
            CHILD_CHECK(CastrelCreateNewVm(engine.host, cfg.c_str(), c.configVersion,
                                           c.hardwareVersion) == QUIB_OK);
            std::string text = Slurp(cfg);
            // For {8, 9} the file must hold config.version = "8" and virtualHW.version = "9", each
            // as a line of its own.
            CHILD_CHECK(
                HasLine(text, "config.version = \"" + std::to_string(c.configVersion) + "\""));
            CHILD_CHECK(
                HasLine(text, "virtualHW.version = \"" + std::to_string(c.hardwareVersion) + "\""));
            CHILD_CHECK(CommandElements(engine.host) == 0);
        });
    }
}

// A creation step that fails reports its translated error, logs both numbers, leaves the
// existing file alone and still removes the command element.
TEST(CastrelHostRequestsTest, AFailedCreationStillRemovesItsCommand)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        LogLineCapture log;
        InlineEngine engine(kMountingHost);
        quibLogLevel = 1;
        // The target file is written first, so the creation meets a name that is already taken.
        std::string cfg = home.dir().write("taken.rux", "displayName = \"mine\"\n");
        QuibError err = CastrelCreateNewVm(engine.host, cfg.c_str(), 8, 7);
        CHILD_CHECK(err == Quib_TranslateDUDOError(DUDO_E_EXISTS));
        // Without this, a translation that turned DUDO_E_EXISTS into success would satisfy the
        // comparison above.
        CHILD_CHECK(err != QUIB_OK);
        CHILD_CHECK(Slurp(cfg) == "displayName = \"mine\"\n");
        CHILD_CHECK(CommandElements(engine.host) == 0);
        char line[160];
        // The expected line carries the DUDO number and the translated one, so logging just one of
        // them is not enough.
        snprintf(line, sizeof line, "DUDO error %d, translated to Castrel error (%d)",
                 (int)DUDO_E_EXISTS, (int)err);
        CHILD_CHECK(LogHas(line));
    });
}

// The three bad calls give QUIB_E_INVALID_ARG although this engine has no host services, and only
// the well-formed call gets as far as QUIB_E_DUDO. The arguments are therefore judged before the
// host services are looked for.
TEST(CastrelHostRequestsTest, CreationRefusals)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        InlineEngine engine;  // the application's options: no host services
        std::string cfg = home.dir().file("new.rux");
        // A live handle of the wrong type, which tests the type check rather than the lookup of an
        // unknown handle.
        QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
        CHILD_CHECK(CastrelCreateNewVm(job, cfg.c_str(), 8, 7) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(CastrelCreateNewVm(engine.host, NULL, 8, 7) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(CastrelCreateNewVm(engine.host, "", 8, 7) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(CastrelCreateNewVm(engine.host, cfg.c_str(), 8, 7) == QUIB_E_DUDO);
        CHILD_CHECK(access(cfg.c_str(), F_OK) != 0);
        Quib_ReleaseHandle(job);
    });
}

// The logged figure is percent * 9 / 10 rounded down: 99 gives 89.1 and so 89, and 100 gives 90.
TEST(CastrelHostRequestsTest, CreationProgressIsLoggedAtNineTenths)
{
    InChild([] {
        LogLineCapture log;
        quibLogLevel = 1;
        struct Case {
            int percent;
            const char *logged;
        } cases[] = {{50, "CreateVm Progress 45 %"},
                     {99, "CreateVm Progress 89 %"},
                     {0, "CreateVm Progress 0 %"},
                     {100, "CreateVm Progress 90 %"}};
        // The log is not cleared between cases. None of the expected texts occurs inside another,
        // so an earlier case's line cannot satisfy a later one.
        for (const Case &c : cases) {
            CastrelCreateVmProgress((void *)"/x.rux", c.percent);
            CHILD_CHECK(LogHas(c.logged));
        }
    });
}

// The client's own context: a set and the end of its transaction run as jobs, at once on the
// caller's thread in in-line mode.
TEST(CastrelHostRequestsTest, AClientsContextIsServedAsJobs)
{
    struct Case {
        Bool commit;
        const char *seenAfter;  // by another context
    } cases[] = {{TRUE, "v"}, {FALSE, ""}};
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            // The parent /t has to be declared before the element /t/x inside it.
            Declare(engine.app.db, "/", "t", DUDO_TYPE_NONE);
            Declare(engine.app.db, "/t/", "x", DUDO_TYPE_STR);
            // Both contexts are on the same database: client holds the transaction, and other sees
            // only what has been committed.
            DudoCtxH client = NULL, other = NULL;
            CHILD_CHECK(Dudo_AllocCtx(engine.app.db, &client) >= 0);
            CHILD_CHECK(Dudo_AllocCtx(engine.app.db, &other) >= 0);
            CHILD_CHECK(Dudo_BeginTransaction(client) >= 0);

            QuibHandle set = Quib_DUDOSet(engine.host, client, "/t/x", "v", NULL, NULL);
            Bool done = FALSE;
            // Nothing has pumped the loop yet, so a finished job here shows that the set ran
            // before Quib_DUDOSet returned.
            CHILD_CHECK(QuibJob_CheckCompletion(set, &done) == QUIB_OK && done);
            CHILD_CHECK(JobError(set) == QUIB_OK);
            QuibHandle end = Quib_DUDOEndTransaction(engine.host, client, c.commit, NULL, NULL);
            CHILD_CHECK(QuibJob_CheckCompletion(end, &done) == QUIB_OK && done);
            CHILD_CHECK(JobError(end) == QUIB_OK);
            // Holds for the commit and for the abort alike: either way the client's transaction is
            // over.
            CHILD_CHECK(Dudo_NotInTransaction(client) == 1);

            char value[16] = "";
            // After a commit the other context finds the element set (0). After an abort it is
            // still unset (1), the read below is skipped, and value keeps its initial empty text.
            CHILD_CHECK(Dudo_IsUnset(other, "/t/x") == (c.commit ? 0 : 1));
            if (c.commit) {
                CHILD_CHECK(Dudo_Get(other, "/t/x", value, sizeof value) >= 0);
            }
            CHILD_CHECK(std::string(value) == c.seenAfter);
            // The contexts belong to the test, so it frees them while the engine and its database
            // still exist.
            Dudo_FreeCtx(client);
            Dudo_FreeCtx(other);
        });
    }
}

TEST(CastrelHostRequestsTest, ClientContextRefusals)
{
    InChild([] {
        InlineEngine engine;
        Declare(engine.app.db, "/", "t", DUDO_TYPE_NONE);
        Declare(engine.app.db, "/t/", "n", DUDO_TYPE_INT);
        DudoCtxH client = NULL;
        CHILD_CHECK(Dudo_AllocCtx(engine.app.db, &client) >= 0);
        QuibHandle notAHost = QuibJob_CreateJobWithCallback(NULL, NULL);
        // The byte 0xff never occurs in UTF-8, so the whole array is an invalid path. bad + 4
        // skips "/t/n" and leaves just that byte, which serves as an invalid value for a valid
        // path.
        const char bad[] = {'/', 't', '/', 'n', (char)0xff, 0};
        CHILD_CHECK(JobError(Quib_DUDOSet(engine.host, NULL, "/t/n", "1", NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
        CHILD_CHECK(JobError(Quib_DUDOSet(engine.host, client, NULL, "1", NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
        CHILD_CHECK(JobError(Quib_DUDOSet(engine.host, client, "/t/n", NULL, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
        CHILD_CHECK(JobError(Quib_DUDOSet(engine.host, client, bad, "1", NULL, NULL)) ==
                    QUIB_E_INVALID_UTF8_STRING);
        CHILD_CHECK(JobError(Quib_DUDOSet(engine.host, client, "/t/n", bad + 4, NULL, NULL)) ==
                    QUIB_E_INVALID_UTF8_STRING);
        CHILD_CHECK(JobError(Quib_DUDOSet(notAHost, client, "/t/n", "1", NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
        CHILD_CHECK(JobError(Quib_DUDOEndTransaction(engine.host, NULL, TRUE, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
        CHILD_CHECK(JobError(Quib_DUDOEndTransaction(notAHost, client, TRUE, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
        // DUDO's own refusals come back translated.
        QuibError err = JobError(Quib_DUDOSet(engine.host, client, "/t/none", "1", NULL, NULL));
        // /t/none was never declared. Only the fact of an error is checked here, not which one.
        CHILD_CHECK(err != QUIB_OK);
        // The client never began a transaction, so the refusal comes from DUDO itself and must
        // equal its translated code.
        CHILD_CHECK(JobError(Quib_DUDOEndTransaction(engine.host, client, TRUE, NULL, NULL)) ==
                    Quib_TranslateDUDOError(DUDO_E_NOT_IN_TRANSACTION));
        Quib_ReleaseHandle(notAHost);
        Dudo_FreeCtx(client);
    });
}

// The host services' snapshotClone of a VM the library manages copies its XML companion to
// the clone, which names it in its configuration.
TEST(CastrelHostRequestsTest, TheHostServicesSnapshotCloneCopiesTheCompanion)
{
    InChild([] {
        HostedVM hosted;
        std::string companion = hosted.home.dir().file("vm/guest.ruxf");
        // The source needs its companion before the clone starts, or the copy checked at the end
        // would have nothing to come from.
        CHILD_CHECK(access(companion.c_str(), F_OK) == 0);
        int uid = 0;
        // The uid returned here is what the command later names as snapshotUID.
        CHILD_CHECK(SnapshotCreate(hosted.cfg.c_str(), NULL, NULL, "base", "", 0, FALSE, &uid) ==
                    0);
        CastrelHandleState *record = NULL;
        CHILD_CHECK(CastrelVMOfHandle(hosted.handle, &record) != NULL);
        std::string root = record->dudoPath;
        std::string clone = hosted.home.dir().file("clone/clone.rux");
        DudoCtxH other = NULL;
        char element[DUDO_PATH_BUF_SIZE], cmd[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(Dudo_AllocCtx(hosted.engine.app.db, &other) >= 0);
        // NewArrayIndex works relative to the current path, so that is set to the VM's root first.
        // GetAbsPath then turns the new element into a full path that stays usable whatever the
        // current path is.
        CHILD_CHECK(Dudo_SetCurrentPath(other, root.c_str()) >= 0 &&
                    Dudo_NewArrayIndex(other, "cmd/##", element) >= 0 &&
                    Dudo_GetAbsPath(other, element, cmd) >= 0);
        std::string in = std::string(cmd) + "op/snapshotClone/in/";
        // The operation and its inputs go out in one transaction, so the host services cannot see
        // the command with some of its inputs still unset.
        CHILD_CHECK(Dudo_BeginTransaction(other) >= 0 &&
                    Dudo_Set(other, (std::string(cmd) + "op").c_str(), "snapshotClone") >= 0 &&
                    Dudo_Set(other, (in + "newCfgFilename").c_str(), clone.c_str()) >= 0 &&
                    Dudo_Set(other, (in + "newDisplayname").c_str(), "copy") >= 0 &&
                    Dudo_SetBool(other, (in + "createDir").c_str(), TRUE) >= 0 &&
                    Dudo_SetInt(other, (in + "snapshotUID").c_str(), uid) >= 0 &&
                    Dudo_EndTransaction(other, TRUE) >= 0);
        std::string status = std::string(cmd) + "status";
        char value[64] = "";
        // The turns are bounded, so a command that never ends fails the check below instead of
        // hanging the test.
        for (int turn = 0; turn < 1000; turn++) {
            // Cleared on each turn, so a read that fails cannot leave an earlier turn's status
            // behind.
            value[0] = '\0';
            Dudo_Get(other, status.c_str(), value, sizeof value);
            if (strcmp(value, "done") == 0 || strcmp(value, "error") == 0) {
                break;
            }
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        // The loop also stops on "error", and this check is what tells the two endings apart.
        CHILD_CHECK(strcmp(value, "done") == 0);
        std::string cloneCompanion = hosted.home.dir().file("clone/clone.ruxf");
        CHILD_CHECK(access(cloneCompanion.c_str(), F_OK) == 0);
        // The clone names its companion by bare file name, without a directory.
        CHILD_CHECK(HasLine(Slurp(clone), "extendedConfigFile = \"clone.ruxf\""));
        // string(//VMId) prints the text of the first VMId element anywhere in the document. The
        // check needs xmllint on the path; without its output fgets returns NULL and the test
        // fails.
        std::string ids = "xmllint --xpath 'string(//VMId)' ";
        FILE *a = popen((ids + companion).c_str(), "r");
        FILE *b = popen((ids + cloneCompanion).c_str(), "r");
        char idA[128] = "", idB[128] = "";
        CHILD_CHECK(fgets(idA, sizeof idA, a) != NULL && fgets(idB, sizeof idB, b) != NULL);
        pclose(a);
        pclose(b);
        // The ids must differ, so the companion is not a byte-for-byte copy: the clone has an
        // identity of its own.
        CHILD_CHECK(strlen(idA) > 0 && strcmp(idA, idB) != 0);
        Dudo_FreeCtx(other);
    });
}

// The clone entry of the host services: the snapshot library's result goes out beside the
// automation error, and a companion that cannot be copied fails a clone that succeeded.
TEST(CastrelHostRequestsTest, CloneObsoleteReportsBothLibraries)
{
    struct Case {
        const char *name;
        const char *companion;  // the source's ".ruxf"
        bool knownSnapshot;
        QuibError expected;
        bool snapshotSucceeds;
    } cases[] = {
        {"a VM's companion", NULL, true, QUIB_OK, true},
        {"a team's companion", "<?xml version=\"1.0\"?>\n<Castrel><VMTeam/></Castrel>\n", true,
         QUIB_E_INCORRECT_FILE_TYPE, true},
        {"an unknown snapshot", NULL, false, QUIB_E_FAIL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ombrix::test::SandboxHome home;
            InlineEngine engine;
            std::string cfg = home.dir().write("vm/guest.rux",
                                               "config.version = \"8\"\nvirtualHW.version = "
                                               "\"7\"\ndisplayName = \"guest\"\n");
            QuibHandle vm = 0;
            CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
            Quib_ReleaseHandle(vm);
            // The replacement goes in after the VM's handle is released, so the clone meets the
            // team's text and not what the open left.
            if (c.companion != NULL) {
                home.dir().write("vm/guest.ruxf", c.companion);
            }
            int uid = 0;
            CHILD_CHECK(SnapshotCreate(cfg.c_str(), NULL, NULL, "base", "", 0, FALSE, &uid) == 0);
            // Writing .keep makes the clone directory exist beforehand. The path it returns is not
            // needed and is replaced on the next line.
            std::string clone = home.dir().write("clone/.keep", "");
            clone = home.dir().file("clone/clone.rux");
            SnapshotError snapshotError = 0;
            // uid + 100 names no snapshot, since this VM has just the one taken above.
            QuibError err =
                QuibVM_CloneObsolete(cfg.c_str(), NULL, c.knownSnapshot ? uid : uid + 100, FALSE,
                                     clone.c_str(), "copy", AnyProgress, NULL, &snapshotError);
            CHILD_CHECK(err == c.expected);
            // In the team case the snapshot library reports success while err is
            // QUIB_E_INCORRECT_FILE_TYPE, so the two results have to be read separately.
            CHILD_CHECK((bool)SNAPSHOT_IS_SUCCESS(snapshotError) == c.snapshotSucceeds);
            bool companionCopied = access(home.dir().file("clone/clone.ruxf").c_str(), F_OK) == 0;
            // Both failing cases must leave no clone.ruxf, the team case included, although its
            // snapshot clone itself succeeded.
            CHILD_CHECK(companionCopied == (c.expected == QUIB_OK));
        });
    }
}
