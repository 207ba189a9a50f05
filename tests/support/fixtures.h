#pragma once
// The small archive of the product's documentation: app.exe with one step (version 1, 998 bytes,
// to version 2, 1000 bytes: the first 600 bytes stay, 5 new bytes follow, then the last 395 bytes
// of version 1 from offset 603) and data.bin with only a final record.
#include "tests/support/test_support.h"

namespace kestrane::test {

struct WorkedExample {
    Bytes appV1;
    Bytes appV2;
    Bytes dataBin;
    FILETIME stepTime{0xD0568E00, 0x01C2CCDC};  // 2003-02-05 06:07:08 UTC
    Bytes payload;                              // 164 bytes
    std::vector<ArchiveRecord> records;
    Bytes archive;
};

WorkedExample MakeWorkedExample();

}  // namespace kestrane::test
