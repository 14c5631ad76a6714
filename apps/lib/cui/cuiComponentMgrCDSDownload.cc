// Download jobs, the client's progress reports, installation and cancelling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include "cdsOperations.h"
#include "cuiComponentMgrCDS.h"
#include "cuiProgressDownloadJob.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

struct ProgressRow {
    const char *text;
    ComponentStatus status;
};

// Indexed by CdsProgress.
const ProgressRow kProgressRows[] = {
    {"@&!*@*@(msg.cui.componentMgrCDS.progressBeginningDownload)Beginning download of %s",
     STATUS_STARTED},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressDownloading)Downloading %s", STATUS_DOWNLOADING},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressDownloaded)Downloaded %s", STATUS_DOWNLOADED},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressFailed)Problem while preparing %s", STATUS_FAILED},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressInstalling)Preparing %s", STATUS_INSTALLING},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressInstalled)Finished preparing %s", STATUS_INSTALLED},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressFailed)Problem while preparing %s", STATUS_FAILED},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressAborted)Aborted download of %s", STATUS_ABORTED},
    {"@&!*@*@(msg.cui.componentMgrCDS.progressWaiting)Queued preparation of %s", STATUS_INSTALLING},
};

const char *const kInstallStateTexts[] = {
    "Unknown install state",  "Not installed",           "Older version installed",
    "Same version installed", "Newer version installed",
};

const char *kNotConnected =
    "@&!*@*@(msg.cui.componentMgrCDS.NotConnected)Unable to download components because there "
    "is currently no connection to the update server. Check your network and proxy settings.";

void CallDone(const DoneSlot &done)
{
    if (done && !done.blocked()) {
        done();
    }
}

// Creates the marker file, never through a link, and truncates only this user's regular file.
void TouchForceEmbedded()
{
    utf::string path = ComponentMgrForceEmbeddedPath();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        (void)ftruncate(fd, 0);
    }
    close(fd);
}

}  // namespace

ComponentPtr ComponentMgrCDS::ComponentForDownload(const utf::string &id)
{
    ComponentPtr component = GetComponent(id);
    if (component == nullptr) {
        auto record = mDownloads.find(id);
        if (record != mDownloads.end()) {
            component = record->second.component;
        }
    }
    return component;
}

int ComponentMgrCDS::ComponentSize(const ComponentPtr &component)
{
    const ComponentCDS *cds = dynamic_cast<const ComponentCDS *>(component.get());
    return cds != nullptr ? int(cds->GetSize()) : 0;
}

CdsBulletin *ComponentMgrCDS::FindBulletinForComponent(const ComponentPtr &component)
{
    CdsBulletin *bulletin = NULL;
    if (component != nullptr && CreateClientIfNecessary() &&
        CdsClient_FindBulletin(mClient, component->GetID().c_str(), &bulletin) != CDS_SUCCESS) {
        bulletin = NULL;
    }
    return bulletin;
}

ComponentPtr ComponentMgrCDS::FindComponentForBulletin(CdsBulletin *bulletin)
{
    return bulletin != NULL ? ComponentForDownload(bulletin->id) : ComponentPtr();
}

void ComponentMgrCDS::DownloadComponents(const ComponentList &components, AbortSlot abort,
                                         DoneSlot done, ProgressSlot progress)
{
    if (mConnectionState != CONNECTION_CONNECTED) {
        CallAbort(abort, false, Error(GetLocalString(kNotConnected)));
        return;
    }
    if (progress && !progress.blocked()) {
        progress(0, GetLocalString("@&!*@*@(msg.cui.componentMgrCDS.QueuingDownload)Queuing "
                                   "download"));
    }
    if (components.empty()) {
        // No component could end such a job.
        CallDone(done);
        return;
    }
    JobRef job = std::make_shared<Job>();
    job->aborted.connect(abort);
    job->done.connect(done);
    job->progress.connect(progress);
    sigc::slot<void> cancel = sigc::bind(
        sigc::mem_fun(*this, &ComponentMgrCDS::CancelDownloads), components, AbortSlot(),
        DoneSlot(), true,
        GetLocalString("@&!*@*@(msg.cui.componentMgrCDS.DownloadCanceled)User cancelled download"));
    GetProgressMgr()->AddProgress(
        Glib::RefPtr<progress::Progress>(new progress::ProgressDownloadJob(
            job->done, job->aborted, job->progress, cancel, false, false)));
    for (const ComponentPtr &component : components) {
        job->ids.insert(component->GetID());
    }
    mJobs.push_back(job);

    for (const ComponentPtr &component : components) {
        utf::string id = component->GetID();
        CdsBulletin *bulletin = FindBulletinForComponent(component);
        if (bulletin == NULL) {
            CancelDownloads({component}, AbortSlot(), DoneSlot(), false,
                            Format(GetLocalString("@&!*@*@(msg.cui.componentMgrCDS."
                                                  "NoBulletinForComponent)Unable to find match "
                                                  "for component %s")
                                       .c_str(),
                                   id.c_str()));
            break;
        }
        if (mDownloads.count(id) != 0) {
            continue;
        }
        ComponentMgrCDSDownloadStatus &record = mDownloads[id];
        record.component = component;
        CdsResult result = CdsClient_DownloadBulletin(mClient, bulletin, this);
        if (result != CDS_SUCCESS) {
            mDownloads.erase(id);
            CancelDownloads({component}, AbortSlot(), DoneSlot(), false, GetCdsResultText(result));
            break;
        }
        componentsChanged.emit();
    }
}

void ComponentMgrCDS::HandleProgress(CdsBulletin *bulletin, CdsProgress kind,
                                     const CdsProgressInfo *detail)
{
    if (bulletin == NULL || mDownloads.count(bulletin->id) == 0) {
        return;
    }
    if (kind < CDS_PROGRESS_START || kind > CDS_PROGRESS_WAITING) {
        NOT_REACHED();
    }
    utf::string id = bulletin->id;
    const ProgressRow &row = kProgressRows[kind];
    utf::string text = Format(GetLocalString(row.text).c_str(),
                              bulletin->summary != NULL ? bulletin->summary : "");
    if (kind == CDS_PROGRESS_START) {
        componentDownloadStarted.emit(ComponentForDownload(id));
        if (mDownloads.count(id) == 0) {
            return;
        }
    }
    ComponentMgrCDSDownloadStatus &record = mDownloads[id];
    if (detail != NULL) {
        record.detail = *detail;
    }
    record.status = row.status;
    record.text = text;
    UpdateJobProgress(id);

    switch (kind) {
        case CDS_PROGRESS_DOWNLOADED:
            ProcessFinishedDownloads();
            break;
        case CDS_PROGRESS_DOWNLOAD_FAILED:
        case CDS_PROGRESS_INSTALL_FAILED:
            CancelDownloads({ComponentForDownload(id)}, AbortSlot(), DoneSlot(), false,
                            GetCdsResultText(detail != NULL ? detail->value0 : CDS_UNKNOWN_ERROR));
            break;
        case CDS_PROGRESS_INSTALLED:
            CleanupFinishedInstalls(id);
            break;
        default:
            break;
    }
}

void ComponentMgrCDS::UpdateJobProgress(const utf::string &id)
{
    auto record = mDownloads.find(id);
    if (record == mDownloads.end()) {
        return;
    }
    utf::string text = record->second.text;
    std::list<JobRef> jobs = mJobs;
    for (const JobRef &job : jobs) {
        if (job->ids.count(id) == 0) {
            continue;
        }
        int64 total = 0;
        int64 done = 0;
        int percent = 0;
        for (const utf::string &jobId : job->ids) {
            ComponentPtr component = ComponentForDownload(jobId);
            int p = component != nullptr ? GetComponentProgress(component) : 0;
            if (p < 0) {
                percent = -1;
                break;
            }
            int64 size = component != nullptr ? int64(uint32(ComponentSize(component))) : 0;
            total += size;
            done += size * p / 100;
        }
        if (percent == 0 && total != 0) {
            percent = int(done * 100 / total);
        }
        job->progress.emit(percent, text);
    }
}

int ComponentMgrCDS::GetComponentProgress(const ComponentPtr &component)
{
    auto record = mDownloads.find(component->GetID());
    if (record == mDownloads.end()) {
        return component->GetInstallState() == INSTALL_SAME ? 100 : 0;
    }
    switch (record->second.status) {
        case STATUS_DOWNLOADING:
        case STATUS_INSTALLING:
            return record->second.detail.value0;
        case STATUS_DOWNLOADED:
        case STATUS_INSTALLED:
            return 100;
        default:
            return 0;
    }
}

ComponentStatus ComponentMgrCDS::GetComponentStatus(const ComponentPtr &component)
{
    auto record = mDownloads.find(component->GetID());
    return record == mDownloads.end() ? STATUS_NONE : record->second.status;
}

utf::string ComponentMgrCDS::GetComponentStatusText(const ComponentPtr &component)
{
    auto record = mDownloads.find(component->GetID());
    if (record != mDownloads.end()) {
        return record->second.text;
    }
    return Format(GetLocalString("@&!*@*@(msg.cui.componentMgrCDS.NoMatchingDownload)Not "
                                 "currently downloading %s")
                      .c_str(),
                  component->GetID().c_str());
}

ComponentList ComponentMgrCDS::GetDownloadingComponents()
{
    ComponentList list;
    for (const auto &[id, record] : mDownloads) {
        ComponentPtr component = ComponentForDownload(id);
        if (component != nullptr) {
            list.push_back(component);
        }
    }
    return list;
}

int ComponentMgrCDS::GetTotalProgress()
{
    int64 total = 0;
    int64 done = 0;
    for (const auto &[id, record] : mDownloads) {
        ComponentPtr component = ComponentForDownload(id);
        int p = GetComponentProgress(component);
        if (p < 0) {
            return -1;
        }
        int64 size = uint32(ComponentSize(component));
        total += size;
        done += size * p / 100;
    }
    return total == 0 ? 0 : int(done * 100 / total);
}

void ComponentMgrCDS::ProcessFinishedDownloads()
{
    if (mClient == NULL) {
        Warning("%s: No client\n", "ProcessFinishedDownloads");
        return;
    }
    GList *install = NULL;
    ComponentList components;
    for (const JobRef &job : mJobs) {
        bool ready = !job->ids.empty();
        for (const utf::string &id : job->ids) {
            auto record = mDownloads.find(id);
            ComponentStatus status =
                record != mDownloads.end() ? record->second.status : STATUS_NONE;
            if (status != STATUS_DOWNLOADED && status != STATUS_INSTALLING &&
                status != STATUS_INSTALLED) {
                ready = false;
                break;
            }
        }
        if (!ready) {
            continue;
        }
        for (const utf::string &id : job->ids) {
            ComponentMgrCDSDownloadStatus &record = mDownloads[id];
            if (record.status != STATUS_DOWNLOADED) {
                continue;
            }
            CdsBulletin *bulletin = NULL;
            CdsResult result = CdsClient_FindBulletin(mClient, id.c_str(), &bulletin);
            if (result != CDS_SUCCESS) {
                Warning(
                    "%s: Finished download of component %s, but was not able to find "
                    "expected information about it to start the installation. %s\n",
                    "ProcessFinishedDownloads", id.c_str(), CdsResult_ToString(result));
                continue;
            }
            install = g_list_append(install, bulletin);
            components.push_back(FindComponentForBulletin(bulletin));
            record.status = STATUS_INSTALLING;
        }
    }
    if (install == NULL) {
        return;
    }
    if (!installHook) {
        InstallBulletinList(install);
    } else if (installHook.blocked()) {
        // Nobody may answer a blocked hook: treat it as a refusal.
        InstallFailed(true, Error(GetLocalString("@&!*@*@(msg.cui.cancelled)Operation cancelled")),
                      install);
    } else {
        installHook(
            components, sigc::bind(sigc::mem_fun(*this, &ComponentMgrCDS::InstallFailed), install),
            sigc::bind(sigc::mem_fun(*this, &ComponentMgrCDS::InstallBulletinList), install));
    }
}

void ComponentMgrCDS::InstallBulletinList(GList *bulletins)
{
    TouchForceEmbedded();
    CdsResult result = CdsClient_InstallBulletins(mClient, bulletins, this);
    if (result != CDS_SUCCESS) {
        Warning("%s: Failed to install bulletins: %s\n", "InstallBulletinList",
                CdsResult_ToString(result));
        InstallFailed(false, Error(GetCdsResultText(result)), bulletins);
        return;
    }
    g_list_free(bulletins);
}

void ComponentMgrCDS::InstallFailed(bool cancelled, const Error &error, GList *bulletins)
{
    ComponentList components;
    for (GList *l = bulletins; l != NULL; l = l->next) {
        ComponentPtr component = FindComponentForBulletin(static_cast<CdsBulletin *>(l->data));
        if (component != nullptr) {
            components.push_back(component);
        }
    }
    g_list_free(bulletins);
    CancelDownloads(components, AbortSlot(), DoneSlot(), cancelled, error.what());
}

void ComponentMgrCDS::CleanupFinishedInstalls(const utf::string &id)
{
    ComponentPtr component = ComponentForDownload(id);
    CdsBulletin *bulletin = FindBulletinForComponent(component);
    CdsInstallState state = CDS_INSTALLED_UNKNOWN;
    if (bulletin == NULL ||
        CdsClient_GetBulletinInstallState(mClient, bulletin, &state) != CDS_SUCCESS) {
        Log("%s: Unable to get install state for bulletin %s, not updating.\n",
            "CleanupFinishedInstalls", id.c_str());
    } else {
        Log("%s: Finished installing %s, %s\n", "CleanupFinishedInstalls", id.c_str(),
            kInstallStateTexts[state]);
        ComponentCDS *cds = dynamic_cast<ComponentCDS *>(component.get());
        if (cds != nullptr) {
            cds->SetInstallState(InstallStateFromCds(state));
        }
    }
    std::list<JobRef> finished;
    for (auto job = mJobs.begin(); job != mJobs.end();) {
        (*job)->ids.erase(id);
        if ((*job)->ids.empty()) {
            finished.push_back(*job);
            job = mJobs.erase(job);
        } else {
            ++job;
        }
    }
    mDownloads.erase(id);
    for (const JobRef &job : finished) {
        job->done.emit();
    }
    componentInstalled.emit(component);
    componentsChanged.emit();
}

void ComponentMgrCDS::AbortJobsHolding(const utf::string &id, bool cancelled,
                                       const utf::string &message)
{
    std::list<JobRef> ending;
    for (auto job = mJobs.begin(); job != mJobs.end();) {
        if ((*job)->ids.count(id) != 0) {
            ending.push_back(*job);
            job = mJobs.erase(job);
        } else {
            ++job;
        }
    }
    for (const JobRef &job : ending) {
        job->aborted.emit(cancelled, Error(message));
    }
}

void ComponentMgrCDS::CancelDownloads(const ComponentList &components, AbortSlot abort,
                                      DoneSlot done, bool cancelled, const utf::string &message)
{
    if (mClient == NULL) {
        CallAbort(abort, false,
                  Error(GetLocalString("@&!*@*@(msg.cui.componentMgrCDS.NoCDSClient)Missing CDS "
                                       "client, please check logs for earlier errors.")));
        return;
    }
    if (components.empty()) {
        CallDone(done);
        return;
    }
    bool allAccepted = true;
    bool anyAccepted = false;
    utf::string failure;
    for (const ComponentPtr &component : components) {
        utf::string id = component->GetID();
        AbortJobsHolding(id, cancelled, message);
        mDownloads.erase(id);
        CdsResult result =
            CdsClient_AbortBulletin(mClient, FindBulletinForComponent(component), this);
        if (result == CDS_SUCCESS) {
            anyAccepted = true;
        } else {
            allAccepted = false;
            failure = Format(GetLocalString("@&!*@*@(msg.cui.componentMgrCDS.AbortFailed)Unable "
                                            "to cancel download of %s: %s")
                                 .c_str(),
                             component->GetName().c_str(), GetCdsResultText(result).c_str());
        }
    }
    if (allAccepted) {
        CallDone(done);
    } else {
        CallAbort(abort, false, Error(failure));
    }
    if (anyAccepted) {
        componentsChanged.emit();
    }
}

int ComponentMgrCDS::HandleAuthRequest(CdsAuthAnswerFunc answer, void *answerData)
{
    if (authRequested.empty()) {
        return 0;
    }
    AbortSlot cancel = [answer, answerData](bool, const Error &) {
        answer(NULL, NULL, answerData);
    };
    AuthAnswerSlot reply = [answer, answerData](const utf::string &user,
                                                const utf::string &password, AbortSlot) {
        // The answer function copies what it keeps.
        answer(user.c_str(), password.c_str(), answerData);
    };
    authRequested.emit(cancel, reply);
    return 1;
}

}  // namespace cui
