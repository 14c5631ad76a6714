/*
 * Works on path text for two syntaxes through one set of templates. Each public method hands its
 * arguments, cut at the first NUL, to a template instantiated with PosixSyntax or Win32Syntax.
 * Parse() splits the text into a root and a rest; Compose() joins the rest with a component, runs
 * the result through Collapse() and puts the normalised root back in front. A kind of 0 means
 * invalid in both syntaxes, and ParseValid() and ParseAbsolute() turn unsuitable text into an
 * Error before anything is composed. Nothing is kept between calls.
 */
#include "cuiFilePath.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "cuiError.h"
#include "cuiText.h"
#include "vm_assert.h"

namespace cui {

namespace {

using Bytes = std::string_view;

const char kInvalidPath[] = "@&!*@*@(msg.cui.FilePath.invalidPathStructure)Invalid path.";
const char kNotAbsolute[] =
    "@&!*@*@(msg.cui.FilePath.nonAbsolutePath)The given path is not absolute.";
// Thrown by the Win32 syntax alone, when the answer would need a drive's current directory or a
// way between two roots.
const char kNeedFileSystem[] =
    "@&!*@*@(msg.cui.FilePath.needFileSystemKnowledge)Unable to "
    "perform the operation without file system knowledge.";

[[noreturn]] void Fail(const char *message)
{
    throw Error(GetLocalString(message));
}

// The bytes up to the first NUL: every scan stays inside them.
Bytes BytesOf(const utf::string &s)
{
    // The view only borrows the text behind c_str(), so s has to outlive it.
    return Bytes(s.c_str());
}

// Past the end this yields NUL, which cannot occur inside text cut by BytesOf(), so Parse() can
// test the second and third byte of a one-letter path without checking its length.
char At(Bytes s, size_t i)
{
    return i < s.size() ? s[i] : '\0';
}

// Changes ASCII letters only, whatever the locale; used to compare and print drive letters.
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

enum ComponentKind {
    COMPONENT_NONE = 0,  // at the end or at a separator
    COMPONENT_DOT = 1,
    COMPONENT_DOTDOT = 2,
    COMPONENT_NAME = 3,
};

struct Component {
    // Index of the separator that closes the component, or the size of the text for the last one;
    // the separator itself is not consumed.
    size_t end;
    ComponentKind kind;
};

// Classifies the component that starts at pos: in "a/../b" with pos 2 the result is end 4 and
// COMPONENT_DOTDOT. A name such as "..." is an ordinary name.
Component ScanComponent(Bytes s, size_t pos, char separator)
{
    if (pos >= s.size() || s[pos] == separator) {
        return {pos, COMPONENT_NONE};
    }
    size_t end = s.find(separator, pos);
    if (end == Bytes::npos) {
        end = s.size();
    }
    Bytes name = s.substr(pos, end - pos);
    if (name == ".") {
        return {end, COMPONENT_DOT};
    }
    if (name == "..") {
        return {end, COMPONENT_DOTDOT};
    }
    return {end, COMPONENT_NAME};
}

// Just after the last separator in [begin, end), or begin when there is none.
size_t FindLastSeparator(Bytes s, size_t begin, size_t end, char separator)
{
    size_t pos = end;
    while (pos > begin && s[pos - 1] != separator) {
        pos--;
    }
    return pos;
}

// The components of rest with "." and empty ones dropped and ".." resolved, one separator
// between them. A ".." that climbs above the start is dropped when clamped, else kept in a
// prefix that later ".." never remove.
std::string Collapse(Bytes rest, bool clampAtRoot, char separator)
{
    // Between steps out is either empty or ends with a separator; the ".." case and the final
    // pop_back() depend on it. "a/./b//../c" grows to "a/", "a/b/", shrinks to "a/", and ends as
    // "a/c".
    std::string out;
    // Length of the leading run of kept ".." components, which a later ".." must not eat.
    size_t protectedLength = 0;
    size_t pos = 0;
    while (pos < rest.size()) {
        Component c = ScanComponent(rest, pos, separator);
        switch (c.kind) {
            case COMPONENT_NONE:
                // Steps over one separator. The other cases leave pos on the separator after their
                // component and come through here for it.
                pos = c.end + 1;
                continue;
            case COMPONENT_DOT:
                break;
            case COMPONENT_NAME:
                out.append(rest.substr(pos, c.end - pos));
                out += separator;
                break;
            case COMPONENT_DOTDOT:
                if (out.size() > protectedLength) {
                    // Starting at size - 2 skips the trailing separator and the last byte of the
                    // name, which has at least one: for "a/b/" the search starts at 2, finds the
                    // separator just before it and leaves "a/".
                    out.resize(FindLastSeparator(out, protectedLength, out.size() - 2, separator));
                } else if (!clampAtRoot) {
                    // Unclamped, "../../a/.." builds "../../" with 6 protected bytes, adds and
                    // removes "a/", and gives "../..".
                    out += "..";
                    out += separator;
                    protectedLength += 3;
                }
                break;
        }
        pos = c.end;
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

// An empty rest or component merely adds separators, which Collapse() drops later, so callers need
// no special case for either.
std::string Joined(Bytes rest, Bytes component, char separator)
{
    std::string joined(rest);
    joined += separator;
    joined.append(component);
    return joined;
}

// The parse kind both flavours give a path without any root.
const int kPlainRelative = 1;

std::string Prefixed(std::string prefix, const std::string &collapsed)
{
    prefix += collapsed;
    return prefix;
}

// kind holds a number from the syntax that parsed the path. Only 0 (invalid) and kPlainRelative
// mean the same in both: 2 is absolute for POSIX but drive-relative for Win32.
struct ParsedPath {
    int kind = 0;
    // Bytes taken by the root; the text from here on is the rest that Collapse() works on.
    size_t rootLength = 0;
    size_t uncServerEnd = 0;   // UNC only: just after the separator ending the server name
    size_t uncShareStart = 0;  // UNC only
};

Bytes RestOf(Bytes path, const ParsedPath &parsed)
{
    return path.substr(parsed.rootLength);
}

struct PosixSyntax {
    static constexpr char kSeparator = '/';
    // These equal the FilePath::PathType numbers, which the cast in TypeOf() relies on.
    enum { KIND_INVALID = 0, KIND_RELATIVE = kPlainRelative, KIND_ABSOLUTE = 2 };

    static ParsedPath Parse(Bytes s)
    {
        if (s.empty()) {
            return {};
        }
        return s[0] == kSeparator ? ParsedPath{KIND_ABSOLUTE, 1} : ParsedPath{KIND_RELATIVE, 0};
    }

    static FilePath::PathType TypeOf(int kind) { return static_cast<FilePath::PathType>(kind); }

    static std::string Compose(Bytes, const ParsedPath &parsed, Bytes rest, Bytes component)
    {
        std::string joined = Joined(rest, component, kSeparator);
        if (parsed.kind == KIND_ABSOLUTE) {
            return Prefixed("/", Collapse(joined, true, kSeparator));
        }
        std::string collapsed = Collapse(joined, false, kSeparator);
        // "a/.." collapses to nothing and means the directory itself. It is written "." because
        // empty text would parse as invalid.
        return collapsed.empty() ? "." : collapsed;
    }
};

struct Win32Syntax {
    static constexpr char kSeparator = '\\';
    enum {
        KIND_INVALID = 0,
        KIND_RELATIVE = kPlainRelative,  // a\b
        KIND_DRIVE_RELATIVE = 2,         // C:a
        KIND_DRIVE_ROOTED = 3,           // \a, on the current drive
        KIND_DRIVE_ABSOLUTE = 4,         // C:\a
        KIND_UNC = 5,                    // \\server\share\a
    };

    // Only the backslash separates here; "/" is an ordinary byte of a name. A colon in second
    // place is what marks a drive, whatever byte stands before it.
    static ParsedPath Parse(Bytes s)
    {
        if (s.empty()) {
            return {};
        }
        if (s[0] != kSeparator) {
            if (At(s, 1) != ':') {
                return {KIND_RELATIVE, 0};
            }
            return At(s, 2) == kSeparator ? ParsedPath{KIND_DRIVE_ABSOLUTE, 3}
                                          : ParsedPath{KIND_DRIVE_RELATIVE, 2};
        }
        if (At(s, 1) != kSeparator) {
            return {KIND_DRIVE_ROOTED, 1};
        }
        return ParseUNC(s);
    }

    // Reads "\\server\share". For "\\srv\\sh\a" the server ends at 5, uncServerEnd is 6, the share
    // starts at 7 and rootLength is 9, which leaves "\a" as the rest.
    static ParsedPath ParseUNC(Bytes s)
    {
        Component server = ScanComponent(s, 2, kSeparator);
        // The server name needs a separator after it, and "." or ".." cannot be a server.
        if (server.kind != COMPONENT_NAME || server.end >= s.size()) {
            return {};
        }
        if (s.substr(2, server.end - 2) == "?") {
            return {};  // \\?\ paths
        }
        ParsedPath parsed;
        parsed.uncServerEnd = server.end + 1;
        size_t pos = parsed.uncServerEnd;
        Component share = ScanComponent(s, pos, kSeparator);
        while (share.kind == COMPONENT_NONE && pos < s.size()) {
            pos++;
            share = ScanComponent(s, pos, kSeparator);
        }
        if (share.kind != COMPONENT_NAME) {
            return {};
        }
        parsed.kind = KIND_UNC;
        parsed.uncShareStart = pos;
        // Stops before the separator that follows the share, whereas the root "C:\" includes its
        // own. Compose() therefore adds one when something follows a UNC root.
        parsed.rootLength = share.end;
        return parsed;
    }

    static FilePath::PathType TypeOf(int kind)
    {
        switch (kind) {
            case KIND_INVALID:
                return FilePath::PATH_TYPE_INVALID;
            case KIND_RELATIVE:
            // Both still depend on a current directory or drive that the text does not give, so
            // they count as relative despite their prefix.
            case KIND_DRIVE_RELATIVE:
            case KIND_DRIVE_ROOTED:
                return FilePath::PATH_TYPE_RELATIVE;
            case KIND_DRIVE_ABSOLUTE:
            case KIND_UNC:
                return FilePath::PATH_TYPE_ABSOLUTE;
        }
        NOT_REACHED();
    }

    static std::string Compose(Bytes path, const ParsedPath &parsed, Bytes rest, Bytes component)
    {
        std::string joined = Joined(rest, component, kSeparator);
        switch (parsed.kind) {
            case KIND_RELATIVE: {
                std::string collapsed = Collapse(joined, false, kSeparator);
                return collapsed.empty() ? "." : collapsed;
            }
            case KIND_DRIVE_RELATIVE:
                // Not clamped, since "C:" is no root: "c:a\..\..\b" becomes "C:..\b". An empty
                // result stays "C:", which is valid without a ".".
                return Prefixed({AsciiUpper(path[0]), ':'}, Collapse(joined, false, kSeparator));
            case KIND_DRIVE_ROOTED:
                return Prefixed({kSeparator}, Collapse(joined, true, kSeparator));
            case KIND_DRIVE_ABSOLUTE:
                return Prefixed({AsciiUpper(path[0]), ':', kSeparator},
                                Collapse(joined, true, kSeparator));
            case KIND_UNC: {
                // Rebuilt from its pieces, so doubled separators before the share disappear.
                std::string root(path.substr(0, parsed.uncServerEnd));
                root.append(
                    path.substr(parsed.uncShareStart, parsed.rootLength - parsed.uncShareStart));
                std::string collapsed = Collapse(joined, true, kSeparator);
                return collapsed.empty() ? root : root + kSeparator + collapsed;
            }
        }
        NOT_REACHED();
    }

    // Composes a relative path of kind 2 or 3 against an absolute base.
    static std::string ResolveRooted(Bytes base, const ParsedPath &parsedBase, Bytes path,
                                     const ParsedPath &parsedPath)
    {
        if (parsedPath.kind == KIND_DRIVE_RELATIVE) {
            // A UNC base has no drive to match, and the current directory of another drive is not
            // in the text. Against "C:\x", "c:y" gives "C:\x\y" while "D:y" fails.
            if (parsedBase.kind == KIND_UNC || AsciiUpper(base[0]) != AsciiUpper(path[0])) {
                Fail(kNeedFileSystem);
            }
            return Compose(base, parsedBase, RestOf(base, parsedBase), path.substr(2));
        }
        // Keeps the base's root and drops its rest: "\y" against "\\srv\sh\x" gives "\\srv\sh\y".
        return Compose(base, parsedBase, Bytes(), path.substr(1));
    }

    // Compares the roots in composed form, so "c:\" equals "C:\" and doubled separators before a
    // share do not matter. Server and share names are compared byte for byte, case included.
    static void CheckSameRoot(Bytes base, const ParsedPath &parsedBase, Bytes target,
                              const ParsedPath &parsedTarget)
    {
        if (Compose(base, parsedBase, Bytes(), Bytes()) !=
            Compose(target, parsedTarget, Bytes(), Bytes())) {
            Fail(kNeedFileSystem);
        }
    }
};

template <class Syntax>
bool IsAbsolute(const ParsedPath &parsed)
{
    return Syntax::TypeOf(parsed.kind) == FilePath::PATH_TYPE_ABSOLUTE;
}

template <class Syntax>
ParsedPath ParseValid(Bytes path)
{
    ParsedPath parsed = Syntax::Parse(path);
    if (parsed.kind == 0) {
        Fail(kInvalidPath);
    }
    return parsed;
}

// Invalid text is not absolute either, so it fails here with the non-absolute message rather than
// the invalid one.
template <class Syntax>
ParsedPath ParseAbsolute(Bytes path)
{
    ParsedPath parsed = Syntax::Parse(path);
    if (!IsAbsolute<Syntax>(parsed)) {
        Fail(kNotAbsolute);
    }
    return parsed;
}

template <class Syntax>
FilePath::PathType PathTypeOf(const utf::string &path)
{
    return Syntax::TypeOf(Syntax::Parse(BytesOf(path)).kind);
}

template <class Syntax>
bool IsRootPath(const utf::string &path)
{
    Bytes s = BytesOf(path);
    ParsedPath parsed = Syntax::Parse(s);
    return IsAbsolute<Syntax>(parsed) &&
           Collapse(RestOf(s, parsed), true, Syntax::kSeparator).empty();
}

// Join("/a/b", "../c") composes "/a/c". A component with a leading separator is still placed below
// the path, because the doubled separator collapses.
template <class Syntax>
utf::string JoinPath(const utf::string &path, Bytes component)
{
    Bytes s = BytesOf(path);
    ParsedPath parsed = ParseValid<Syntax>(s);
    return Syntax::Compose(s, parsed, RestOf(s, parsed), component).c_str();
}

template <class Syntax>
utf::string ResolvePath(const utf::string &base, const utf::string &path)
{
    Bytes p = BytesOf(path);
    ParsedPath parsedPath = Syntax::Parse(p);
    if (IsAbsolute<Syntax>(parsedPath)) {
        return path;
    }
    // Tested before the base is parsed, so an invalid path is reported ahead of an unsuitable
    // base.
    if (parsedPath.kind == 0) {
        Fail(kInvalidPath);
    }
    Bytes b = BytesOf(base);
    ParsedPath parsedBase = ParseAbsolute<Syntax>(b);
    if (parsedPath.kind == kPlainRelative) {
        return Syntax::Compose(b, parsedBase, RestOf(b, parsedBase), p).c_str();
    }
    // PosixSyntax has no ResolveRooted(), so this branch vanishes for it; its relative paths have
    // all been handled above.
    if constexpr (requires { Syntax::ResolveRooted(b, parsedBase, p, parsedPath); }) {
        return Syntax::ResolveRooted(b, parsedBase, p, parsedPath).c_str();
    }
    NOT_REACHED();
}

// The number of components of collapsed text.
size_t CountComponents(Bytes collapsed, char separator)
{
    if (collapsed.empty()) {
        return 0;
    }
    size_t count = 1;
    for (char c : collapsed) {
        count += c == separator;
    }
    return count;
}

// The component of collapsed text that starts at pos.
Bytes ComponentAt(Bytes collapsed, size_t pos, char separator)
{
    size_t end = collapsed.find(separator, pos);
    return collapsed.substr(pos, end == Bytes::npos ? Bytes::npos : end - pos);
}

// Skips the components both paths share, then climbs out of what is left of base. From "/a/b/c" to
// "/a/d" the common part is "a", "b/c" gives two "..", and the result is "../../d".
template <class Syntax>
utf::string MakeRelativePath(const utf::string &base, const utf::string &target)
{
    constexpr char sep = Syntax::kSeparator;
    Bytes b = BytesOf(base);
    Bytes t = BytesOf(target);
    ParsedPath parsedBase = ParseAbsolute<Syntax>(b);
    ParsedPath parsedTarget = ParseAbsolute<Syntax>(t);
    if constexpr (requires { Syntax::CheckSameRoot(b, parsedBase, t, parsedTarget); }) {
        Syntax::CheckSameRoot(b, parsedBase, t, parsedTarget);
    }
    std::string from = Collapse(RestOf(b, parsedBase), true, sep);
    std::string to = Collapse(RestOf(t, parsedTarget), true, sep);
    size_t fromPos = 0;
    size_t toPos = 0;
    while (fromPos < from.size() && toPos < to.size()) {
        Bytes name = ComponentAt(from, fromPos, sep);
        // Whole names are compared, byte for byte in both syntaxes, so on Windows a difference in
        // case ends the common part.
        if (name != ComponentAt(to, toPos, sep)) {
            break;
        }
        // Past the name and its separator; past the end of the last component.
        fromPos = std::min(fromPos + name.size() + 1, from.size());
        // The last component has no separator behind it: for "a" the step to 2 is cut to 1.
        // Without the cap, substr() could be given a position past the end and throw.
        toPos = std::min(toPos + name.size() + 1, to.size());
    }
    std::string relative;
    for (size_t n = CountComponents(Bytes(from).substr(fromPos), sep); n > 0; n--) {
        relative += "..";
        relative += sep;
    }
    // When target is base itself or lies above it, only the climb remains and loses its trailing
    // separator; an empty climb becomes ".".
    if (toPos < to.size()) {
        relative.append(to, toPos);
    } else if (!relative.empty()) {
        relative.pop_back();
    }
    return relative.empty() ? "." : relative.c_str();
}

// With an empty rest and component, Compose() returns the bare root: "/", "C:\" or
// "\\server\share".
template <class Syntax>
utf::string RootOf(const utf::string &path)
{
    Bytes s = BytesOf(path);
    ParsedPath parsed = ParseAbsolute<Syntax>(s);
    return Syntax::Compose(s, parsed, Bytes(), Bytes()).c_str();
}

// Relative paths are clamped here too, so leading ".." disappear: "../a" gives "a" and "../.."
// gives empty text.
template <class Syntax>
utf::string LastComponentOf(const utf::string &path)
{
    Bytes s = BytesOf(path);
    ParsedPath parsed = ParseValid<Syntax>(s);
    std::string collapsed = Collapse(RestOf(s, parsed), true, Syntax::kSeparator);
    return collapsed.substr(FindLastSeparator(collapsed, 0, collapsed.size(), Syntax::kSeparator))
        .c_str();
}

}  // namespace

FilePath::~FilePath() = default;
FilePathPosix::~FilePathPosix() = default;
FilePathWin32::~FilePathWin32() = default;

FilePath::PathType FilePathPosix::GetPathType(const utf::string &path) const
{
    return PathTypeOf<PosixSyntax>(path);
}

bool FilePathPosix::IsRoot(const utf::string &path) const
{
    return IsRootPath<PosixSyntax>(path);
}

utf::string FilePathPosix::Join(const utf::string &path, const utf::string &component) const
{
    return JoinPath<PosixSyntax>(path, BytesOf(component));
}

utf::string FilePathPosix::Normalize(const utf::string &path) const
{
    return JoinPath<PosixSyntax>(path, Bytes());
}

// At the root this stays put: "/" gives "/". A relative path keeps climbing: "a" gives ".", "."
// gives ".." and ".." gives "../..".
utf::string FilePathPosix::GetParent(const utf::string &path) const
{
    return JoinPath<PosixSyntax>(path, "..");
}

utf::string FilePathPosix::Resolve(const utf::string &base, const utf::string &path) const
{
    return ResolvePath<PosixSyntax>(base, path);
}

utf::string FilePathPosix::MakeRelative(const utf::string &base, const utf::string &target) const
{
    return MakeRelativePath<PosixSyntax>(base, target);
}

utf::string FilePathPosix::GetRoot(const utf::string &path) const
{
    return RootOf<PosixSyntax>(path);
}

utf::string FilePathPosix::GetLastComponent(const utf::string &path) const
{
    return LastComponentOf<PosixSyntax>(path);
}

FilePath::PathType FilePathWin32::GetPathType(const utf::string &path) const
{
    return PathTypeOf<Win32Syntax>(path);
}

bool FilePathWin32::IsRoot(const utf::string &path) const
{
    return IsRootPath<Win32Syntax>(path);
}

utf::string FilePathWin32::Join(const utf::string &path, const utf::string &component) const
{
    return JoinPath<Win32Syntax>(path, BytesOf(component));
}

utf::string FilePathWin32::Normalize(const utf::string &path) const
{
    return JoinPath<Win32Syntax>(path, Bytes());
}

// "C:\" and a bare "\\server\share" are their own parents, while "C:" gives "C:..".
utf::string FilePathWin32::GetParent(const utf::string &path) const
{
    return JoinPath<Win32Syntax>(path, "..");
}

utf::string FilePathWin32::Resolve(const utf::string &base, const utf::string &path) const
{
    return ResolvePath<Win32Syntax>(base, path);
}

utf::string FilePathWin32::MakeRelative(const utf::string &base, const utf::string &target) const
{
    return MakeRelativePath<Win32Syntax>(base, target);
}

utf::string FilePathWin32::GetRoot(const utf::string &path) const
{
    return RootOf<Win32Syntax>(path);
}

utf::string FilePathWin32::GetLastComponent(const utf::string &path) const
{
    return LastComponentOf<Win32Syntax>(path);
}

bool FilePathWin32::IsUNC(const utf::string &path) const
{
    return Win32Syntax::Parse(BytesOf(path)).kind == Win32Syntax::KIND_UNC;
}

}  // namespace cui
