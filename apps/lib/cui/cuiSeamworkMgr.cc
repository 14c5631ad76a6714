#include "cuiSeamworkMgr.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "cuiDlg.h"
#include "cuiFeatures.h"
#include "cuiGuestOSTable.h"
#include "cuiHardwareVersion.h"
#include "cuiLazyString.h"
#include "cuiReplayMgr.h"
#include "cuiSeamworkWindow.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "cnx.h"
#include "log.h"
#include "pollRegistry.h"
#include "vm_assert.h"

namespace cui {

namespace {

const uint32 NO_WINDOWS_DELAY_US = 3000000;
const unsigned CONNECT_ATTEMPTS = 10;

// Encodings of the extension block by their code byte.
enum : int32 {
    ENC_MODE_CHANGE2 = VNCDECODE_VENDOR(0x70),
    ENC_WINDOW_ADD = VNCDECODE_VENDOR(0x79),
    ENC_WINDOW_RECT = VNCDECODE_VENDOR(0x6C),
    ENC_WINDOW_REGION = VNCDECODE_VENDOR(0x6D),
    ENC_WINDOW_TITLE = VNCDECODE_VENDOR(0x6E),
    ENC_ZORDER = VNCDECODE_VENDOR(0x6F),
    ENC_SHARED_FB_INFO = VNCDECODE_VENDOR(0x6B),
    ENC_SHARED_FB_RECT = VNCDECODE_VENDOR(0x01),
    ENC_METADATA_ONLY = VNCDECODE_VENDOR(0x78),
    ENC_DEFINE_CURSOR = VNCDECODE_VENDOR(0x64),
    ENC_CURSOR_STATE = VNCDECODE_VENDOR(0x65),
    ENC_CURSOR_POSITION = VNCDECODE_VENDOR(0x66),
};

void PutU16(uint8 *p, uint32 v)
{
    p[0] = (uint8)(v >> 8);
    p[1] = (uint8)v;
}

void PutU32(uint8 *p, uint32 v)
{
    PutU16(p, v >> 16);
    PutU16(p + 2, v);
}

SeamworkMgr *Self(void *clientData)
{
    return static_cast<SeamworkMgr *>(clientData);
}

}  // namespace

const Color SeamworkMgr::kBorderColors[8] = {
    {245, 102, 102}, {114, 159, 207}, {250, 181, 81},  {175, 218, 133},
    {182, 158, 180}, {162, 225, 242}, {226, 185, 119}, {230, 101, 200},
};

void (*SeamworkMgr::sleepBetweenAttempts)(unsigned seconds) = [](unsigned seconds) {
    sleep(seconds);
};

SeamworkMgr::SeamworkMgr(VM *vm, SeamworkCoordinateConverting *converter)
    : mVM(vm), mConverter(converter)
{
    mVM->canEnterSeamworkChanged.connect(sigc::mem_fun(*this, &SeamworkMgr::CheckCanEnter));
    CheckCanEnter();
    VMStatus *status = mVM->GetStatus();
    if (status != nullptr) {
        auto reread = sigc::mem_fun(*this, &SeamworkMgr::ReadBorderSettings);
        status->seamworkShowBordersChanged.connect(reread);
        status->seamworkShowBadgesChanged.connect(reread);
        status->seamworkUseCustomColorChanged.connect(reread);
        status->seamworkCustomColorChanged.connect(reread);
    }
    ReadBorderSettings();
    mDamage = Region_Create(NULL, 0);
    mWindowDamage = Region_Create(NULL, 0);
    mDragMoveRegion = Region_Create(NULL, 0);
}

SeamworkMgr::~SeamworkMgr()
{
    OffNow();
    CancelWindowTimers();
    // Windows a subclass added while the mode was off are the manager's too.
    while (!mWindows.empty()) {
        RemoveWindow(mWindows.begin());
    }
    Region_Destroy(mDamage);
    Region_Destroy(mWindowDamage);
    Region_Destroy(mDragMoveRegion);
    delete mConverter;
}

// ---- coordinates ----

void SeamworkMgr::GuestToHostPoint(const int32 in[2], int32 out[2])
{
    if (mConverter != nullptr) {
        mConverter->GuestToHostPoint(in, out);
    } else {
        out[0] = in[0];
        out[1] = in[1];
    }
}

void SeamworkMgr::HostToGuestPoint(const int32 in[2], int32 out[2])
{
    if (mConverter != nullptr) {
        mConverter->HostToGuestPoint(in, out);
    } else {
        out[0] = in[0];
        out[1] = in[1];
    }
}

void SeamworkMgr::GuestToHostRect(const _Box &in, _Box &out)
{
    if (mConverter != nullptr) {
        mConverter->GuestToHostRect(in, out);
    } else {
        out = in;
    }
}

void SeamworkMgr::HostToGuestRect(const _Box &in, _Box &out)
{
    if (mConverter != nullptr) {
        mConverter->HostToGuestRect(in, out);
    } else {
        out = in;
    }
}

// ---- settings and availability ----

void SeamworkMgr::CheckCanEnter()
{
    if (mOn && !mVM->CanEnterSeamwork()) {
        Off();
    }
}

void SeamworkMgr::ReadBorderSettings()
{
    VMStatus *status = mVM->GetStatus();
    if (status == nullptr) {
        return;
    }
    mShowBorders = status->GetSeamworkShowBorders();
    mShowBadges = status->GetSeamworkShowBadges();
    if (status->GetSeamworkUseCustomColor()) {
        mBorderColor = status->GetSeamworkCustomColor();
    } else {
        mBorderColor = kBorderColors[g_str_hash(status->GetUuidBios().c_str()) & 7];
    }
    bordersChanged.emit();
    for (auto &entry : mWindows) {
        entry.second->Update(nullptr);
    }
}

bool SeamworkMgr::IsAuthServiceRunning()
{
    return IsAuthServiceInstalled() && Cnx_CanConnectLocally();
}

bool SeamworkMgr::GetHostDisplayFormat(uint8 *, uint8 *, bool *)
{
    return false;
}

void SeamworkMgr::SetOn(bool on)
{
    if (on != mOn) {
        mOn = on;
        onChanged.emit();
    }
}

// ---- entering and leaving ----

bool SeamworkMgr::On()
{
    utf::string cfgPath = mVM->GetCfgPath();
    if (mOn) {
        Log("%s: This VM is already in seamwork, bailing out\n", "On");
        return true;
    }
    if (!mVM->CanEnterSeamwork()) {
        onChanged.emit();
        return false;
    }
    if (!IsAuthServiceRunning() && !StartAuthService()) {
        Warning("%s: Unable to start the authd service, not going into seamwork\n", "On");
        return false;
    }
    if (!Connect(cfgPath)) {
        return false;
    }
    if (!SendVNCEncodings()) {
        Warning("SendVNCEncodings failed unexpectedly in cui::SeamworkMgr::On\n");
        CloseSession();
        return false;
    }
    if (!SendVNCSetPixelFormat()) {
        Warning("SendVNCSetPixelFormat failed unexpectedly in cui::SeamworkMgr::On\n");
        CloseSession();
        return false;
    }
    SetOn(true);
    Poll_CB_RTimeRemove(OnNoWindowsTimer, this, FALSE);
    Poll_CB_RTime(OnNoWindowsTimer, this, NO_WINDOWS_DELAY_US, FALSE, NULL);
    return mOn;
}

bool SeamworkMgr::Connect(const utf::string &cfgPath)
{
    for (unsigned attempt = 1; attempt <= CONNECT_ATTEMPTS; attempt++) {
        if (CreateConnection(mConnection, cfgPath,
                             sigc::mem_fun(*this, &SeamworkMgr::OnAsockError))) {
            return true;
        }
        Warning("%s: CreateConnection failed unexpectedly (attempt #%u)\n", "On", attempt);
        sleepBetweenAttempts(1);
    }
    return false;
}

void SeamworkMgr::Off()
{
    if (mOn) {
        OffNow();
    }
}

// The base's leaving, also run by the destructor (never a subclass's Off).
void SeamworkMgr::OffNow()
{
    if (!mOn) {
        CloseSession();
        return;
    }
    CloseSession();
    while (!mWindows.empty()) {
        RemoveWindow(mWindows.begin());
    }
    mZOrder.clear();
    mNewWindows.clear();
    SetOn(false);
    CheckNoWindows();
    CancelWindowTimers();
}

// Closes the connection and destroys the decoder, whether or not the mode went on.
void SeamworkMgr::CloseSession()
{
    CloseConnection(mConnection);
    if (mDecoder != nullptr) {
        VNCDecoder *decoder = mDecoder;
        mDecoder = nullptr;
        VNCDecode_Destroy(decoder);
    }
}

void SeamworkMgr::OnVNCError(int32 code)
{
    Warning("%s: Exiting seamwork due to VNC error: %s\n", "OnVNCError",
            VNCDecode_ErrorToString(code));
    if (mOn) {
        Off();
    } else {
        CloseSession();
    }
}

void SeamworkMgr::OnAsockError()
{
    Warning("%s: Exiting seamwork due to asock error\n", "OnAsockError");
    if (mOn) {
        Off();
    } else {
        CloseSession();
    }
}

void SeamworkMgr::OnNoWindowsTimer(void *clientData)
{
    Self(clientData)->CheckNoWindows();
}

// ---- the VNC exchange ----

std::vector<int32> SeamworkMgr::GetVNCEncodings() const
{
    std::vector<int32> list = {ENC_MODE_CHANGE2,  ENC_WINDOW_ADD,   ENC_WINDOW_RECT,
                               ENC_WINDOW_REGION, ENC_WINDOW_TITLE, ENC_ZORDER};
    if (mUseSharedFramebuffer) {
        list.insert(list.end(), {ENC_SHARED_FB_INFO, ENC_SHARED_FB_RECT});
    } else {
        list.push_back(ENC_METADATA_ONLY);
    }
    if (mUseCursor) {
        list.insert(list.end(), {ENC_DEFINE_CURSOR, ENC_CURSOR_STATE, ENC_CURSOR_POSITION});
    }
    return list;
}

bool SeamworkMgr::SendVNCEncodings()
{
    if (!StartDecoder()) {
        return false;
    }
    uint32 count = 0;
    VNCDecode_GetEncodings(mDecoder, NULL, &count);
    std::vector<int32> supported(count);
    if (VNCDecode_GetEncodings(mDecoder, supported.data(), &count) != VNCDECODE_SUCCESS) {
        return false;
    }
    std::vector<int32> list = GetVNCEncodings();
    for (int32 encoding : list) {
        if (std::find(supported.begin(), supported.end(), encoding) == supported.end()) {
            Warning("Logical error: VNCDecode does not support encoding %d!", encoding);
            NOT_IMPLEMENTED();
        }
    }
    size_t len = 4 + 4 * list.size();
    uint8 *msg = static_cast<uint8 *>(calloc(1, len));
    msg[0] = 2;
    PutU16(msg + 2, (uint32)list.size());
    for (size_t i = 0; i < list.size(); i++) {
        PutU32(msg + 4 + 4 * i, (uint32)list[i]);
    }
    SendOnConnection(mConnection, msg, (int)len);
    VNCDecodeError ret = VNCDecode_Start(mDecoder, this, 0);
    if (ret != VNCDECODE_SUCCESS) {
        Warning("Couldn't start the VNC decoder - error: %s", VNCDecode_ErrorToString(ret));
        return false;
    }
    // A read the socket refused already ended the session.
    return mDecoder != nullptr;
}

bool SeamworkMgr::StartDecoder()
{
    if (VNCDecode_Create(&mDecoder) != VNCDECODE_SUCCESS) {
        mDecoder = nullptr;
        return false;
    }
    FillDecoderCallbacks();
    return VNCDecode_SetCallbacks(mDecoder, &mDecoderCallbacks) == VNCDECODE_SUCCESS;
}

bool SeamworkMgr::SendVNCSetPixelFormat()
{
    uint8 bitsPerPixel = 0;
    uint8 depth = 0;
    bool trueColour = false;
    if (!GetHostDisplayFormat(&bitsPerPixel, &depth, &trueColour)) {
        return true;
    }
    VNCDecodeMode mode = {};
    mode.depth = depth;
    mode.bpp = bitsPerPixel;
    mode.visual = trueColour ? 2 : 1;
    VNCDecodePixelFormat format = {};
    if (!VNCDecode_ModeToPixelFormat(&mode, &format)) {
        return false;
    }
    uint8 *msg = static_cast<uint8 *>(calloc(1, 20));
    msg[0] = 0;
    memcpy(msg + 4, &format, sizeof format);
    SendOnConnection(mConnection, msg, 20);
    return true;
}

void SeamworkMgr::SendUpdateRequest()
{
    if (!mOn) {
        return;
    }
    uint8 *msg = static_cast<uint8 *>(calloc(1, 10));
    msg[0] = 3;
    msg[1] = 1;
    PutU16(msg + 6, mDisplayMode.width);
    PutU16(msg + 8, mDisplayMode.height);
    SendOnConnection(mConnection, msg, 10);
}

void SeamworkMgr::SetDisplayMode(uint16 width, uint16 height, const VNCDecodePixelFormat *format,
                                 uint32 bytesPerLine)
{
    VNCDecode_PixelFormatToMode(format, &mDisplayMode);
    mDisplayMode.width = width;
    mDisplayMode.height = height;
    mDisplayMode.bytesPerLine = bytesPerLine;
    VNCDecode_SetMode(mDecoder, &mDisplayMode);
    OnDisplayModeChanged(width, height, *format, bytesPerLine);
}

void SeamworkMgr::OnDataReceived(void *, int, AsyncSocket *, void *clientData)
{
    SeamworkMgr *mgr = Self(clientData);
    if (mgr->mDecoder != nullptr) {
        VNCDecode_DataReady(mgr->mDecoder);
    }
}

void SeamworkMgr::FillDecoderCallbacks()
{
    VNCDecodeCallbacks &cb = mDecoderCallbacks;
    cb = {};
    cb.read = [](void *u, void *buf, size_t n) {
        SeamworkMgr *mgr = Self(u);
        if (RecvOnConnection(mgr->mConnection, buf, (int)n, OnDataReceived, mgr) != 0) {
            mgr->OnAsockError();
        }
    };
    cb.error = [](void *u, VNCDecodeError code) { Self(u)->OnVNCError(code); };
    cb.modeChange = [](void *u, uint16 w, uint16 h, const VNCDecodePixelFormat *pf, uint32 bpl) {
        Self(u)->SetDisplayMode(w, h, pf, bpl);
    };
    cb.serverInit = [](void *u, uint16 w, uint16 h, const VNCDecodePixelFormat *pf, const char *,
                       uint32) {
        Self(u)->SetDisplayMode(w, h, pf, 0);
        Self(u)->SendUpdateRequest();
    };
    cb.colormap = [](void *, const VNCDecodeColor *, uint32, uint32) {};
    cb.cursorPosition = [](void *, uint16, uint16) {};
    cb.defineCursor = [](void *u, const SVGACursorData *c) { Self(u)->OnDefineCursor(c); };
    cb.cursorState = [](void *u, uint16 state) { Self(u)->OnCursorState(state); };
    cb.cutText = [](void *, const char *, uint32) {};
    cb.ledState = [](void *u, uint32 state) {
        SeamworkMgr *mgr = Self(u);
        if (state != mgr->mLedState) {
            mgr->mLedState = state;
            mgr->ledStateChanged.emit();
        }
    };
    cb.sharedFBRect = [](void *u, uint16 x, uint16 y, uint16 w, uint16 h) {
        _Box box = {};
        box.x1 = x;
        box.y1 = y;
        box.x2 = x + w;
        box.y2 = y + h;
        Region_OpRect(Self(u)->mDamage, Self(u)->mDamage, &box, Region_Union);
    };
    cb.sharedFBInfo = [](void *u, uint32 a, uint32 b, uint32 len, const uint8 *data) {
        Self(u)->OnSharedFramebufferInfo(a, b, len, data);
    };
    cb.windowAdd = [](void *u, uint32 id, const DynBuf *path, const DynBuf *exec) {
        Self(u)->UpdateSeamworkWindowAdd(id, *path, *exec);
    };
    cb.windowRect = [](void *u, uint32 id, int16 x, int16 y, uint16 w, uint16 h) {
        Self(u)->UpdateSeamworkWindowRect(id, x, y, w, h);
    };
    cb.windowRegion = [](void *u, uint32 id, _Region *region) {
        Self(u)->UpdateSeamworkWindowRegion(id, region);
        if (region != NULL) {
            Region_Destroy(region);
        }
    };
    cb.windowState = [](void *u, uint32 id, uint32 v) {
        Self(u)->UpdateSeamworkWindowState(id, v);
    };
    cb.windowTitle = [](void *u, uint32 id, const DynBuf *title) {
        Self(u)->UpdateSeamworkWindowTitle(id, *title);
    };
    cb.zOrder = [](void *u, const uint32 *ids, uint32 count) {
        Self(u)->UpdateSeamworkZOrder(ids, count);
    };
    cb.updateEnd = [](VNCDecoder *, void *u) {
        SeamworkMgr *mgr = Self(u);
        mgr->FlushWindowDamage();
        mgr->OnUpdateComplete(mgr->mDamage);
        Region_Empty(mgr->mDamage);
        mgr->SendUpdateRequest();
    };
    cb.windowAttr = [](void *u, uint32 id, uint32 a, uint32 v) {
        Self(u)->UpdateSeamworkWindowAttr(id, a, v);
    };
    cb.windowType = [](void *u, uint32 id, uint32 v) { Self(u)->UpdateSeamworkWindowType(id, v); };
    cb.windowIcon = [](void *u, uint32 id, uint32 v) { Self(u)->UpdateSeamworkWindowIcon(id, v); };
    cb.windowDesktop = [](void *u, uint32 id, uint32 v) {
        Self(u)->UpdateSeamworkWindowDesktop(id, (int32)v);
    };
}

// ---- why the mode cannot be entered ----

#define SEAMWORK_FAILED_MSG(id, text) "@&!*@*@(msg.cui.seamwork.failed." id ")" text

void SeamworkMgr::ShowEnterSeamworkFailedMessage()
{
    static const char TOOLS[] = "Ombrix Tools";
    static const char OP[] = "ShowEnterSeamworkFailedMessage";
    utf::string reasons;
    bool suggestTools = true;
    auto add = [&](const char *message, bool clearsSuggestion) {
        reasons += LazyString(message).Get();
        if (clearsSuggestion) {
            suggestTools = false;
        }
    };
    auto addFormatted = [&](const utf::string &text) {
        reasons += text;
        suggestTools = false;
    };

    GuestOSInfo os = mVM->GetGuestOS();
    bool oldWindows = false;
    if (g_ascii_strcasecmp(os.family.c_str(), "windows") == 0) {
        Log("%s: OS family is windows, checking OS version: %s\n", OP, os.key.c_str());
        for (const char *key : {"win31", "win95", "win98", "winMe", "winNT"}) {
            if (g_ascii_strcasecmp(os.key.c_str(), key) == 0) {
                oldWindows = true;
            }
        }
        if (oldWindows) {
            Log("%s: OS is pre-Win 2000\n", OP);
            add(SEAMWORK_FAILED_MSG("oldWindows",
                                    "- Seamwork in a Windows guest requires Windows 2000 or "
                                    "later.\n"),
                true);
        }
    }
    VMGuest *guest = mVM->GetGuest();
    if (guest != nullptr && !guest->GetCanSeamwork() && !oldWindows) {
        int version = (int)guest->GetToolsVersionStatus();
        int running = (int)guest->GetToolsRunningStatus();
        Log("%s: OS is not old Windows, checking Tools status. Version status: %d, running "
            "status: %d\n",
            OP, version, running);
        if (version == 4) {
            Log("%s: Tools status is OUTDATED\n", OP);
            addFormatted(
                Format(LazyString(SEAMWORK_FAILED_MSG("toolsOutdated",
                                                      "- The guest operating system is running an "
                                                      "out-of-date version of %s.\n"))
                           .CStr(),
                       TOOLS));
        } else if (version != 0) {
            Log("%s: Tools status is not INSTALLED\n", OP);
            addFormatted(Format(
                LazyString(SEAMWORK_FAILED_MSG("toolsNotInstalled",
                                               "- The guest operating system does not have %s "
                                               "installed.\n"))
                    .CStr(),
                TOOLS));
        } else if (running != 0) {
            Log("%s: Tools status is not RUNNING\n", OP);
            addFormatted(Format(
                LazyString(SEAMWORK_FAILED_MSG(
                               "toolsNotRunning",
                               "- The guest operating system is not running %s. If you just "
                               "powered on the virtual machine, wait for %s to start and try "
                               "again.\n"))
                    .CStr(),
                TOOLS, TOOLS));
        } else {
            add(SEAMWORK_FAILED_MSG("unsupportedGuest",
                                    "- Seamwork is not supported on this guest operating "
                                    "system.\n"),
                true);
        }
    }
    if (!IsAuthServiceRunning()) {
        add(SEAMWORK_FAILED_MSG("authServiceNotRunning",
                                "- The Ombrix Authorization Service is not running.\n"),
            true);
    }
    VMStatus *status = mVM->GetStatus();
    if (status != nullptr && status->GetInVMTeam()) {
        add(SEAMWORK_FAILED_MSG("vmIsInTeam", "- It is in a team.\n"), true);
    }
    ReplayMgr *replay = Features::Get().recordReplay ? mVM->GetReplayMgr() : nullptr;
    if (replay != nullptr) {
        if (replay->GetState() == ReplayMgr::STATE_RECORDING) {
            add(SEAMWORK_FAILED_MSG("recordActive", "- A record operation is in progress.\n"),
                true);
        }
        if (replay->IsReplaying()) {
            add(SEAMWORK_FAILED_MSG("replayActive", "- A replay operation is in progress.\n"),
                true);
        }
    }
    if (status != nullptr && !status->GetHardwareVersion().IsAtLeast4()) {
        addFormatted(
            Format(LazyString(SEAMWORK_FAILED_MSG("hardwareVersionTooOld",
                                                  "- Seamwork is supported on Trestle %d or later "
                                                  "virtual machines only.\n"))
                       .CStr(),
                   5));
    }
    if (!mVM->GetCanFitGuest()) {
        add(SEAMWORK_FAILED_MSG("cantChangeGuestResolution",
                                "- The guest operating system's resolution cannot be "
                                "changed.\n"),
            false);
    }
    if (mVM->GetIsPaused()) {
        add(SEAMWORK_FAILED_MSG("vmIsPaused", "- It is currently paused.\n"), true);
    }

    utf::string text;
    if (reasons.empty()) {
        text = LazyString(SEAMWORK_FAILED_MSG("genericNotSupported",
                                              "The virtual machine cannot enter Seamwork mode. "))
                   .Get();
    } else {
        text =
            Format(LazyString(SEAMWORK_FAILED_MSG("cantDoSeamworkReasons",
                                                  "The virtual machine cannot enter Seamwork mode "
                                                  "because:\n\n%s\n"))
                       .CStr(),
                   reasons.c_str());
    }
    if (suggestTools) {
        text += Format(
            LazyString(SEAMWORK_FAILED_MSG("checkOSAndTools",
                                           "Check that Seamwork is supported for this guest "
                                           "operating system and that the latest version of %s is "
                                           "installed.\n"))
                .CStr(),
            TOOLS);
    }
    DlgMgr *dlgMgr = mVM->GetDlgMgr();
    if (dlgMgr != nullptr) {
        dlgMgr->NewError(text, "");
    }
}

}  // namespace cui
