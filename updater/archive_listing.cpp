/*
 * Prints each loaded record to the console: its name, comment, local time and target digest. For a
 * step it also prints the old digest, the delta header's counts and the full source table, read
 * again from the archive bytes. Names and comments pass through Printable before they are printed.
 */
#include "updater/archive_listing.h"

#include "common/cp932.h"

#include "platform/console.h"
#include "platform/win32.h"

namespace kestrane {
namespace {

void PrintLocalTime(const FILETIME& fileTime) {
    FILETIME local;
    SYSTEMTIME time = {};
    // If the first conversion fails, the second is never called. If the second fails, it may have
    // filled some fields, so everything is reset and the date prints as zeros.
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &time)) {
        time = SYSTEMTIME{};
    }
    ConsoleOut("         Date: [%4d/%02d/%02d %02d:%02d:%02d]\n", time.wYear, time.wMonth,
               time.wDay, time.wHour, time.wMinute, time.wSecond);
}

}  // namespace

void PrintDigestHex(const Digest& digest) {
    char text[2 * kDigestSize + 1];
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < kDigestSize; ++i) {
        // Each byte gives two digits, high nibble first: 0x3f prints as "3f".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    text[2 * kDigestSize] = '\0';
    ConsoleOut("%s", text);
}

void PrintDeltaDetails(const DeltaHeader& delta, const std::vector<DeltaSource>& sources) {
    ConsoleOut("    To Length: %u\n", static_cast<unsigned>(delta.toLength));
    ConsoleOut("    From Name: [%s]\n", delta.fromName.c_str());
    ConsoleOut(" Source Count: %u\n", static_cast<unsigned>(delta.sourceCount));
    ConsoleOut("   Inst Count: %u\n", static_cast<unsigned>(delta.instructionCount));
    ConsoleOut("\n");
    ConsoleOut("    Length IsData Seq? Name\n");
    ConsoleOut("  -------- ------ ---- ----\n");
    for (const DeltaSource& source : sources) {
        // Any nonzero sequential value prints as Yes.
        ConsoleOut("  %8u %6u %4s %s\n", static_cast<unsigned>(source.length),
                   static_cast<unsigned>(source.isData), source.sequential != 0 ? "Yes" : "No",
                   Printable(source.name).c_str());
    }
    ConsoleOut("\n");
}

void PrintArchiveListing(const PatchArchive& archive, ByteSource& archiveBytes) {
    ConsoleOut("===Patch Information===\n");
    ConsoleOut("Patch Data Count: %d\n", static_cast<int>(archive.recordCount));
    std::int32_t i = 0;
    // The loop stops after recordCount records even if the list holds more nodes, and stops
    // earlier at a null link.
    for (ListNode* node = archive.records->head; node != nullptr && i < archive.recordCount;
         node = node->next, ++i) {
        const PatchRecord& record = *static_cast<PatchRecord*>(node);
        ConsoleOut(" Patch Number: %d%s\n", static_cast<int>(i),
                   record.delta == nullptr ? " (Final)" : "");
        ConsoleOut("  Target Name: [%s]\n", Printable(record.name).c_str());
        ConsoleOut("      Comment: [%s]\n", Printable(record.comment).c_str());
        PrintLocalTime(record.fileTime);
        ConsoleOut("       To MD5: ");
        PrintDigestHex(record.digest);
        ConsoleOut("\n");
        if (record.delta != nullptr) {
            ConsoleOut("     From MD5: ");
            PrintDigestHex(record.delta->FromDigest());
            ConsoleOut("\n");
            // The archive was read whole once; should it no longer read, the loaded sources stand.
            PayloadBody body;
            const bool read = body.Read(archiveBytes, *record.delta) == PayloadBody::Status::kRead;
            PrintDeltaDetails(*record.delta, read ? body.sources() : record.delta->sources);
        } else {
            ConsoleOut("\n");
        }
    }
}

}  // namespace kestrane
