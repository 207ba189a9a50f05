#pragma once
// The digests an archive records, each distinct content of a target digested once. A content that
// a step rebuilds takes its digest from that step's replay (see EncodeStep); the others, every
// step's starting content and the newest content of a target without a step, are digested here
// from their mappings on background threads, while the steps are encoded.
#include <cstddef>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/patch_plan.h"
#include "tools/version_tree.h"

namespace kestrane {

class ContentDigests {
  public:
    ContentDigests(const std::vector<VersionTree>& versions, const PatchPlan& plan,
                   unsigned threads);
    ~ContentDigests();  // waits for the background digests
    ContentDigests(const ContentDigests&) = delete;
    ContentDigests& operator=(const ContentDigests&) = delete;

    // Whether this version's content of the target is digested here.
    bool IsDirect(const std::string& key, std::size_t version) const;
    // That digest; waits for it.
    Digest Direct(const std::string& key, std::size_t version) const;

  private:
    using Content = std::pair<std::string, std::size_t>;  // key, earliest version with it
    Content ContentOf(const std::string& key, std::size_t version) const;

    const PatchPlan& plan_;
    std::map<Content, std::shared_future<Digest>> digests_;
    std::thread worker_;
};

}  // namespace kestrane
