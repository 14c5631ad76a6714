// The progress kinds and the progress manager: what each report stores and announces, the
// ends, cancelling, and progresses that go away inside their own finished.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiProgressDownloadJob.h"
#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "unicode.h"

namespace {

using cui::progress::Progress;
using cui::progress::ProgressCustom;
using cui::progress::ProgressDownloadJob;
using cui::progress::ProgressListener;
using cui::progress::ProgressMgr;
using Events = std::vector<std::string>;

// Sets *gone when object is destroyed.
void WatchDeath(sigc::trackable &object, bool *gone)
{
    *gone = false;
    object.add_destroy_notify_callback(gone, [](void *flag) -> void * {
        *static_cast<bool *>(flag) = true;
        return nullptr;
    });
}

// Every signal of a progress, with the value its getter gives at the emission.
struct Observer {
    explicit Observer(Progress &p)
    {
        p.percentChanged.connect([this, &p] { seen.push_back("percent " + std::to_string(p.GetPercent())); });
        p.textChanged.connect([this, &p] { seen.push_back("text " + std::string(p.GetText().c_str())); });
        p.cancellableChanged.connect(
            [this, &p] { seen.push_back(std::string("cancellable ") + (p.IsCancellable() ? "1" : "0")); });
        p.finished.connect([this, &p] { seen.push_back(std::string("finished ") + (p.IsDone() ? "1" : "0")); });
    }
    Events seen;
};

// A listener whose reports the test emits.
class TestListener : public cui::Listener {
public:
    sigc::connection ConnectDone(const cui::DoneSlot &slot) override
    {
        connected.push_back("done");
        return done.connect(slot);
    }
    sigc::connection ConnectAbort(const cui::AbortSlot &slot) override
    {
        connected.push_back("abort");
        return abort.connect(slot);
    }
    sigc::connection ConnectProgress(const cui::ProgressSlot &slot) override
    {
        connected.push_back("progress");
        return progress.connect(slot);
    }
    bool Cancel() override
    {
        cancels++;
        return true;
    }
    bool CanCancel() override
    {
        canCancelCalls++;
        return canCancel;
    }

    sigc::signal<void> done;
    sigc::signal<void, bool, const cui::Error &> abort;
    sigc::signal<void, int, const utf::string &> progress;
    Events connected;
    bool canCancel = false;
    int cancels = 0;
    int canCancelCalls = 0;
};

// The three signals a component download record carries; copies share them.
struct TestDownload {
    ProgressDownloadJob::DoneSignal done;
    ProgressDownloadJob::AbortSignal aborted;
    ProgressDownloadJob::ProgressSignal progress;
};

class ProgressTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
    }
    Glib::RefPtr<ProgressDownloadJob> NewJob(TestDownload &d, const sigc::slot<void> &cancel = {})
    {
        return Glib::RefPtr<ProgressDownloadJob>(
            new ProgressDownloadJob(d.done, d.aborted, d.progress, cancel, false, false));
    }
};

TEST_F(ProgressTest, ACustomProgressStoresThenAnnouncesEveryCallAsGiven)
{
    ProgressCustom::Ref p(new ProgressCustom(true, false));
    EXPECT_TRUE(p->IsBlocking());
    EXPECT_FALSE(p->IsBackground());
    Observer o(*p.operator->());
    p->SetPercent(40);
    p->SetPercent(40);
    p->SetPercent(-1);
    p->SetPercent(250);
    p->SetText("Copying");
    p->SetText("Copying");
    p->SetCancellable(true);
    p->SetCancellable(true);
    EXPECT_EQ((Events{"percent 40", "percent 40", "percent -1", "percent 250", "text Copying",
                      "text Copying", "cancellable 1", "cancellable 1"}),
              o.seen);
}

TEST_F(ProgressTest, ACustomProgressFinishesOnceAndIgnoresCancelOnceDone)
{
    ProgressCustom::Ref p(new ProgressCustom(false, true));
    Observer o(*p.operator->());
    int cancels = 0;
    p->cancelRequested.connect([&] { cancels++; });
    p->Cancel();
    EXPECT_EQ(1, cancels);
    EXPECT_FALSE(p->IsDone());
    p->SetDone();
    p->SetDone();
    p->Cancel();
    EXPECT_EQ(1, cancels);
    EXPECT_EQ((Events{"finished 1"}), o.seen);
}

// Reports replayed in order on a new download progress; what each one announced.
TEST_F(ProgressTest, DownloadReportsClampBelowZeroAndAnnounceOnlyChanges)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, const char *>> reports;
        Events expected;
        int percent;
        const char *text;
    };
    const Case cases[] = {
        {"(-5, \"\") at 0", {{-5, ""}}, {}, 0, ""},
        {"(-5, \"\") at 30", {{30, ""}, {-5, ""}}, {"percent 30", "percent 0"}, 0, ""},
        {"-1 is below zero too", {{-1, "x"}}, {"text x"}, 0, "x"},
        {"(30, \"a\") twice", {{30, "a"}, {30, "a"}}, {"percent 30", "text a", "text a"}, 30, "a"},
        {"above 100 kept", {{150, ""}}, {"percent 150"}, 150, ""},
        {"empty text keeps the text", {{10, "b"}, {20, ""}}, {"percent 10", "text b", "percent 20"}, 20, "b"},
    };
    for (const Case &c : cases) {
        TestDownload d;
        auto job = NewJob(d);
        Observer o(*job.operator->());
        for (const auto &[percent, text] : c.reports) {
            d.progress.emit(percent, text);
        }
        EXPECT_EQ(c.expected, o.seen) << c.name;
        EXPECT_EQ(c.percent, job->GetPercent()) << c.name;
        EXPECT_STREQ(c.text, job->GetText().c_str()) << c.name;
    }
}

TEST_F(ProgressTest, ADownloadFinishesOnceWhateverEndsItAndStillFollowsReports)
{
    for (bool abortFirst : {false, true}) {
        TestDownload d;
        auto job = NewJob(d);
        Observer o(*job.operator->());
        if (abortFirst) {
            d.aborted.emit(true, cui::Error("cancelled"));
        }
        d.done.emit();
        d.aborted.emit(false, cui::Error("late"));
        d.progress.emit(100, "");
        EXPECT_EQ((Events{"finished 1", "percent 100"}), o.seen) << abortFirst;
    }
}

TEST_F(ProgressTest, DownloadCancelCallsItsSlotEvenWhenDoneButNeverAnEmptyOrBlockedOne)
{
    TestDownload d;
    int cancels = 0;
    sigc::slot<void> cancel = [&] { cancels++; };
    auto job = NewJob(d, cancel);
    EXPECT_TRUE(job->IsCancellable());
    d.done.emit();
    job->Cancel();
    EXPECT_EQ(1, cancels);
    cancel.block();
    auto blocked = NewJob(d, cancel);
    blocked->Cancel();
    EXPECT_EQ(1, cancels);
    auto empty = NewJob(d);
    empty->Cancel();
}

// The component manager keeps a copy of the caller's record: both emit to the same slots.
// A progress that goes cuts its connections.
TEST_F(ProgressTest, ADownloadProgressFollowsEveryCopyOfItsRecordUntilItGoes)
{
    TestDownload original;
    TestDownload copy = original;
    bool gone = false;
    {
        auto job = NewJob(copy);
        WatchDeath(*job.operator->(), &gone);
        Observer o(*job.operator->());
        original.progress.emit(60, "Fetching");
        original.done.emit();
        EXPECT_EQ((Events{"percent 60", "text Fetching", "finished 1"}), o.seen);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(original.done.empty() && original.aborted.empty() && original.progress.empty());
    original.progress.emit(70, "after");
    original.done.emit();
}

TEST_F(ProgressTest, AListenerProgressConnectsProgressDoneThenAbortAndStartsWithItsText)
{
    TestListener l;
    ProgressListener::Ref p(new ProgressListener(&l, "Cloning...", true));
    EXPECT_EQ((Events{"progress", "done", "abort"}), l.connected);
    EXPECT_STREQ("Cloning...", p->GetText().c_str());
    EXPECT_EQ(0, p->GetPercent());
    EXPECT_TRUE(p->IsBlocking());
    EXPECT_FALSE(p->IsBackground());
    EXPECT_FALSE(p->IsDone());
}

TEST_F(ProgressTest, ListenerReportsStorePercentsAsGivenExceptMinusOne)
{
    struct Report {
        int percent;
        const char *text;
        bool canCancel;
    };
    struct Case {
        const char *name;
        std::vector<Report> reports;
        Events expected;
        int percent;
    };
    const Case cases[] = {
        {"-1 with a text", {{-1, "Copying", false}}, {"text Copying"}, 0},
        {"(30, \"\") twice", {{30, "", false}, {30, "", false}}, {"percent 30", "percent 30"}, 30},
        {"negative", {{-5, "", false}}, {"percent -5"}, -5},
        {"above 100", {{150, "", false}}, {"percent 150"}, 150},
        {"cancellable only on a change",
         {{10, "", true}, {20, "", true}, {-1, "x", false}},
         {"percent 10", "cancellable 1", "percent 20", "text x", "cancellable 0"},
         20},
    };
    for (const Case &c : cases) {
        TestListener l;
        ProgressListener::Ref p(new ProgressListener(&l, "", false));
        Observer o(*p.operator->());
        for (const Report &r : c.reports) {
            l.canCancel = r.canCancel;
            l.progress.emit(r.percent, r.text);
        }
        EXPECT_EQ(c.expected, o.seen) << c.name;
        EXPECT_EQ(c.percent, p->GetPercent()) << c.name;
    }
}

// An error and a completion each finish it. Once done the listener may be gone: the progress
// answers from what it knew and no longer cancels.
TEST_F(ProgressTest, AFinishedListenerProgressNeverReachesItsListenerAgain)
{
    auto l = std::make_unique<TestListener>();
    ProgressListener::Ref p(new ProgressListener(l.get(), "", false));
    Observer o(*p.operator->());
    l->canCancel = true;
    EXPECT_TRUE(p->IsCancellable());
    p->Cancel();
    EXPECT_EQ(1, l->cancels);
    l->progress.emit(50, "");
    l->abort.emit(false, cui::Error("failed"));
    l->done.emit();
    EXPECT_EQ((Events{"percent 50", "cancellable 1", "finished 1", "finished 1"}), o.seen);
    l.reset();
    EXPECT_TRUE(p->IsCancellable());
    p->Cancel();
}

TEST_F(ProgressTest, AManagerKeepsRunningProgressesNewestFirstAndAnnouncesEachInside)
{
    ProgressMgr mgr;
    std::vector<size_t> sizesSeen;
    mgr.progressAdded.connect([&](const Progress::Ref &) { sizesSeen.push_back(mgr.GetProgresses().size()); });
    ProgressCustom::Ref done(new ProgressCustom(false, false));
    done->SetDone();
    mgr.AddProgress(done);
    EXPECT_TRUE(mgr.GetProgresses().empty());
    EXPECT_TRUE(sizesSeen.empty());

    ProgressCustom::Ref first(new ProgressCustom(false, false));
    ProgressCustom::Ref second(new ProgressCustom(false, false));
    mgr.AddProgress(first);
    mgr.AddProgress(second);
    EXPECT_EQ((std::vector<size_t>{1, 2}), sizesSeen);
    EXPECT_EQ((std::list<Progress::Ref>{second, first}), mgr.GetProgresses());
    first->SetDone();
    EXPECT_EQ((std::list<Progress::Ref>{second}), mgr.GetProgresses());
}

// Added twice: two entries, both gone at its first finished; its second finished erases
// nothing, other entries stay.
TEST_F(ProgressTest, OneProgressAddedTwiceLeavesAtItsFirstFinished)
{
    ProgressMgr mgr;
    TestListener l;
    ProgressListener::Ref twice(new ProgressListener(&l, "", false));
    ProgressCustom::Ref other(new ProgressCustom(false, false));
    mgr.AddProgress(twice);
    mgr.AddProgress(other);
    mgr.AddProgress(twice);
    EXPECT_EQ(3u, mgr.GetProgresses().size());
    l.abort.emit(false, cui::Error("failed"));
    EXPECT_EQ((std::list<Progress::Ref>{other}), mgr.GetProgresses());
    l.done.emit();
    EXPECT_EQ((std::list<Progress::Ref>{other}), mgr.GetProgresses());
}

// The manager holds the last reference: each kind goes inside its own finished, and whoever
// finished it sees nothing freed.
TEST_F(ProgressTest, AProgressWhoseLastReferenceTheManagerHoldsGoesAtFinished)
{
    TestListener l;
    TestDownload d;
    struct Case {
        const char *name;
        std::function<Progress *()> make;
        std::function<void(Progress *)> finish;
    };
    const Case cases[] = {
        {"custom", [] { return new ProgressCustom(false, false); },
         [](Progress *p) { static_cast<ProgressCustom *>(p)->SetDone(); }},
        {"listener", [&] { return new ProgressListener(&l, "", false); }, [&](Progress *) { l.done.emit(); }},
        {"download",
         [&] { return new ProgressDownloadJob(d.done, d.aborted, d.progress, {}, false, false); },
         [&](Progress *) { d.done.emit(); }},
    };
    for (const Case &c : cases) {
        ProgressMgr mgr;
        Progress *raw = c.make();
        bool gone = false;
        WatchDeath(*raw, &gone);
        int finishedSeen = 0;
        raw->finished.connect([&] { finishedSeen++; });
        mgr.AddProgress(Progress::Ref(raw));
        EXPECT_FALSE(gone) << c.name;
        c.finish(raw);
        EXPECT_TRUE(gone) << c.name;
        EXPECT_EQ(1, finishedSeen) << c.name;
        EXPECT_TRUE(mgr.GetProgresses().empty()) << c.name;
    }
}

TEST_F(ProgressTest, AManagerThatGoesFirstIsNoLongerReachedByItsProgresses)
{
    ProgressCustom::Ref p(new ProgressCustom(false, false));
    auto mgr = std::make_unique<ProgressMgr>();
    mgr->AddProgress(p);
    mgr.reset();
    EXPECT_TRUE(p->finished.empty());
    p->SetDone();
    EXPECT_TRUE(p->IsDone());
}

}  // namespace
