// Helpers shared by the package sources.
#pragma once

#include <string>

#include "policyPackage.h"

extern const char kPolicyPackageCreateDirMsg[];
extern const char kPolicyPackageCopyMsg[];
extern const char kPolicyPackageWriteMsg[];

// Keeps the first message of a failure; later ones are freed.
void PolicyPackageSetMessage(char **message, char *text);
// The folder part of a path ("." without one) and the name part.
std::string PolicyPackageFolderOf(const std::string &path);
std::string PolicyPackageBaseName(const std::string &path);
// The folder without trailing "/" (a lone "/" stays).
std::string PolicyPackageTrimSlashes(const std::string &folder);
// Runs the clone; 9, logged under step, when it fails.
PolicyError PolicyPackageRunClone(const char *step, const PolicyCloneRequest *request);
