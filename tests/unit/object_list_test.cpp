/*
 * Tests an intrusive doubly linked list whose nodes carry prev, next and owner pointers. Insert
 * appends when its first argument is null and otherwise places the node before that node. GetAt
 * counts from the head for indices of zero or more and from the tail for negative ones. A list
 * destroys its elements, a deleted node unlinks itself from its owner, and an ObjectList can
 * itself be an element of another list. The last tests cover case-folded lookup in TargetFileList
 * and the teardown of a PatchArchive.
 */
#include "format/read/object_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "format/read/archive_reader.h"

namespace kestrane {
namespace {

// A node that reports its destruction.
struct Probe : ListNode {
    // With a null log the probe records nothing, so tests that don't watch destruction use the
    // default.
    explicit Probe(std::vector<int>* log = nullptr, int id = 0) : log(log), id(id) {}
    ~Probe() override {
        if (log != nullptr) log->push_back(id);
    }
    std::vector<int>* log;
    int id;
};

// Each probe is appended at the tail, so nodes[i] is the element at index i; the list keeps
// ownership of every probe.
std::vector<Probe*> Fill(ObjectList& list, int n) {
    std::vector<Probe*> nodes;
    for (int i = 0; i < n; ++i) {
        nodes.push_back(new Probe);
        list.Insert(nullptr, nodes.back());
    }
    return nodes;
}

// Walks from head and checks that each prev points back to the node before it and each owner is
// this list. It then checks that count equals the nodes walked and tail is the last node.
void ExpectConsistent(const ObjectList& list) {
    int n = 0;
    const ListNode* previous = nullptr;
    for (const ListNode* node = list.head; node != nullptr; node = node->next, ++n) {
        EXPECT_EQ(node->prev, previous);
        EXPECT_EQ(node->owner, &list);
        previous = node;
    }
    EXPECT_EQ(n, list.count);
    EXPECT_EQ(list.tail, previous);
}

TEST(ObjectList, EmptyListHasNothingToGiveOrTake) {
    ObjectList list;
    Probe stranger;
    // Unlink returns null for a node owned by no list and for nullptr; DeleteAll on an empty list
    // and Insert of a null node change nothing.
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.Unlink(&stranger), nullptr);
    EXPECT_EQ(list.Unlink(nullptr), nullptr);
    list.DeleteAll();
    list.Insert(nullptr, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
}

// Negative indices count from the tail: with n = 5, GetAt(-2) is nodes[3]. Indices past either end
// give null, INT32_MIN included, whose negation would overflow an int.
TEST(ObjectList, GetAtReachesEveryPositionFromEitherEnd) {
    for (int n : {1, 4, 5}) {
        ObjectList list;
        std::vector<Probe*> nodes = Fill(list, n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(list.GetAt(i), nodes[i]) << n << " " << i;
            EXPECT_EQ(list.GetAt(-1 - i), nodes[n - 1 - i]) << n << " " << -1 - i;
        }
        EXPECT_EQ(list.GetAt(n), nullptr);
        EXPECT_EQ(list.GetAt(-n - 1), nullptr);
        EXPECT_EQ(list.GetAt(INT32_MIN), nullptr);
    }
}

TEST(ObjectList, SingleElementUnlinksToAnEmptyList) {
    ObjectList list;
    Probe* only = Fill(list, 1)[0];
    EXPECT_EQ(list.GetAt(0), only);
    EXPECT_EQ(list.GetAt(-1), only);
    // Unlink hands the node back with its owner cleared and does not delete it, so the test
    // deletes it.
    EXPECT_EQ(list.Unlink(only), only);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(only->owner, nullptr);
    delete only;
}

TEST(ObjectList, InsertTakesAWholeChainAndInsertsBeforeANode) {
    ObjectList list;
    auto* a = new Probe;
    auto* b = new Probe;
    auto* c = new Probe;
    a->next = b;
    b->prev = a;
    b->next = c;
    c->prev = b;
    // A node whose next pointers lead on is taken as a chain: all three are linked, count becomes
    // 3 and tail is the chain's last node.
    list.Insert(nullptr, a);
    EXPECT_EQ(list.head, a);
    EXPECT_EQ(list.tail, c);
    EXPECT_EQ(list.count, 3);
    ExpectConsistent(list);

    auto* front = new Probe;
    list.Insert(list.head, front);
    EXPECT_EQ(list.head, front);
    EXPECT_EQ(front->next, a);
    auto* middle = new Probe;
    // Inserting before c gives front, a, b, middle, c, so middle is at index 3 and c moves to 4.
    list.Insert(c, middle);
    EXPECT_EQ(list.GetAt(3), middle);
    EXPECT_EQ(list.GetAt(4), c);
    ExpectConsistent(list);
}

TEST(ObjectList, UnlinkRefusesANodeOfAnotherList) {
    ObjectList first, second;
    Fill(first, 2);
    Probe* foreign = Fill(second, 1)[0];
    // foreign's owner is second, so first refuses it and both lists keep their counts.
    EXPECT_EQ(first.Unlink(foreign), nullptr);
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(foreign->owner, &second);
}

TEST(ObjectList, DestroyingAnElementJoinsItsNeighbours) {
    ObjectList list;
    std::vector<Probe*> nodes = Fill(list, 3);
    // Deleting an element directly unlinks it in its destructor, joining its neighbours and
    // lowering count.
    delete nodes[1];
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(nodes[0]->next, nodes[2]);
    EXPECT_EQ(nodes[2]->prev, nodes[0]);
    ExpectConsistent(list);
}

TEST(ObjectList, DestroyingANestedListDestroysItsElementsHeadFirstThenLeaves) {
    std::vector<int> log;
    ObjectList outer;
    auto* inner = new ObjectList;
    // The inner list is an element of outer; deleting it destroys its probes from the head and
    // then removes it from outer.
    outer.Insert(nullptr, inner);
    for (int id = 1; id <= 3; ++id) inner->Insert(nullptr, new Probe(&log, id));
    delete inner;
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(outer.count, 0);
    EXPECT_EQ(outer.head, nullptr);
}

TEST(TargetFileList, FindsByNameAsWindowsFindsTheFile) {
    TargetFileList targets;
    TargetFile* first = targets.AddTarget("Data.BIN");
    // AddTarget does not merge names that differ only in case: this is a second entry, and lookups
    // find the first added.
    TargetFile* second = targets.AddTarget("data.bin");
    EXPECT_NE(first, second);
    EXPECT_EQ(targets.count, 2);
    EXPECT_EQ(targets.FindTarget("DATA.bin"), first);
    // Only whole-name matches count: a shorter name or a longer one finds nothing.
    EXPECT_EQ(targets.FindTarget("data.bi"), nullptr);
    EXPECT_EQ(targets.FindTarget("data.bin2"), nullptr);
    // A double-byte character is folded as a whole: a trail byte 0x41 is no capital of 0x61
    // (ア and ヂ are two files), while full-width letters fold as Windows folds them.
    targets.AddTarget("\x83\x41.txt");
    EXPECT_EQ(targets.FindTarget("\x83\x61.txt"), nullptr);
    TargetFile* wide = targets.AddTarget("\x82\x60.txt");  // full-width A
    EXPECT_EQ(targets.FindTarget("\x82\x81.txt"), wide);   // full-width a
    // The single byte 0xC0 is not folded to 0xE0.
    targets.AddTarget("\xC0.txt");
    EXPECT_EQ(targets.FindTarget("\xE0.txt"), nullptr);
}

TEST(PatchArchive, DestroysRecordsWithTheirDeltas) {
    // The archive owns its record list and target list; resetting it frees each record together
    // with its delta header.
    auto archive = std::make_unique<PatchArchive>();
    auto* record = new PatchRecord;
    record->name = "app.exe";
    record->delta = std::make_unique<DeltaHeader>();
    record->delta->sources.resize(2);
    archive->records->Insert(nullptr, record);
    archive->records->Insert(nullptr, new PatchRecord);
    archive->targets->AddTarget("app.exe");
    EXPECT_EQ(archive->records->count, 2);
    archive.reset();  // leak-free under the sanitizer build
}

}  // namespace
}  // namespace kestrane
