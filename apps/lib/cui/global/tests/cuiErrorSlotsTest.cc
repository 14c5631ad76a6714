#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castrelMsg.h"
#include "cuiErrorSlots.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

struct AbortRecord {
    std::vector<std::pair<bool, std::string>> calls;
    cui::AbortSlot Slot()
    {
        return [this](bool cancelled, const cui::Error &error) {
            calls.emplace_back(cancelled, error.what());
        };
    }
};

class CuiErrorSlotsTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
    ombrix::test::LogCapture log_;  // the "Internal error" codes log a line each
};

TEST_F(CuiErrorSlotsTest, CommandFailuresCancelledOnlyForTheirTwoCodes)
{
    struct Case {
        int code;
        bool cancelled;
    } cases[] = {{-48, true},  {-57, true}, {-7, false},  {-16, false},
                 {-20, false}, {-1, false}, {-50, false}, {-58, false}};
    for (const Case &c : cases) {
        AbortRecord record;
        dudo::Error error(c.code);
        cui::MakeCmdErrorSlot(record.Slot())(error);
        ASSERT_EQ(record.calls.size(), 1u) << c.code;
        EXPECT_EQ(record.calls[0].first, c.cancelled) << c.code;
        EXPECT_EQ(record.calls[0].second, error.what()) << c.code;
    }
}

TEST_F(CuiErrorSlotsTest, JobFailuresCancelledOnlyForTheCancelledCode)
{
    struct Case {
        uint64 code;
        bool cancelled;
    } cases[] = {{QUIB_E_CANCELLED, true},
                 {QUIB_E_FAIL, false},
                 {0, false},
                 {(1ULL << 32) | QUIB_E_CANCELLED, false}};
    for (const Case &c : cases) {
        AbortRecord record;
        cui::MakeJobErrorSlot(record.Slot())(castrel::Error(c.code));
        ASSERT_EQ(record.calls.size(), 1u) << c.code;
        EXPECT_EQ(record.calls[0].first, c.cancelled) << c.code;
    }
}

TEST_F(CuiErrorSlotsTest, EmptyOrBlockedAbortSlotsGetNoCall)
{
    cui::MakeCmdErrorSlot(cui::AbortSlot())(dudo::Error(-7));
    cui::MakeJobErrorSlot(cui::AbortSlot())(castrel::Error(QUIB_E_FAIL));
    AbortRecord record;
    cui::AbortSlot abort = record.Slot();
    sigc::slot<void, const dudo::Error &> adapter = cui::MakeCmdErrorSlot(abort);
    abort.block();  // the adapter holds its own copy, which is not blocked
    adapter(dudo::Error(-7));
    EXPECT_EQ(record.calls.size(), 1u);
    sigc::slot<void, const dudo::Error &> blockedAdapter = cui::MakeCmdErrorSlot(abort);
    blockedAdapter(dudo::Error(-7));  // copied while blocked
    EXPECT_EQ(record.calls.size(), 1u);
}

}  // namespace
