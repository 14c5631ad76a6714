// Files everyone shares: read and write for owner, group and others. Shared permissions are
// 0777 for folders and executables and 0666 for other files. No link is followed.
#pragma once

class NSString;

// Whether the permissions of the item at the path itself include 0666. A link is never shared
// (its own bits mean nothing and its target is not consulted), nor is a sticky folder such as
// /tmp: there everyone may add files but none may touch another's.
bool isSharedFileAtPath(NSString *path);

// When the path exists and matchPath is shared, gives the path the shared permissions by its
// own kind: 0777 for a folder or a file with an execute bit, 0666 for the rest; with recursive
// set, every item below a folder the same way. Links are neither followed nor changed, at the
// path or anywhere below it. Nothing happens for a nil path.
void setSharedPermissions(NSString *path, NSString *matchPath, bool recursive);
