// The window server's notification procedures: registration, removal and who hears a notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quartzWorkspaces.h"

namespace {

// Filled by the procedures below with entries such as "a:1401". Both tests share it, so each
// clears it first.
std::vector<std::string> heard;

void Hear(CGSNotificationType type, void *, unsigned, void *context)
{
    // The context is read as a C string, so each registration of this procedure must pass one that
    // ends in a null character.
    heard.push_back(std::string(static_cast<const char *>(context)) + ":" + std::to_string(type));
}

// A procedure that takes the other one off while a notice is delivered.
char other[] = "b";
void RemoveOther(CGSNotificationType type, void *data, unsigned length, void *context)
{
    Hear(type, data, length, context);
    // The removal matches on the address of other, not on its text. It runs inside a notice, which
    // works because no lock is held during the call. The result is ignored, since a later notice
    // finds the entry already gone.
    CGSRemoveConnectionNotifyProc(_CGSDefaultConnection(), Hear, type, other);
}

TEST(QuartzWorkspacesTest, NoticesReachTheProceduresOfTheirTypeInOrder)
{
    heard.clear();
    const CGSConnectionID cid = _CGSDefaultConnection();
    char a[] = "a";
    // The steps run in order and depend on it: "a again" is refused because the first step
    // registered the same procedure, type and context.
    struct Step {
        const char *name;
        CGError (*call)(CGSConnectionID, CGSNotifyProcPtr, CGSNotificationType, void *);
        CGSConnectionID cid;
        CGSNotifyProcPtr proc;
        CGSNotificationType type;
        void *context;
        CGError want;
    } steps[] = {
        {"a for 1401", CGSRegisterConnectionNotifyProc, cid, Hear, 1401, a, kCGErrorSuccess},
        {"b for 1401", CGSRegisterConnectionNotifyProc, cid, Hear, 1401, other, kCGErrorSuccess},
        {"a for 761", CGSRegisterConnectionNotifyProc, cid, Hear, 761, a, kCGErrorSuccess},
        {"a again", CGSRegisterConnectionNotifyProc, cid, Hear, 1401, a, kCGErrorIllegalArgument},
        {"no procedure", CGSRegisterConnectionNotifyProc, cid, nullptr, 1401, a,
         kCGErrorIllegalArgument},
        {"other connection", CGSRegisterConnectionNotifyProc, cid + 1, Hear, 762, a,
         kCGErrorIllegalArgument},
        {"never registered", CGSRemoveConnectionNotifyProc, cid, Hear, 762, a,
         kCGErrorIllegalArgument},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.want, s.call(s.cid, s.proc, s.type, s.context)) << s.name;
    }
    CGSPostConnectionNotification(1401);
    // Both steps with type 762 were refused, so this notice reaches nobody and adds nothing to the
    // list.
    CGSPostConnectionNotification(762);
    EXPECT_EQ((std::vector<std::string>{"a:1401", "b:1401"}), heard);

    EXPECT_EQ(kCGErrorSuccess, CGSRemoveConnectionNotifyProc(cid, Hear, 1401, a));
    EXPECT_EQ(kCGErrorSuccess, CGSRemoveConnectionNotifyProc(cid, Hear, 761, a));
    // With a's own entries removed, b now comes first and RemoveOther second.
    EXPECT_EQ(kCGErrorSuccess, CGSRegisterConnectionNotifyProc(cid, RemoveOther, 1401, a));
    heard.clear();
    CGSPostConnectionNotification(1401);  // b was registered first, so it still hears this one
    CGSPostConnectionNotification(1401);
    // The first notice gives b:1401 and a:1401, and RemoveOther then takes b off, so the second
    // gives a:1401 alone.
    EXPECT_EQ((std::vector<std::string>{"b:1401", "a:1401", "a:1401"}), heard);
    // Registrations outlive a test, so the last one is removed here; b was already taken off
    // during the notice.
    EXPECT_EQ(kCGErrorSuccess, CGSRemoveConnectionNotifyProc(cid, RemoveOther, 1401, a));
}

// A procedure removed by an earlier one of the same notice is not called.
TEST(QuartzWorkspacesTest, AProcedureRemovedDuringANoticeIsNotCalled)
{
    heard.clear();
    const CGSConnectionID cid = _CGSDefaultConnection();
    char a[] = "a";
    // RemoveOther is registered first this time, so it runs before the entry it removes, the
    // reverse of the order in the test above.
    ASSERT_EQ(kCGErrorSuccess, CGSRegisterConnectionNotifyProc(cid, RemoveOther, 762, a));
    ASSERT_EQ(kCGErrorSuccess, CGSRegisterConnectionNotifyProc(cid, Hear, 762, other));
    CGSPostConnectionNotification(762);
    EXPECT_EQ((std::vector<std::string>{"a:762"}), heard);
    // Only this entry is left to remove, since the one for b went during the notice.
    EXPECT_EQ(kCGErrorSuccess, CGSRemoveConnectionNotifyProc(cid, RemoveOther, 762, a));
}

}  // namespace
