#include "castrelFindVMs.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelTrestleHost.h"
#include "castrelVM.h"
#include "dictionary.h"
#include "file.h"
#include "msg.h"

namespace {

constexpr int32 kNoFamily = -1;

struct GuestOSRow {
    int32 type;
    int32 family;      // kNoFamily: the type has no family row
    const char *keys;  // separated by spaces
};

#define WS2008(suffix)                                                          \
    "winServer2008Cluster" suffix " winServer2008Datacenter" suffix             \
    " winServer2008DatacenterCore" suffix " winServer2008Enterprise" suffix     \
    " winServer2008EnterpriseCore" suffix " winServer2008SmallBusiness" suffix  \
    " winServer2008SmallBusinessPremium" suffix " winServer2008Standard" suffix \
    " winServer2008StandardCore" suffix " winServer2008Web" suffix

const GuestOSRow kGuestOS[] = {
    {20481, 0, "dos"},
    {20482, 0x2, "win31"},
    {20483, 0x6, "win95"},
    {20484, 0x6, "win98"},
    {20485, 0x6, "winMe"},
    {20486, 0xa, "winNT nt4"},
    {20487, 0x1a, "win2000Pro win2000 win2000Serv win2000AdvServ"},
    {20488, 0x2a, "winXPHome whistler winXPPro"},
    {20489, 0x2a, "winXPPro-64"},
    {20490, 0x4a, "winNetWeb winNetStandard winNetEnterprise winNetDatacenter winNetBusiness"},
    {20491, kNoFamily, "winNetStandard-64 winNetEnterprise-64 winNetDatacenter-64"},
    {20492, 0xa, "longhorn " WS2008("-32")},
    {20493, 0xa, "longhorn-64 " WS2008("-64")},
    {20494, 0xa, "winVista"},
    {20495, 0xa, "winVista-64"},
    {20496, 0x1, "ubuntu"},
    {20497, 0x1, "other24xlinux"},
    {20498, 0x1, "other24xlinux-64"},
    {20499, 0x1,
     "opensuse redhat rhel2 rhel3 rhel4 rhel5 rhel6 centos oraclelinux suse sles sles10 sles11 "
     "nld9 oes sjds mandrake mandriva turbolinux asianux3 asianux4 other26xlinux"},
    {20500, 0x1,
     "opensuse-64 rhel3-64 rhel4-64 rhel5-64 rhel6-64 centos-64 oraclelinux-64 suse-64 sles-64 "
     "sles10-64 sles11-64 mandrake-64 mandriva-64 turbolinux-64 ubuntu-64 asianux3-64 "
     "asianux4-64 other26xlinux-64"},
    {20501, 0x1, "otherlinux linux"},
    {20502, 0x1, "otherlinux-64"},
    {20503, 0, "os2 os2experimental"},
    {20504, 0, "other"},
    {20505, 0, "other-64"},
    {20506, 0, "freeBSD"},
    {20507, 0, "freeBSD-64"},
    {20508, 0x80, "netware4"},
    {20509, 0x80, "netware5"},
    {20510, 0x80, "netware6"},
    {20511, 0, "solaris6"},
    {20512, 0, "solaris7"},
    {20513, 0, "solaris8"},
    {20514, 0, "solaris9"},
    {20515, 0, "solaris10"},
    {20516, 0, "solaris10-64"},
    {20517, 0x1, "zalcore"},
    {20518, 0, "darwin"},
    {20519, 0, "darwin-64"},
    {20520, 0, "darwin10"},
    {20521, 0, "darwin10-64"},
    {20522, 0, "openserver5"},
    {20523, 0, "openserver6"},
    {20524, 0, "unixware7"},
    {20525, 0x1, "debian4 debian5"},
    {20526, 0x1, "debian4-64 debian5-64"},
    {20527, 0xa, "windows7"},
    {20528, 0xa, "windows7-64"},
    {20529, 0xa, "windows7srv"},
    {20530, 0xa, "windows7srv-64"},
};

bool RowHasKey(const GuestOSRow &row, const char *key)
{
    size_t length = strlen(key);
    for (const char *p = row.keys; *p != '\0';) {
        size_t wordLength = strcspn(p, " ");
        if (wordLength == length && strncasecmp(p, key, length) == 0) {
            return true;
        }
        p += wordLength;
        p += *p == ' ' ? 1 : 0;
    }
    return false;
}

// Opspecific of op 20: slot 0 the directory (freed with the op), slot 1 the search type,
// slot 2 the guest OS type filter, bytes 24-27 the family filter, byte 28 "result started".
struct FindWords {
    static int32 SearchType(const CastrelAsyncOp *op) { return (int32)op->slots[1].word; }
    static int32 TypeFilter(const CastrelAsyncOp *op) { return (int32)op->slots[2].word; }
    static int32 FamilyFilter(const CastrelAsyncOp *op)
    {
        int32 mask;
        memcpy(&mask, &op->opSpecific[24], sizeof mask);
        return mask;
    }
    static bool &Started(CastrelAsyncOp *op) { return *(bool *)&op->opSpecific[28]; }
};

bool EndsInConfigExtension(const std::string &path)
{
    static const char kExtension[] = ".rux";
    size_t n = sizeof kExtension - 1;
    return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, kExtension) == 0;
}

bool FamilyMatches(int32 type, int32 familyMask)
{
    uint32 mask = 0;
    return CastrelGuestOSFamilyOfType(type, &mask) && (mask & (uint32)familyMask) != 0;
}

bool GuestPasses(const char *path, int32 guestOSType, int32 familyMask)
{
    Dictionary *dict = Dictionary_Create();
    bool passes = false;
    if (dict != NULL && !Dictionary_Load(dict, path, DICTIONARY_TYPE_CONFIG)) {
        Msg_Reset(FALSE);
    } else if (dict != NULL) {
        char *key = Dict_GetString(dict, NULL, "guestOS");
        if (key != NULL) {
            int32 type = CastrelGuestOSTypeOfKey(key);
            passes = (guestOSType == QUIB_GUEST_OS_ANY || guestOSType == type) &&
                     (familyMask == QUIB_GUEST_OS_FAMILY_ANY || FamilyMatches(type, familyMask));
        }
        free(key);
    }
    Dictionary_Free(dict);
    return passes;
}

void SearchDirectory(const char *directory, int32 guestOSType, int32 familyMask, CastrelAsyncOp *op,
                     QuibHandle job, int depth)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(directory, &names);
    for (int i = 0; i < count; i++) {
        std::string path = std::string(directory) + "/" + names[i];
        // A link to a directory is not followed: a link to a parent would never end.
        if (File_IsDirectory(path.c_str())) {
            if (!File_IsSymLink(path.c_str()) && depth < CASTREL_FIND_MAX_DEPTH) {
                SearchDirectory(path.c_str(), guestOSType, familyMask, op, job, depth + 1);
            }
        } else if (EndsInConfigExtension(path) &&
                   ((guestOSType == QUIB_GUEST_OS_ANY && familyMask == QUIB_GUEST_OS_FAMILY_ANY) ||
                    GuestPasses(path.c_str(), guestOSType, familyMask))) {
            RUXI_ReportFindVM(path.c_str(), NULL, op, job);
        }
        free(names[i]);
    }
    free(names);
}

// Appends one found item to the job's one result record, starting it the first time.
void AppendFoundItem(const char *configPath, const char *attributes, CastrelAsyncOp *op,
                     QuibHandle job)
{
    if (!FindWords::Started(op)) {
        QuibJob_StartAsynchOpResultsFromOneVM(job, 0, QUIB_OK);
        FindWords::Started(op) = true;
    }
    QuibJob_AppendStringResult(job, QUIB_PROPERTY_FOUND_ITEM_LOCATION, configPath);
    if (attributes != NULL) {
        QuibJob_AppendStringResult(job, QUIB_PROPERTY_EVENT_FOUND_ITEM_ATTRIBUTES, attributes);
    }
}

QuibError ReadCriteria(int32 searchType, QuibHandle criteria, char **directory, int32 *guestOSType,
                       int32 *familyMask)
{
    if (searchType == QUIB_FIND_RUNNING_VMS || searchType == QUIB_FIND_PASSED_ON) {
        return QUIB_OK;
    }
    if (searchType == QUIB_FIND_VMS_IN_DIRECTORY) {
        QuibError err =
            QuibPropertyList_GetProperties(criteria, QUIB_PROPERTY_FIND_VM_DIRECTORY, directory,
                                           QUIB_PROPERTY_FIND_VM_GUEST_OS_TYPE, guestOSType,
                                           QUIB_PROPERTY_FIND_VM_GUEST_OS_FAMILY, familyMask, 0);
        return err != QUIB_OK || *directory == NULL
                   ? QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no directory to search")
                   : QUIB_OK;
    }
    if (searchType == QUIB_FIND_BY_PREDICATE) {
        char *predicate = NULL;
        QuibError err =
            Quib_GetProperties(criteria, QUIB_PROPERTY_FIND_HOST_PREDICATE, &predicate, 0);
        free(predicate);
        if (err != QUIB_OK) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "unreadable predicate");
        }
        // No predicate search exists: the job ends here instead of waiting forever.
        return QUIB_E_NOT_SUPPORTED;
    }
    return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "search type %d", searchType);
}

}  // namespace

int32 CastrelGuestOSTypeOfKey(const char *key)
{
    for (const GuestOSRow &row : kGuestOS) {
        if (key != NULL && RowHasKey(row, key)) {
            return row.type;
        }
    }
    return -1;
}

Bool CastrelGuestOSFamilyOfType(int32 type, uint32 *outMask)
{
    for (const GuestOSRow &row : kGuestOS) {
        if (row.type == type && row.family != kNoFamily) {
            *outMask = (uint32)row.family;
            return TRUE;
        }
    }
    return FALSE;
}

QuibHandle QuibHost_FindItems(QuibHandle hostHandle, int32 searchType, QuibHandle criteria,
                              int32 timeoutSeconds, QuibEventProc callback, void *clientData)
{
    (void)timeoutSeconds;
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "cannot create a job");
        return 0;
    }
    QuibError err = QUIB_OK;
    if (callback != NULL) {
        err = Quib_SubscribeToEvents(job, QUIB_EVENTTYPE_FIND_ITEM, callback, clientData);
    }
    char *directory = NULL;
    int32 guestOSType = QUIB_GUEST_OS_ANY;
    int32 familyMask = QUIB_GUEST_OS_FAMILY_ANY;
    if (err == QUIB_OK) {
        err = ReadCriteria(searchType, criteria, &directory, &guestOSType, &familyMask);
    }
    if (err == QUIB_OK) {
        QuibFindLocalVMs(hostHandle, searchType, directory, guestOSType, familyMask, job);
    } else {
        QuibJob_FinishWithError(job, 0, err);
    }
    free(directory);
    return job;
}

void QuibFindLocalVMs(QuibHandle hostHandle, int32 searchType, const char *directory,
                      int32 guestOSType, int32 familyMask, QuibHandle job)
{
    void *hostState = NULL;
    CastrelHandleState *record =
        job != 0 ? CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, &hostState)
                 : NULL;
    if (record == NULL || hostState == NULL) {
        QuibError err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "QuibFindLocalVMs");
        if (job != 0) {
            QuibJob_FinishWithError(job, 0, err);
        }
        return;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_FIND_VM, CastrelExecuteFindVM,
                                                     CastrelFinishFindVM, hostState, NULL, job);
    char *copy = op != NULL && directory != NULL ? strdup(directory) : NULL;
    if (op == NULL || (directory != NULL && copy == NULL)) {
        if (op != NULL) {
            CastrelAsyncOp_DeleteAsyncOp(op);
        }
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return;
    }
    op->slots[0].text = copy;
    op->slots[1].word = (uint64)(uint32)searchType;
    op->slots[2].word = (uint64)(uint32)guestOSType;
    memcpy(&op->opSpecific[24], &familyMask, sizeof familyMask);
    FindWords::Started(op) = false;
    CastrelAsyncOp_StartAsyncOp(op);
}

void CastrelExecuteFindVM(CastrelAsyncOp *op)
{
    const CastrelHost *host = (const CastrelHost *)op->opData;
    const CastrelHostOps *ops = host != NULL ? CastrelGetHostOps(host->handleState) : NULL;
    if (ops != NULL && ops->findItems != NULL) {
        ops->findItems(op);
        return;
    }
    QuibError err = QUIB_E_NOT_SUPPORTED;
    bool local = host != NULL && (host->hostType == QUIB_HOSTTYPE_TRESTLE ||
                                  host->hostType == QUIB_HOSTTYPE_DROVER);
    int32 searchType = FindWords::SearchType(op);
    if (local && searchType == QUIB_FIND_RUNNING_VMS) {
        CastrelFindRunningVMs(op, op->jobHandle);
        err = QUIB_OK;
    } else if (local && searchType == QUIB_FIND_VMS_IN_DIRECTORY && host->isConnected &&
               op->slots[0].text != NULL) {
        CastrelFindVMsInDirectory(op->slots[0].text, FindWords::TypeFilter(op),
                                  FindWords::FamilyFilter(op), op, op->jobHandle);
        err = QUIB_OK;
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void CastrelFinishFindVM(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    if (!FindWords::Started(op)) {
        QuibJob_StartAsynchOpResultsFromOneVM(job, 0, error);
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}

void CastrelFindVMsInDirectory(const char *directory, int32 guestOSType, int32 familyMask,
                               CastrelAsyncOp *op, QuibHandle job)
{
    SearchDirectory(directory, guestOSType, familyMask, op, job, 0);
}

void RUXI_ReportFindVM(const char *configPath, const char *attributes, CastrelAsyncOp *op,
                       QuibHandle job)
{
    QUIB_LOG("%s: Found VM %s.\n", "RUXI_ReportFindVM", configPath);
    CastrelHandleState *jobRecord =
        op != NULL ? CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL) : NULL;
    if (jobRecord == NULL) {
        return;
    }
    QuibHandle item = 0;
    if (Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_PROPERTY_LIST, &item) != QUIB_OK) {
        return;
    }
    QuibError err =
        QuibPropertyList_AppendProperties(item, QUIB_PROPERTY_FOUND_ITEM_LOCATION, configPath, 0);
    if (err == QUIB_OK && attributes != NULL) {
        err = QuibPropertyList_AppendProperties(item, QUIB_PROPERTY_EVENT_FOUND_ITEM_ATTRIBUTES,
                                                attributes, 0);
    }
    if (err == QUIB_OK && RUXI_ReportEvent(jobRecord, QUIB_EVENTTYPE_FIND_ITEM, item) == QUIB_OK) {
        AppendFoundItem(configPath, attributes, op, job);
    }
    Quib_ReleaseHandle(item);
}
