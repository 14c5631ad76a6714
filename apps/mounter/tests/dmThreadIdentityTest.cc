#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <thread>

#include "dmThreadIdentity.h"
#include "vthread.h"

namespace {

std::string ComposedName(const char *slot)
{
    return std::string(slot) + "-" + std::to_string((unsigned long)pthread_self());
}

// Each case sets up a fresh process (the identity is process-wide, set once) and checks
// the answers the base library gives through VThread_CurID and VThread_CurName.
struct IdentityCase {
    const char *what;
    std::function<void()> setUp;
    VThreadID id;
    // The name expected on the main thread and on another one.
    std::function<std::string()> mainName;
    std::function<std::string()> otherName;
};

void Expect(bool ok, const char *what, const std::string &got, const std::string &want)
{
    if (!ok) {
        fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what, got.c_str(), want.c_str());
        exit(1);
    }
}

void RunCase(const IdentityCase &c)
{
    VThreadBase_Install();
    c.setUp();
    Expect(VThread_CurID() == c.id, "id", std::to_string(VThread_CurID()), std::to_string(c.id));
    std::string main = VThread_CurName(), wantMain = c.mainName();
    Expect(main == wantMain, "main thread", main, wantMain);
    std::string other, wantOther;
    std::thread([&] {
        other = VThread_CurName();
        wantOther = c.otherName();
    }).join();
    Expect(other == wantOther, "other thread", other, wantOther);
    exit(0);
}

}  // namespace

TEST(DiskMounterThreadIdentity, AnswersOfTheBaseLibrary)
{
    const std::string forty(40, 'n');
    const IdentityCase cases[] = {
        {"no set-up", [] {}, 3, [] { return ComposedName("app"); },
         [] { return ComposedName("app"); }},
        {"Init(5, none)", [] { EXPECT_EQ(VThreadBase_Init(5, NULL), 5); }, 5,
         [] { return std::string("vthread-5"); }, [] { return ComposedName("vthread-5"); }},
        {"Init(-1, name)", [] { EXPECT_EQ(VThreadBase_Init(-1, "mounter"), 3); }, 3,
         [] { return std::string("mounter"); }, [] { return ComposedName("mounter"); }},
        {"40 characters", [&] { VThreadBase_InitWithName(7, forty.c_str()); }, 7,
         [&] { return forty.substr(0, 31); },
         [&] { return ComposedName(forty.substr(0, 31).c_str()); }},
    };
    for (const IdentityCase &c : cases) {
        EXPECT_EXIT(RunCase(c), testing::ExitedWithCode(0), "") << c.what;
    }
}

TEST(DiskMounterThreadIdentity, ComposedNamesBelongToTheirThread)
{
    VThreadBase_Install();
    std::string first;
    const char *firstName = NULL;
    std::thread a([&] {
        firstName = VThread_CurName();
        first = firstName;
        std::thread([] { VThread_CurName(); }).join();
        // Another thread's composition leaves this thread's name as it was.
        EXPECT_EQ(first, firstName);
    });
    a.join();
    EXPECT_EQ(first.rfind("app-", 0), 0u) << first;
    VThread_SetIdentity(NULL, NULL);
}

TEST(DiskMounterThreadIdentity, ExitProcessStatus)
{
    EXPECT_EXIT(VThreadBase_ExitProcess(TRUE), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(VThreadBase_ExitProcess(FALSE), testing::ExitedWithCode(1), "");
}
