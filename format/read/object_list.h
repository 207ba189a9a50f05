#pragma once
// The owning, intrusive, doubly linked list that holds the updater's records and target files.
#include <cstdint>
#include <string>

#include "digest/md5.h"

namespace kestrane {

class ObjectList;

class ListNode {
  public:
    ListNode() = default;
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;
    // Takes the node out of the list that holds it.
    virtual ~ListNode();

    ListNode* prev = nullptr;
    ListNode* next = nullptr;
    ObjectList* owner = nullptr;
};

class ObjectList : public ListNode {
  public:
    ObjectList() = default;
    // Destroys every element, then leaves the list's own owner.
    ~ObjectList() override;

    // Puts node and the chain that follows it before `before`, or at the tail when before is null.
    void Insert(ListNode* before, ListNode* node);
    // Takes a node of this list out without destroying it; null for anything else.
    ListNode* Unlink(ListNode* node);
    // The node at index (0 the head, -1 the tail), walking from the nearer end; null outside.
    ListNode* GetAt(std::int32_t index) const;
    // Destroys every element, head first.
    void DeleteAll();

    ListNode* head = nullptr;
    ListNode* tail = nullptr;
    std::int32_t count = 0;
};

class PatchRecordList : public ObjectList {};

class NamedObjectList : public ObjectList {};

class TargetFile : public ListNode {
  public:
    explicit TargetFile(const char* fileName) : name(fileName) {}

    std::string name;
    Digest digest{};  // the file as it stands during a run
};

class TargetFileList : public NamedObjectList {
  public:
    // The first entry whose name Windows takes for the same file as name (FileNameKey).
    TargetFile* FindTarget(const char* name) const;
    // Appends a new entry with its own copy of name; does not look for an existing one.
    TargetFile* AddTarget(const char* name);
};

}  // namespace kestrane
