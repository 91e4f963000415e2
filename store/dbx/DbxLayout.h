#pragma once

#include <cstdint>

// Where things are in an Outlook Express 5/6 .dbx file. All numbers are little-endian; every object in the file
// starts with its own offset (its "marker"), which is how a reader tells an object from stray bytes.
namespace velmora::dbx {

constexpr std::uint32_t kHeaderSize = 0x24bc;
constexpr std::uint32_t kMagic = 0xfe12adcf;
constexpr std::uint32_t kMessageFileKind = 0x6f74fdc5;
constexpr std::uint32_t kFoldersFileKind = 0x6f74fdc6;

// Header fields (byte offsets).
constexpr std::uint32_t kFileInfoLength = 0x1c;
constexpr std::uint32_t kLastIndex = 0x5c;
constexpr std::uint32_t kUsedSpace = 0x7c;
constexpr std::uint32_t kTreeCount = 0xc4; // entries of the first tree; the next trees' counts follow
constexpr std::uint32_t kTreeRoot = 0xe4; // root node of the first tree; the next trees' roots follow

constexpr std::uint32_t kMessageFileInfoSize = 0x618;
constexpr std::uint32_t kFoldersFileInfoSize = 0x108;
constexpr std::uint32_t kFileInfoFolderName = 0x105;

// A tree node: 0x18 bytes of header, then up to 0x33 entries of (value, child node, values below that child).
constexpr std::uint32_t kNodeSize = 0x27c;
constexpr std::uint32_t kNodeHeaderSize = 0x18;
constexpr int kNodeEntries = 0x33;

// A block of message text: marker, room in the block, text in the block, next block; then the text.
constexpr std::uint32_t kBlockHeaderSize = 0x10;
constexpr std::uint32_t kBlockBodySize = 0x200;

// Indexed info: marker, body length, object length (16 bits), entry count (8 bits), change count (8 bits).
constexpr std::uint32_t kInfoHeaderSize = 0x0c;

// Message record fields.
constexpr int kMessageIndex = 0x00;
constexpr int kMessageFlags = 0x01;
constexpr int kMessageSent = 0x02;
constexpr int kMessageText = 0x04;
constexpr int kMessageId = 0x07;
constexpr int kMessageSubject = 0x08;
constexpr int kMessageSenderName = 0x0d;
constexpr int kMessageSenderAddress = 0x0e;
constexpr int kMessageReceived = 0x12;

// Folder record fields (Folders.dbx).
constexpr int kFolderIndex = 0x00;
constexpr int kFolderParent = 0x01;
constexpr int kFolderName = 0x02;
constexpr int kFolderFile = 0x03;
constexpr int kFolderFlags = 0x06;
constexpr int kFolderMessages = 0x07;
constexpr int kFolderUnread = 0x08;
constexpr int kFolderSpecial = 0x09;
constexpr int kFolderStoreKind = 0x0a;

// Special folder kinds (kFolderSpecial).
enum class SpecialFolder { None = 0, Inbox = 1, Outbox = 2, SentItems = 3, DeletedItems = 4, Drafts = 5 };

} // namespace velmora::dbx
