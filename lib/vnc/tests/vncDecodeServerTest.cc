// The decoder against a real RFB server (LibVNCServer) on a socket pair: the framebuffer it
// decodes from the server's Raw, CopyRect, Hextile and ZRLE updates equals the server's.
// Server and client run on the test's thread: the client's read pumps the server's events.
#include <gtest/gtest.h>
#include <rfb/rfb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "vncDecode.h"

namespace {

const int kWidth = 97;   // not a multiple of the 16- and 64-pixel tiles
const int kHeight = 70;

class ServerPeer {
public:
    explicit ServerPeer(int bpp) : bpp_(bpp)
    {
        rfbLogEnable(0);
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        fd_ = fds[1];
        screen_ = rfbGetScreen(NULL, NULL, kWidth, kHeight, 8, 3, 4);
        serverFb_.assign((size_t)kWidth * kHeight * 4, 0);
        Paint();
        screen_->frameBuffer = (char *)serverFb_.data();
        screen_->inetdSock = fds[0];
        screen_->deferUpdateTime = 0;
        // A transparent cursor: nothing of it is drawn into the updates.
        static char transparent[] = " ";
        rfbSetCursor(screen_, rfbMakeXCursor(1, 1, transparent, transparent));
        rfbInitServer(screen_);
        VNCDecode_Create(&dec_);
    }
    ~ServerPeer()
    {
        VNCDecode_Destroy(dec_);
        rfbShutdownServer(screen_, TRUE);
        rfbScreenCleanup(screen_);
        close(fd_);
    }

    // The handshake up to ServerInit (security None), then the client's pixel format,
    // encodings and first request; the decoder reads from ServerInit on.
    void Connect(const std::vector<int32> &encodings)
    {
        char version[12];
        ASSERT_TRUE(Recv(version, 12));
        Send("RFB 003.008\n", 12);
        uint8 types[2];
        ASSERT_TRUE(Recv(types, 2));
        ASSERT_EQ(1, types[0]);
        ASSERT_EQ(rfbNoAuth, types[1]);
        Send("\x01", 1);
        uint8 result[4];
        ASSERT_TRUE(Recv(result, 4));
        ASSERT_EQ(0, result[3]);
        Send("\x01", 1);  // shared

        if (bpp_ == 16) {
            const uint8 setFormat[20] = {0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0};
            Send(setFormat, sizeof setFormat);
        }
        std::vector<uint8> set = {2, 0, 0, (uint8)encodings.size()};
        for (int32 e : encodings) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                set.push_back((uint8)(e >> shift));
            }
        }
        Send(set.data(), set.size());
        Request(false);

        VNCDecodeMode mode = {};
        mode.width = kWidth;
        mode.height = kHeight;
        mode.bpp = bpp_;
        mode.depth = bpp_ == 32 ? 24 : 16;
        mode.bytesPerLine = kWidth * bpp_ / 8;
        mode.visual = 2;
        clientFb_.assign((size_t)mode.bytesPerLine * kHeight, 0xA5);
        VNCDecode_SetMode(dec_, &mode);
        VNCDecode_SetFramebuffer(dec_, clientFb_.data(), clientFb_.size());
        VNCDecodeCallbacks cb = {};
        cb.read = Read;
        cb.error = [](void *u, VNCDecodeError code) {
            static_cast<ServerPeer *>(u)->errors_.push_back(code);
        };
        cb.updateEnd = [](VNCDecoder *, void *u) { static_cast<ServerPeer *>(u)->updates_++; };
        cb.updateRect = [](void *u, uint16 x, uint16 y, uint16 w, uint16 h) {
            static_cast<ServerPeer *>(u)->rects_.push_back({x, y, w, h});
        };
        VNCDecode_SetCallbacks(dec_, &cb);
    }

    // Decodes until the decoder has seen `updates` updates in all.
    void DecodeUntil(int updates)
    {
        target_ = updates;
        if (!started_) {
            started_ = true;
            VNCDecode_Start(dec_, this, 0);
            return;
        }
        if (parked_ != NULL) {
            uint8 *buf = parked_;
            parked_ = NULL;
            if (Recv(buf, parkedSize_)) {
                VNCDecode_DataReady(dec_);
            }
        }
    }

    void Request(bool incremental)
    {
        const uint8 request[10] = {3, (uint8)incremental, 0, 0, 0, 0, 0, kWidth, 0, kHeight};
        Send(request, sizeof request);
    }

    // Copies a block within the server's framebuffer the way a server-side scroll does.
    void ServerCopy(int x1, int y1, int x2, int y2, int dx, int dy)
    {
        rfbDoCopyRect(screen_, x1, y1, x2, y2, dx, dy);
    }

    // The server's framebuffer in the client's pixel format.
    std::vector<uint8> Expected() const
    {
        if (bpp_ == 32) {
            return serverFb_;
        }
        std::vector<uint8> out;
        const rfbPixelFormat &f = screen_->serverFormat;
        for (size_t i = 0; i < serverFb_.size(); i += 4) {
            uint32 px;
            memcpy(&px, &serverFb_[i], 4);
            // Each component is 0 or its maximum.
            uint16 v = (uint16)((((px >> f.redShift) & f.redMax) ? 31u << 11 : 0) |
                                (((px >> f.greenShift) & f.greenMax) ? 63u << 5 : 0) |
                                (((px >> f.blueShift) & f.blueMax) ? 31u : 0));
            out.push_back((uint8)v);
            out.push_back((uint8)(v >> 8));
        }
        return out;
    }

    const std::vector<uint8> &ClientFb() const { return clientFb_; }
    const std::vector<int> &Errors() const { return errors_; }
    int Updates() const { return updates_; }
    // The rectangles reported by updateRect, as {x, y, w, h}.
    const std::vector<std::vector<int>> &Rects() const { return rects_; }

private:
    // Blocks of flat colour, stripes and noise, each component 0 or 255 so that every pixel
    // format shows it exactly; the fourth byte stays 0 (depth 24).
    void Paint()
    {
        uint32 seed = 12345;
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                uint32 colour;
                if (x < 40 && y < 30) {
                    colour = 1 + (x / 20) + 2 * (y / 15);
                } else if (y < 50) {
                    colour = (x + y) % 7 == 0 ? 7 : 2;
                } else {
                    seed = seed * 1103515245 + 12345;
                    colour = seed >> 29;
                }
                uint8 *p = &serverFb_[((size_t)y * kWidth + x) * 4];
                p[0] = (colour & 1) ? 255 : 0;
                p[1] = (colour & 2) ? 255 : 0;
                p[2] = (colour & 4) ? 255 : 0;
                p[3] = 0;
            }
        }
    }

    void Send(const void *data, size_t size)
    {
        ASSERT_EQ((ssize_t)size, write(fd_, data, size));
    }

    // Receives exactly size bytes, running the server while they are missing.
    bool Recv(void *buf, size_t size)
    {
        size_t got = 0;
        for (int idle = 0; got < size;) {
            ssize_t n = recv(fd_, (uint8 *)buf + got, size - got, MSG_DONTWAIT);
            if (n > 0) {
                got += n;
                idle = 0;
                continue;
            }
            if (n == 0 || ++idle > 100000) {
                ADD_FAILURE() << "server went away or stopped sending";
                return false;
            }
            rfbProcessEvents(screen_, 1000);
        }
        return true;
    }

    static void Read(void *u, void *buf, size_t size)
    {
        ServerPeer *p = static_cast<ServerPeer *>(u);
        if (p->updates_ >= p->target_) {
            p->parked_ = (uint8 *)buf;
            p->parkedSize_ = size;
            return;
        }
        if (p->Recv(buf, size)) {
            VNCDecode_DataReady(p->dec_);
        }
    }

    int bpp_;
    int fd_ = -1;
    rfbScreenInfoPtr screen_ = NULL;
    std::vector<uint8> serverFb_;
    std::vector<uint8> clientFb_;
    VNCDecoder *dec_ = NULL;
    std::vector<int> errors_;
    std::vector<std::vector<int>> rects_;
    int updates_ = 0;
    int target_ = 0;
    bool started_ = false;
    uint8 *parked_ = NULL;
    size_t parkedSize_ = 0;
};

// Names the first differing pixel and the count of differing ones. At depth 24 the fourth
// byte is no part of the pixel (ZRLE leaves it alone).
void ExpectSameFramebuffer(const ServerPeer &peer, int bpp)
{
    std::vector<uint8> want = peer.Expected();
    const std::vector<uint8> &got = peer.ClientFb();
    ASSERT_EQ(want.size(), got.size());
    size_t bytes = bpp / 8, used = bpp == 32 ? 3 : bytes, differing = 0, first = 0;
    for (size_t i = 0; i < want.size(); i += bytes) {
        if (memcmp(&want[i], &got[i], used) != 0 && differing++ == 0) {
            first = i / bytes;
        }
    }
    EXPECT_EQ(0u, differing) << "first at (" << first % kWidth << "," << first / kWidth << ")";
}

struct EncodingCase {
    const char *name;
    int32 encoding;
    int bpp;
};

class VNCDecodeServer : public testing::TestWithParam<EncodingCase> {};

TEST_P(VNCDecodeServer, FullUpdateEqualsServerFramebuffer)
{
    ServerPeer peer(GetParam().bpp);
    peer.Connect({GetParam().encoding});
    peer.DecodeUntil(1);
    EXPECT_TRUE(peer.Errors().empty());
    ASSERT_EQ(1, peer.Updates());
    ExpectSameFramebuffer(peer, GetParam().bpp);
}

const EncodingCase kEncodingCases[] = {
    {"Raw32", 0, 32},     {"Hextile32", 5, 32}, {"ZRLE32", 16, 32},
    {"Raw16", 0, 16},     {"Hextile16", 5, 16}, {"ZRLE16", 16, 16},
};

INSTANTIATE_TEST_SUITE_P(Encodings, VNCDecodeServer, testing::ValuesIn(kEncodingCases),
                         [](const testing::TestParamInfo<EncodingCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(VNCDecodeServerCopy, CopyRectFollowsTheServer)
{
    ServerPeer peer(32);
    peer.Connect({1, 16});
    peer.DecodeUntil(1);
    ASSERT_EQ(1, peer.Updates());
    // Scroll a block down and right, overlapping itself, then a second update.
    peer.ServerCopy(20, 15, 80, 60, 7, 5);
    peer.Request(true);
    peer.DecodeUntil(2);
    EXPECT_TRUE(peer.Errors().empty());
    ASSERT_EQ(2, peer.Updates());
    std::vector<int> moved = {20, 15, 60, 45};
    EXPECT_NE(peer.Rects().end(), std::find(peer.Rects().begin(), peer.Rects().end(), moved));
    ExpectSameFramebuffer(peer, 32);
}

}  // namespace
