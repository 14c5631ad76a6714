// Short display names for a list of paths: each path shows its file's display name and, where
// names collide, as many enclosing folder names as it takes to tell the paths apart.
#pragma once

#include <string>
#include <vector>

#include "foundationValues.h"

class VMPathResolver : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    VMPathResolver *initWithPath(NSString *path);
    NSString *path() const { return path_.get(); }
    NSString *testPath() const { return testPath_.get(); }
    void setTestPath(NSString *testPath) { testPath_.reset(testPath); }
    // The display names gathered so far, the file's first. Autoreleased.
    NSArray *displayPathComponents() const;
    // "parent — file ▶ grandparent ▶ ..."; the one component alone. Autoreleased.
    NSString *displayPathString() const;
    // The platform's display name of testPath. Autoreleased.
    NSString *lastPathComponent() const;
    void appendPathComponent(NSString *component);
    void appendLastPathComponent();
    void setFilenameToLastPathComponent();
    // Moves testPath to its parent folder; FALSE (testPath unchanged) at the root, or at the
    // top of a relative path.
    bool deleteLastPathComponent();
    // Plain string order of the two display names: -1, 0 or 1.
    int compareByLastPathComponent(const VMPathResolver *other) const;
    bool isEqual(id other) const override;
    unsigned long hash() const override;
    std::string description() const override;

private:
    NSHolder<NSString> path_;
    NSHolder<NSString> testPath_;
    std::vector<std::string> components_;
};

// Each distinct path (nil entries and entries that are not strings are skipped) mapped to its
// display string (asStrings) or its array of components. Autoreleased; empty for an empty or
// nil array.
NSDictionary *VMDisplayNamesForPaths(NSArray *paths, bool asStrings);
// Adds to every resolver the display names that tell it apart from the others, moving each
// testPath up a level per pass. A group whose members can all go no higher is finished
// as it is: paths that name one place in different spellings never separate.
void VMResolveDisplayPaths(const std::vector<VMPathResolver *> &resolvers, bool firstPass);
