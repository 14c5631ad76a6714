// The disk mounter: the application's delegate, which mounts the partitions of the virtual
// disks Launch Services hands it (".vmdk" descriptors and ".ombrixvm" bundles) through the
// FUSE engine, lists the disks it could not mount in its error window, hands files to a copy
// of itself that already runs, and unmounts a disk whose device has gone. One instance, made
// by main. Main thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "appKitDocument.h"
#include "appleEvents.h"
#include "diskArbitration.h"

class NSArray;
class NSMutableArray;
class NSNotification;
class NSString;
class NSTableColumn;
class NSTableView;

// The name of the error window's interface file.
extern const char DiskMounterNibName[];
// The keys of a failure's dictionary.
extern const char DiskMounterFailedFileKey[];
extern const char DiskMounterFailedReasonKey[];

class DiskMounter : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The start-up; nil (the instance released) when the log or the disk library cannot
    // start. The mount helper is the bundle's, or the program at helperPath.
    DiskMounter *init();
    DiskMounter *initWithHelper(const std::string &helperPath);

    void applicationWillFinishLaunching(NSNotification *notification);
    void applicationDidFinishLaunching(NSNotification *notification);
    void applicationWillTerminate(NSNotification *notification);
    bool applicationOpenFile(NSString *path);
    void applicationOpenFiles(const std::vector<std::string> &paths);

    // Mounts one path by its kind; YES when something was mounted. Failures are recorded.
    bool mountFile(const std::string &path);
    // Mounts every disk of the configuration config inside the bundle.
    bool mountConfigFile(const std::string &config, const std::string &bundle);
    // Mounts one disk's partitions through the mount helper: "" on success (each volume is
    // printed on standard output), else the reason.
    std::string mountAllPartitions(const std::string &path);
    // Unmounts the disk mounted at path (a volume, or the disk file): "" or the reason.
    std::string unmountPath(const std::string &path);
    // Unmounts the disk whose root device ("loop3") has gone; YES when it was unmounted.
    bool unmountAllPartitionsForBSDDevice(const std::string &name);

    void showError();
    void hideWindow(id sender);
    long numberOfRowsInTableView(NSTableView *table) const;
    id tableViewObjectValue(NSTableView *table, NSTableColumn *column, long row) const;

    static bool isSplitDiskExtent(const std::string &path);
    void addFailedDisk(const std::string &path, const std::string &reason);
    // The failures listed since the window was last closed, as (path, reason).
    std::vector<std::pair<std::string, std::string>> failedDisks() const;
    // Hands the files to the copy of the application at the path.
    static bool openFilesWithApplication(const std::vector<std::string> &files,
                                         const std::string &application);
    // With the application still launching: YES (and the application terminated) when
    // another copy of the same user runs; the files, when given, go to that copy.
    bool quitIfOtherCopiesRunning(const std::vector<std::string> *files);

    // The table of the error window, once the window is loaded.
    // Opens the log in ~/Library/Logs/<bundle name>.
    bool loggingInit();

    NSTableView *diskTable() const { return diskTable_; }
    void windowDidLoad() override;

protected:
    ~DiskMounter() override;

private:
    static void DiskDisappeared(DADiskRef disk, void *context);
    // Files another program opens with the running mounter: the aliases of the direct object.
    static OSErr OpenDocuments(const AppleEvent *event, AppleEvent *reply, SRefCon refcon);
    void terminate();
    // The helper's answer to the request; false with the reason when it cannot be had.
    bool askHelper(const std::vector<std::string> &request, std::vector<std::string> *answer,
                   std::string *why);
    bool startHelper(std::string *why);
    void stopHelper();

    NSTableView *diskTable_ = nullptr;
    DASessionRef daSession_ = nullptr;
    NSHolder<NSMutableArray> failedDisks_;
    bool applicationIsLaunching_ = false;
    // The privileged mount helper, started at the first request; its socket and whether it
    // can become root.
    std::string helperPath_;
    pid_t helperPid_ = -1;
    int helperFd_ = -1;
    bool helperRoot_ = false;
};

// The mounter's localised text of an English reason.
std::string DiskMounterLocalized(const char *text);
// The paths of the aliases in an "open documents" event's direct object, in order; an alias
// that does not resolve is left out. *error is set when the event has no such list.
std::vector<std::string> DiskMounterOpenDocumentsPaths(const AppleEvent *event, OSErr *error);
