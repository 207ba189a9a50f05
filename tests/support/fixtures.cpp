/*
 * Builds the documented worked example. Version 2 of app.exe is version 1 with bytes 600 to 602
 * replaced by "HELLO". It is encoded as one step record, followed by final records for app.exe and
 * data.bin, and all three are packed into one archive.
 */
#include "tests/support/fixtures.h"
#include "format/write/payload_writer.h"

namespace kestrane::test {

WorkedExample MakeWorkedExample() {
    WorkedExample w;
    w.appV1 = RandomBytes(998, 1);
    w.appV2.assign(w.appV1.begin(), w.appV1.begin() + 600);
    Bytes added = ToBytes("HELLO");
    w.appV2.insert(w.appV2.end(), added.begin(), added.end());
    w.appV2.insert(w.appV2.end(), w.appV1.begin() + 603, w.appV1.end());
    w.dataBin = RandomBytes(300, 2);
    // The step's parts add to 600 + 5 + 395 = 1000 output bytes, and the last copy ends at 603 +
    // 395 = 998, version 1's end.
    w.payload = EncodeDeltaPayload(MakeStepPayload("app.exe", added, w.appV1, Md5Of(w.appV2), 1000,
                                                   {{1, 0, 600}, {0, 0, 5}, {1, 603, 395}}));
    w.records = {
        {"app.exe", w.stepTime, "1.0 --> 2.0", Md5Of(w.appV2), w.payload},
        {"app.exe", w.stepTime, "2.0", Md5Of(w.appV2), {}},
        {"data.bin", w.stepTime, "2.0", Md5Of(w.dataBin), {}},
    };
    w.archive = EncodeArchive(w.records);
    return w;
}

}  // namespace kestrane::test
