/*
 * Turns opened virtual disk files into mounted volumes and drives the small application around
 * that job. Open requests arrive from launch, from another program or from a second copy, and end
 * in mountFile, which sorts them by kind and passes each disk to mountAllPartitions. The mounting
 * itself happens in a child process, asked over a socket with one line per request and one line
 * per answer. Failures collect in failedDisks_, which feeds the table of the error window and is
 * emptied when hideWindow runs. A disk arbitration callback asks the same child to let go of a
 * vanished device, and the application quits once no disk is mounted and no error is on show.
 */
#include "dmDiskMounter.h"

#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "appleEvents.h"
#include "carbonProcesses.h"
#include "dmHelperProtocol.h"
#include "dmLog.h"
#include "foundationFileManager.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "fuseMount.h"
#include "hostinfoDaemon.h"
#include "importDriver.h"
#include "launchServices.h"
#include "preference.h"
#include "unicode.h"
#include "utilMisc.h"
#include "vmSupportPaths.h"

const char DiskMounterNibName[] = "diskMounter";
const char DiskMounterFailedFileKey[] = "VMDKFailedFile";
const char DiskMounterFailedReasonKey[] = "VMDKFailedReason";

// These English texts double as the lookup keys of the localised strings, so rewording one here
// also needs the matching key changed in the translations.
static const char kBootCampReason[] = "Cannot mount Boot Camp partitions.";
static const char kSplitExtentReason[] = "Cannot mount individual extents from a split disk.";
static const char kUnrecognizedReason[] = "Unrecognized file type.";
static const char kRootReason[] = "You must have root privileges to perform this action.";
static const char kFlatMountedReason[] = "Cannot mount partitions from flat-mounted disks";
static const char kUnknownReason[] = "Unknown error";
// The Finder looks for a volume's custom icon under this name in the root of the volume.
static const char kVolumeIconName[] = ".VolumeIcon.icns";

// The text is passed both as the key and as the default value, so a text without a translation
// comes back in English instead of empty.
std::string DiskMounterLocalized(const char *text)
{
    return NSBundle::mainBundle()->localizedStringForKey(text, text, "");
}

// The reason's localised format with one text in it.
static std::string DiskMounterFormat(const char *format, const char *text)
{
    // The text is spliced in by hand and not through printf, because the format may come from the
    // helper or a translation. Just the first "%s" counts: in "The mount helper %s did not start"
    // it is found at 17, so characters 0 to 16, the text and everything from 19 on are joined. A
    // format without "%s" is returned unchanged and the text is dropped.
    std::string localized = DiskMounterLocalized(format);
    std::string out;
    size_t at = localized.find("%s");
    if (at == std::string::npos) {
        return localized;
    }
    return localized.substr(0, at) + text + localized.substr(at + 2);
}

// Gives what follows the last dot of the final path component, with its case kept:
// "/a/b.c/disk.vmdk" gives "vmdk", while "disk", ".vmdk" and "disk." all give "". Since mountFile
// compares the result exactly, "VMDK" is not taken as a disk.
static std::string DiskMounterExtension(const std::string &path)
{
    std::string name = std::filesystem::path(path).filename().string();
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

// The error window: a table of the failed disks (columns "image" and "reason") and a button
// whose hideWindow: goes up the responder chain to the application's delegate.
static void DiskMounterRegisterNib(void)
{
    // The initialiser of a function-local static runs once, so later instances do not register the
    // builder again. The inner lambda merely describes the window; it is run when a controller
    // loads the interface of this name.
    static bool registered = [] {
        NSNibRegisterWindowBuilder(DiskMounterNibName, [] {
            auto *window =
                (new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 480, 260),
                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                          NSBackingStoreBuffered, true);
            window->setTitle(DiskMounterLocalized("Disks that could not be mounted"));
            NSView *content = window->contentView();
            // The holder gives up its own reference at the end of the builder; from addSubview on,
            // the content view keeps the table alive. The button below is handled the same way.
            NSHolder<NSTableView> table = NSAdopt(static_cast<NSTableView *>(
                (new NSTableView)->initWithFrame(NSMakeRect(20, 60, 440, 180))));
            // The image's name in a third of the width, the reason in the rest; each on its
            // row's one line, shortened with an ellipsis where it is longer.
            for (const char *identifier : {"image", "reason"}) {
                auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
                column->setWidth(150);
                column->dataCell()->setLineBreakMode(NSLineBreakByTruncatingTail);
                table->addTableColumn(column.get());
            }
            // Has to follow the loop, since the last column can take up the remaining width only
            // after both columns are in the table.
            table->sizeLastColumnToFit();
            content->addSubview(table.get());
            NSHolder<NSButton> button = NSAdopt(
                static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(380, 16, 80, 28))));
            button->setTitle(DiskMounterLocalized("OK"));
            button->setAction(sel_registerName("hideWindow:"));
            content->addSubview(button.get());
            return window;
        });
        return true;
    }();
    (void)registered;
}

// The builder hands back just the window, so the table is found again here by its type among the
// direct subviews of the content view. A table nested deeper would be missed, and diskTable_ would
// stay null. Becoming the data source makes the table draw its rows from failedDisks_.
void DiskMounter::windowDidLoad()
{
    for (NSView *view : window()->contentView()->subviews()) {
        if (auto *table = dynamic_cast<NSTableView *>(view)) {
            diskTable_ = table;
            table->setDataSource(this);
        }
    }
}

// Names the log. The fallback covers a missing entry, one that is not a string, and an empty one.
static std::string DiskMounterBundleName(void)
{
    auto *name = dynamic_cast<NSString *>(
        NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName"));
    return name != nullptr && !name->UTF8String().empty() ? name->UTF8String() : "DiskMounter";
}

DiskMounter *DiskMounter::init()
{
    NSString *bundle = NSBundle::mainBundle()->bundlePath();
    return initWithHelper((bundle != nullptr ? bundle->UTF8String() : std::string()) +
                          "/Contents/MacOS/" DISKMOUNTER_HELPER_NAME);
}

// The nib has to be registered before initWithWindowNibName can refer to it, and the log has to be
// open before the disk library receives the log functions. When either of the last two start-up
// steps fails, the instance releases itself, so the caller must go on with the returned pointer
// and not with the one it called on. The helper is not started here, just its path is kept.
DiskMounter *DiskMounter::initWithHelper(const std::string &helperPath)
{
    DiskMounterRegisterNib();
    if (initWithWindowNibName(DiskMounterNibName) == nullptr) {
        return nullptr;
    }
    helperPath_ = helperPath;
    Preference_IDontWantPoll();
    Preference_Init();
    if (!loggingInit()) {
        fprintf(stderr, "Failed to initialize logging.\n");
        release();
        return nullptr;
    }
    if (QuibDiskLib_Init(1, 0, DiskMounterLog_Log, DiskMounterLog_Warning, DiskMounterLog_Panic,
                         NULL) != QUIB_OK) {
        release();
        return nullptr;
    }
    failedDisks_.reset(NSMutableArray::array());
    Util_BumpNoFds(NULL, NULL);
    return this;
}

bool DiskMounter::loggingInit()
{
    return DiskMounterLog_Init(DiskMounterBundleName().c_str());
}

// Ends the helper and waits for it, so no child process outlives the instance as a zombie. With no
// helper running this does nothing.
DiskMounter::~DiskMounter()
{
    stopHelper();
}

/*
 * The mount helper.
 */

bool DiskMounter::startHelper(std::string *why)
{
    // An open socket stands for a running helper. That makes repeated calls cheap, and callers may
    // call this first just to learn helperRoot_.
    if (helperFd_ >= 0) {
        return true;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *why = strerror(errno);
        return false;
    }
    const int log = DiskMounterLog_Descriptor();
    const char *program = helperPath_.c_str();
    // Empties the stdio buffers before the fork, so that the child does not inherit a second copy
    // of output still waiting to be written.
    fflush(NULL);
    pid_t pid = fork();
    if (pid == 0) {
        // Its requests and answers on the socket, its lines in the mounter's log; none of the
        // mounter's other descriptors.
        const int keep[] = {fds[1], log};
        Hostinfo_ResetProcessState(keep, log >= 0 ? 2 : 1);
        // One end of the pair serves as both input and output, because a socket carries both
        // directions. The pair was made close-on-exec, but descriptors made by dup2 lack that flag
        // and so survive execv.
        if (dup2(fds[1], STDIN_FILENO) >= 0 && dup2(fds[1], STDOUT_FILENO) >= 0 &&
            (log < 0 || dup2(log, STDERR_FILENO) >= 0)) {
            char *const argv[] = {(char *)program, NULL};
            execv(program, argv);
        }
        // Reached when a dup2 or execv fails. _exit skips the exit handlers copied from the
        // mounter, and the closing socket makes the parent's read end, which is reported as a
        // helper that did not start.
        _exit(127);
    }
    // Kept at once, because the close that follows may overwrite the errno left by fork. The
    // parent must also give up the child's end: with a copy still open here, it would never see
    // the end of the stream when the helper dies.
    int err = errno;
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        *why = strerror(err);
        return false;
    }
    // Both members are set before the greeting is read, so that stopHelper can clean up if it
    // turns out wrong.
    helperPid_ = pid;
    helperFd_ = fds[0];
    std::string line;
    std::vector<std::string> ready;
    if (DiskMounterHelper_ReadLine(helperFd_, &line)) {
        ready = DiskMounterHelper_Decode(line);
    }
    if (ready.size() != 2 || ready[0] != "ready") {
        *why = DiskMounterFormat("The mount helper %s did not start", program);
        stopHelper();
        return false;
    }
    helperRoot_ = ready[1] == "root";
    return true;
}

// The order matters: the socket is closed first because that is what makes the helper end, and
// waiting before it would block for good. Both members go back to -1, so a second call does
// nothing and the next request starts a new helper.
void DiskMounter::stopHelper()
{
    if (helperFd_ >= 0) {
        ::close(helperFd_);  // the helper ends at the end of its requests
        helperFd_ = -1;
    }
    if (helperPid_ > 0) {
        // A signal can interrupt the wait before the child has ended, so EINTR repeats it; any
        // other error gives up.
        while (waitpid(helperPid_, NULL, 0) < 0 && errno == EINTR) {
        }
        helperPid_ = -1;
    }
}

// One exchange: a line out, a line back, split into fields in *answer. A true result means just
// that an answer came; the caller still has to look at its first field, which may be "failed".
bool DiskMounter::askHelper(const std::vector<std::string> &request,
                            std::vector<std::string> *answer, std::string *why)
{
    std::string line;
    // Fields are separated by tabs and requests by line breaks, so a path holding either cannot be
    // sent and is refused before anything is written.
    if (!DiskMounterHelper_Encode(request, &line)) {
        *why = DiskMounterLocalized("The path holds a tab or a line break.");
        return false;
    }
    if (!startHelper(why)) {
        return false;
    }
    if (!DiskMounterHelper_WriteLine(helperFd_, line) ||
        !DiskMounterHelper_ReadLine(helperFd_, &line)) {
        // After a broken exchange the stream can no longer be relied on to pair answers with
        // requests, so this helper is dropped and the next request starts another.
        stopHelper();
        *why = DiskMounterFormat("The mount helper %s ended", helperPath_.c_str());
        return false;
    }
    *answer = DiskMounterHelper_Decode(line);
    return true;
}

// The reason of a helper's "failed" answer: its format localised, with its text.
static std::string DiskMounterHelperReason(const std::vector<std::string> &answer)
{
    // Expects three fields, the word, a format and its text, such as "failed", "Cannot open %s"
    // and "/a/disk.vmdk". Any other shape, an empty answer included, gives the unknown error.
    if (answer.size() == 3 && answer[0] == "failed") {
        return DiskMounterFormat(answer[1].c_str(), answer[2].c_str());
    }
    return DiskMounterLocalized(kUnknownReason);
}

void DiskMounter::terminate()
{
    NSApp->terminate(this);
}

/*
 * Launch and single instance.
 */

void DiskMounter::applicationWillFinishLaunching(NSNotification *)
{
    applicationIsLaunching_ = true;
}

void DiskMounter::applicationDidFinishLaunching(NSNotification *)
{
    // Covers a launch without files; one with files has already been through this check in the
    // open methods. When another copy exists, neither the event handler nor the disk session is
    // set up.
    if (quitIfOtherCopiesRunning(nullptr)) {
        return;
    }
    applicationIsLaunching_ = false;
    // Later copies hand their files over through the inbox.
    AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, OpenDocuments, this, false);
    OSStatus inbox =
        AppleEvents_OpenInbox(NSBundle_MainBundleIdentifier().c_str(), CFRunLoopGetCurrent());
    // Not fatal: the mounter goes on with the files it was given itself, but files opened later
    // from other programs do not reach it.
    if (inbox != noErr) {
        DiskMounter_Log("%s: No inbox for files from other programs (error %d)\n",
                        "-[DiskMounter applicationDidFinishLaunching:]", (int)inbox);
    }
    daSession_ = DASessionCreate(kCFAllocatorDefault);
    if (daSession_ == nullptr) {
        return;
    }
    DASessionScheduleWithRunLoop(daSession_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    // The instance is registered as the callback's context, so it has to stay alive until
    // applicationWillTerminate unregisters it with the same function and context.
    DARegisterDiskDisappearedCallback(daSession_, NULL, DiskDisappeared, this);
}

std::vector<std::string> DiskMounterOpenDocumentsPaths(const AppleEvent *event, OSErr *error)
{
    std::vector<std::string> paths;
    AEDescList list = {typeNull, nullptr};
    *error = AEGetParamDesc(event, keyDirectObject, typeAEList, &list);
    if (*error != noErr) {
        return paths;
    }
    long count = 0;
    AECountItems(&list, &count);
    // Items of an Apple event list count from 1. The descriptor starts out null in each round, so
    // disposing of it is also right when the item could not be read as an alias.
    for (long i = 1; i <= count; i++) {
        AEDesc alias = {typeNull, nullptr};
        std::string path;
        if (AEGetNthDesc(&list, i, typeAlias, NULL, &alias) == noErr &&
            AppleEvents_AliasPath(&alias, &path) == noErr) {
            paths.push_back(path);
        }
        AEDisposeDesc(&alias);
    }
    AEDisposeDesc(&list);
    return paths;
}

// Files another program opens with the running mounter: the aliases of the direct object.
OSErr DiskMounter::OpenDocuments(const AppleEvent *event, AppleEvent *, SRefCon refcon)
{
    OSErr err = noErr;
    std::vector<std::string> paths = DiskMounterOpenDocumentsPaths(event, &err);
    if (err != noErr) {
        return err;
    }
    // An event whose aliases all failed to resolve is answered without error and opens no window.
    if (!paths.empty()) {
        static_cast<DiskMounter *>(refcon)->applicationOpenFiles(paths);
    }
    return noErr;
}

void DiskMounter::applicationWillTerminate(NSNotification *)
{
    // The session is null when launching stopped early or the session could not be made. Otherwise
    // the callback goes first, then the run loop source, then the reference; clearing the pointer
    // makes a second call harmless.
    if (daSession_ == nullptr) {
        return;
    }
    DAUnregisterCallback(daSession_, (void *)DiskDisappeared, this);
    DASessionUnscheduleFromRunLoop(daSession_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(daSession_);
    daSession_ = nullptr;
}

// Walks the process list for another process with the same bundle identifier and the same user.
// The walk ends at the first match, which gets the files before this copy is told to terminate.
// Callers must stop their work on true, since the files then belong to the other copy.
bool DiskMounter::quitIfOtherCopiesRunning(const std::vector<std::string> *files)
{
    // Once launched, a copy keeps its files; without this test two running copies could pass them
    // back and forth.
    if (!applicationIsLaunching_) {
        return false;
    }
    const std::string own = NSBundle_MainBundleIdentifier();
    // Without an identifier of its own this copy would match other processes that have none
    // either.
    if (own.empty()) {
        return false;
    }
    // A zero serial number is the value from which GetNextProcess begins at the start of the list.
    ProcessSerialNumber self, psn = {0, 0};
    GetCurrentProcess(&self);
    bool found = false;
    while (!found && GetNextProcess(&psn) == noErr) {
        bool same = false;
        if (SameProcess(&psn, &self, &same) != noErr || same) {
            continue;
        }
        ProcessApplicationInfo info;
        if (Carbon_GetProcessInformation(&psn, &info) != noErr || info.bundleIdentifier != own) {
            continue;
        }
        // Only a copy of the same user takes the files.
        struct stat st;
        std::string proc = "/proc/" + std::to_string(info.pid);
        // The directory /proc/<pid> belongs to the user of the process. If the process has ended
        // in the meantime, stat fails and the entry is passed over.
        if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid()) {
            continue;
        }
        found = true;
        if (files != nullptr) {
            openFilesWithApplication(*files, info.bundlePath);
        }
    }
    if (found) {
        terminate();
    }
    return found;
}

bool DiskMounter::openFilesWithApplication(const std::vector<std::string> &files,
                                           const std::string &application)
{
    FSRef app = {};
    snprintf(app.path, sizeof app.path, "%s", application.c_str());
    LSApplicationParameters params = {};
    // The default flags do not ask for a new instance, so a running copy of the application
    // receives the files.
    params.flags = kLSLaunchDefaults;
    params.application = &app;
    OSStatus status = LSOpenURLsWithRole(files, kLSRolesAll, NULL, &params, NULL, 0);
    if (status != noErr) {
        DiskMounter_Log("%s: Handing %zu files to %s failed with error %d\n",
                        "-[DiskMounter openFiles:withApplication:]", files.size(),
                        application.c_str(), (int)status);
    }
    return status == noErr;
}

/*
 * Opening files.
 */

bool DiskMounter::applicationOpenFile(NSString *path)
{
    // A null path is carried on as an empty string. The single file is put in a list because
    // quitIfOtherCopiesRunning hands over lists.
    std::vector<std::string> files = {path != nullptr ? path->UTF8String() : ""};
    if (quitIfOtherCopiesRunning(&files)) {
        return false;
    }
    bool mounted = mountFile(files[0]);
    if (!mounted) {
        showError();
    }
    return mounted;
}

void DiskMounter::applicationOpenFiles(const std::vector<std::string> &paths)
{
    if (quitIfOtherCopiesRunning(&paths)) {
        return;
    }
    bool any = false;
    for (const std::string &path : paths) {
        // mountFile stands on the left on purpose: with "any" first, the short circuit would skip
        // the remaining files after the first success.
        any = mountFile(path) || any;
    }
    // The window comes up just when nothing was mounted. With one good file and one bad one it
    // stays closed; the bad one is still printed on standard error and stays listed for the next
    // time the window is shown.
    if (!any) {
        showError();
    }
}

// True for names like "disk-s001.vmdk", with exactly three digits after "-s"; "disk.vmdk" and
// "disk-s01.vmdk" do not match. The pattern is compiled once, at the first call, and if that fails
// no path counts as an extent.
bool DiskMounter::isSplitDiskExtent(const std::string &path)
{
    static const struct Pattern {
        regex_t re;
        bool ok;
        Pattern() { ok = regcomp(&re, ".*-s[0-9]{3}\\.vmdk$", REG_EXTENDED | REG_NOSUB) == 0; }
    } pattern;
    return pattern.ok && regexec(&pattern.re, path.c_str(), 0, NULL, 0) == 0;
}

bool DiskMounter::mountFile(const std::string &path)
{
    NSString *file = NSString::stringWithUTF8String(path.c_str());
    // Tested before the extension, so the Boot Camp reason wins over the others. A path that is
    // not valid UTF-8 gives no string and skips this test.
    if (file != nullptr && VMIsBootCampPath(file)) {
        addFailedDisk(path, DiskMounterLocalized(kBootCampReason));
        return false;
    }
    std::string extension = DiskMounterExtension(path);
    if (extension == "vmdk") {
        // An empty reason means success, here and for mountAllPartitions, so the two results can
        // share one variable.
        std::string reason = isSplitDiskExtent(path) ? DiskMounterLocalized(kSplitExtentReason)
                                                     : mountAllPartitions(path);
        if (!reason.empty()) {
            addFailedDisk(path, reason);
        }
        return reason.empty();
    }
    if (extension == "ombrixvm") {
        // The walk stays inside the bundle: links are neither followed nor taken.
        namespace fs = std::filesystem;
        std::error_code ec;
        bool mounted = false;
        fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry &entry = *it;
            // Has its own error variable because ec steers the loop: an entry whose type cannot be
            // read is skipped without ending the walk.
            std::error_code kindError;
            if (entry.is_symlink(kindError) || !entry.is_regular_file(kindError) ||
                entry.path().extension() != ".rux") {
                continue;
            }
            // The configuration is passed relative to the bundle and joined again in
            // mountConfigFile: "/v/a.ombrixvm/x.rux" becomes "x.rux", which is also the short name
            // listed if it cannot be read.
            std::string relative = entry.path().lexically_relative(path).string();
            mounted = mountConfigFile(relative, path) || mounted;
        }
        return mounted;
    }
    addFailedDisk(path, DiskMounterLocalized(kUnrecognizedReason));
    return false;
}

// Lists the disks the configuration names and tries each one, so one failing disk does not hold
// back the others. The result is true as soon as one of them succeeded.
bool DiskMounter::mountConfigFile(const std::string &config, const std::string &bundle)
{
    std::string configPath = bundle + "/" + config;
    int count = 0;
    char **list = NULL;
    int32 err = ForeignVmImport_ListDisks(configPath.c_str(), &count, &list);
    if (err != 0) {
        addFailedDisk(config, DiskMounterLocalized(kUnrecognizedReason));
        DiskMounter_Log("%s: ParseConfigFile failed with error %d\n",
                        "-[DiskMounter mountConfigFile:inPath:]", err);
        return false;
    }
    bool mounted = false;
    for (int i = 0; i < count; i++) {
        std::string disk = list[i];
        // A name that is not absolute is taken from the bundle's folder: "disk.vmdk" in
        // "/v/a.ombrixvm" becomes "/v/a.ombrixvm/disk.vmdk".
        if (disk.empty() || disk[0] != '/') {
            disk = bundle + "/" + disk;
        }
        std::string reason = mountAllPartitions(disk);
        if (reason.empty()) {
            mounted = true;
        } else {
            addFailedDisk(disk, reason);
        }
        // The caller owns the list: each string goes back through Unicode_Free once it has been
        // copied into disk, and the array itself through free.
        Unicode_Free(list[i]);
    }
    free(list);
    return mounted;
}

// Copies the mounter's volume icon into each volume that has none. The file is created anew
// and never through a link, since the volume's contents come from the disk image.
static void DiskMounterSetVolumeIcons(const std::vector<std::string> &volumes)
{
    NSString *icon = NSBundle::mainBundle()->pathForResource(
        NSString::stringWithUTF8String("mounted_vmdk"), NSString::stringWithUTF8String("icns"));
    if (icon == nullptr) {
        return;
    }
    std::ifstream in(icon->UTF8String(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string &volume : volumes) {
        std::string target = volume + "/" + kVolumeIconName;
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool copied = in.good() || in.eof();
            // The icon counts as copied when a single write takes all its bytes and close reports
            // no late error.
            copied = copied && write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
            copied = close(fd) == 0 && copied;
            if (copied) {
                // A null time argument sets the volume folder's access and modification times to
                // now. It is done just after a complete copy.
                utimensat(AT_FDCWD, volume.c_str(), NULL, 0);
            }
        }
    }
}

// The steps form one chain in which the first failure fills reason and skips the rest. helperRoot_
// is meaningful only after startHelper has succeeded, hence the order, and a helper without root
// rights is never sent the request. A good answer is "mounted" or "already" followed by the
// volumes, such as "mounted", "/Volumes/A", "/Volumes/B".
std::string DiskMounter::mountAllPartitions(const std::string &path)
{
    static const char kWhere[] = "-[DiskMounter mountAllPartitions:]";
    // mountFile turns extents away before it calls here, so this concerns disks named in a
    // configuration: they yield "" and no request is sent.
    if (isSplitDiskExtent(path)) {
        return "";
    }
    std::string reason;
    std::vector<std::string> answer;
    if (!startHelper(&reason)) {
        // reason set
    } else if (!helperRoot_) {
        reason = DiskMounterLocalized(kRootReason);
    } else if (!askHelper({"mount", path}, &answer, &reason)) {
        // reason set
    } else if (answer.empty() || (answer[0] != "mounted" && answer[0] != "already")) {
        reason = DiskMounterHelperReason(answer);
    }
    if (!reason.empty()) {
        DiskMounter_Log("%s: Error %s (%d) for disk %s\n", kWhere, reason.c_str(), 0, path.c_str());
        return reason;
    }
    const bool before = answer[0] == "already";
    // Field 0 is the kind of answer, so the volumes begin at field 1. The chain above has ruled
    // out an empty answer, which this relies on.
    std::vector<std::string> volumes(answer.begin() + 1, answer.end());
    for (const std::string &volume : volumes) {
        DiskMounter_Log("%s: Disk %s %s at %s\n", kWhere, path.c_str(),
                        before ? "was mounted" : "mounted", volume.c_str());
        printf("%s: %s %s\n", path.c_str(),
               DiskMounterLocalized(before ? "already mounted at" : "mounted at").c_str(),
               volume.c_str());
    }
    // Output to a pipe or file is buffered in blocks, so without the flush a program reading the
    // lines could wait for them while the mounter keeps running.
    fflush(stdout);
    if (!before) {
        DiskMounterSetVolumeIcons(volumes);
    }
    return "";
}

// The same chain as in mountAllPartitions, with "unmounted" as the one good answer. If askHelper
// itself fails, it has already set the reason, and the answer is not looked at.
std::string DiskMounter::unmountPath(const std::string &path)
{
    std::string reason;
    std::vector<std::string> answer;
    if (!startHelper(&reason)) {
        // reason set
    } else if (!helperRoot_) {
        reason = DiskMounterLocalized(kRootReason);
    } else if (askHelper({"unmount", path}, &answer, &reason) &&
               (answer.empty() || answer[0] != "unmounted")) {
        reason = DiskMounterHelperReason(answer);
    }
    if (!reason.empty()) {
        DiskMounter_Log("%s: Error %s for %s\n", "-[DiskMounter unmountPath:]", reason.c_str(),
                        path.c_str());
    }
    return reason;
}

/*
 * Disks that disappear.
 */

void DiskMounter::DiskDisappeared(DADiskRef disk, void *context)
{
    CFDictionaryRef description = DADiskCopyDescription(disk);
    if (description == NULL) {
        return;
    }
    auto name = (CFStringRef)CFDictionaryGetValue(description, kDADiskDescriptionMediaBSDNameKey);
    if (name != NULL && CFGetTypeID(name) == CFStringGetTypeID()) {
        char buffer[256];
        if (CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
            static_cast<DiskMounter *>(context)->unmountAllPartitionsForBSDDevice(buffer);
        }
    }
    CFRelease(description);
}

bool DiskMounter::unmountAllPartitionsForBSDDevice(const std::string &name)
{
    std::vector<std::string> answer;
    std::string why;
    // Only a disk this mounter's helper knows goes: no helper, no disk of ours.
    if (helperFd_ < 0 || !askHelper({"eject", name}, &answer, &why) || answer.empty() ||
        answer[0] == "none") {
        return false;
    }
    DiskMounter_Log("%s: Unmounting partitions for %s\n",
                    "-[DiskMounter unmountAllPartitionsForBSDDevice:]", name.c_str());
    // An answer other than "ejected" makes the result false, but the check for quitting below
    // still runs.
    bool unmounted = answer[0] == "ejected";
    // Only the departure of one of this mounter's disks ends it, once none is left.
    NSWindow *errorWindow = isWindowLoaded() ? window() : nullptr;
    // A visible error window keeps the application alive so that its list can be read; hideWindow
    // then makes the same check for mounted disks.
    if (!FuseMount_AnyDiskMounted() && (errorWindow == nullptr || !errorWindow->isVisible())) {
        terminate();
    }
    return unmounted;
}

/*
 * The error window.
 */

void DiskMounter::addFailedDisk(const std::string &path, const std::string &reason)
{
    fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    NSMutableDictionary *entry = NSMutableDictionary::dictionary();
    // A file's name need not be UTF-8: such a name is listed with its odd bytes escaped.
    NSString *file = NSString::stringWithUTF8String(path.c_str());
    if (file == nullptr) {
        char *escaped =
            Unicode_EscapeBuffer(path.data(), (ssize_t)path.size(), STRING_ENCODING_UTF8);
        file = NSString::stringWithUTF8String(escaped != NULL ? escaped : "?");
        free(escaped);
    }
    entry->setObject(file, DiskMounterFailedFileKey);
    entry->setObject(NSString::stringWithUTF8String(reason.c_str()), DiskMounterFailedReasonKey);
    failedDisks_->addObject(entry);
}

// Copies the list into plain strings, in the order the failures were added; a missing entry value
// becomes "".
std::vector<std::pair<std::string, std::string>> DiskMounter::failedDisks() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (CFIndex i = 0; i < failedDisks_->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(failedDisks_->objectAtIndex(i));
        auto *file = NSDictionary::objectOfClassForKey<NSString>(entry, DiskMounterFailedFileKey);
        auto *reason =
            NSDictionary::objectOfClassForKey<NSString>(entry, DiskMounterFailedReasonKey);
        out.emplace_back(file != nullptr ? file->UTF8String() : "",
                         reason != nullptr ? reason->UTF8String() : "");
    }
    return out;
}

void DiskMounter::showError()
{
    // Asking for the window loads it at first use, which runs windowDidLoad and sets diskTable_.
    // Testing the table before this call would find it null the first time.
    NSWindow *errorWindow = window();
    if (diskTable_ != nullptr) {
        diskTable_->reloadData();
    }
    errorWindow->makeKeyAndOrderFront(this);
    NSApp->activateIgnoringOtherApps(true);
}

// Run by the OK button. It hides the window, forgets the failures so that the next showing starts
// empty, and quits when no disk is mounted, as nothing is then left to look after.
void DiskMounter::hideWindow(id)
{
    window()->orderOut(this);
    failedDisks_->removeAllObjects();
    if (!FuseMount_AnyDiskMounted()) {
        terminate();
    }
}

long DiskMounter::numberOfRowsInTableView(NSTableView *) const
{
    return (long)failedDisks_->count();
}

id DiskMounter::tableViewObjectValue(NSTableView *, NSTableColumn *column, long row) const
{
    // The list may have been emptied since the table last counted its rows, so a row beyond the
    // end gives an empty cell instead of an access out of range.
    if (row < 0 || row >= (long)failedDisks_->count() || column == nullptr) {
        return nullptr;
    }
    auto *entry = dynamic_cast<NSDictionary *>(failedDisks_->objectAtIndex(row));
    // The column identifiers have to match those given in DiskMounterRegisterNib. This column
    // shows the file's display name, not its whole path.
    if (column->identifier() == "image") {
        auto *file = NSDictionary::objectOfClassForKey<NSString>(entry, DiskMounterFailedFileKey);
        return file != nullptr ? NSFileManager::defaultManager()->displayNameAtPath(file) : nullptr;
    }
    if (column->identifier() == "reason") {
        auto *reason =
            NSDictionary::objectOfClassForKey<NSString>(entry, DiskMounterFailedReasonKey);
        return reason != nullptr
                   ? reason
                   : NSString::stringWithUTF8String(DiskMounterLocalized(kUnknownReason).c_str());
    }
    return nullptr;
}

// Ties selector names to the C++ methods, so that the application, the button and the table can
// reach them by name. A new delegate or action method needs an entry here before a message can
// find it. The table is built once, at the first call.
const NSClassInfo &DiskMounter::Class()
{
    using Inv = NSInvocation;
    using D = DiskMounter;
    auto self = [](id object) { return static_cast<DiskMounter *>(object); };
    static const NSClassInfo info(
        "DiskMounter", &NSWindowController::Class(),
        {
            NSMethodOf<&D::applicationWillFinishLaunching>("applicationWillFinishLaunching:"),
            NSMethodOf<&D::applicationDidFinishLaunching>("applicationDidFinishLaunching:"),
            NSMethodOf<&D::applicationWillTerminate>("applicationWillTerminate:"),
            // The application comes first; the files are the second argument.
            {"application:openFile:", "c@:@@",
             [=](id o, Inv &inv) {
                 return NSArgument::Integer(self(o)->applicationOpenFile(
                     dynamic_cast<NSString *>(inv.arguments()[1].object)));
             }},
            {"application:openFiles:", "v@:@@",
             [=](id o, Inv &inv) {
                 std::vector<std::string> paths;
                 // An argument that is not an array leaves the list empty, and elements that are
                 // not strings are skipped.
                 if (auto *list = dynamic_cast<NSArray *>(inv.arguments()[1].object)) {
                     for (CFIndex i = 0; i < list->count(); i++) {
                         if (auto *path = dynamic_cast<NSString *>(list->objectAtIndex(i))) {
                             paths.push_back(path->UTF8String());
                         }
                     }
                 }
                 self(o)->applicationOpenFiles(paths);
                 return NSArgument();
             }},
            NSMethodOf<&D::hideWindow>("hideWindow:"),
            NSMethodOf<&D::numberOfRowsInTableView>("numberOfRowsInTableView:"),
            NSMethodOf<&D::tableViewObjectValue>("tableView:objectValueForTableColumn:row:"),
        });
    return info;
}
NS_REGISTER_CLASS(DiskMounter);
