// The mount source of an open file, the f_mntfromname of the Mac's fstatfs.
#pragma once

// The device the descriptor's file system is mounted from ("/dev/sda1"): a new string for
// the caller to free, or NULL when fd is not open or its mount is not known.
char *MountSource_CopyForDescriptor(int fd);
