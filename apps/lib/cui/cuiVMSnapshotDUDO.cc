#include "cuiVMSnapshotDUDO.h"

#include <string>

#include "cuiSnapshot.h"
#include "dudoReadView.h"
#include "log.h"

namespace cui {

VMSnapshot::~VMSnapshot() = default;

VMSnapshotDUDO::VMSnapshotDUDO(const dudo::Ctx &ctx, const utf::string &elementPath,
                               DudoReadView *view)
{
    auto node = [&](const char *key) { return ctx[elementPath + key]; };
    // A node's value read at once, by a path made in place.
    std::string path(elementPath.c_str());
    const size_t elementLen = path.size();
    auto at = [&](const char *key) {
        path.resize(elementLen);
        path += key;
        return path.c_str();
    };
    auto value = [&](const char *key) { return ctx->Get(utf::string(at(key))); };
    // The element's lists are plain arrays of its own: one the view holds no node of has no
    // element, and is not walked.
    auto listed = [&](const char *list) {
        return view == nullptr || !Dudo_ReadViewHoldsNoneBelow(view, at(list));
    };
    uid = value("snapshotUID/");
    if (uid == 0) {
        throw InconsistentSnapshotTreeError();
    }
    siblingPath = value("sibling/");
    firstChildPath = value("firstChild/");
    clientFlags = value("clientFlags/");
    ReadType(value("type/"));
    displayName = value("displayName/");
    description = value("description/");
    createTime = static_cast<int>(int64(value("createTime/")) / 1000000);
    if (listed("clones/")) {
        for (dudo::ChildIterator it = node("clones/#/").Iterate(); it.IsValid(); ++it) {
            clones.push_back(ctx[*it + "cfgFile/"]);
        }
    }
    if (listed("replays/")) {
        dudo::ChildIterator replay = node("replays/#/").Iterate();
        if (replay.IsValid()) {
            replaySessionName = ctx[*replay + "sessionName/"];
            if (replaySessionName.empty()) {
                replaySessionName = ctx[*replay + "filename/"];
            }
        }
        for (; replay.IsValid(); ++replay) {
            replays.push_back(ctx[*replay + "filename/"]);
        }
    }
    hasIndependentDisks = value("hasIndependentDisks/");
    if (listed("tiers/")) {
        for (dudo::ChildIterator it = node("tiers/#/").Iterate(); it.IsValid(); ++it) {
            tiers.push_back(ctx[*it + "uid/"]);
        }
    }
    if (listed("filenames/")) {
        for (dudo::ChildIterator it = node("filenames/#/").Iterate(); it.IsValid(); ++it) {
            filePaths.push_back(ctx[*it + "path/"]);
        }
    }
}

VMSnapshotDUDO::~VMSnapshotDUDO() = default;

void VMSnapshotDUDO::ReadType(const utf::string &text)
{
    type = TYPE_NORMAL;
    if (text == "poweredOff") {
        powerState = POWER_OFF;
    } else if (text == "poweredOn") {
        powerState = POWER_ON;
    } else if (text == "suspended") {
        powerState = POWER_SUSPENDED;
    } else if (text == "screenshot") {
        type = TYPE_SCREENSHOT;
        powerState = POWER_ON;
    } else {
        // The host services write the table's texts only; anything else is a node of no
        // known kind, not a reason to stop.
        if (text != "undefined") {
            Warning("VMSnapshotDUDO: unknown snapshot type \"%s\" of UID %d read as undefined\n",
                    text.c_str(), uid);
        }
        powerState = POWER_UNDEFINED;
    }
}

void VMSnapshotDUDO::SetInfo(const utf::string &newDisplayName, const utf::string &newDescription,
                             unsigned newClientFlags, const std::list<unsigned> &newTiers)
{
    displayName = newDisplayName;
    description = newDescription;
    clientFlags = newClientFlags;
    tiers = newTiers;
}

}  // namespace cui
