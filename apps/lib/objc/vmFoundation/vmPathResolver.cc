/*
 * Gives each path a list of display names, the file's first, and adds enclosing folders while
 * names collide. VMDisplayNamesForPaths makes one resolver per distinct path and passes them to
 * VMResolveDisplayPaths, which puts equal names together and queues each such group again one
 * folder higher. In a resolver, path_ is the identity used by isEqual, hash and the result's keys,
 * testPath_ is the cursor that climbs, and components_ gains one name per pass. The passes work on
 * raw pointers, so the caller must keep the resolvers alive throughout.
 */
#include "vmPathResolver.h"

#include <algorithm>
#include <set>

#include "foundationFileManager.h"

const NSClassInfo &VMPathResolver::Class()
{
    static const NSClassInfo info("VMPathResolver", &NSObject::Class());
    return info;
}

VMPathResolver *VMPathResolver::initWithPath(NSString *path)
{
    path_.reset(path);
    testPath_.reset(path);
    return this;
}

NSArray *VMPathResolver::displayPathComponents() const
{
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &c : components_) {
        array->addObject(NSString::stringWithUTF8String(c.c_str()));
    }
    return array;
}

NSString *VMPathResolver::displayPathString() const
{
    std::string shown;
    if (components_.size() == 1) {
        shown = components_[0];
    } else if (components_.size() > 1) {
        // The nearest folder goes in front of the file and the higher ones behind it: components
        // "a.txt", "docs", "home" show as "docs — a.txt ▶ home".
        shown = components_[1] + " \u2014 " + components_[0];
        for (size_t i = 2; i < components_.size(); i++) {
            shown += " \u25B6 " + components_[i];
        }
    }
    return NSString::stringWithUTF8String(shown.c_str());
}

NSString *VMPathResolver::lastPathComponent() const
{
    NSString *name = NSFileManager::defaultManager()->displayNameAtPath(testPath_.get());
    // Callers use the result without a null test, so a missing name becomes an empty string.
    return name != nullptr ? name : NSString::stringWithUTF8String("");
}

void VMPathResolver::appendPathComponent(NSString *component)
{
    components_.push_back(component != nullptr ? component->UTF8String() : "");
}

void VMPathResolver::appendLastPathComponent()
{
    appendPathComponent(lastPathComponent());
}

void VMPathResolver::setFilenameToLastPathComponent()
{
    appendLastPathComponent();
}

bool VMPathResolver::deleteLastPathComponent()
{
    std::string path = testPath_ ? testPath_->UTF8String() : "";
    bool absolute = !path.empty() && path[0] == '/';
    auto trimSlashes = [&path] {
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
    };
    // Trailing slashes go first, so "/a/b/" is treated as "/a/b" and moves to "/a". The second
    // trim, after the cut, handles doubled slashes: "/a//b" is cut to "/a/" and then becomes "/a".
    trimSlashes();
    size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) {
        // The root, or the first component of a relative path: the top.
        if (path.empty()) {
            return false;
        }
        path.clear();
    } else {
        path.resize(slash);
        trimSlashes();
    }
    // "/a" is cut at its only slash and leaves nothing, so the root is put back. A relative "a"
    // stays empty, and the next call on it returns false.
    if (path.empty() && absolute) {
        path = "/";
    }
    if (testPath_ && path == testPath_->UTF8String()) {
        return false;
    }
    testPath_.reset(NSString::stringWithUTF8String(path.c_str()));
    return true;
}

int VMPathResolver::compareByLastPathComponent(const VMPathResolver *other) const
{
    int order = lastPathComponent()->UTF8String().compare(other->lastPathComponent()->UTF8String());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool VMPathResolver::isEqual(id other) const
{
    if (other == nullptr || !other->isKindOfClass(Class())) {
        return false;
    }
    NSString *otherPath = static_cast<VMPathResolver *>(other)->path();
    // Two resolvers without a path are equal, in step with the 0 that hash gives for both.
    return path_ ? path_->isEqual(otherPath) : otherPath == nullptr;
}

unsigned long VMPathResolver::hash() const
{
    return path_ ? path_->hash() : 0;
}

std::string VMPathResolver::description() const
{
    std::string joined;
    for (const std::string &c : components_) {
        joined += (joined.empty() ? "" : ", ") + c;
    }
    return "path:" + (path_ ? path_->UTF8String() : std::string("(null)")) +
           " testPath:" + (testPath_ ? testPath_->UTF8String() : std::string("(null)")) +
           " components:\"" + joined + "\"";
}

void VMResolveDisplayPaths(const std::vector<VMPathResolver *> &resolvers, bool firstPass)
{
    struct Entry {
        VMPathResolver *resolver;
        std::string name;
    };
    // Each pass works on the groups the one before left together; a pass runs over a list of
    // groups rather than recursing, so deep paths cannot exhaust the stack.
    std::vector<std::vector<VMPathResolver *>> pending{resolvers};
    // The first pass starts each cursor at the full path; otherwise the climb continues from the
    // testPaths as they stand. Names already gathered are not cleared, so new ones are added after
    // them.
    if (firstPass) {
        for (VMPathResolver *r : resolvers) {
            r->setTestPath(r->path());
        }
    }
    while (!pending.empty()) {
        std::vector<VMPathResolver *> set = std::move(pending.back());
        pending.pop_back();
        std::vector<Entry> entries;
        // Each name is fetched once and kept in its Entry, so sorting, appending and grouping all
        // see the same text.
        for (VMPathResolver *r : set) {
            entries.push_back({r, r->lastPathComponent()->UTF8String()});
        }
        // Sorting puts equal names next to each other, which the scan for groups below depends on.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.name < b.name; });
        for (const Entry &e : entries) {
            e.resolver->appendPathComponent(NSString::stringWithUTF8String(e.name.c_str()));
        }
        // Where display names are the plain last parts, "/x/a/f" and "/y/a/f" share "f", are
        // grouped again and share "a", then part at "x" and "y". Their components end as f, a, x
        // and f, a, y.
        for (size_t start = 0; start < entries.size();) {
            size_t end = start + 1;
            while (end < entries.size() && entries[end].name == entries[start].name) {
                end++;
            }
            if (end - start > 1) {
                std::vector<VMPathResolver *> group;
                bool moved = false;
                for (size_t i = start; i < end; i++) {
                    // The call stands left of || so that it runs for every member; the other way
                    // round, members after the first successful move would stay where they are.
                    moved = entries[i].resolver->deleteLastPathComponent() || moved;
                    group.push_back(entries[i].resolver);
                }
                // One member that moved is enough to try again, since its next name may differ
                // from those of members stuck at the top. If none moved, another pass would find
                // the same names and the loop would not end.
                if (moved) {
                    pending.push_back(std::move(group));
                }
            }
            start = end;
        }
    }
}

NSDictionary *VMDisplayNamesForPaths(NSArray *paths, bool asStrings)
{
    NSMutableDictionary *names = NSMutableDictionary::dictionary();
    std::vector<NSHolder<VMPathResolver>> kept;
    std::vector<VMPathResolver *> resolvers;
    std::set<std::string> seen;
    for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
        id entry = paths->objectAtIndex(i);
        if (entry == nullptr || !entry->isKindOfClass(NSString::Class())) {
            continue;
        }
        auto *path = static_cast<NSString *>(entry);
        // An identical second path could never be told apart from the first and would land on the
        // same key in the result.
        if (!seen.insert(path->UTF8String()).second) {
            continue;
        }
        // kept owns the resolvers while resolvers borrows them. Growth of kept relocates the
        // holders, not the objects they point to, so the borrowed pointers stay valid.
        kept.push_back(NSHolder<VMPathResolver>::Adopt((new VMPathResolver)->initWithPath(path)));
        resolvers.push_back(kept.back().get());
    }
    VMResolveDisplayPaths(resolvers, true);
    for (VMPathResolver *r : resolvers) {
        id shown = asStrings ? static_cast<id>(r->displayPathString())
                             : static_cast<id>(r->displayPathComponents());
        names->setAnyObject(shown, r->path()->UTF8String().c_str());
    }
    return names;
}
