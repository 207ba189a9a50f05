#include "tools/content_digests.h"

#include <algorithm>
#include <memory>
#include <set>

#include "tools/parallel_for.h"
#include "updater/md5_lanes.h"

namespace kestrane {

ContentDigests::ContentDigests(const std::vector<VersionTree>& versions, const PatchPlan& plan,
                               unsigned threads)
    : plan_(plan) {
    // Which contents are digested here, in the order the steps need them.
    std::vector<Content> wanted;
    auto want = [&](const std::string& key, std::size_t version) {
        const Content content = ContentOf(key, version);
        if (direct_.emplace(content, std::shared_future<Digest>{}).second)
            wanted.push_back(content);
    };
    std::set<Content> rebuilt;
    for (const PlannedStep& step : plan.steps) {
        want(step.targetKey, step.fromVersion);
        rebuilt.insert(ContentOf(step.targetKey, step.toVersion));
    }
    for (const PlannedFinal& final : plan.finals) {
        if (rebuilt.count(ContentOf(final.targetKey, final.version)) == 0)
            want(final.targetKey, final.version);
    }
    auto promises = std::make_shared<std::vector<std::promise<Digest>>>(wanted.size());
    std::vector<const MappedFile*> files;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        direct_[wanted[i]] = (*promises)[i].get_future().share();
        files.push_back(versions[wanted[i].second].files.at(wanted[i].first).content.get());
    }
    // Files in groups, each group hashed in the lanes of the processor's MD5 kernel (see
    // md5_lanes.h), the groups on every core.
    worker_ = std::thread([promises, files = std::move(files), threads] {
        const unsigned width = Md5LaneWidth();
        const std::size_t group = std::size_t{width} * 2;
        ParallelFor((files.size() + group - 1) / group, threads, [&](std::size_t g) {
            const std::size_t first = g * group;
            const std::size_t count = std::min(group, files.size() - first);
            std::vector<const unsigned char*> data;
            std::vector<std::size_t> sizes;
            for (std::size_t i = first; i < first + count; ++i) {
                data.push_back(files[i]->data());
                sizes.push_back(files[i]->size());
            }
            std::vector<Digest> digests(count);
            Md5OfEach(width, data.data(), sizes.data(), count, digests.data());
            for (std::size_t i = 0; i < count; ++i) (*promises)[first + i].set_value(digests[i]);
        });
    });
}

ContentDigests::~ContentDigests() {
    worker_.join();
}

ContentDigests::Content ContentDigests::ContentOf(const std::string& key,
                                                  std::size_t version) const {
    return {key, plan_.sameAs.at(key)[version]};
}

Digest ContentDigests::Direct(const std::string& key, std::size_t version) const {
    return direct_.at(ContentOf(key, version)).get();
}

bool ContentDigests::Rebuilt(const std::string& key, std::size_t version, const Digest& digest) {
    const Content content = ContentOf(key, version);
    const auto [known, first] = rebuilt_.emplace(content, digest);
    if (known->second != digest) return false;
    const auto direct = direct_.find(content);
    return direct == direct_.end() || direct->second.get() == digest;
}

Digest ContentDigests::Of(const std::string& key, std::size_t version) const {
    const auto found = rebuilt_.find(ContentOf(key, version));
    return found != rebuilt_.end() ? found->second : Direct(key, version);
}

}  // namespace kestrane
