#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castrelCallback.h"
#include "castrelWrappers.h"
#include "unicode.h"

namespace {

class WrappersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK);
    }
    void TearDown() override { EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u); }
    static QuibHandle NewHandle()
    {
        QuibHandle job = 0;
        EXPECT_EQ(QuibJob_Create(&job), QUIB_OK);
        return job;
    }
};

// What a Callback's slots saw; the Callback itself is gone after completion.
struct Seen {
    int completed = 0;
    std::vector<std::pair<bool, QuibError>> aborts;
    std::vector<int> percents;
};

// A job started the way an asynchronous call starts one, watched by a new Callback.
QuibHandle StartWatchedJob(Seen &seen)
{
    castrel::Callback *callback = new castrel::Callback();
    callback->ConnectDone([&seen] { seen.completed++; });
    callback->ConnectAbort([&seen](bool cancelled, const cui::Error &error) {
        seen.aborts.push_back({cancelled, dynamic_cast<const castrel::Error &>(error).GetCode()});
    });
    callback->ConnectProgress([&seen](int percent, const utf::string &text) {
        EXPECT_TRUE(text.empty());
        seen.percents.push_back(percent);
    });
    return QuibJob_CreateJobWithCallback(castrel::Callback::EventProc, callback);
}

TEST_F(WrappersTest, CallbackReportsTheFirstFailingResult)
{
    struct Case {
        const char *name;
        std::vector<QuibError> results;
        int completed;
        std::vector<std::pair<bool, QuibError>> aborts;
    } cases[] = {
        {"all succeed", {QUIB_OK, QUIB_OK}, 1, {}},
        {"the second fails", {QUIB_OK, QUIB_E_FILE_NOT_FOUND}, 0, {{false, QUIB_E_FILE_NOT_FOUND}}},
        {"a cancellation", {QUIB_E_CANCELLED, QUIB_E_FAIL}, 0, {{true, QUIB_E_CANCELLED}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        QuibHandle job = StartWatchedJob(seen);
        QuibJob_BeginAsyncCalls(job);
        for (QuibError result : c.results) {
            QuibJob_AddAsyncCall(job);
            QuibJob_FinishWithError(job, 0, result);
        }
        // The Callback takes over the caller's reference and ends with the completion.
        QuibJob_AllAsyncCallsHaveStarted(job);
        EXPECT_EQ(seen.completed, c.completed);
        EXPECT_EQ(seen.aborts, c.aborts);
        EXPECT_FALSE(Quib_IsValidHandle(job));
    }
}

TEST_F(WrappersTest, CallbackSurvivesProgress)
{
    Seen seen;
    QuibHandle job = StartWatchedJob(seen);
    QuibJob_SetProgress(job, 4);
    QuibJob_ReportProgress(job, 1);
    QuibJob_ReportProgress(job, 3);
    QuibJob_FinishWithError(job, 0, QUIB_OK);
    EXPECT_EQ(seen.percents, (std::vector<int>{25, 75, 100}));
    EXPECT_EQ(seen.completed, 1);
    EXPECT_FALSE(Quib_IsValidHandle(job));
}

TEST_F(WrappersTest, CallbackCannotCancel)
{
    castrel::Callback callback;
    EXPECT_FALSE(callback.Cancel());
    EXPECT_FALSE(callback.CanCancel());
    EXPECT_EQ(callback.GetJob(), 0u);
}

TEST_F(WrappersTest, GetResultThrowsTheResultsError)
{
    QuibHandle job = NewHandle();
    QuibJob_BeginAsyncCalls(job);
    QuibJob_AddAsyncCall(job);
    QuibJob_AddAsyncCall(job);
    QuibJob_FinishWithIntegerResult(job, 0, QUIB_OK, 3016, 12);
    QuibJob_FinishWithIntegerResult(job, 0, QUIB_E_FILE_NOT_FOUND, 3016, 13);
    QuibJob_AllAsyncCallsHaveStarted(job);
    castrel::Callback callback;
    Quib_AddRefHandle(job);                               // the callback's destructor releases one
    castrel::Callback::EventProc(job, 27, 0, &callback);  // an ignored event type sets the job
    EXPECT_EQ(callback.GetJob(), job);
    EXPECT_EQ(callback.GetResult(0, 3016), 12);
    struct Case {
        int index;
        int property;
        QuibError code;
    } cases[] = {
        {1, 3016, QUIB_E_FILE_NOT_FOUND},
        {2, 3016, QUIB_E_BAD_VM_INDEX},
        {0, 3004, QUIB_E_UNRECOGNIZED_PROPERTY},
    };
    for (const Case &c : cases) {
        try {
            callback.GetResult(c.index, c.property);
            ADD_FAILURE() << c.index << " " << c.property;
        } catch (const castrel::Error &error) {
            EXPECT_EQ(error.GetCode(), c.code) << c.index << " " << c.property;
        }
    }
    Quib_ReleaseHandle(job);
}

TEST_F(WrappersTest, HandleOwnsExactlyOneReference)
{
    QuibHandle raw = NewHandle();
    {
        castrel::Handle empty;
        castrel::Handle emptyCopy(empty);
        EXPECT_EQ(emptyCopy.Get(), 0u);
        castrel::Handle owner(raw);
        EXPECT_EQ(Quib_GetHandleRefCount(raw), 1);
        castrel::Handle copy(owner);
        EXPECT_EQ(Quib_GetHandleRefCount(raw), 2);
        copy = copy;
        EXPECT_EQ(copy.Get(), raw);
        EXPECT_EQ(Quib_GetHandleRefCount(raw), 2);
        copy = empty;
        EXPECT_EQ(Quib_GetHandleRefCount(raw), 1);
        QuibHandle detached = owner.Detach();
        EXPECT_EQ(owner.Get(), 0u);
        owner.Reset();
        EXPECT_EQ(Quib_GetHandleRefCount(raw), 1);
        castrel::Handle back(detached);
    }
    EXPECT_FALSE(Quib_IsValidHandle(raw));
}

// Stands for an operation that hands out a new reference, or 0.
void WriteHandle(QuibHandle *out, QuibHandle value)
{
    *out = value;
}

TEST_F(WrappersTest, OutParamReleasesTheOldValueOnceAndOwnsTheNewOne)
{
    QuibHandle first = NewHandle();
    QuibHandle second = NewHandle();
    castrel::Handle bound(first);
    Quib_AddRefHandle(first);  // a second owner, to see the count drop by one
    WriteHandle(bound.Out(), second);
    EXPECT_EQ(bound.Get(), second);
    EXPECT_EQ(Quib_GetHandleRefCount(first), 1);
    EXPECT_EQ(Quib_GetHandleRefCount(second), 1);
    WriteHandle(bound.Out().Ptr(), 0);
    EXPECT_EQ(bound.Get(), 0u);
    EXPECT_FALSE(Quib_IsValidHandle(second));
    Quib_ReleaseHandle(first);
}

TEST_F(WrappersTest, ErrorsCarryTheirCode)
{
    castrel::Error coded(QUIB_E_CANCELLED);
    EXPECT_EQ(coded.GetCode(), (QuibError)QUIB_E_CANCELLED);
    EXPECT_EQ(std::string(coded.what()), castrel::GetErrorText(QUIB_E_CANCELLED).c_str());
    castrel::Error text(utf::string("disk is full"));
    EXPECT_EQ(text.GetCode(), (QuibError)QUIB_E_FAIL);
    EXPECT_STREQ(text.what(), "disk is full");
}

TEST_F(WrappersTest, HostHandleIsKeptWithoutAReference)
{
    QuibHandle host = NewHandle();
    castrel::SetHostHandle(host);
    EXPECT_EQ(castrel::GetHostHandle(), host);
    EXPECT_EQ(Quib_GetHandleRefCount(host), 1);
    castrel::SetHostHandle(0);
    Quib_ReleaseHandle(host);
}

}  // namespace
