// An asynchronous VMIPC message and its echo between two processes (the wire record encoded,
// sent to the peer's message port, checked and decoded there, encoded again and sent back;
// and the same through a server and a client endpoint, observers included) against a raw
// ping-pong of the same bytes over a Unix socket pair (for the endpoints also xRawCpu: this
// process's CPU time, its receiver thread's included, over the raw side's; the peers' own time
// is in neither), and against the floor of the endpoints' design, the same bytes through a
// receiver thread and a pipe to the main thread on each side (xRelay, xRelayCpu): four thread
// wake-ups a round trip where the raw ping-pong has two. The three also take turns of a few
// rounds each within one run, so that a busy machine weighs on all three alike.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "benchRatio.h"
#include "carbonProcesses.h"
#include "cfMessagePort.h"
#include "cfNumber.h"
#include "cfRuntime.h"
#include "vmipc.h"
#include "vmipcWireRecord.h"

namespace {

const char kParentPort[] = "com.ombrix.bench.parent";
const char kChildPort[] = "com.ombrix.bench.child";

uint64 OwnPSN()
{
    ProcessSerialNumber psn;
    GetCurrentProcess(&psn);
    return ProcessSerialNumber_ToInt64(&psn);
}

CFDictionaryRef Message()
{
    CFMutableDictionaryRef m = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef name = CFRuntime_CreateString("menu.update");
    CFDictionarySetValue(m, CFSTR("name"), name);
    CFRelease(name);
    return m;
}

CFMessagePortRef Remote(const char *name)
{
    CFStringRef n = CFRuntime_CreateString(name);
    CFMessagePortRef p = CFMessagePortCreateRemote(NULL, n);
    CFRelease(n);
    return p;
}

struct Echoer {
    CFMessagePortRef back = NULL;
    int32 nextID = 0;
    uint64 psn = 0;
};

CFDataRef EchoBack(CFMessagePortRef, SInt32, CFDataRef data, void *info)
{
    Echoer *e = (Echoer *)info;
    VMIPCWireRecord record;
    if (!VMIPCWire_Decode(data, CFMessagePort_SenderPID(), &record)) {
        return NULL;
    }
    if (e->back == NULL) {
        e->back = Remote(kParentPort);
    }
    CFDataRef reply = VMIPCWire_Encode(record.message, e->psn, ++e->nextID, false);
    CFMessagePortSendRequest(e->back, 0, reply, 1000.0, 1000.0, NULL, NULL);
    CFRelease(reply);
    VMIPCWire_Clear(&record);
    return NULL;
}

CFMessagePortRef Local(const char *name, CFMessagePortCallBack callout, void *info)
{
    CFStringRef n = CFRuntime_CreateString(name);
    CFMessagePortContext ctx = {0, info, NULL, NULL, NULL};
    CFMessagePortRef port = CFMessagePortCreateLocal(NULL, n, callout, &ctx, NULL);
    CFRelease(n);
    CFRunLoopSourceRef src = CFMessagePortCreateRunLoopSource(NULL, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
    CFRelease(src);
    return port;
}

// Serves the echo port until killed; says so on ready once it listens.
pid_t StartEchoProcess()
{
    int ready[2];
    if (pipe(ready) != 0) {
        abort();
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        Echoer echoer;
        echoer.psn = OwnPSN();
        Local(kChildPort, EchoBack, &echoer);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        for (;;) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false);
        }
    }
    close(ready[1]);
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    return pid;
}

void StopEchoProcess(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    char *folder = CFMessagePort_Folder();
    unlink((std::string(folder) + "/" + kChildPort).c_str());  // killed, it left its socket
    free(folder);
}

CFDataRef GotEcho(CFMessagePortRef, SInt32, CFDataRef data, void *info)
{
    VMIPCWireRecord record;
    if (VMIPCWire_Decode(data, CFMessagePort_SenderPID(), &record)) {
        *(bool *)info = true;
        VMIPCWire_Clear(&record);
    }
    return NULL;
}

size_t RecordSize()
{
    CFDictionaryRef m = Message();
    CFDataRef d = VMIPCWire_Encode(m, OwnPSN(), 1, false);
    size_t size = CFDataGetLength(d);
    CFRelease(d);
    CFRelease(m);
    return size;
}

// A peer process that runs echo on its end of a socket pair and ends when echo returns; this
// process's end is *mine.
pid_t ForkPeer(int *mine, const std::function<void(int)> &echo)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        abort();
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        echo(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    *mine = fds[0];
    return pid;
}

// Times round trips (FALSE: the peer went away) and keeps the time and the CPU time as name
// and name + " cpu".
void TimeRounds(benchmark::State &state, const std::string &name,
                const std::function<bool()> &round)
{
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!round()) {
            state.SkipWithError("echo process went away");
            break;
        }
    }
    run.KeepAs(name);
    run.KeepCpuAs(name + " cpu");
}

// The record's bytes written to a peer that reads them and writes them back.
class RawSide {
public:
    RawSide() : bytes_(RecordSize(), 'x'), buf_(bytes_.size(), '\0')
    {
        pid_ = ForkPeer(&sock_, [this](int peer) {
            while (recv(peer, buf_.data(), buf_.size(), MSG_WAITALL) == (ssize_t)buf_.size() &&
                   write(peer, buf_.data(), buf_.size()) == (ssize_t)buf_.size()) {
            }
        });
    }
    ~RawSide()
    {
        close(sock_);
        waitpid(pid_, NULL, 0);
    }
    bool Round()
    {
        return write(sock_, bytes_.data(), bytes_.size()) == (ssize_t)bytes_.size() &&
               recv(sock_, buf_.data(), buf_.size(), MSG_WAITALL) == (ssize_t)buf_.size();
    }

private:
    std::string bytes_;
    std::string buf_;
    int sock_ = -1;
    pid_t pid_ = 0;
};

void BM_RawPingPong(benchmark::State &state)
{
    RawSide raw;
    TimeRounds(state, "raw", [&] { return raw.Round(); });
}
BENCHMARK(BM_RawPingPong);

// The endpoints' four hand-overs with nothing else: on each side a receiver thread takes the
// record from the socket and passes it through a pipe to the main thread, which answers on
// the socket. Ends when the socket closes.
class Relay {
public:
    Relay(int sock, size_t size) : sock_(sock), size_(size)
    {
        if (pipe(toMain_) != 0) {
            abort();
        }
        receiver_ = std::thread([this] {
            std::string buf(size_, '\0');
            while (recv(sock_, buf.data(), size_, MSG_WAITALL) == (ssize_t)size_ &&
                   write(toMain_[1], buf.data(), size_) == (ssize_t)size_) {
            }
            close(toMain_[1]);
        });
    }
    ~Relay()
    {
        shutdown(sock_, SHUT_RDWR);
        receiver_.join();
        close(toMain_[0]);
    }
    bool Send(const std::string &bytes)
    {
        return write(sock_, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }
    // A record's bytes fit a pipe's atomic write, so one read takes the whole record.
    bool Receive(std::string *buf) { return read(toMain_[0], buf->data(), size_) == (ssize_t)size_; }

private:
    int sock_;
    size_t size_;
    int toMain_[2];
    std::thread receiver_;
};

// The same bytes through a relay on each side.
class RelaySide {
public:
    RelaySide() : bytes_(RecordSize(), 'x'), buf_(bytes_.size(), '\0')
    {
        pid_ = ForkPeer(&sock_, [this](int peer) {
            Relay client(peer, buf_.size());
            while (client.Receive(&buf_) && client.Send(buf_)) {
            }
        });
        server_ = std::make_unique<Relay>(sock_, bytes_.size());
    }
    ~RelaySide()
    {
        server_.reset();
        close(sock_);
        waitpid(pid_, NULL, 0);
    }
    bool Round() { return server_->Send(bytes_) && server_->Receive(&buf_); }

private:
    std::string bytes_;
    std::string buf_;
    int sock_ = -1;
    pid_t pid_ = 0;
    std::unique_ptr<Relay> server_;
};

void BM_RelayPingPong(benchmark::State &state)
{
    RelaySide relay;
    TimeRounds(state, "relay", [&] { return relay.Round(); });
}
BENCHMARK(BM_RelayPingPong);

void BM_VMIPCEcho(benchmark::State &state)
{
    char dir[] = "/tmp/vmipc-bench-XXXXXX";
    if (mkdtemp(dir) == NULL) {
        abort();
    }
    setenv("OMBRIX_ROOT", dir, 1);
    bool echoed = false;
    // The child first: it must not inherit this process's port.
    pid_t pid = StartEchoProcess();
    CFMessagePortRef local = Local(kParentPort, GotEcho, &echoed);
    CFMessagePortRef remote = Remote(kChildPort);
    CFDictionaryRef message = Message();
    uint64 psn = OwnPSN();
    int32 nextID = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        echoed = false;
        CFDataRef data = VMIPCWire_Encode(message, psn, ++nextID, false);
        SInt32 rc = CFMessagePortSendRequest(remote, 0, data, 1000.0, 1000.0, NULL, NULL);
        CFRelease(data);
        if (rc != kCFMessagePortSuccess) {
            state.SkipWithError("send failed");
            break;
        }
        while (!echoed) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, true);
        }
    }
    run.CompareTo("raw", "xRaw");
    StopEchoProcess(pid);
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
    CFMessagePortInvalidate(local);
    CFRelease(local);
    CFRelease(message);
    // The sockets are gone; the folders below dir remain.
    std::string folder = std::string(dir) + "/var/run/ombrix/" + std::to_string(getuid());
    for (; folder.size() >= strlen(dir); folder.resize(folder.rfind('/'))) {
        rmdir(folder.c_str());
    }
}
BENCHMARK(BM_VMIPCEcho);

// The endpoints' side of a message: "ping" posted by the server, echoed by the client's
// observer as "pong" and dispatched to the server's.
class EchoObserver : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMIPCBenchObserver", &NSObject::Class(),
                                      {{"onPing:", "v@:@",
                                        [](id, NSInvocation &) {
                                            VMIPC_PostMessage("pong", nullptr, nullptr);
                                            return NSArgument();
                                        }},
                                       {"onPong:", "v@:@",
                                        [](id self, NSInvocation &) {
                                            static_cast<EchoObserver *>(self)->pongs++;
                                            return NSArgument();
                                        }},
                                       {"onDone", "v@:", [](id self, NSInvocation &) {
                                            static_cast<EchoObserver *>(self)->done = true;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    long pongs = 0;
    bool done = false;
};

template <class Done>
void RunLoopUntil(Done done)
{
    while (!done()) {
        NSAutoreleasePool pool;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, true);
    }
}

void Listen(EchoObserver *observer, const char *name, const char *selector)
{
    VMIPCRegistration row = {name, sel_registerName(selector), nullptr};
    VMIPC_Listen(observer, &row, 1);
}

// The client runs in a fresh image of this program (a forked copy would share this process's
// run-loop state), as the only benchmark it registers: "EchoClient", chosen by the filter.
const char kClientEnv[] = "VMIPC_BENCH_ECHO_CLIENT";  // the descriptor to say "ready" on

[[noreturn]] void RunEchoClient(benchmark::State &)
{
    NSAutoreleasePool_InstallPerPass(CFRunLoopGetCurrent());
    {
        NSAutoreleasePool pool;
        VMIPC_CreateClient();
        Listen(new EchoObserver, "ping", "onPing:");
        VMIPC_SetAllowIncomingMessages(true);
    }
    char c = 1;
    (void)!write(atoi(getenv(kClientEnv)), &c, 1);
    for (;;) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false);
    }
}

const bool kEchoClientRegistered [[maybe_unused]] =
    getenv(kClientEnv) != nullptr && benchmark::RegisterBenchmark("EchoClient", RunEchoClient);

pid_t StartEchoClient()
{
    int ready[2];
    if (pipe(ready) != 0) {
        abort();
    }
    // The program's own path, read before the exec: under valgrind /proc/self/exe is the
    // tool, which a child run with --trace-children must not be given.
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        abort();
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        setenv(kClientEnv, std::to_string(ready[1]).c_str(), 1);
        execl(self.c_str(), "vmipc-echo-client", "--benchmark_filter=^EchoClient$", (char *)NULL);
        _exit(127);
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        abort();
    }
    close(ready[0]);
    return pid;
}

// "ping" posted by this process's server endpoint and its "pong" from a client process's
// observer dispatched to the server's.
class EndpointSide {
public:
    EndpointSide()
    {
        if (mkdtemp(dir_) == NULL) {
            abort();
        }
        setenv("OMBRIX_ROOT", dir_, 1);
        pid_ = StartEchoClient();
        observer_ = NSAdopt(new EchoObserver);
        {
            NSAutoreleasePool pool;
            VMIPC_CreateServer();
            Listen(observer_.get(), "pong", "onPong:");
            VMIPC_SetAllowIncomingMessages(true);  // the client hears of it and registers
        }
        auto *server = static_cast<VMIPCServer *>(VMIPC_Endpoint());
        RunLoopUntil([&] { return server->clientCount() == 1; });
    }
    ~EndpointSide()
    {
        kill(pid_, SIGTERM);  // not SIGKILL: a profiler running the client writes its data
        waitpid(pid_, NULL, 0);
        VMIPC_Terminate(observer_.get(), sel_registerName("onDone"));
        RunLoopUntil([&] { return observer_->done; });
        observer_.reset();
        std::filesystem::remove_all(dir_);
    }
    bool Round()
    {
        long before = observer_->pongs;
        {
            NSAutoreleasePool pool;
            VMIPC_PostMessage("ping", nullptr, nullptr);
        }
        RunLoopUntil([&] { return observer_->pongs > before; });
        return true;
    }

private:
    char dir_[24] = "/tmp/vmipc-bench-XXXXXX";
    pid_t pid_ = 0;
    NSHolder<EchoObserver> observer_;
};

void BM_VMIPCEndpointEcho(benchmark::State &state)
{
    EndpointSide endpoints;
    benchratio::Run run(state);
    for (auto _ : state) {
        endpoints.Round();
    }
    run.CompareTo("raw", "xRaw");
    run.CompareCpuTo("raw cpu", "xRawCpu");
    run.CompareTo("relay", "xRelay");
    run.CompareCpuTo("relay cpu", "xRelayCpu");
}
BENCHMARK(BM_VMIPCEndpointEcho);

// The endpoints' echo, the relay and the raw ping-pong taking turns of a few rounds each
// within one run, so that whatever a busy machine does to wake-ups it does to all three alike.
// The three sides, their peer processes and threads are made anew for each iteration (where
// the scheduler puts a thread tends to hold for its life, so that sides kept for a whole run
// still met a state each) and warmed up with a turn each; then each takes four turns, the side
// going first changing from one round of three turns to the next. Each side's figure is its
// median over the iterations.
void BM_VMIPCEchoTakingTurns(benchmark::State &state)
{
    const int rounds = (int)state.range(0);
    const int turnsEach = 4;
    benchratio::Turns turns(state);
    for (auto _ : state) {
        RawSide raw;
        RelaySide relay;
        EndpointSide endpoints;
        struct Side {
            const char *name;
            std::function<bool()> round;
        } sides[] = {{"raw", [&] { return raw.Round(); }},
                     {"relay", [&] { return relay.Round(); }},
                     {"echo", [&] { return endpoints.Round(); }}};
        bool ok = true;
        for (const Side &side : sides) {
            for (int i = 0; i < rounds && ok; i++) {
                ok = side.round();
            }
        }
        for (int turn = 0; turn < 3 * turnsEach && ok; turn++) {
            const Side &side = sides[(turn + turn / 3) % 3];
            ok = turns.Take(side.name, rounds, side.round);
        }
        if (!ok) {
            state.SkipWithError("a peer went away");
            return;
        }
        turns.EndSample();
    }
    turns.Report();
    turns.Compare("echo", "raw", "xRaw");
    turns.Compare("echo", "relay", "xRelay");
    turns.Compare("relay", "raw", "relayXRaw");
}
BENCHMARK(BM_VMIPCEchoTakingTurns)->Arg(16)->UseRealTime()->MinTime(2);

}  // namespace
