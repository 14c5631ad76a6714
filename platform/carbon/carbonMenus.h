// The Carbon menu handle. No Carbon menu manager runs here: the type exists so that code
// asking an AppKit menu for its Carbon menu can be told there is none.
#pragma once

typedef struct OpaqueMenuRef *MenuRef;
