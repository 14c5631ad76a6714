// Text-only arithmetic on file-system paths in the syntax of one host, POSIX ("/") or Windows
// ("\" with drive letters, root-relative and UNC paths). Nothing here touches a file system;
// every operation is a pure function of its arguments, so one instance may be shared.
#pragma once

#include "utfString.h"

namespace cui {

class FilePath {
public:
    // Callers compare against these numbers.
    enum PathType {
        PATH_TYPE_INVALID = 0,   // empty text, malformed UNC prefix
        PATH_TYPE_RELATIVE = 1,  // relative to something the text does not give
        PATH_TYPE_ABSOLUTE = 2,  // fully rooted
    };

    virtual ~FilePath();

    // The operations below throw cui::Error with a localised message where noted.
    virtual PathType GetPathType(const utf::string &path) const = 0;
    // True for an absolute path whose rest collapses to nothing (".." clamped at the root).
    virtual bool IsRoot(const utf::string &path) const = 0;
    // path with component below it, normalised; component is always taken as relative text.
    // Throws for an invalid path.
    virtual utf::string Join(const utf::string &path, const utf::string &component) const = 0;
    // Join with an empty component: same root, "." and empty components dropped, ".."
    // resolved, no trailing separator.
    virtual utf::string Normalize(const utf::string &path) const = 0;
    // Join with "..".
    virtual utf::string GetParent(const utf::string &path) const = 0;
    // An absolute path comes back unchanged (base is then not examined); a relative one is
    // joined below the absolute base.
    virtual utf::string Resolve(const utf::string &base, const utf::string &path) const = 0;
    // The relative path from directory base to target; both absolute (and, on Windows, on
    // the same root).
    virtual utf::string MakeRelative(const utf::string &base, const utf::string &target) const = 0;
    // The root of an absolute path.
    virtual utf::string GetRoot(const utf::string &path) const = 0;
    // The last component after a clamped collapse; empty when nothing remains.
    virtual utf::string GetLastComponent(const utf::string &path) const = 0;

protected:
    explicit FilePath(char separator) : mSeparator(separator) {}

    const char mSeparator;
};

class FilePathPosix : public FilePath {
public:
    FilePathPosix() : FilePath('/') {}
    ~FilePathPosix() override;

    PathType GetPathType(const utf::string &path) const override;
    bool IsRoot(const utf::string &path) const override;
    utf::string Join(const utf::string &path, const utf::string &component) const override;
    utf::string Normalize(const utf::string &path) const override;
    utf::string GetParent(const utf::string &path) const override;
    utf::string Resolve(const utf::string &base, const utf::string &path) const override;
    utf::string MakeRelative(const utf::string &base, const utf::string &target) const override;
    utf::string GetRoot(const utf::string &path) const override;
    utf::string GetLastComponent(const utf::string &path) const override;
};

class FilePathWin32 : public FilePath {
public:
    FilePathWin32() : FilePath('\\') {}
    ~FilePathWin32() override;

    PathType GetPathType(const utf::string &path) const override;
    bool IsRoot(const utf::string &path) const override;
    utf::string Join(const utf::string &path, const utf::string &component) const override;
    utf::string Normalize(const utf::string &path) const override;
    utf::string GetParent(const utf::string &path) const override;
    utf::string Resolve(const utf::string &base, const utf::string &path) const override;
    utf::string MakeRelative(const utf::string &base, const utf::string &target) const override;
    utf::string GetRoot(const utf::string &path) const override;
    utf::string GetLastComponent(const utf::string &path) const override;

    // True for "\\server\share" paths.
    bool IsUNC(const utf::string &path) const;
};

}  // namespace cui
