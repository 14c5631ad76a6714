// The clipboard and drag-and-drop exchange of the VM process (copypaste, dnd): capabilities,
// and a command list for each direction, host to guest (hg) and guest to host (gh).
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kDropEffects[] = {"none", "copy", "move", "link", nullptr};

// The offered formats of a drag, each named by text.
constexpr DudoSchemaRow kFormatDataRows[] = {
    Node(0, "formatData"),
      Node(1, "#"),
        Str(2, "format"),
        Binary(2, "data"),
        Int(2, "dataSize", "0"),
};
constexpr DudoSchemaTable kFormatData("FormatData", kFormatDataRows);

// The same records of the clipboard, whose formats are numbered.
constexpr DudoSchemaRow kNumberedFormatDataRows[] = {
    Node(0, "formatData"),
      Node(1, "#"),
        Int(2, "format", "0"),
        Binary(2, "data"),
        Int(2, "dataSize", "0"),
};
constexpr DudoSchemaTable kNumberedFormatData("NumberedFormatData", kNumberedFormatDataRows);

// The file lists of a file copy, after the format.
constexpr DudoSchemaRow kFileListsRows[] = {
    Binary(0, "localFileList"),
    Int(0, "localListLen", "0"),
    Binary(0, "remoteFileList"),
    Int(0, "remoteListLen", "0"),
    Int(0, "totalFileSize", "0"),
};
constexpr DudoSchemaTable kFileLists("FileLists", kFileListsRows);

// A pointer position, both coordinates unknown until written.
constexpr DudoSchemaRow kUnknownPositionRows[] = {
    Int(0, "x", "-1"),
    Int(0, "y", "-1"),
};
constexpr DudoSchemaTable kUnknownPosition("UnknownPosition", kUnknownPositionRows);

// A command list whose only operation sends data in, and one whose only operation takes
// data out; the caller stands on the direction node.
constexpr DudoSchemaRow kSendDataRows[] = {
    Node(0, "send"),
      Node(1, "in"),
        Binary(2, "data"),
};
constexpr DudoSchemaTable kSendData("SendData", kSendDataRows);

constexpr DudoSchemaRow kRecvDataRows[] = {
    Node(0, "recv"),
      Node(1, "out"),
        Binary(2, "data"),
};
constexpr DudoSchemaTable kRecvData("RecvData", kRecvDataRows);

constexpr DudoSchemaRow kRuxClipboardRows[] = {
    Node(0, "copypaste"),
      Node(1, "cap"),
        Int(2, "copyPasteGuestVersion", "0"),
      Node(1, "hg"),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Use(5, kSendData),
            Call(4, DudoSchema_DeclareCmdStatus),
      Node(1, "gh"),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Use(5, kRecvData),
            Call(4, DudoSchema_DeclareCmdStatus),
    Node(0, "dnd"),
      Node(1, "cap"),
        Boolean(2, "hostCapable", "0"),
        Boolean(2, "guestCapable", "0"),
        Boolean(2, "ghCapable", "0"),
        Boolean(2, "dndEnable", "0"),
        Int(2, "dndGuestVersion", "0"),
        Int(2, "copyPasteGuestVersion", "0"),
      Str(1, "guestRoot"),
      Boolean(1, "fileTransferring", "0"),
      Node(1, "hg"),
        Block(2, 7),
          Node(2, "mousePos"),
            Use(3, kUnknownPosition),
          Node(2, "mousePosV3"),
            Use(3, kUnknownPosition),
            Int(3, "buttonMask", "0"),
            Boolean(3, "updateButtonState", "0"),
        EndBlock(2),
        Enum(2, "feedback", kDropEffects, "none"),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Use(5, kSendData),
              Node(5, "dragStart"),
                Node(6, "in"),
                  Use(7, kFormatData),
              Node(5, "drop"),
                Node(6, "in"),
                  Node(7, "dropPos"),
                    Int(8, "x", "0"),
                    Int(8, "y", "0"),
                  Use(7, kFormatData),
                Node(6, "out"),
                  Enum(7, "dropEffect", kDropEffects, "none"),
              Node(5, "setFCPFileList"),
                Node(6, "in"),
                  Str(7, "format"),
                  Use(7, kFileLists),
              Node(5, "setCopyPasteFileList"),
                Node(6, "in"),
                  Int(7, "format", "0"),
                  Use(7, kFileLists),
                  Str(7, "totalFileSizeStr"),
              Node(5, "setCopyPasteData"),
                Node(6, "in"),
                  Int(7, "format", "0"),
                  Binary(7, "data"),
                  Int(7, "dataSize", "0"),
              Node(5, "sendFiles"),
                Boolean(6, "cancelEvent", "0"),
                Node(6, "in"),
                  Binary(7, "localFiles"),
                  Int(7, "localSize", "0"),
                  Binary(7, "remoteFiles"),
                  Int(7, "remoteSize", "0"),
                  Binary(7, "guestFileRoot"),
                  Int(7, "guestFileRootSize", "0"),
              Node(5, "cancelDnD"),
            Call(4, DudoSchema_DeclareCmdStatus),
      Node(1, "gh"),
        Str(2, "blockRoot"),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Use(5, kRecvData),
              Node(5, "acceptDrag"),
                Node(6, "in"),
                  Use(7, kUnknownPosition),
                Node(6, "out"),
                  Use(7, kFormatData),
              Node(5, "getFileList"),
                Node(6, "out"),
                  Use(7, kFormatData),
              Node(5, "getCopyPasteData"),
                Node(6, "out"),
                  Use(7, kNumberedFormatData),
              Node(5, "getData"),
                Node(6, "in"),
                  Str(7, "hostStagingDir"),
                  Boolean(7, "isDnD", "1"),
                  Binary(7, "remoteFiles"),
                  Int(7, "remoteSize", "0"),
              Node(5, "addBlock"),
                Node(6, "in"),
                  Str(7, "hostStagingDir"),
              Node(5, "removeBlock"),
                Node(6, "in"),
                  Str(7, "hostStagingDir"),
              Node(5, "finish"),
                Node(6, "in"),
                  Int(7, "effect", "-1"),
              Node(5, "cancel"),
            Call(4, DudoSchema_DeclareCmdStatus),
};
extern constexpr DudoSchemaTable kRuxClipboard("RuxClipboard", kRuxClipboardRows);

// clang-format on

}  // namespace vmtree
