#pragma once
// The digests an archive records, each distinct content of a target digested once. A content that
// a step rebuilds takes its digest from that step's replay (see EncodeStep); the others, every
// step's starting content and the newest content of a target without a step, are digested here
// from their mappings on background threads, while the steps are encoded.
#include <cstddef>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/progress_counter.h"
#include "tools/patch_plan.h"
#include "tools/version_tree.h"

namespace kestrane {

class ContentDigests {
  public:
    // The bytes it digests are added to `progress`, as expected at once and as done when done.
    ContentDigests(const std::vector<VersionTree>& versions, const PatchPlan& plan,
                   unsigned threads, ProgressCounter* progress = nullptr);
    ~ContentDigests();  // waits for the background digests
    ContentDigests(const ContentDigests&) = delete;
    ContentDigests& operator=(const ContentDigests&) = delete;

    // The digest of a content digested here (every content a step starts from); waits for it.
    // None when the file could not be mapped any more or changed since it was found.
    std::optional<Digest> Direct(const std::string& key, std::size_t version) const;
    // Records the digest that a step's replay gave for the content it rebuilds. False when that
    // content already has another digest, from an earlier step or from here: a file changed while
    // patchbuild read it. Called by one thread.
    bool Rebuilt(const std::string& key, std::size_t version, const Digest& digest);
    // The digest of this version's content: the one recorded by Rebuilt, else the direct one.
    std::optional<Digest> Of(const std::string& key, std::size_t version) const;

  private:
    using Content = std::pair<std::string, std::size_t>;  // key, earliest version with it
    Content ContentOf(const std::string& key, std::size_t version) const;

    const PatchPlan& plan_;
    std::map<Content, std::shared_future<std::optional<Digest>>> direct_;
    std::map<Content, Digest> rebuilt_;
    std::thread worker_;
};

}  // namespace kestrane
