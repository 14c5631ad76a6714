// The rows of the Applications settings' tables: one dictionary per guest application with
// a name and an executable path ("name", "execPath" and, when one can be made, a 16 × 16
// "icon"), taken from guest application list entries with folders opened. Main thread only.
#pragma once

class NSArray;
class NSMutableArray;

// Appends a row to rows for each application among the entries, in order: folders give
// their children's rows, other entries none.
void KXVMApplicationsAddRows(NSArray *entries, NSMutableArray *rows);
