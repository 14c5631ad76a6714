// Display topologies: the rectangles of the monitors a guest should use. The interface holds
// them in Cocoa screen coordinates or, flipped, relative to the top-left corner of their
// union with y downwards; the model holds them as integer cui::Rect values.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "cuiVMShared.h"

class DUIVM;

// The rectangles, same sizes and order, moved so that the top-left corner of their union is
// the origin and y grows downwards; empty rectangles do not widen the union.
std::vector<NSRect> DUIFlipTopology(const std::vector<NSRect> &topology);
// The host screens' frames in the guest's convention: the same conversion.
std::vector<NSRect> DUIHostToGuestTopology(const std::vector<NSRect> &topology);

// One cui::Rect per rectangle, in order: x, y, width and height truncated and saturated, a
// negative size counting as 0, right and bottom saturating.
std::vector<cui::Rect> DUITopologyToRects(const std::vector<NSRect> &topology);

// The model's answers for the VM's guest; NO once the VM's model object is gone.
bool DUITopologyNeedsToolsUpdate(DUIVM *vm, const std::vector<NSRect> &topology);
bool DUITopologyNeedsPowerOff(DUIVM *vm, const std::vector<NSRect> &topology);
