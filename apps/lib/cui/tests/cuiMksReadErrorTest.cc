// A console node the database refuses to read: the reader answers its initial value and the
// refusal is logged once per node, however often it is read.
#include <string.h>

#include <string>

#include "cuiMksFixture.h"
#include "logCapture.h"

namespace {

// Refuses reads of paths holding refusedRead while it is set.
const char *refusedRead = nullptr;

IDudoSecPolicy *RefuseReads()
{
    static IDudoSecPolicy policy = {
        [](IDudoSecPolicy *p) { return p; },
        [](IDudoSecPolicy *) { return 1; },
        [](IDudoSecPolicy *, Bool) {},
        [](IDudoSecPolicy *, const char *, const char *path, DudoAction action, const char *,
           uint32 *, uint32 *) -> DudoRet {
            bool refused = refusedRead != nullptr && action == DUDO_ACTION_GET && path != NULL &&
                           strstr(path, refusedRead) != NULL;
            return refused ? DUDO_E_ACCESS_DENIED : DUDO_S_OK;
        },
        NULL,
    };
    return &policy;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

TEST_F(CuiMksTest, AnUnreadableNodeGivesTheInitialValueAndIsLoggedOnce)
{
    Build();
    SetNode("present", "1");
    Deliver();
    ASSERT_TRUE(mks->IsPresent());
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, RefuseReads()));
    ombrix::test::LogCapture log;
    refusedRead = "/mks/present";
    EXPECT_FALSE(mks->IsPresent());
    EXPECT_FALSE(mks->IsPresent());
    refusedRead = nullptr;
    EXPECT_EQ(1u, Count(log.text(), "cannot read present/")) << log.text();
    EXPECT_TRUE(mks->IsPresent());
}

}  // namespace
