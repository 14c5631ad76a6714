// Building blocks of the disk helpers.
#pragma once

#include "cfCollections.h"

// The device the descriptor's file system is mounted from, or NULL.
char *FileMacosGetDeviceName(int fd);
// The Disk Arbitration description of a disk (released by the caller), or NULL.
CFDictionaryRef FileMacosCopyDiskDescription(const char *bsdName);
// How long FileMacos_UnmountDev waits for Disk Arbitration (30 seconds by default).
void FileMacosSetUnmountWait(double seconds);
