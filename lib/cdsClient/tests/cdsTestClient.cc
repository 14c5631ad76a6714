/*
 * Sets up a CdsClient whose hooks are static functions that reach the live fixture through
 * current_, so two fixtures alive at once would both end up in the later one. The constructor
 * brings up Poll and then the client library before it fills in the hooks, and the destructor
 * takes them down in reverse order. Descriptor and timer hooks register on the main poll class,
 * and Run turns that loop until a test's condition holds. Log keeps the lines that Logged and
 * CountContaining search.
 */
#include "cdsTestClient.h"

#include <stdio.h>

#include <chrono>

#include "pollRegistry.h"

namespace cdstest {

TestClient *TestClient::current_ = NULL;

std::string WriteTestFile(const std::string &path, const std::string &content)
{
    // Binary mode keeps content byte for byte. If the open fails, the test is marked failed but
    // path is still returned.
    FILE *file = fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, file) << path;
    if (file != NULL) {
        EXPECT_EQ(content.size(), fwrite(content.data(), 1, content.size(), file));
        fclose(file);
    }
    return path;
}

TestClient::TestClient()
{
    current_ = this;
    Poll_InitDefault();
    CdsClient_GlobalInit();
    client_.state = CDS_SUCCESS;
    client_.log = Log;
    client_.addFd = AddFd;
    client_.removeFd = RemoveFd;
    client_.addTimer = AddTimer;
    client_.removeTimer = RemoveTimer;
    client_.safeTmpDir = g_strdup(tmp_.path().c_str());
    client_.autoCleanup = TRUE;
    client_.product = g_strdup("ombrix");
    client_.version = {1, 2, 3};
}

TestClient::~TestClient()
{
    g_free(client_.safeTmpDir);
    g_free(client_.product);
    // The constructor leaves locale NULL, which g_free accepts, so a test may set it or not.
    g_free(client_.locale);
    CdsClient_GlobalCleanup();
    Poll_Exit();
    current_ = NULL;
}

CdsClientOps TestClient::Ops(CdsProgressFunc progress, CdsConnectedFunc connected)
{
    return {Log, progress, AddFd, RemoveFd, AddTimer, RemoveTimer, NULL, connected};
}

bool TestClient::Run(const std::function<bool()> &done)
{
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "the loop never reached the expected state";
            return false;
        }
        // The timeout bounds each turn, so done() and the deadline are looked at again even when
        // no event fires.
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    }
    return true;
}

bool TestClient::Logged(const std::string &text) const
{
    for (const LogLine &line : lines_) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

int TestClient::CountContaining(const std::string &part) const
{
    int count = 0;
    for (const LogLine &line : lines_) {
        // The comparison adds 0 or 1, so a line that holds part twice counts once.
        count += line.text.find(part) != std::string::npos;
    }
    return count;
}

void TestClient::Log(CdsLogLevel level, const char *fmt, va_list args)
{
    char *text = g_strdup_vprintf(fmt, args);
    current_->lines_.push_back({level, text});
    g_free(text);
}

// Adding and removing both build their flags here, so that a removal names the same registration.
static int FdFlags(int direction, Bool isSocket)
{
    return POLL_FLAG_PERIODIC | POLL_FLAG_TAG |
           (direction == CDS_FD_READABLE ? POLL_FLAG_READ : POLL_FLAG_WRITE) |
           (isSocket ? POLL_FLAG_SOCKET : 0);
}

Bool TestClient::AddFd(int fd, int direction, Bool isSocket, CdsFdCallback cb, void *data)
{
    // The flag is cleared as it is used: one registration fails and the next one reaches Poll.
    if (current_->failAddFd_) {
        current_->failAddFd_ = false;
        return FALSE;
    }
    OmbrixStatus status =
        Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), FdFlags(direction, isSocket), cb,
                      data, POLL_DEVICE, fd, NULL);
    current_->fdCount_ += status == 0;
    return status == 0;
}

void TestClient::RemoveFd(int fd, int direction, Bool isSocket, CdsFdCallback cb, void *data)
{
    (void)fd;
    if (Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), FdFlags(direction, isSocket),
                            cb, data, POLL_DEVICE)) {
        current_->fdCount_--;
    }
}

// A one-shot timer is gone once it ran; the count follows registrations, not runs.
Bool TestClient::AddTimer(uint64 delayUs, Bool periodic, CdsTimerCallback cb, void *data)
{
    return Poll_CB_RTime(cb, data, (int)delayUs, periodic, NULL) == 0;
}

void TestClient::RemoveTimer(Bool periodic, CdsTimerCallback cb, void *data)
{
    Poll_CB_RTimeRemove(cb, data, periodic);
}

}  // namespace cdstest
