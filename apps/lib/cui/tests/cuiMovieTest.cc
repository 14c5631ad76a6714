// Movie capture against the VM process stand-in (peers/rux), which makes a recording element
// with its status and an empty movie file for "beginRecording", stops it for "endRecording"
// and logs both; and the VM's ownership of its one movie.
#include <sys/stat.h>

#include <string>

#include "cuiHostFixture.h"
#include "cuiMksFixture.h"
#include "cuiMovie.h"
#include "cuiTestDb.h"

namespace {

struct Outcome {
    int aborted = 0;
    std::string error;
    cui::AbortSlot Slot()
    {
        return [this](bool, const cui::Error &e) {
            aborted++;
            error = e.what();
        };
    }
};

struct Counts {
    int status = 0;
    int stopped = 0;
    void Follow(cui::Movie &movie)
    {
        movie.statusChanged.connect([this] { status++; });
        movie.stopped.connect([this] { stopped++; });
    }
};

class CuiMoviePeerTest : public CuiMksTest {
protected:
    void PowerOnVM(const std::vector<std::string> &switches = {})
    {
        logPath = home.path() + "/vms/vm1/ombrix.log";
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(home.path() + "/vms/vm1/vm1.rux", switches));
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        Build();
        vm->SetMKS(mks.get());
        powerState = 1;
        vm->powerStateChanged.emit();
        ASSERT_TRUE(RunUntil([&] { return mks->IsPresent(); }));
    }
    bool Logged(const std::string &line) { return FileHasLine(logPath, line); }
    bool LoggedStart(const std::string &start)
    {
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                return true;
            }
        }
        return false;
    }
    // A started movie of the console, following its recording.
    std::unique_ptr<cui::Movie> Recording(const std::string &file, Counts *counts)
    {
        auto movie =
            std::make_unique<cui::Movie>(file.c_str(), mks.get(), cui::MovieQualityHigh, false);
        counts->Follow(*movie);
        Outcome o;
        movie->StartRecording(o.Slot());
        EXPECT_TRUE(RunUntil([&] { return counts->status > 0 || o.aborted > 0; }));
        EXPECT_EQ(0, o.aborted) << o.error;
        return movie;
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string logPath;
};

TEST_F(CuiMoviePeerTest, ARecordingIsStartedFollowedAndStopped)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    const std::string file = home.path() + "/vms/vm1/take.avi";
    Counts counts;
    std::unique_ptr<cui::Movie> movie = Recording(file, &counts);
    EXPECT_EQ(cui::MovieStateRecording, movie->GetState());
    EXPECT_EQ(0, counts.stopped);
    const std::string index = movie->GetIndex().c_str();
    EXPECT_TRUE(Logged("movie begin " + index + " " + file + " quality high empty 0"));
    EXPECT_EQ("recording", Node("recordings/" + index + "status"));
    struct stat st;
    EXPECT_EQ(0, stat(file.c_str(), &st));

    Outcome o;
    movie->StopRecording(o.Slot());
    ASSERT_TRUE(RunUntil([&] { return counts.stopped > 0 || o.aborted > 0; })) << o.error;
    EXPECT_EQ(0, o.aborted) << o.error;
    EXPECT_EQ(1, counts.stopped);
    EXPECT_EQ(cui::MovieStateStopped, movie->GetState());
    EXPECT_TRUE(Logged("movie end " + index));
    // No longer following: a later status change reports nothing.
    const int seen = counts.status;
    SetNode("recordings/" + index + "status", "recording");
    Deliver();
    EXPECT_EQ(seen, counts.status);
    EXPECT_EQ(cui::MovieStateRecording, movie->GetState());
}

TEST_F(CuiMoviePeerTest, AttachingFollowsTheFirstRecordingAndReportsAStoppedOneAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    {
        cui::Movie none(mks.get());
        EXPECT_EQ(cui::MovieStateNone, none.GetState());
        EXPECT_TRUE(none.GetIndex().empty());
        EXPECT_FALSE(vm->AttachMovie());
        EXPECT_EQ(nullptr, vm->GetMovie());
    }
    Counts first;
    std::unique_ptr<cui::Movie> recording = Recording("", &first);
    const std::string index = recording->GetIndex().c_str();
    Outcome o;
    recording->StopRecording(o.Slot());
    ASSERT_TRUE(RunUntil([&] { return first.stopped > 0; }));

    // Stopped before the movie exists: it reports during construction, where nobody hears
    // it, and follows the recording no further.
    auto watched = std::make_unique<cui::Movie>(mks.get());
    EXPECT_EQ(index, watched->GetIndex().c_str());
    EXPECT_EQ(cui::MovieStateStopped, watched->GetState());
    Counts later;
    later.Follow(*watched);
    SetNode("recordings/" + index + "status", "recording");
    Deliver();
    EXPECT_EQ(0, later.status);
    EXPECT_EQ(cui::MovieStateRecording, watched->GetState());
}

// The VM process's index becomes part of a path: only "#key/" attaches.
TEST_F(CuiMoviePeerTest, OnlyAnIndexNamingOneRecordingAttaches)
{
    struct Case {
        std::string index;
        bool attaches;
    } cases[] = {
        {"#3/", true},
        {"", false},
        {"../x", false},
        {"#3/extra/", false},
        {std::string(10000, 'x'), false},
        {"#" + std::string(9998, 'k') + "/", false},
        {"#3", false},
        {"#/", false},
    };
    std::vector<std::string> switches;
    for (const Case &c : cases) {
        switches.push_back("ombrix.test.recordingIndex" + std::to_string(switches.size() + 1) +
                           "=" + c.index);
    }
    ASSERT_NO_FATAL_FAILURE(PowerOnVM(switches));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index.substr(0, 20));
        cui::Movie movie("", mks.get(), cui::MovieQualityLow, true);
        Counts counts;
        counts.Follow(movie);
        Outcome o;
        movie.StartRecording(o.Slot());
        ASSERT_TRUE(RunUntil([&] { return counts.status > 0 || o.aborted > 0; }));
        if (c.attaches) {
            EXPECT_EQ(0, o.aborted) << o.error;
            EXPECT_EQ(c.index, movie.GetIndex().c_str());
        } else {
            EXPECT_EQ(1, o.aborted);
            EXPECT_EQ(0, counts.status);
            EXPECT_TRUE(movie.GetIndex().empty());
            EXPECT_EQ(cui::MovieStateNone, movie.GetState());
        }
    }
    EXPECT_TRUE(Logged("movie begin #3/  quality low empty 1"));
}

TEST_F(CuiMoviePeerTest, StartingWithoutAPresentConsoleSendsNothing)
{
    Build();
    cui::Movie movie("/tmp/none.avi", mks.get(), cui::MovieQualityMedium, false);
    Outcome o;
    movie.StartRecording(o.Slot());
    EXPECT_EQ(1, o.aborted);
    EXPECT_EQ("The virtual machine must be powered on to capture a movie", o.error);
    EXPECT_TRUE(CommandIn("beginRecording").empty());
}

// The movie's state read from the recording's "status/" text.
TEST(CuiMovieStateTest, OnlyTheTwoStatusTextsNameAState)
{
    ombrix::test::CuiTestDb db;
    const std::string vmPath = "/vm/#a/";
    ASSERT_EQ(DUDO_S_OK, db.Set(vmPath + "cfgPath", "/vms/a/a.rux"));
    cui::VM vm(vmPath.c_str());
    cui::MKS mks(nullptr, &vm);
    struct Case {
        const char *status;  // null: no node (the tree takes no other text)
        cui::MovieState state;
    } cases[] = {
        {"recording", cui::MovieStateRecording},
        {"stopped", cui::MovieStateStopped},
        {nullptr, cui::MovieStateStopped},  // the tree's default
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status != nullptr ? c.status : "(none)");
        ASSERT_LE(0, Dudo_Unset(db.peer, (vmPath + "mks/recordings").c_str()));
        const std::string element = vmPath + "mks/recordings/#1/";
        ASSERT_EQ(DUDO_S_OK,
                  db.Set(element + "status", c.status != nullptr ? c.status : "stopped"));
        if (c.status == nullptr) {
            ASSERT_LE(0, Dudo_Unset(db.peer, (element + "status").c_str()));
        }
        int status = 0, stopped = 0;
        cui::Movie movie(&mks);
        movie.statusChanged.connect([&] { status++; });
        movie.stopped.connect([&] { stopped++; });
        EXPECT_EQ("#1/", std::string(movie.GetIndex().c_str()));
        EXPECT_EQ(c.state, movie.GetState());
    }
}

// Full-screen requests of the VM's console, which the stand-in turns into the window state.
class CuiVMFullScreenTest : public CuiMoviePeerTest {
protected:
    void SetHotKeys(const cui::Prefs::HotKeyModifiers &mods)
    {
        prefs->SetHotKeyModifiers(mods);
        ASSERT_TRUE(RunUntil(
            [&] { return cui::Prefs::HotKeyModifiersMatch(prefs->GetHotKeyModifiers(), mods); }));
    }
    bool WindowState(const std::string &state)
    {
        return RunUntil([&] { return Logged("window state " + state); });
    }
};

TEST_F(CuiVMFullScreenTest, TheQuestionNamesTheKeysThatLeaveFullScreen)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    struct Case {
        cui::Prefs::HotKeyModifiers mods;  // ctrl, alt, shift, gui; 1 is down
        const char *leave;
    } cases[] = {
        {{0, 0, 0, 0}, "To leave Exclusive mode, press the Escape key."},
        {{1, 0, 0, 0}, "To leave Exclusive mode, press the Control key."},
        {{1, 0, 1, 0}, "To leave Exclusive mode, press the Shift-Control key combination."},
    };
    size_t shown = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leave);
        ASSERT_NO_FATAL_FAILURE(SetHotKeys(c.mods));
        vm->RequestFullScreen(true);
        ASSERT_EQ(shown + 1, dialogs.dialogs().size());
        const ombrix::test::TestDlg &question = dialogs.dialog(shown++);
        EXPECT_EQ("squestion", question.kind);
        EXPECT_EQ(std::string("Enter Exclusive mode?\n\n") + c.leave, question.text.c_str());
        ASSERT_EQ(2u, question.labels.size());
        EXPECT_STREQ("_Enter Exclusive Mode", question.labels[0].c_str());
        EXPECT_STREQ("Cancel", question.labels[1].c_str());
        EXPECT_EQ(0, question.defaultIndex);
    }
}

TEST_F(CuiVMFullScreenTest, TheNewerQuestionStaysAndAcceptingEntersOnceItIsGone)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    vm->RequestFullScreen(true);
    vm->RequestFullScreen(true);
    ASSERT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ(nullptr, dialogs.dialog(0).dlg);
    EXPECT_EQ(1u, dialogs.Live());
    EXPECT_FALSE(Logged("window state fullScreen"));

    ASSERT_TRUE(dialogs.Answer(1, 0));
    ASSERT_TRUE(WindowState("fullScreen"));
    ASSERT_TRUE(RunUntil([&] { return mks->IsFullScreen(); }));

    // Already in full screen: nothing is asked.
    vm->RequestFullScreen(true);
    EXPECT_EQ(2u, dialogs.dialogs().size());
    // Leaving is not asked either.
    vm->RequestFullScreen(false);
    EXPECT_EQ(2u, dialogs.dialogs().size());
    EXPECT_TRUE(WindowState("windowed"));
}

TEST_F(CuiVMFullScreenTest, ACancelledQuestionRequestsNothing)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    vm->RequestFullScreen(true);
    ASSERT_TRUE(dialogs.Answer(0, 1));
    Deliver();
    EXPECT_FALSE(Logged("window state fullScreen"));
    EXPECT_EQ(0u, dialogs.Live());
}

TEST_F(CuiVMFullScreenTest, ASuppressedQuestionEntersAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/user/hintsState/val/hideAll", "1"));
    ASSERT_TRUE(RunUntil([&] { return Get("/user/hintsState/val/hideAll") == "1"; }));
    vm->RequestFullScreen(true);
    EXPECT_TRUE(dialogs.dialogs().empty());
    EXPECT_TRUE(WindowState("fullScreen"));
}

TEST_F(CuiVMFullScreenTest, ARefusedWindowStateIsShown)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM({"ombrix.test.windowStateRefuse=1"}));
    vm->RequestFullScreen(false);
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("error") > 0; }));
    ASSERT_EQ(1u, dialogs.dialogs().size());
    const std::string text = dialogs.dialog(0).text.c_str();
    EXPECT_EQ(0u, text.find("Failed to exit fullscreen mode: ")) << text;
    EXPECT_NE(std::string::npos, text.find("The stand-in refuses this request")) << text;
    EXPECT_TRUE(dialogs.dialog(0).title.empty());
}

TEST_F(CuiVMFullScreenTest, AStoppedMovieLeavesTheVMWithBothSignals)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    Counts counts;
    std::unique_ptr<cui::Movie> other = Recording("", &counts);
    int state = 0, movies = 0;
    vm->stateChanged.connect([&] { state++; });
    vm->movieChanged.connect([&] { movies++; });
    ASSERT_TRUE(vm->AttachMovie());
    ASSERT_NE(nullptr, vm->GetMovie());
    EXPECT_EQ(other->GetIndex(), vm->GetMovie()->GetIndex());
    EXPECT_EQ(1, movies);
    EXPECT_EQ(1, state);

    Outcome o;
    vm->GetMovie()->StopRecording(o.Slot());
    ASSERT_TRUE(RunUntil([&] { return vm->GetMovie() == nullptr || o.aborted > 0; })) << o.error;
    EXPECT_EQ(2, movies);
    EXPECT_EQ(3, state);  // the status change, then the drop

    // Only a stopped recording is left: attaching would keep a movie that never stops.
    EXPECT_FALSE(vm->AttachMovie());
    EXPECT_EQ(nullptr, vm->GetMovie());
    EXPECT_EQ(2, movies);

    vm->NewMovie((home.path() + "/vms/vm1/m.avi").c_str(), cui::MovieQualityMedium, true);
    ASSERT_NE(nullptr, vm->GetMovie());
    EXPECT_EQ(cui::MovieStateNone, vm->GetMovie()->GetState());
    EXPECT_EQ(3, movies);
    vm->GetMovie()->StartRecording(o.Slot());
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("movie begin") && state > 4; })) << o.error;
    EXPECT_TRUE(LoggedStart("movie begin"));
}

TEST_F(CuiVMFullScreenTest, AttachingWithoutAConsoleChangesNothing)
{
    Build();
    int movies = 0, state = 0;
    vm->movieChanged.connect([&] { movies++; });
    vm->stateChanged.connect([&] { state++; });
    EXPECT_FALSE(vm->AttachMovie());
    EXPECT_EQ(nullptr, vm->GetMovie());
    EXPECT_EQ(0, movies);
    EXPECT_EQ(0, state);
}

}  // namespace
