#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "openGLSurface.h"
#include "testSupport.h"

namespace {

class OpenGLSurfaceTest : public ::testing::Test {
protected:
    ombrix::test::SandboxHome sandbox_;
};

// What a reopen answers for a surface opened before, by what became of its id meanwhile.
TEST_F(OpenGLSurfaceTest, AReopenKeepsTheMappingOnlyWhileTheIdNamesTheSameBuffer)
{
    enum Change { kNothing, kOtherId, kCreatorClosed, kNotOpenedBefore };
    const struct {
        const char *name;
        Change change;
        bool sameMapping;
        uint32 width;  // 0: no surface
    } cases[] = {
        {"unchanged", kNothing, true, 4},
        {"the id of another surface", kOtherId, false, 6},
        {"its creator closed it", kCreatorClosed, false, 0},
        {"nothing opened before", kNotOpenedBefore, false, 4},
    };
    for (const auto &c : cases) {
        OpenGLSurface *created = OpenGLSurface_Create(4, 3);
        OpenGLSurface *other = OpenGLSurface_Create(6, 2);
        ASSERT_NE(created, nullptr);
        ASSERT_NE(other, nullptr);
        OpenGLSurface_Fill(other, 0xff00ff00);
        OpenGLSurface *opened = c.change == kNotOpenedBefore
                                    ? nullptr
                                    : OpenGLSurface_Open(OpenGLSurface_GetID(created));
        CGSSurfaceID id = OpenGLSurface_GetID(c.change == kOtherId ? other : created);
        if (c.change == kCreatorClosed) {
            OpenGLSurface_Close(created);
            created = nullptr;
        }
        OpenGLSurface *reopened = OpenGLSurface_Reopen(opened, id);
        EXPECT_EQ(c.sameMapping, reopened != nullptr && reopened == opened) << c.name;
        ASSERT_EQ(c.width != 0, reopened != nullptr) << c.name;
        if (reopened != nullptr) {
            EXPECT_EQ(c.width, OpenGLSurface_GetWidth(reopened)) << c.name;
            // The creator's pixels show through what the reopen answered.
            OpenGLSurface *creator = c.change == kOtherId ? other : created;
            OpenGLSurface_GetPixels(creator)[1] = 0xff123456;
            EXPECT_EQ(0xff123456u, OpenGLSurface_GetPixels(reopened)[1]) << c.name;
        }
        OpenGLSurface_Close(reopened);
        OpenGLSurface_Close(other);
        OpenGLSurface_Close(created);
    }
}

// Another process may register a closed surface's id for a buffer of its own: a reopen maps
// that buffer rather than painting on into the old one.
TEST_F(OpenGLSurfaceTest, AReopenOfAnIdTakenByAnotherProcessMapsItsBuffer)
{
    int go[2], ready[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(ready));
    // Forked before the first surface, the child hands out the same ids as this process.
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        close(ready[0]);
        char byte = 0;
        bool ok = read(go[0], &byte, 1) == 1;
        OpenGLSurface *taker = ok ? OpenGLSurface_Create(5, 5) : nullptr;
        if (taker != nullptr) {
            OpenGLSurface_Fill(taker, 0xff0000ff);
        }
        const CGSSurfaceID id = taker != nullptr ? OpenGLSurface_GetID(taker) : 0;
        ok = write(ready[1], &id, sizeof id) == ssize_t(sizeof id) && read(go[0], &byte, 1) == 1;
        OpenGLSurface_Close(taker);
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    close(go[0]);
    close(ready[1]);
    OpenGLSurface *first = OpenGLSurface_Create(4, 3);
    ASSERT_NE(first, nullptr);
    const CGSSurfaceID id = OpenGLSurface_GetID(first);
    OpenGLSurface *opened = OpenGLSurface_Open(id);
    ASSERT_NE(opened, nullptr);
    OpenGLSurface_Close(first);
    CGSSurfaceID taken = 0;
    ASSERT_EQ(1, write(go[1], "x", 1));
    ASSERT_EQ(ssize_t(sizeof taken), read(ready[0], &taken, sizeof taken));
    EXPECT_EQ(id, taken);
    OpenGLSurface *reopened = OpenGLSurface_Reopen(opened, id);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(5u, OpenGLSurface_GetWidth(reopened));
    EXPECT_EQ(0xff0000ffu, OpenGLSurface_GetPixels(reopened)[0]);
    OpenGLSurface_Close(reopened);
    ASSERT_EQ(1, write(go[1], "x", 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(go[1]);
    close(ready[0]);
}

}  // namespace
