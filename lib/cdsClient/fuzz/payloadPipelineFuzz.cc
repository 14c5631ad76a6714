// A bulletin's component files as a repository serves them, taken through the whole payload
// pipeline: the bounded transfer (file://), the digest, the ustar extraction and the payload
// check, with the jobs' descriptor calls in an order and an abort at a step the input chooses.
//
// Input: a byte with the component count (1-3), the abort step (0: none) and the schedule seed;
// then per component a byte of choices (digest kind, expected digest, format, packedSize), the
// payload name up to a zero byte, a two-byte length and the file's bytes (the last component
// takes the rest).
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "cdsOperations.h"
#include "cdsPayload.h"
#include "fuzzSupport.h"

namespace {

const size_t kMaxComponents = 3;
// 262144 turns of the main loop; reaching it is reported as a pipeline that does not end.
const unsigned kMaxSteps = 1 << 18;

// One registration. All four fields together identify it when it is removed.
struct FdRecord {
    int fd;
    int direction;
    CdsFdCallback callback;
    void *data;
};

struct TimerRecord {
    Bool periodic;
    CdsTimerCallback callback;
    void *data;
};

struct Event {
    CdsProgress kind;
    int32 value0;
};

// What the client's hooks have registered and reported. Only events is cleared for each input; fds
// has to be empty by the end of a run, and timers can carry over because the client and its
// transfer engine live on.
std::vector<FdRecord> fds;
std::vector<TimerRecord> timers;
std::vector<Event> events;

// Formats every line, so that a message given the wrong arguments shows.
void FormatLine(CdsLogLevel, const char *fmt, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof line, fmt, args);
}

Bool AddFd(int fd, int direction, Bool, CdsFdCallback callback, void *data)
{
    fds.push_back({fd, direction, callback, data});
    return TRUE;
}

void RemoveFd(int fd, int direction, Bool, CdsFdCallback callback, void *data)
{
    // Takes out one exact match and returns at once, as the erase invalidates the iterator. A call
    // that matches nothing is ignored.
    for (auto it = fds.begin(); it != fds.end(); ++it) {
        if (it->fd == fd && it->direction == direction && it->callback == callback &&
            it->data == data) {
            fds.erase(it);
            return;
        }
    }
}

// The delay is dropped: timers run in the order they were added, so no run waits on the clock.
Bool AddTimer(uint64, Bool periodic, CdsTimerCallback callback, void *data)
{
    timers.push_back({periodic, callback, data});
    return TRUE;
}

void RemoveTimer(Bool periodic, CdsTimerCallback callback, void *data)
{
    // Unlike RemoveFd, this drops every equal registration.
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const TimerRecord &t) {
                                    return t.periodic == periodic && t.callback == callback &&
                                           t.data == data;
                                }),
                 timers.end());
}

void Record(CdsClient *, CdsBulletin *, CdsProgress kind, const CdsProgressInfo *info, void *)
{
    events.push_back({kind, info != NULL ? info->value0 : 0});
}

// The client, its folders and its transfer engine, made once for the process.
struct World {
    // Served files, extracted payloads and downloads each have their own folder, so that leftovers
    // can be told apart at the end of a run.
    std::string in, workspace, tmp;
    CdsClient client = {};

    World()
    {
        const std::string &scratch = fuzz::ScratchFolder();
        in = scratch + "/in";
        workspace = scratch + "/ws";
        tmp = scratch + "/tmp";
        for (const std::string *dir : {&in, &workspace, &tmp}) {
            g_mkdir_with_parents(dir->c_str(), 0700);
        }
        CdsClient_GlobalInit();
        client.state = CDS_SUCCESS;
        client.log = FormatLine;
        client.addFd = AddFd;
        client.removeFd = RemoveFd;
        client.addTimer = AddTimer;
        client.removeTimer = RemoveTimer;
        client.product = g_strdup("ombrix");
        client.version = {1, 2, 3};
        client.workspace = g_strdup(workspace.c_str());
        client.safeTmpDir = g_strdup(tmp.c_str());
        // Made last, so the client it is handed already has its hooks and folders.
        client.http = CdsHttp_New(&client);
    }
};

World &TheWorld()
{
    // Kept on the heap and not deleted, so the client's address holds for all inputs and no
    // destructor runs at exit.
    static World *world = new World;
    return *world;
}

std::string HexDigest(const EVP_MD *md, const std::string &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, NULL);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // High half first and in lower case: byte 0xa7 becomes "a7". The upper-case choice below
    // relies on this.
    for (unsigned int i = 0; i < length; i++) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty list as an empty one.
    DIR *d = opendir(dir.c_str());
    if (d == NULL) {
        return names;
    }
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

void Check(bool holds, const char *what)
{
    // Prints the reports so far before aborting, since their order is what explains a broken rule.
    if (!holds) {
        fprintf(stderr, "payload pipeline: %s; reports:", what);
        for (const Event &e : events) {
            fprintf(stderr, " %s(%d)", CdsProgress_ToString(e.kind), (int)e.value0);
        }
        fprintf(stderr, "\n");
        abort();
    }
}

// The outcome known before extraction: CDS_SUCCESS when the file reaches the ustar reader.
CdsResult Foreseen(const CdsComponent *c, const std::string &bytes, const std::string &right)
{
    // The order of these tests decides which result is expected when several things are wrong: a
    // 100-byte file with packedSize 99 and a bad digest is a size error. A packedSize of 0 sets no
    // limit, and an exact match passes.
    if (c->packedSize != 0 && bytes.size() > c->packedSize) {
        return CDS_COMPONENT_SIZE_ERROR;
    }
    if (c->checksumType != CDS_CHECKSUM_SHA1 && c->checksumType != CDS_CHECKSUM_SHA256) {
        return CDS_COMPONENT_CHECKSUM_ERROR;
    }
    // The comparison is case-sensitive, so a digest with upper-case letters counts as wrong.
    if (c->checksum == NULL || right != c->checksum) {
        return CDS_COMPONENT_CHECKSUM_ERROR;
    }
    return strcmp(c->format, "tar") == 0 ? CDS_SUCCESS : CDS_COMPONENT_FORMAT_ERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    World &world = TheWorld();
    CdsClient *client = &world.client;
    fuzz::Input input(data, size);
    // Byte 5 gives 1 + 5 % 3 = 3 components.
    size_t count = 1 + input.Byte() % kMaxComponents;
    unsigned abortStep = input.Byte();
    uint32_t schedule = input.Byte();

    CdsBulletin *bulletin = g_new0(CdsBulletin, 1);
    bulletin->id = g_strdup("fuzz");
    bulletin->trustedSource = TRUE;
    bulletin->location = g_new0(CdsLocation, 1);
    bulletin->location->baseURL = g_strdup(("file://" + world.in).c_str());
    bulletin->location->metadataDir = g_strdup("");
    std::vector<CdsResult> foreseen;
    for (size_t i = 0; i < count; i++) {
        // Bits 0-1 pick the digest kind, 2-3 the expected digest, 4 the format and 5-6 packedSize.
        // For example 0x2D means kind 1, no digest given, "tar" and the exact size.
        uint8_t choice = input.Byte();
        CdsComponent *c = g_new0(CdsComponent, 1);
        c->id = g_strdup_printf("c%zu", i);
        c->bulletin = bulletin;
        c->payload = g_strdup(input.Piece().c_str());
        std::string bytes;
        if (i + 1 < count) {
            // Low byte first: 0x10 then 0x02 is 528. The length is then cut to what the input
            // still holds.
            size_t length = input.Byte();
            length |= (size_t)input.Byte() << 8;
            for (length = std::min(length, input.Left()); length > 0; length--) {
                bytes += (char)input.Byte();
            }
        } else {
            bytes = input.Rest();
        }
        std::string path = world.in + "/" + c->id;
        fuzz::WriteFile(path.c_str(), (const uint8_t *)bytes.data(), bytes.size());
        c->format = g_strdup((choice & 0x10) != 0 ? "zip" : "tar");
        c->pathType = CDS_PATH_RELATIVE_VENDOR;
        c->remotePath = g_strdup(c->id);
        c->secureDownload = TRUE;
        c->checksumType = (CdsChecksumType)(choice & 3);
        // Kinds other than SHA-1 and SHA-256 get a SHA-256 digest too; Foreseen turns those kinds
        // down before it looks at the digest.
        std::string right =
            HexDigest(c->checksumType == CDS_CHECKSUM_SHA1 ? EVP_sha1() : EVP_sha256(), bytes);
        switch ((choice >> 2) & 3) {
            case 0:
                c->checksum = g_strdup(right.c_str());
                break;
            case 1: {  // one digit off
                std::string off = right;
                // The last digit becomes '0' unless it already was, so the text differs whatever
                // the digest is.
                off.back() = off.back() == '0' ? '1' : '0';
                c->checksum = g_strdup(off.c_str());
                break;
            }
            case 2:
                c->checksum = g_ascii_strup(right.c_str(), -1);
                break;
            default:
                break;  // none given
        }
        switch ((choice >> 5) & 3) {
            case 0:
                c->packedSize = 0;
                break;
            case 1:
                c->packedSize = (uint32)bytes.size();
                break;
            case 2:
                // One byte too few: a 10-byte file gets 9. An empty file gets 1, because 0 - 1
                // would wrap, and it is within that limit.
                c->packedSize = bytes.empty() ? 1 : (uint32)bytes.size() - 1;
                break;
            default:
                c->packedSize = (uint32)bytes.size() + 1000;
                break;
        }
        // Kept in component order, so that foreseen[i] belongs to component i when the verdict is
        // checked.
        foreseen.push_back(Foreseen(c, bytes, right));
        bulletin->location->components = g_list_append(bulletin->location->components, c);
        bulletin->componentCount++;
    }

    events.clear();
    // The table is in place before the download starts, so reports made during the start are
    // recorded as well.
    client->progressTable = CdsProgressTable_New(Record, NULL);
    CdsResult started = CdsClient_DownloadBulletin(client, bulletin, NULL);
    Check(started == CDS_SUCCESS, "a download over file:// did not start");
    bool aborted = false;
    size_t abortedAt = 0;
    unsigned step = 0;
    for (; step < kMaxSteps; step++) {
        // Step 1 aborts before any callback has run. The condition holds for a single step, so the
        // abort is tried at most once.
        if (abortStep != 0 && step + 1 == abortStep && !aborted) {
            // Taken before the call, so the abort's own report is the one at this index.
            abortedAt = events.size();
            aborted = CdsClient_AbortBulletin(client, bulletin, NULL) == CDS_SUCCESS;
        }
        if (!fds.empty()) {
            // A linear congruential step seeded by the input, so the same input replays the same
            // order. The upper bits choose because the low bits of such a generator repeat
            // quickly.
            schedule = schedule * 1103515245u + 12345u;
            // Copied out, since the callback may remove its own registration and shift the vector
            // under a reference.
            FdRecord chosen = fds[(schedule >> 16) % fds.size()];
            chosen.callback(chosen.data);
        } else if (CdsHttp_GetActiveCount(client->http) != 0 && !timers.empty()) {
            // Timers get a turn only while no descriptor is registered and a transfer is active.
            // The record is copied and erased first because the callback may add timers; once
            // fired it is gone, periodic or not.
            TimerRecord due = timers.front();
            timers.erase(timers.begin());
            due.callback(due.data);
        } else {
            break;
        }
    }
    // The count gets this far only if the loop was never left by its break.
    Check(step < kMaxSteps, "the pipeline never came to an end");
    Check(fds.empty(), "a descriptor is still registered");
    Check(CdsHttp_GetActiveCount(client->http) == 0, "a transfer is still running");

    // The verdict: DOWNLOADED exactly once, last, and only when no component failed; every
    // failure foreseen from the file's size, digest or format is reported with its own result.
    std::multiset<int32> failures;
    size_t downloaded = 0;
    for (size_t i = 0; i < events.size(); i++) {
        downloaded += events[i].kind == CDS_PROGRESS_DOWNLOADED;
        if (events[i].kind == CDS_PROGRESS_DOWNLOAD_FAILED) {
            failures.insert(events[i].value0);
        }
        if (events[i].kind == CDS_PROGRESS_DOWNLOADING) {
            Check(events[i].value0 >= 0 && events[i].value0 <= 100, "a percent out of range");
        }
    }
    if (aborted) {
        // With 4 reports before the abort there must be 5 at the end, the last one ABORTED. An
        // abort that did not succeed leaves aborted false, and the ordinary verdict applies.
        Check(events.size() == abortedAt + 1 && events.back().kind == CDS_PROGRESS_ABORTED,
              "an aborted bulletin reported more");
    } else {
        size_t later = 0;
        for (size_t i = 0; i < count; i++) {
            // These components reached the extraction, so each may still add one failure that
            // could not be foreseen.
            if (foreseen[i] == CDS_SUCCESS) {
                later++;
                continue;
            }
            auto found = failures.find(foreseen[i]);
            // Checked before the erase, which must not be given end(). Erasing by iterator removes
            // a single entry, so two components with the same foreseen result need two reports.
            Check(found != failures.end(), "a foreseen failure went unreported");
            failures.erase(found);
        }
        // What is left has to come from the extraction or the payload check. If size, checksum and
        // archive errors were reported and the first two were foreseen, the archive error remains
        // and later is 1.
        for (int32 rest : failures) {
            Check(rest == CDS_ARCHIVE_ERROR || rest == CDS_COMPONENT_ERROR ||
                      rest == CDS_FILESYSTEM_ERROR,
                  "a failure no stage explains");
        }
        Check(failures.size() <= later, "a component failed twice");
        bool failed = std::count_if(events.begin(), events.end(), [](const Event &e) {
                          return e.kind == CDS_PROGRESS_DOWNLOAD_FAILED;
                      }) != 0;
        // A run without a failure needs exactly one DOWNLOADED, so none or two trips this.
        Check(failed != (downloaded == 1), "no single verdict");
        Check(downloaded == 0 || events.back().kind == CDS_PROGRESS_DOWNLOADED,
              "a report after DOWNLOADED");
    }

    // Nothing left behind: no download file, and in the workspace only the payload folders
    // of components that still have one.
    Check(Entries(world.tmp).empty(), "a download file was left behind");
    // Folder names still owned by a component; the workspace listing below may hold nothing else.
    std::set<std::string> kept;
    for (GList *l = bulletin->location->components; l != NULL; l = l->next) {
        CdsComponent *c = (CdsComponent *)l->data;
        if (c->payloadDir != NULL) {
            gchar *name = g_path_get_basename(c->payloadDir);
            kept.insert(name);
            g_free(name);
            struct stat st;
            // lstat does not follow a link, so a link in the folder's place fails. Mode 0700
            // passes, while 0750 fails on its group bits.
            Check(lstat(c->payloadDir, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0,
                  "a payload folder others may change");
        }
        char *payload = NULL;
        if (CdsComponent_HasPayload(client, c, &payload)) {
            // The closing slash matters: without it a folder "c1" would also match a path under
            // "c10".
            std::string inside = std::string(c->payloadDir) + "/";
            Check(strncmp(payload, inside.c_str(), inside.size()) == 0,
                  "a payload outside its folder");
            g_free(payload);
        }
    }
    for (const std::string &name : Entries(world.workspace)) {
        Check(kept.count(name) != 0, "the workspace holds something no component owns");
    }
    std::vector<std::string> top = Entries(fuzz::ScratchFolder());
    // The three are in, ws and tmp, made by World. An entry extracted next to them would make a
    // fourth.
    Check(top.size() == 3, "an archive wrote outside the workspace");

    // Done while the bulletin still exists, as the list is reached through it. It also clears the
    // workspace, where a folder left over would trip the next input's check.
    for (GList *l = bulletin->location->components; l != NULL; l = l->next) {
        CdsComponent_RemovePayloadDir(client, (CdsComponent *)l->data);
    }
    CdsBulletin_Free(bulletin);
    // The table's free hands back a hash table that has to be destroyed here. The client outlives
    // the run, so its pointer is cleared.
    g_hash_table_destroy(CdsProgressTable_Free(client->progressTable));
    client->progressTable = NULL;
    return 0;
}
