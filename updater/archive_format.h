#pragma once
// The layout of the patch archive and of the delta payloads inside it, in one place: the loader,
// the payload reader, the listing and patchbuild's writer all take their numbers from here. To
// change the format, start here.
#include <cstdint>

namespace kestrane {

// The scratch file that receives each step's output in the installation folder; no target may
// have its name.
constexpr char kScratchFileName[] = "_a_._b_";

// The container, little-endian: a 32-bit record count, then a table of one (offset, length) entry
// per record, offsets from the archive's start. Records, names and comments start at multiples of
// kArchiveAlignment.
constexpr std::uint32_t kRecordCountSize = 4;
constexpr std::uint32_t kTableEntrySize = 8;
constexpr std::uint32_t kTableEntryLengthAt = 4;
constexpr std::uint32_t kArchiveAlignment = 4;

// A record: this header, then the delta payload (none for a final record).
constexpr std::uint32_t kRecordHeaderSize = 32;
constexpr std::uint32_t kRecordNameOffsetAt = 0;  // a string: a length byte, the bytes, a NUL
constexpr std::uint32_t kRecordTimeLowAt = 4;
constexpr std::uint32_t kRecordTimeHighAt = 8;
constexpr std::uint32_t kRecordCommentOffsetAt = 12;
constexpr std::uint32_t kRecordDigestAt = 16;

// The payload, the xdelta 1.1 delta format: a big-endian header, the two file names, the data
// segment, the control block, and a trailer with the control block's offset and the magic again.
constexpr char kPayloadMagic[] = "%XDZ004%";
constexpr std::uint32_t kPayloadMagicSize = 8;
constexpr std::uint32_t kPayloadFlagsAt = 8;
constexpr std::uint32_t kPayloadFromNameLengthAt = 12;
constexpr std::uint32_t kPayloadToNameLengthAt = 14;
constexpr std::uint32_t kPayloadHeaderSize = 32;
constexpr std::uint32_t kPayloadTrailerSize = 12;
constexpr std::uint32_t kPayloadFlagsNone = 0;  // nothing compressed
// The control block starts with this tag and its own length, both 32-bit big-endian.
constexpr std::uint32_t kControlTag = 0x00008003;
constexpr std::uint32_t kControlPrefixSize = 8;

}  // namespace kestrane
