// What the managed-object stand-in and its server (peers/qor-server) say to each other.
//
// A session is one connection. The login is
//   GET <path> HTTP/1.0
//   Content-Length: N
//
//   login=<connect, clone or hijack>
//   user=<name>                        (connect only)
//   password=<text>                    (clone and hijack: the session's ticket)
// and each later call on the session is
//   POST <path> HTTP/1.1
//   Content-Length: N
//
//   call=<name>
//   target=<the object's id>
//   argument=<text>                    (only a call with a text argument, one line)
// Neither a user, a password nor an argument holds a line break.
//
// Two calls put their arguments into that text, each name, type, path and id in it with "%",
// "[", "]", "(", ")", ",", "=", ";", " ", "~", "@" and control characters written "%XX":
//   queryConfigOption   "key=<key>" and "host=<host id>", each when given, joined by " "
//   retrieveContents    target "propertyCollector"; its filters joined by "; ", each
//                         <type>(<paths>) from [~]<id><selections>
//                       paths: "*" for every property, then the paths, joined by ",";
//                       selections: none, or "[" the selections joined by "," "]", each
//                         @<name>                                    one the filter names
//                         [~][<name>=]<type>.<path><selections>      a traversal
//                       "~" leaves out the start object or what a traversal reaches; type is
//                       the type's wire name ("HostSystem").
// The server answers each with an HTTP status and a body of "key=value" lines, read by one
// routine (GmorelReadReply). A fault is "fault=<kind>" with "message", "errorCode",
// "responseCode" and "responseMessage" lines. An object is a tree of lines under a root key,
// "content" for the login and "result" for a call:
//   result=<type name>                 the object's type (a server type of the library)
//   result.<property>=<text>           a text, integer, 64-bit integer or boolean ("true")
//   result.<property>=<type name>      an object; its own lines follow under the longer key
//   result.<property>.<i>=<type name>  entry i of an array of objects, counted from 0
//   result.@id=<id>                    a managed object's id: later calls on it name it
//   result.@leave=true                 (in an update) the server no longer has the object
//   result.<property>.@replace=true    (in an update) the object takes the held one's place
//                                      whole instead of being merged into it
//   result.<property>=@none            (in an update) the property holds no object any more
// Managed-object references (a type and an id, nothing else) naming one id within an answer
// are one object.
// A body without a root line is a success without a result. A call whose result is a list
// (retrieveContents) has entries "result.<i>=<type name>" counted from 0, none for an empty
// list.
#pragma once

#include <stddef.h>

#include <map>
#include <string>

namespace gmorel_wire {

inline constexpr char kCallKey[] = "call";
inline constexpr char kTargetKey[] = "target";
inline constexpr char kArgumentKey[] = "argument";
inline constexpr char kLoginKey[] = "login";
inline constexpr char kUserKey[] = "user";
inline constexpr char kPasswordKey[] = "password";
inline constexpr char kRetrieveCall[] = "retrieveContents";
inline constexpr char kCollectorId[] = "propertyCollector";
// Written "%XX" within an argument's names, types, paths and ids.
inline constexpr char kEscaped[] = "%[](),=; ~@";
inline constexpr char kIdKey[] = "@id";
inline constexpr char kLeaveKey[] = "@leave";
inline constexpr char kReplaceKey[] = "@replace";
inline constexpr char kNoneValue[] = "@none";
inline constexpr char kLoginRoot[] = "content";
inline constexpr char kCallRoot[] = "result";
// Objects nest no deeper than this below their root.
inline constexpr int kMaxDepth = 16;
// Arrays hold no more entries than this.
inline constexpr int kMaxEntries = 4096;

// A body's "key=value" lines; a line without "=" says nothing, a later key replaces an earlier
// one.
inline std::map<std::string, std::string> ReadFields(const char *body, size_t length)
{
    std::map<std::string, std::string> fields;
    std::string text(body != nullptr ? body : "", body != nullptr ? length : 0);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return fields;
}

}  // namespace gmorel_wire
