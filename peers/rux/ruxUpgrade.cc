// Hardware upgrade jobs: a job whose run/ is set reports half way with cancelling allowed, and
// ends on a later turn of the loop: canceled when the host asked, else done. With
// "ombrix.test.upgradeHold" = "1" it stays half way until a cancel comes.
// "ombrix.test.upgradeMessages" = "ID,ID,..." posts the VM's messages of the upgrade, each with
// default choice 1, when the job starts ("msg.upgrade.okToUpgrade" as a question, the others as
// information), or after its end with "ombrix.test.upgradeMessagesLate" = "1". With
// "ombrix.test.upgradeFail" = "1" the job ends with an error.
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "rux.h"

namespace rux {

namespace {

// Jobs that were started and have not ended: their elements.
std::vector<std::string> running;

DudoRet WriteStatus(const std::string &job, const char *word, int percent)
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_Set(ctx, (job + "status").c_str(), word);
    if (ret >= 0 && percent >= 0) {
        ret = Dudo_SetInt(ctx, (job + "status/progress").c_str(), percent);
        ret = ret < 0 ? ret : Dudo_SetBool(ctx, (job + "allowCancel").c_str(), TRUE);
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

void PostUpgradeMessages()
{
    std::stringstream ids(Setting("ombrix.test.upgradeMessages"));
    for (std::string id; std::getline(ids, id, ',');) {
        const char *type = id == "msg.upgrade.okToUpgrade" ? "question" : "info";
        if (Messages_Post(type, id, "Upgrade message " + id, 1) < 0) {
            LogLine("upgrade message %s not posted\n", id.c_str());
        }
    }
}

bool MessagesLate()
{
    return Setting("ombrix.test.upgradeMessagesLate") == "1";
}

void OnUpgradeJob(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char job[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL || strcmp(u->value, "1") != 0 ||
            Dudo_JoinPath(u->path, "..", job) < 0) {
            continue;
        }
        std::string element = job;
        if (element.back() != '/') {
            element += '/';
        }
        if (WriteStatus(element, "progress", 50) >= 0) {
            running.push_back(element);
            if (!MessagesLate()) {
                PostUpgradeMessages();
            }
        }
    }
}

}  // namespace

bool Upgrade_Pending()
{
    return !running.empty();
}

void Upgrade_RunPending()
{
    std::vector<std::string> held;
    for (const std::string &job : running) {
        Bool cancel = FALSE;
        Dudo_GetBool(rux.peer.ctx, (job + "cancel").c_str(), &cancel);
        if (cancel) {
            WriteStatus(job, "canceled", -1);
            LogLine("upgrade job cancelled\n");
        } else if (Setting("ombrix.test.upgradeHold") == "1") {
            held.push_back(job);
        } else if (Setting("ombrix.test.upgradeFail") == "1") {
            // The text first: the host reads it when the status turns to "error".
            Dudo_Set(rux.peer.ctx, (job + "status/error/text").c_str(), "The upgrade failed.");
            WriteStatus(job, "error", -1);
            LogLine("upgrade job failed\n");
        } else {
            WriteStatus(job, "done", -1);
            LogLine("upgrade job done\n");
            if (MessagesLate()) {
                PostUpgradeMessages();
            }
        }
    }
    running = held;
}

DudoRet Upgrade_Start()
{
    return Watch("rux/upgradeJob/#/run", OnUpgradeJob);
}

}  // namespace rux
