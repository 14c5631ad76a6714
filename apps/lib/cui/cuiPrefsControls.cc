// Control window positions, the VM cycle keys and the accepted licence agreements.
#include "cuiPrefs.h"

#include <string>

#include "productState.h"
#include "str.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kRecordControl[] = "val/vmui/recordControl/";
const char kReplayControl[] = "val/vmui/replayControl/";

// The values straight into their nodes in one transaction; the host services never see a
// request for them.
void WriteDirect(const dudo::Ctx &ctx, const char *base,
                 std::initializer_list<std::pair<const char *, int>> values)
{
    try {
        if (ctx->BeginTransaction() < 0) {
            NOT_IMPLEMENTED();
        }
        for (const auto &[name, value] : values) {
            ctx[utf::string(base) + name] = value;
        }
        ctx->EndTransaction(true, sigc::slot<void, const dudo::Error &>(), sigc::slot<void>());
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

utf::string LowerAscii(const utf::string &text)
{
    std::string bytes = text.c_str();
    Str_ToLower(bytes.data());
    return bytes.c_str();
}

}  // namespace

void Prefs::SetRecordControlPosition(int left, int top)
{
    int oldLeft = 0;
    int oldTop = 0;
    GetRecordControlPosition(oldLeft, oldTop);
    if (oldLeft == left && oldTop == top) {
        return;
    }
    WriteDirect(mCtx, kRecordControl, {{"left/", left}, {"top/", top}});
}

void Prefs::SetReplayControlPosition(int left, int top, int width)
{
    int oldLeft = 0;
    int oldTop = 0;
    int oldWidth = 0;
    GetReplayControlPosition(oldLeft, oldTop, oldWidth);
    if (oldLeft == left && oldTop == top && oldWidth == width) {
        return;
    }
    WriteDirect(mCtx, kReplayControl, {{"left/", left}, {"top/", top}, {"width/", width}});
}

void Prefs::GetCycleVMKeys(utf::string &prevKey, utf::string &nextKey) const
{
    prevKey = LowerAscii(ReadText("val/mks/cycleVMPrevKey/"));
    nextKey = LowerAscii(ReadText("val/mks/cycleVMNextKey/"));
}

bool Prefs::IsEulaAccepted(const utf::string &appName) const
{
    const int build = static_cast<int>(ProductState_GetBuildNumber());
    try {
        for (dudo::ChildIterator it(mCtx, "val/vmui/eula/#/"); it.IsValid(); ++it) {
            if (ReadBool((*it + "present/").c_str(), false) && mCtx[*it + "appName/"] == appName &&
                ReadInt((*it + "buildNumber/").c_str(), 0) == build) {
                return true;
            }
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    return false;
}

}  // namespace cui
