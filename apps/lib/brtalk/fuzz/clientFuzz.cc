// The bridge daemon's side of a client's connection: the client connects to a listening
// socket of the run, greets, and once connected sends two look-ups and a create; the input is
// everything the daemon sends back (the greeting's answer and the responses), after which the
// daemon hangs up. The loop runs until the client has read it all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "brtalkClientApi.h"
#include "fuzzSupport.h"
#include "pollRegistry.h"

namespace {

const uint8 kToken[] = {1, 2, 3, 4};

struct Run {
    BRTalkClient *client = NULL;
    bool disconnected = false;
};

void State(void *data, uint32 code)
{
    Run *run = (Run *)data;
    if (code != BRTALK_CLIENT_CB_CONNECTED) {
        return;
    }
    BRTalkClient_LookupBridge(
        run->client, [](void *, uint32, const char *, const char *) {}, run, "ziriz1",
        [](void *, const char *) {});
    BRTalkClient_CreateBridge(
        run->client, [](void *, uint32, const char *, const uint8 *, size_t, const char *) {}, run,
        "eth0", kToken, sizeof kToken, [](void *, const char *) {});
    BRTalkClient_LookupBridge(
        run->client, [](void *, uint32, const char *, const char *) {}, run, "ziriz8",
        [](void *, const char *) {});
}

void Disconnected(void *data)
{
    ((Run *)data)->disconnected = true;
}

// The daemon's listening socket below a host root of the run's own.
int Listen()
{
    fuzz::Prepare();
    std::string root = fuzz::ScratchFolder();
    setenv("OMBRIX_ROOT", root.c_str(), 1);
    std::string dir = root;
    for (const char *part : {"/var", "/run", "/ombrix"}) {
        dir += part;
        mkdir(dir.c_str(), 0755);
    }
    std::string path = dir + "/ziriz-bridge";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener, (sockaddr *)&address, sizeof address) != 0 || listen(listener, 4) != 0) {
        close(listener);
        return -1;
    }
    Poll_InitDefault();
    return listener;
}

void SendAndHangUp(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the socket buffer is full: the rest is cut
        }
        done += (size_t)n;
    }
    shutdown(fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int listener = Listen();
    if (listener < 0) {
        return 0;
    }
    Run run;
    run.client = BRTalkClient_New();
    if (run.client == NULL) {
        return 0;
    }
    int daemon = -1;
    if (BRTalkClient_Start(run.client, State, Disconnected, &run)) {
        daemon = accept(listener, NULL, NULL);
    }
    if (daemon >= 0) {
        SendAndHangUp(daemon, data, size);
        for (int turn = 0; turn < 64 && !run.disconnected && run.client->sock >= 0; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
        }
        close(daemon);
    }
    BRTalkClient_Destroy(run.client);
    return 0;
}
