/*
 * Keeps nodes in an intrusive doubly linked list that owns them. Each node records its list in
 * owner, and destroying a node unlinks it, so DeleteAll deletes the head until count reaches zero.
 * Insert splices in a whole chain, Unlink detaches a node without destroying it, and
 * TargetFileList matches names through FileNameKey.
 */
#include "format/read/object_list.h"

#include "common/file_names.h"

namespace kestrane {

ListNode::~ListNode() {
    if (owner != nullptr) owner->Unlink(this);
}

ObjectList::~ObjectList() {
    DeleteAll();
}

void ObjectList::Insert(ListNode* before, ListNode* node) {
    if (node == nullptr) return;
    ListNode* last = node;
    // Walks the spliced chain to its end, claiming and counting each node, and leaves last at the
    // chain's final node so that node can be linked onward.
    auto adopt = [&] {
        for (ListNode* n = node;; n = n->next) {
            n->owner = this;
            ++count;
            last = n;
            if (n->next == nullptr) break;
        }
    };
    if (before != nullptr) {
        if (before->prev != nullptr) {
            before->prev->next = node;
            node->prev = before->prev;
        } else {
            // before was the head, so the chain becomes the new head.
            head = node;
        }
        adopt();
        last->next = before;
        before->prev = last;
    } else {
        if (count == 0) {
            head = node;
        } else {
            tail->next = node;
            node->prev = tail;
        }
        adopt();
        tail = last;
    }
}

ListNode* ObjectList::Unlink(ListNode* node) {
    // A node of another list, or one already unlinked, is left untouched.
    if (count == 0 || node == nullptr || node->owner != this) return nullptr;
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        tail = node->prev;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        head = node->next;
    }
    node->next = nullptr;
    node->prev = nullptr;
    node->owner = nullptr;
    --count;
    return node;
}

ListNode* ObjectList::GetAt(std::int32_t index) const {
    const std::int32_t half = count / 2;
    // A negative index counts back from the tail: -1 is the tail.
    bool fromTail = index < 0;
    std::int32_t position = fromTail ? -1 - index : index;
    if (position >= count) return nullptr;
    bool nearSide = position <= half;
    std::int32_t steps = nearSide ? position : count - 1 - position;
    // With count 5, index 3 lies past half 2, so the walk takes one step back from the tail; index
    // -2 gives position 1 on the near side and also takes one step back from the tail.
    bool walkBackwards = fromTail == nearSide;
    ListNode* node = walkBackwards ? tail : head;
    while (steps-- > 0) node = walkBackwards ? node->prev : node->next;
    return node;
}

void ObjectList::DeleteAll() {
    while (count != 0) delete head;
}

TargetFile* TargetFileList::FindTarget(const char* name) const {
    // The name rule of the whole run: the names Windows takes for one file, a double-byte
    // character folded as a whole (a byte-wise ASCII fold would take ア for ヂ).
    const std::string key = FileNameKey(name);
    ListNode* node = head;
    for (std::int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
        auto* target = static_cast<TargetFile*>(node);
        if (FileNameKey(target->name.c_str()) == key) return target;
    }
    return nullptr;
}

TargetFile* TargetFileList::AddTarget(const char* name) {
    auto* entry = new TargetFile(name);
    Insert(nullptr, entry);
    return entry;
}

}  // namespace kestrane
