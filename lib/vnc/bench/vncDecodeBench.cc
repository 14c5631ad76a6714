// Full-screen (1920x1080, 32 bits) Hextile and ZRLE updates as a LibVNCServer server encodes
// them, decoded by libvncclient (the baseline) and by the decoder, both reading the same
// recorded stream from a socket; reported in MPixel/s.
#include <benchmark/benchmark.h>
#include <rfb/rfb.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "benchRatio.h"
#include "vncDecode.h"

namespace {

const int kWidth = 1920, kHeight = 1080;
const int kUpdates = 4;  // full-screen updates per decoded stream

// A desktop: flat background, windows with title bars and lines of text, and one photo.
std::vector<uint8> Desktop()
{
    std::vector<uint32> px((size_t)kWidth * kHeight, 0x003A6EA5);
    std::mt19937 rng(7);
    auto fill = [&](int x0, int y0, int w, int h, uint32 c) {
        for (int y = y0; y < y0 + h; y++) {
            for (int x = x0; x < x0 + w; x++) {
                px[(size_t)y * kWidth + x] = c;
            }
        }
    };
    const int windows[][4] = {{100, 80, 900, 600}, {700, 300, 1000, 650}, {40, 700, 600, 330}};
    for (const auto &w : windows) {
        fill(w[0], w[1], w[2], w[3], 0x00FFFFFF);
        fill(w[0], w[1], w[2], 24, 0x00D0D0D0);
        for (int line = w[1] + 40; line + 12 < w[1] + w[3]; line += 18) {
            for (int x = w[0] + 10; x < w[0] + w[2] - 10; x++) {
                for (int y = line; y < line + 10; y++) {
                    if (rng() % 5 == 0) {
                        px[(size_t)y * kWidth + x] = 0x00202020;
                    }
                }
            }
        }
    }
    for (int y = 120; y < 520; y++) {  // a smooth photo with noise
        for (int x = 1200; x < 1800; x++) {
            uint32 r = (x * 255 / kWidth + rng() % 8) & 0xFF, g = (y * 255 / kHeight) & 0xFF;
            px[(size_t)y * kWidth + x] = (r << 16) | (g << 8) | ((r + g) / 2 & 0xFF);
        }
    }
    std::vector<uint8> bytes(px.size() * 4);
    memcpy(bytes.data(), px.data(), bytes.size());
    return bytes;
}

// The screen's mode: 32 bits per pixel, depth 24, true colour.
VNCDecodeMode ScreenMode()
{
    VNCDecodeMode mode = {};
    mode.width = kWidth;
    mode.height = kHeight;
    mode.depth = 24;
    mode.bpp = 32;
    mode.bytesPerLine = kWidth * 4;
    mode.visual = 2;
    return mode;
}

bool RecvAll(int fd, void *buf, size_t n)
{
    return recv(fd, buf, n, MSG_WAITALL) == (ssize_t)n;
}

// The server's side of a whole session for one encoding: handshake, ServerInit and kUpdates
// full updates, recorded once per encoding.
struct Recorder {
    int fd;
    std::vector<uint8> bytes;
    int updates = 0;
    VNCDecoder *dec = NULL;
};

void Request(int fd)
{
    const uint8 request[10] = {3, 0, 0, 0, 0, 0, kWidth >> 8, kWidth & 0xFF, kHeight >> 8,
                               kHeight & 0xFF};
    (void)!write(fd, request, sizeof request);
}

std::vector<uint8> Record(int32 encoding)
{
    rfbLogEnable(0);
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::vector<uint8> fb = Desktop();
    rfbScreenInfoPtr screen = rfbGetScreen(NULL, NULL, kWidth, kHeight, 8, 3, 4);
    screen->frameBuffer = (char *)fb.data();
    screen->inetdSock = fds[0];
    screen->deferUpdateTime = 0;
    static char transparent[] = " ";
    rfbSetCursor(screen, rfbMakeXCursor(1, 1, transparent, transparent));
    rfbInitServer(screen);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            rfbProcessEvents(screen, 1000);
        }
    });

    Recorder rec;
    rec.fd = fds[1];
    uint8 head[18];  // version, security types, security result
    RecvAll(rec.fd, head, 12);
    (void)!write(rec.fd, "RFB 003.008\n", 12);
    RecvAll(rec.fd, head + 12, 2);
    (void)!write(rec.fd, "\x01", 1);
    RecvAll(rec.fd, head + 14, 4);
    (void)!write(rec.fd, "\x01", 1);
    rec.bytes.assign(head, head + 18);
    const uint8 set[8] = {2, 0, 0, 1, (uint8)(encoding >> 24), (uint8)(encoding >> 16),
                          (uint8)(encoding >> 8), (uint8)encoding};
    (void)!write(rec.fd, set, sizeof set);
    Request(rec.fd);

    std::vector<uint8> clientFb(fb.size());
    const VNCDecodeMode mode = ScreenMode();
    VNCDecode_Create(&rec.dec);
    VNCDecode_SetMode(rec.dec, &mode);
    VNCDecode_SetFramebuffer(rec.dec, clientFb.data(), clientFb.size());
    VNCDecodeCallbacks cb = {};
    cb.read = [](void *u, void *buf, size_t n) {
        Recorder *r = static_cast<Recorder *>(u);
        if (r->updates < kUpdates && RecvAll(r->fd, buf, n)) {
            r->bytes.insert(r->bytes.end(), (uint8 *)buf, (uint8 *)buf + n);
            VNCDecode_DataReady(r->dec);
        }
    };
    cb.error = [](void *, VNCDecodeError) {};
    cb.updateEnd = [](VNCDecoder *, void *u) {
        Recorder *r = static_cast<Recorder *>(u);
        if (++r->updates < kUpdates) {
            Request(r->fd);
        }
    };
    VNCDecode_SetCallbacks(rec.dec, &cb);
    VNCDecode_Start(rec.dec, &rec, 0);
    VNCDecode_Destroy(rec.dec);

    stop = true;
    server.join();
    rfbShutdownServer(screen, TRUE);
    rfbScreenCleanup(screen);
    close(fds[1]);
    return rec.bytes;
}

const std::vector<uint8> &Recording(int32 encoding)
{
    static std::map<int32, std::vector<uint8>> recordings;
    auto it = recordings.find(encoding);
    if (it == recordings.end()) {
        it = recordings.emplace(encoding, Record(encoding)).first;
    }
    return it->second;
}

// A socket that plays the recording from a thread of its own.
class Player {
public:
    explicit Player(const std::vector<uint8> &stream)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        writer_ = std::thread([this, &stream] {
            size_t done = 0;
            while (done < stream.size()) {
                ssize_t n =
                    send(fds_[1], stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                done += n;
            }
        });
    }
    ~Player()
    {
        shutdown(fds_[0], SHUT_RDWR);
        writer_.join();
        close(fds_[0]);
        close(fds_[1]);
    }
    int Fd() const { return fds_[0]; }

private:
    int fds_[2];
    std::thread writer_;
};

void SetPixelRate(benchmark::State &state)
{
    double pixels = (double)kWidth * kHeight * kUpdates;
    state.counters["MPixel/s"] =
        benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_Libvncclient(benchmark::State &state, int32 encoding, const char *name)
{
    const std::vector<uint8> &stream = Recording(encoding);
    rfbEnableClientLogging = getenv("VNC_BENCH_LOG") != NULL;
    benchratio::Run run(state);
    // Each iteration is a fresh session: the ZRLE stream carries its dictionary across the
    // updates. Setting up the socket is the same for both sides and small beside decoding.
    for (auto _ : state) {
        Player player(stream);
        rfbClient *client = rfbGetClient(8, 3, 4);
        client->sock = player.Fd();
        bool ready = InitialiseRFBConnection(client);
        client->width = client->si.framebufferWidth;
        client->height = client->si.framebufferHeight;
        ready = ready && client->MallocFrameBuffer(client);
        for (int i = 0; ready && i < kUpdates; i++) {
            ready = HandleRFBServerMessage(client);
        }
        if (!ready) {
            state.SkipWithError("libvncclient failed on the stream");
        }
        free(client->frameBuffer);
        client->frameBuffer = NULL;
        client->sock = RFB_INVALID_SOCKET;
        rfbClientCleanup(client);
    }
    run.KeepAs(name);
    SetPixelRate(state);
}

// What a client of the decoder does: reads the socket in large pieces and hands out exactly
// the bytes asked for.
struct Session {
    int fd;
    VNCDecoder *dec;
    int updates = 0;
    std::vector<uint8> buf = std::vector<uint8>(1 << 16);
    size_t start = 0, end = 0;

    bool Read(uint8 *out, size_t n)
    {
        while (n > 0) {
            if (start == end) {
                ssize_t got = recv(fd, buf.data(), buf.size(), 0);
                if (got <= 0) {
                    return false;
                }
                start = 0;
                end = (size_t)got;
            }
            size_t take = std::min(n, end - start);
            memcpy(out, buf.data() + start, take);
            start += take;
            out += take;
            n -= take;
        }
        return true;
    }
};

void BM_VNCDecode(benchmark::State &state, int32 encoding, const char *name)
{
    const std::vector<uint8> &stream = Recording(encoding);
    std::vector<uint8> fb((size_t)kWidth * kHeight * 4);
    const VNCDecodeMode mode = ScreenMode();
    VNCDecodeCallbacks cb = {};
    cb.read = [](void *u, void *buf, size_t n) {
        Session *s = static_cast<Session *>(u);
        if (s->updates < kUpdates && s->Read(static_cast<uint8 *>(buf), n)) {
            VNCDecode_DataReady(s->dec);
        }
    };
    cb.error = [](void *, VNCDecodeError) {};
    cb.updateEnd = [](VNCDecoder *, void *u) { static_cast<Session *>(u)->updates++; };
    benchratio::Run run(state);
    for (auto _ : state) {
        Player player(stream);
        Session session = {player.Fd(), NULL};
        VNCDecode_Create(&session.dec);
        VNCDecode_SetMode(session.dec, &mode);
        VNCDecode_SetFramebuffer(session.dec, fb.data(), fb.size());
        VNCDecode_SetCallbacks(session.dec, &cb);
        uint8 head[18];  // the handshake the decoder does not read
        session.Read(head, sizeof head);
        VNCDecode_Start(session.dec, &session, 0);
        if (session.updates != kUpdates) {
            state.SkipWithError("the decoder failed on the stream");
        }
        VNCDecode_Destroy(session.dec);
    }
    run.CompareTo(name, "xLibvncclient");
    SetPixelRate(state);
}

BENCHMARK_CAPTURE(BM_Libvncclient, Hextile, 5, "hextile")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VNCDecode, Hextile, 5, "hextile")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvncclient, ZRLE, 16, "zrle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VNCDecode, ZRLE, 16, "zrle")->Unit(benchmark::kMillisecond);

}  // namespace
