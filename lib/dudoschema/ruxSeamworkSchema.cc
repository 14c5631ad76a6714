// The command list through which the host drives the guest's windows one by one on the host
// desktop (seamwork): contents, icons, virtual desktops, work areas and window placement.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

// The input of an operation on one window.
constexpr DudoSchemaRow kWindowInRows[] = {
    Node(0, "in"),
      Int(1, "window", "0"),
};
constexpr DudoSchemaTable kWindowIn("WindowIn", kWindowInRows);

constexpr DudoSchemaRow kRuxSeamworkRows[] = {
    Node(0, "seamwork"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "getGuestWindowExecutable"),
              Use(5, kWindowIn),
              Node(5, "out"),
                Str(6, "windowPath"),
                Str(6, "execPath"),
            Node(4, "getGuestWindowContents"),
              Use(5, kWindowIn),
              Node(5, "out"),
                Binary(6, "png"),
            Node(4, "getGuestIconData"),
              Node(5, "in"),
                Int(6, "window", "0"),
                Int(6, "iconType", "0"),
                Int(6, "iconSize", "0"),
                Int(6, "dataOffset", "0"),
                Int(6, "dataLength", "0"),
              Node(5, "out"),
                Int(6, "pngFullLength", "0"),
                Binary(6, "pngChunk"),
            Node(4, "setDesktopWorkAreas"),
              Node(5, "in"),
                Node(6, "#"),
                  Int(7, "x", "0"),
                  Int(7, "y", "0"),
                  Int(7, "width", "0"),
                  Int(7, "height", "0"),
            Node(4, "setDesktopConfig"),
              Node(5, "in"),
                Str(6, "configuration"),
            Node(4, "setDesktopActive"),
              Node(5, "in"),
                Int(6, "desktopId", "0"),
            Node(4, "setWindowDesktop"),
              Node(5, "in"),
                Int(6, "windowId", "0"),
                Int(6, "desktopId", "0"),
            Node(4, "setTopWindow"),
              Use(5, kWindowIn),
            Node(4, "setTopWindowGroup"),
              Node(5, "in"),
                Node(6, "windows"),
                  Node(7, "#"),
                    Int(8, "window", "0"),
            Node(4, "closeWindow"),
              Use(5, kWindowIn),
            Node(4, "moveResizeWindow"),
              Node(5, "in"),
                Int(6, "window", "0"),
                Int(6, "x", "0"),
                Int(6, "y", "0"),
                Int(6, "width", "0"),
                Int(6, "height", "0"),
              Node(5, "out"),
                Int(6, "newX", "0"),
                Int(6, "newY", "0"),
                Int(6, "newWidth", "0"),
                Int(6, "newHeight", "0"),
            Node(4, "showWindow"),
              Use(5, kWindowIn),
            Node(4, "hideWindow"),
              Use(5, kWindowIn),
            Node(4, "minimizeWindow"),
              Use(5, kWindowIn),
            Node(4, "unminimizeWindow"),
              Use(5, kWindowIn),
            Node(4, "maximizeWindow"),
              Use(5, kWindowIn),
            Node(4, "unmaximizeWindow"),
              Use(5, kWindowIn),
            Node(4, "stickWindow"),
              Use(5, kWindowIn),
            Node(4, "unstickWindow"),
              Use(5, kWindowIn),
          Call(3, DudoSchema_DeclareCmdStatus),
};
extern constexpr DudoSchemaTable kRuxSeamwork("RuxSeamwork", kRuxSeamworkRows);

// clang-format on

}  // namespace vmtree
