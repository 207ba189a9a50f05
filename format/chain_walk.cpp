/*
 * Finds the record that matches the current digest. A record without a delta ends the search, as
 * up to date or as the wrong version. A delta record matches when its source 1 digest does. Each
 * step taken restarts the search from the first record, and the steps are capped at the number of
 * delta records.
 */
#include "format/chain_walk.h"

#include <algorithm>

#include "digest/md5.h"

namespace kestrane {

ChainWalk::ChainWalk(const std::vector<PatchRecord*>& records) : records_(records) {
    stepLimit_ = static_cast<std::int32_t>(std::count_if(
        records.begin(), records.end(), [](const PatchRecord* r) { return r->delta != nullptr; }));
}

ChainWalk::Event ChainWalk::Next(const unsigned char* digest, const PatchRecord*& record) {
    while (position_ < records_.size()) {
        record = records_[position_++];
        if (record->delta == nullptr) {
            return DigestEqual(digest, record->digest) ? Event::kUpToDate : Event::kWrongVersion;
        }
        if (!DigestEqual(digest, record->delta->sources[1].digest.data())) continue;
        // Once the steps taken reach the number of delta records, a further match is reported as
        // kLoops instead of another step.
        return stepsTaken_ >= stepLimit_ ? Event::kLoops : Event::kStep;
    }
    return Event::kEnd;
}

void ChainWalk::StepTaken() {
    ++stepsTaken_;
    // The new digest may match an earlier record, so the scan begins again at the first one.
    position_ = 0;
}

}  // namespace kestrane
