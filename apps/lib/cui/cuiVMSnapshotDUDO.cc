#include "cuiVMSnapshotDUDO.h"

#include "cuiSnapshot.h"
#include "log.h"

namespace cui {

VMSnapshot::~VMSnapshot() = default;

VMSnapshotDUDO::VMSnapshotDUDO(const dudo::Ctx &ctx, const utf::string &elementPath)
{
    auto node = [&](const char *key) { return ctx[elementPath + key]; };
    uid = node("snapshotUID/");
    if (uid == 0) {
        throw InconsistentSnapshotTreeError();
    }
    siblingPath = node("sibling/");
    firstChildPath = node("firstChild/");
    clientFlags = node("clientFlags/");
    ReadType(node("type/"));
    displayName = node("displayName/");
    description = node("description/");
    createTime = static_cast<int>(int64(node("createTime/")) / 1000000);
    for (dudo::ChildIterator it = node("clones/#/").Iterate(); it.IsValid(); ++it) {
        clones.push_back(ctx[*it + "cfgFile/"]);
    }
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
    hasIndependentDisks = node("hasIndependentDisks/");
    for (dudo::ChildIterator it = node("tiers/#/").Iterate(); it.IsValid(); ++it) {
        tiers.push_back(ctx[*it + "uid/"]);
    }
    for (dudo::ChildIterator it = node("filenames/#/").Iterate(); it.IsValid(); ++it) {
        filePaths.push_back(ctx[*it + "path/"]);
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
