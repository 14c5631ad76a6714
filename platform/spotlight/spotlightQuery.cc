/*
 * Finds files and folders whose path, name or content type satisfies a predicate. startQuery takes
 * a new generation number and queues gather on the current run loop; gather asks
 * MDQuery_SearchRoots for the folders, lets Walk test what lies below them with evaluateWithPath,
 * and turns the matching paths into items. Starting and stopping both raise the number, so a pass
 * that sees a different one gives up. A predicate must be set before startQuery. The search roots
 * are shared by the whole process under a mutex, while a query's own state has no lock.
 */
#include "spotlightQuery.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "cfRunLoop.h"
#include "foundationNotificationCenter.h"
#include "locations.h"

const char NSMetadataQueryDidStartGatheringNotification[] =
    "NSMetadataQueryDidStartGatheringNotification";
const char NSMetadataQueryGatheringProgressNotification[] =
    "NSMetadataQueryGatheringProgressNotification";
const char NSMetadataQueryDidFinishGatheringNotification[] =
    "NSMetadataQueryDidFinishGatheringNotification";
const char NSMetadataQueryDidUpdateNotification[] = "NSMetadataQueryDidUpdateNotification";

const char kMDItemPath[] = "kMDItemPath";
const char kMDItemContentType[] = "kMDItemContentType";
const char kMDItemFSName[] = "kMDItemFSName";

namespace {

// Folders below a root deeper than this are not walked.
const int kMaxDepth = 32;

// The package types the application declares, by extension.
const struct {
    // Stored without the dot, because MDItem_ContentTypeForPath compares it with the text after
    // the last dot, ignoring case.
    const char *extension;
    const char *contentType;
} kDeclaredTypes[] = {
    {"ombrixvm", "com.ombrix.vm-package"},
};

std::mutex gRootsLock;
std::vector<std::string> gRoots;

// Derives the value from the path text alone, without touching the disk. An attribute it does not
// know gives the same empty string as an item with no declared content type, so valueForAttribute
// asks IsKnownAttribute first; the two functions must know the same attributes.
std::string ValueOf(const std::string &path, const std::string &attribute)
{
    if (attribute == kMDItemPath) {
        return path;
    }
    if (attribute == kMDItemContentType) {
        return MDItem_ContentTypeForPath(path);
    }
    if (attribute == kMDItemFSName) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return "";
}

bool IsKnownAttribute(const char *attribute)
{
    return strcmp(attribute, kMDItemPath) == 0 || strcmp(attribute, kMDItemContentType) == 0 ||
           strcmp(attribute, kMDItemFSName) == 0;
}

// Collects the items below the folder fd (shown as path) that match; links are not followed
// and a matching folder is not walked into.
void Walk(int fd, const std::string &path, int depth, const NSPredicate &predicate,
          std::vector<std::string> *found)
{
    // On success the stream owns fd and closedir closes it; on failure fd is still ours, hence the
    // close.
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        const std::string child = path == "/" ? "/" + std::string(name) : path + "/" + name;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
            continue;
        }
        if (predicate.evaluateWithPath(child)) {
            found->push_back(child);
            continue;
        }
        // A root is depth 0, so folders at depth 32 are read but their subfolders are not opened.
        // Each level keeps its descriptor open while deeper ones are read, at most 33 for one
        // walk.
        if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
            // O_NOFOLLOW repeats the link check, since the folder may have been replaced by a link
            // after fstatat.
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub != -1) {
                Walk(sub, child, depth + 1, predicate, found);
            }
        }
    }
    closedir(dir);
}

}  // namespace

void MDQuery_SetSearchRoots(const std::vector<std::string> &roots)
{
    std::lock_guard<std::mutex> hold(gRootsLock);
    gRoots = roots;
}

std::vector<std::string> MDQuery_SearchRoots(void)
{
    {
        std::lock_guard<std::mutex> hold(gRootsLock);
        if (!gRoots.empty()) {
            return gRoots;
        }
    }
    char *home = Location_UserPath("");
    std::string path = home != nullptr ? home : "";
    free(home);
    // Walk adds its own separator, so "/home/u/" becomes "/home/u"; the size test leaves "/"
    // whole.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return {path};
}

std::string MDItem_ContentTypeForPath(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/file" has no extension, while
    // "/x/one.tar.ombrixvm" has "ombrixvm".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    const std::string extension = path.substr(dot + 1);
    for (const auto &t : kDeclaredTypes) {
        if (strcasecmp(extension.c_str(), t.extension) == 0) {
            return t.contentType;
        }
    }
    return "";
}

const NSClassInfo &NSPredicate::Class()
{
    static const NSClassInfo info("NSPredicate", &NSObject::Class());
    return info;
}

// Splits the text at the first operator found and accepts it only if the left side is one word and
// the right side is exactly the placeholder. "kMDItemPath==%@" splits at offset 11 into
// "kMDItemPath" and "%@". The attribute's name is not checked against the known ones here.
NSPredicate *NSPredicate::predicateWithFormat(const char *format, NSString *value)
{
    if (format == nullptr || value == nullptr) {
        return nullptr;
    }
    static const struct {
        const char *op;
        Kind kind;
    } kOperators[] = {{"==", Kind::Equal}, {"endswith[c]", Kind::EndsWithIgnoringCase}};
    const std::string text = format;
    auto trim = [](std::string s) {
        const size_t start = s.find_first_not_of(" \t");
        const size_t end = s.find_last_not_of(" \t");
        return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
    };
    for (const auto &o : kOperators) {
        const size_t op = text.find(o.op);
        if (op == std::string::npos) {
            continue;
        }
        const std::string attribute = trim(text.substr(0, op));
        if (attribute.empty() || trim(text.substr(op + strlen(o.op))) != "%@" ||
            attribute.find_first_of(" \t=%") != std::string::npos) {
            return nullptr;
        }
        return static_cast<NSPredicate *>(
            (new NSPredicate(o.kind, attribute, value->UTF8String()))->autorelease());
    }
    return nullptr;
}

NSPredicate *NSPredicate::orPredicateWithSubpredicates(const std::vector<NSPredicate *> &predicates)
{
    if (predicates.empty() ||
        std::find(predicates.begin(), predicates.end(), nullptr) != predicates.end()) {
        return nullptr;
    }
    auto *result = new NSPredicate(Kind::Or, "", "");
    for (NSPredicate *p : predicates) {
        result->subpredicates_.emplace_back(p);
    }
    return static_cast<NSPredicate *>(result->autorelease());
}

bool NSPredicate::evaluateWithPath(const std::string &path) const
{
    switch (kind_) {
        case Kind::Equal:
            return ValueOf(path, attribute_) == value_;
        case Kind::EndsWithIgnoringCase: {
            const std::string v = ValueOf(path, attribute_);
            // The length test keeps the pointer inside the string: for "OLD.PVS" and ".pvs" the
            // comparison starts at 7 - 4 = 3.
            return v.size() >= value_.size() &&
                   strcasecmp(v.c_str() + v.size() - value_.size(), value_.c_str()) == 0;
        }
        case Kind::Or:
            for (const auto &p : subpredicates_) {
                if (p->evaluateWithPath(path)) {
                    return true;
                }
            }
            return false;
    }
    return false;
}

std::string NSPredicate::description() const
{
    if (kind_ == Kind::Or) {
        std::string text;
        for (const auto &p : subpredicates_) {
            text += (text.empty() ? "(" : " OR (") + p->description() + ")";
        }
        return text;
    }
    return attribute_ + (kind_ == Kind::Equal ? " == \"" : " ENDSWITH[c] \"") + value_ + "\"";
}

const NSClassInfo &NSMetadataItem::Class()
{
    static const NSClassInfo info("NSMetadataItem", &NSObject::Class());
    return info;
}

NSMetadataItem::NSMetadataItem(std::string path) : path_(std::move(path)) {}

id NSMetadataItem::valueForAttribute(const char *attribute) const
{
    if (attribute == nullptr || !IsKnownAttribute(attribute)) {
        return nullptr;
    }
    return NSString::stringWithUTF8String(ValueOf(path_, attribute).c_str());
}

const NSClassInfo &NSMetadataQuery::Class()
{
    static const NSClassInfo info("NSMetadataQuery", &NSObject::Class());
    return info;
}

NSMetadataQuery::~NSMetadataQuery() = default;

bool NSMetadataQuery::startQuery()
{
    if (predicate_.get() == nullptr) {
        return false;
    }
    // Outdates a pass still queued from an earlier start: after two starts the number is 2, so the
    // pass that carries 1 returns at once and only the second gathers.
    const unsigned generation = ++generation_;
    started_ = true;
    gathering_ = true;
    results_.clear();
    // The closure's holder keeps the query alive until the pass has run, even if the caller lets
    // go of it.
    NSHolder<NSMetadataQuery> self(this);
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(), kCFRunLoopCommonModes,
                             [self, generation] { self->gather(generation); });
    return true;
}

void NSMetadataQuery::stopQuery()
{
    ++generation_;
    started_ = false;
    gathering_ = false;
}

NSMetadataItem *NSMetadataQuery::resultAtIndex(CFIndex index) const
{
    return index >= 0 && index < resultCount() ? results_[(size_t)index].get() : nullptr;
}

void NSMetadataQuery::gather(unsigned generation)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // Observers may release the query while a notice is being posted; this reference keeps the
    // members valid until the return.
    NSHolder<NSMetadataQuery> keep(this);
    if (generation != generation_) {
        return;
    }
    center->postNotificationName(NSMetadataQueryDidStartGatheringNotification, this);
    // Observers run inside the post and may stop or restart the query; without this check an
    // outdated pass would add items to results that startQuery had cleared for the next one.
    if (generation != generation_) {
        return;
    }
    std::vector<std::string> found;
    // The walk blocks the run loop until all roots are done. Only what lies below a root is
    // tested, not the root itself, and a root that cannot be opened is skipped.
    for (const std::string &root : MDQuery_SearchRoots()) {
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd != -1) {
            Walk(fd, root, 0, *predicate_, &found);
        }
    }
    for (const std::string &path : found) {
        results_.push_back(NSHolder<NSMetadataItem>::Adopt(new NSMetadataItem(path)));
    }
    if (!found.empty()) {
        center->postNotificationName(NSMetadataQueryGatheringProgressNotification, this);
    }
    // An observer of the progress notice may have restarted the query; gathering_ then belongs to
    // the queued pass and must stay true.
    if (generation != generation_) {
        return;
    }
    gathering_ = false;
    center->postNotificationName(NSMetadataQueryDidFinishGatheringNotification, this);
}
