// A completion pipe whose bytes stay in memory: tokens written go into an outgoing buffer that
// Flush closes into a message; Take hands the bytes out, Feed puts raw bytes in for reading.
#pragma once

#include <functional>
#include <string>

#include "dudoPipeBuf.h"
#include "dudotypes.h"

namespace ombrix::test {

class WirePipe {
    IDudoPipe2 iface_;  // first member: the interface pointer is the object

public:
    WirePipe(const WirePipe &) = delete;
    WirePipe &operator=(const WirePipe &) = delete;
    WirePipe() : out_(DudoPipeBuf_Alloc(TRUE, FALSE)), in_(DudoPipeBuf_Alloc(FALSE, FALSE))
    {
        iface_ = {};
        iface_.AddRef = AddRef;
        iface_.Release = Release;
        iface_.WriteStr = WriteStr;
        iface_.ReadStr = ReadStr;
        iface_.AllocReadStr = AllocReadStr;
        iface_.Send = Send;
        iface_.Recv = Recv;
        iface_.SendInitiate = SendInitiate;
        iface_.GetIoState = GetIoState;
        iface_.PeekBytes = PeekBytes;
        iface_.SkipBytes = SkipBytes;
    }
    ~WirePipe()
    {
        DudoPipeBuf_Free(out_);
        DudoPipeBuf_Free(in_);
    }
    IDudoPipe2 *pipe() { return &iface_; }

    void Flush() { DudoPipeBuf_WriteEnd(out_); }
    // The bytes written since the last Take.
    std::string Take()
    {
        std::string bytes((const char *)DudoPipeBuf_ReadPtr(out_), DudoPipeBuf_Unread(out_));
        DudoPipeBuf_Consume(out_, DudoPipeBuf_Unread(out_));
        DudoPipeBuf_SetRange(out_, 0, 0);
        return bytes;
    }
    void Feed(const std::string &bytes)
    {
        if (DudoPipeBuf_Receive(in_, bytes.data(), bytes.size()) == DUDO_S_OK) {
            readable_ = true;
        }
    }
    // What was written, flushed and fed back for reading.
    void Loop()
    {
        Flush();
        Feed(Take());
    }
    bool readable() const { return readable_; }
    int32 refCount() const { return refCount_; }
    // Runs after every Send: the test plays the peer there.
    std::function<void()> onSend;

private:
    static WirePipe *Self(IDudoPipe2 *p) { return (WirePipe *)p; }
    // The test owns the object; references are only counted.
    static int32 AddRef(IDudoPipe2 *p) { return ++Self(p)->refCount_; }
    static int32 Release(IDudoPipe2 *p) { return --Self(p)->refCount_; }
    static DudoRet Send(IDudoPipe2 *p, uint32)
    {
        Self(p)->Flush();
        if (Self(p)->onSend) {
            Self(p)->onSend();
        }
        return DUDO_S_OK;
    }
    // A send started from the loop completes at once, without the peer's turn.
    static DudoRet SendInitiate(IDudoPipe2 *p, DudoPollFn, void *)
    {
        Self(p)->Flush();
        return DUDO_S_OK;
    }
    static uint32 GetIoState(IDudoPipe2 *p)
    {
        return DUDO_PIPE_WRITABLE | (Self(p)->readable_ ? DUDO_PIPE_READABLE : 0);
    }
    // Nothing arrives while the test waits: a receive without data times out at once.
    static DudoRet Recv(IDudoPipe2 *p, uint32)
    {
        return Self(p)->readable_ ? DUDO_S_OK : DUDO_E_TIMEOUT;
    }
    static DudoRet WriteStr(IDudoPipe2 *p, const char *str)
    {
        return DudoPipeBuf_WriteStr(Self(p)->out_, str);
    }
    DudoRet AfterRead(DudoRet ret)
    {
        if (ret == DUDO_S_FALSE) {
            readable_ = false;
        }
        return ret;
    }
    static DudoRet ReadStr(IDudoPipe2 *p, char *buf, size_t size)
    {
        if (!Self(p)->readable_) {
            return DUDO_E_PIPE_WOULD_BLOCK;
        }
        return Self(p)->AfterRead(DudoPipeBuf_ReadStr(Self(p)->in_, buf, size));
    }
    static DudoRet AllocReadStr(IDudoPipe2 *p, MemPool *pool, char **str)
    {
        *str = NULL;
        if (!Self(p)->readable_) {
            return DUDO_E_PIPE_WOULD_BLOCK;
        }
        return Self(p)->AfterRead(DudoPipeBuf_AllocReadStr(Self(p)->in_, pool, str));
    }

    static DudoRet PeekBytes(IDudoPipe2 *p, uint32 want, const uint8 **bytes, uint32 *length,
                             uint64 *position)
    {
        bool readable = Self(p)->readable_;
        *length = DudoPipeBuf_PeekMessage(Self(p)->in_, readable ? want : 0, bytes, position);
        return readable ? DUDO_S_OK : DUDO_E_PIPE_WOULD_BLOCK;
    }
    static DudoRet SkipBytes(IDudoPipe2 *p, uint32 n)
    {
        if (!Self(p)->readable_) {
            return DUDO_E_PIPE_WOULD_BLOCK;
        }
        return Self(p)->AfterRead(DudoPipeBuf_Skip(Self(p)->in_, n));
    }

    DudoPipeBuf *out_;
    DudoPipeBuf *in_;
    bool readable_ = false;
    int32 refCount_ = 1;
};

}  // namespace ombrix::test
