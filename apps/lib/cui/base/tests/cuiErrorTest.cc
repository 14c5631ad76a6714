/*
 * Checks the error texts, the copying of errors and the slots that report how an operation ended.
 * AbortRecord stands in for a caller and notes each abort call, while LogCapture shows what was
 * logged meanwhile, so a test can tell "forwarded" from "logged". A small listener built on
 * signals shows that the slot types fit the Listener interface.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiError.h"
#include "cuiListener.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

class CuiErrorTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(CuiErrorTest, DudoErrorTexts)
{
    // The three rows for -7 cover a missing detail, one equal to the English text and one that
    // differs. The codes from -57 down to the end of the list have no row of their own; for -57
    // the detail equals the English text and is therefore dropped.
    struct Case {
        int code;
        const char *detail, *text;
        bool logged;
    } cases[] = {
        {-7, "", "Not enough memory", false},
        {-7, "Not enough memory", "Not enough memory", false},
        {-7, "The disk said no", "The disk said no", false},
        {-48, "", "Operation cancelled", false},
        {-16, "", "Invalid path", false},
        {-64, "", "The virtual machine path is too long", false},
        {-5, "", "File or directory already exists", false},
        {-57, "", "Internal error", true},
        {-57, "Message has already been displayed", "Internal error", true},
        {-59, "", "Internal error", true},
        {-56, "", "Internal error", true},
        {-1, "", "Internal error", true},
        {0, "", "Internal error", true},
        {3, "", "Internal error", true},
        {-1000, "", "Internal error", true},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that a line logged by one code is not counted for the
        // next.
        ombrix::test::LogCapture log;
        EXPECT_EQ(cui::GetDudoErrorText(c.code, c.detail), utf::string(c.text)) << c.code;
        EXPECT_EQ(log.contains("Internal DUDO error: "), c.logged) << c.code << log.text();
    }
    ombrix::test::LogCapture log;
    cui::GetDudoErrorText(-57, "");
    // Compares the whole log, which shows that the code's English text is what gets logged, once
    // and with its line end.
    EXPECT_EQ(log.text(), "Internal DUDO error: Message has already been displayed\n");
}

TEST_F(CuiErrorTest, CopiesKeepDetailsInOrder)
{
    cui::Error original("Cannot start");
    original.AddDetail("first");
    original.AddDetail("second");
    cui::Error copy(original);
    EXPECT_STREQ(copy.what(), "Cannot start");
    // Compares the pointers, not the texts: the copy must own its message, or what() would dangle
    // once the original goes.
    EXPECT_NE(copy.what(), original.what());
    ASSERT_EQ(copy.GetDetails().size(), 2u);
    EXPECT_EQ(copy.GetDetails()[0], utf::string("first"));
    EXPECT_EQ(copy.GetDetails()[1], utf::string("second"));
    EXPECT_TRUE(cui::Error("m").GetDetails().empty());
    try {
        throw cui::NullPointerError();
    } catch (const cui::Error &e) {
        EXPECT_STREQ(e.what(), "Null pointer dereference");
    }
}

// The slots hold a pointer to the record, so it must outlive them and stay where it is. The
// error's text is copied because the error is only lent for the call.
struct AbortRecord {
    std::vector<std::pair<bool, std::string>> calls;
    cui::AbortSlot Slot()
    {
        return [this](bool cancelled, const cui::Error &error) {
            calls.emplace_back(cancelled, error.what());
        };
    }
};

TEST_F(CuiErrorTest, CancelSlotReportsTheCancelledText)
{
    AbortRecord record;
    cui::MakeCancelSlot(record.Slot())();
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_TRUE(record.calls[0].first);
    EXPECT_EQ(record.calls[0].second, "Operation cancelled");
    cui::MakeCancelSlot(cui::AbortSlot())();  // an empty slot gets no call
}

TEST_F(CuiErrorTest, LoggingSlotsLogRealFailuresOnly)
{
    struct Case {
        const char *name;
        // Both factories share this signature, so one loop puts them through the same checks.
        cui::AbortSlot (*make)(const char *, const cui::AbortSlot &);
    } cases[] = {{"log", cui::MakeLoggingAbortSlot}, {"warning", cui::MakeWarningAbortSlot}};
    for (const Case &c : cases) {
        ombrix::test::LogCapture log;
        AbortRecord record;
        cui::AbortSlot slot = c.make("InitRecvMsg: %s\n", record.Slot());
        slot(true, cui::Error("stopped"));
        // The cancellation must leave the log empty, yet it is counted among the two forwarded
        // calls below.
        EXPECT_EQ(log.text(), "") << c.name;
        slot(false, cui::Error("broken"));
        EXPECT_EQ(log.text(), "InitRecvMsg: broken\n") << c.name;
        ASSERT_EQ(record.calls.size(), 2u) << c.name;
        EXPECT_TRUE(record.calls[0].first);
        EXPECT_FALSE(record.calls[1].first);
        EXPECT_EQ(record.calls[1].second, "broken");
    }
}

TEST_F(CuiErrorTest, AdaptersSkipEmptyAndBlockedSlots)
{
    AbortRecord record;
    cui::AbortSlot target = record.Slot();
    cui::AbortSlot adapter = cui::MakeLoggingAbortSlot("%s\n", target);
    target.block();  // the adapter holds its own copy
    adapter(false, cui::Error("x"));
    // The adapter's copy was made before block(), so the call still arrives. The line after it
    // gives the adapter an empty slot, which must simply not be called.
    EXPECT_EQ(record.calls.size(), 1u);
    cui::MakeLoggingAbortSlot("%s\n", cui::AbortSlot())(false, cui::Error("y"));
}

// The listener is an interface only: a small implementation shows the slot types fit.
class FakeListener : public cui::Listener {
public:
    sigc::connection ConnectDone(const cui::DoneSlot &slot) override { return done.connect(slot); }
    sigc::connection ConnectAbort(const cui::AbortSlot &slot) override
    {
        return abort.connect(slot);
    }
    sigc::connection ConnectProgress(const cui::ProgressSlot &slot) override
    {
        return progress.connect(slot);
    }
    bool Cancel() override { return false; }
    bool CanCancel() override { return false; }
    sigc::signal<void> done;
    sigc::signal<void, bool, const cui::Error &> abort;
    sigc::signal<void, int, const utf::string &> progress;
};

TEST_F(CuiErrorTest, ListenerConnectionsDisconnect)
{
    FakeListener listener;
    int percent = -1;
    // Starting from -1, a result of 40 proves two things: the first emission arrived, and the one
    // of 80 after the disconnect did not.
    sigc::connection c =
        listener.ConnectProgress([&percent](int p, const utf::string &) { percent = p; });
    listener.progress(40, "");
    c.disconnect();
    listener.progress(80, "");
    EXPECT_EQ(percent, 40);
}

}  // namespace
