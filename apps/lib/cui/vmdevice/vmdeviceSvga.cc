#include "vmdeviceSvga.h"

#include <stdio.h>

#include <algorithm>

#include "cuiDeviceMgr.h"
#include "cuiDlg.h"
#include "cuiError.h"
#include "cuiLazyString.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

namespace {

// "%u x %u" (width, then height), for printing and parsing alike.
utf::string ResolutionFormat()
{
    return Format(SVGA::kResolutionFormat.CStr());
}

utf::string ResolutionText(unsigned int width, unsigned int height)
{
    return Format(ResolutionFormat().c_str(), width, height);
}

}  // namespace

const LazyString SVGA::kResolutionFormat(
    "@&!*@*@(msg.cui.vmdevice.SVGA.resolutionFormat)%%u x %%u");

SVGA::SVGA(DeviceMgr *deviceMgr) : Device(deviceMgr)
{
    SetAutoDetect(true);
}

SVGA::SVGA(const SVGA &other)
    : sigc::trackable(),
      Device(other),
      mDepth(other.mDepth),
      mNumDisplays(other.mNumDisplays),
      mMaxWidth(other.mMaxWidth),
      mMaxHeight(other.mMaxHeight),
      mVRAMSize(other.mVRAMSize),
      mAccel3D(other.mAccel3D)
{
}

SVGA::~SVGA() = default;

void SVGA::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.SVGA.name)Display"));
}

// A failed step ends the load; what was loaded before it stays.
void SVGA::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    try {
        LoadSteps(ctx, classPath);
    } catch (const Error &e) {
        DlgMgr *dialogs = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetDlgMgr() : nullptr;
        if (dialogs != nullptr) {
            dialogs->NewError(e.what(), utf::string());
        } else {
            Warning("cui::vmdevice::SVGA::Load failed: %s\n", e.what());
        }
    }
}

void SVGA::LoadSteps(dudo::Ctx ctx, const utf::string &classPath)
{
    SetDepth(ctx[classPath + "depth/"]);
    SetAutoDetect(ctx[classPath + "autodetect/"]);
    unsigned int monitors = ctx[classPath + "numDisplays/"];
    if (monitors == 0) {
        // The stored totals are divided by the monitors; a display has at least one.
        Warning("Display of 0 monitors; using 1\n");
        monitors = 1;
    }
    SetNumDisplays(monitors);
    unsigned int totalWidth = ctx[classPath + "maxWidth/"];
    unsigned int totalHeight = ctx[classPath + "maxHeight/"];
    SetMaxResolution(totalWidth / monitors, totalHeight / monitors);
    SetVRAMSize(ctx[classPath + "vramSize/"]);
    SetAccel3D(ctx[classPath + "accel3D/"]);
}

void SVGA::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "depth/"] = mDepth;
    ctx[classPath + "bpp/"] = mDepth;
    ctx[classPath + "autodetect/"] = GetAutoDetect();
    ctx[classPath + "numDisplays/"] = mNumDisplays;
    ctx[classPath + "maxWidth/"] = mMaxWidth * mNumDisplays;
    ctx[classPath + "maxHeight/"] = mMaxHeight * mNumDisplays;
    if (!GetAutoDetect()) {
        ctx[classPath + "vramSize/"] = GetRequiredVRAMSize();
    }
    ctx[classPath + "accel3D/"] = mAccel3D;
}

void SVGA::LoadQOR(const RemoteObject &device)
{
    SetDepth(24);
    SetAutoDetect(true);
    SetNumDisplays(1);
    SetMaxResolution(2560, 1600);
    SetAccel3D(false);
    if (!device || !gmorel::IsOptionalSet(device->gobj(), "videoRamSizeInKB")) {
        return;
    }
    gint64 kilobytes = gmorel::GetInt64Property(device->gobj(), "videoRamSizeInKB");
    // Kept within 32 bits: a size beyond them holds the most, a negative one none.
    gint64 bytes = std::clamp<gint64>(kilobytes, 0, 0xffffffffLL / 1024) * 1024;
    SetVRAMSize(static_cast<unsigned int>(bytes));
}

void SVGA::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type SVGA::GetType() const
{
    return TYPE_SVGA;
}

utf::string SVGA::GetSummary()
{
    if (GetAutoDetect()) {
        return GetLocalString(kAutoDetectText);
    }
    if (mNumDisplays == 1) {
        return Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.SVGA.summaryFormatSingular)"
                                     "%u monitor")
                          .c_str(),
                      1u);
    }
    return Format(
        GetLocalString("@&!*@*@(msg.cui.vmdevice.SVGA.summaryFormatPlural)%u monitors").c_str(),
        mNumDisplays);
}

Device *SVGA::Clone(Controller *) const
{
    return new SVGA(*this);
}

utf::string SVGA::GetTypeKey() const
{
    return "svga";
}

void SVGA::SetDepth(int depth)
{
    if (depth != mDepth) {
        mDepth = depth;
        changed.emit();
    }
}

void SVGA::SetNumDisplays(unsigned int numDisplays)
{
    if (numDisplays != mNumDisplays) {
        mNumDisplays = numDisplays;
        changed.emit();
    }
}

void SVGA::GetMaxResolution(unsigned int *width, unsigned int *height) const
{
    if (width != nullptr) {
        *width = mMaxWidth;
    }
    if (height != nullptr) {
        *height = mMaxHeight;
    }
}

void SVGA::SetMaxResolution(unsigned int width, unsigned int height)
{
    if (width == mMaxWidth && height == mMaxHeight) {
        return;
    }
    if (width < kMinWidth || width > kMaxWidth || height < kMinHeight || height > kMaxHeight) {
        throw Error(Format(
            GetLocalString("@&!*@*@(msg.cui.vmdevice.SVGA.invalidResolution)Invalid resolution: "
                           "%u x %u")
                .c_str(),
            width, height));
    }
    mMaxWidth = width;
    mMaxHeight = height;
    changed.emit();
}

void SVGA::SetMaxResolution(const utf::string &text)
{
    unsigned int width = 0;
    unsigned int height = 0;
    if (sscanf(text.c_str(), ResolutionFormat().c_str(), &width, &height) != 2) {
        throw Error(
            Format(GetLocalString(
                       "@&!*@*@(msg.cui.vmdevice.SVGA.resolutionParseError)Invalid resolution: %s")
                       .c_str(),
                   text.c_str()));
    }
    SetMaxResolution(width, height);
}

void SVGA::SetVRAMSize(unsigned int bytes)
{
    if (bytes != mVRAMSize) {
        mVRAMSize = bytes;
        changed.emit();
    }
}

void SVGA::SetAccel3D(bool accel3D)
{
    if (accel3D != mAccel3D) {
        mAccel3D = accel3D;
        changed.emit();
    }
}

unsigned int SVGA::GetRequiredVRAMSize() const
{
    if (mAccel3D) {
        return kMaxVRAMSize;
    }
    // No monitor needs no memory (and nothing to divide by).
    if (mNumDisplays == 0 || mMaxWidth == 0 || mMaxHeight == 0) {
        return 0;
    }
    unsigned int n = mNumDisplays;
    unsigned int size = 4 * n * n * mMaxWidth * mMaxHeight;
    bool overflowed = size / n / n / mMaxWidth / mMaxHeight != 4;
    return overflowed || size > kMaxVRAMSize ? kMaxVRAMSize : size;
}

std::vector<utf::string> SVGA::GetResolutionChoices(int *currentIndex) const
{
    static const unsigned int kStandard[][2] = {{640, 480},   {800, 600},   {1024, 768},
                                                {1280, 1024}, {1280, 1200}, {1600, 1200}};
    std::vector<utf::string> choices;
    for (const auto &r : kStandard) {
        choices.push_back(ResolutionText(r[0], r[1]));
    }
    utf::string current = ResolutionText(mMaxWidth, mMaxHeight);
    auto found = std::find(choices.begin(), choices.end(), current);
    if (found == choices.end()) {
        choices.push_back(current);
        found = choices.end() - 1;
    }
    if (currentIndex != nullptr) {
        *currentIndex = static_cast<int>(found - choices.begin());
    }
    return choices;
}

}  // namespace vmdevice
}  // namespace cui
