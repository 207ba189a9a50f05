#pragma once
// The reader of the launcher's settings text: bracketed sections that enclose named entries,
// quoted strings, integers and nested lists. Every list is circular and singly linked, reached
// through its last node, and holds its nodes in file order.
#include <cstdint>

namespace kestrane {

struct SettingsNode {
    enum Kind : std::uint32_t { kInteger = 1, kString = 2, kList = 4, kSection = 8 };

    SettingsNode* lastChild = nullptr;
    SettingsNode* next = nullptr;
    std::uint32_t kind = 0;
    char* name = nullptr;
    std::int32_t integer = 0;  // kind 1
    char* text = nullptr;      // kind 2: the string; kind 8: the section's name

    // The first child, in file order, whose name equals name ignoring ASCII case; unnamed children
    // are passed over.
    SettingsNode* FindKey(const char* name) const;
    int ItemCount() const;
    // The child at position n from 0, or nullptr when there are not that many.
    SettingsNode* ItemAt(int n) const;
};

class SettingsParser {
  public:
    SettingsParser() = default;
    SettingsParser(const SettingsParser&) = delete;
    SettingsParser& operator=(const SettingsParser&) = delete;
    ~SettingsParser() { Release(); }

    // Reads the whole NUL-terminated text into sections. Never reads past its NUL. Returns 1.
    int Parse(const char* text);
    // The first section whose name equals name ignoring ASCII case, or nullptr.
    SettingsNode* FindSection(const char* name) const;
    // Frees every section with everything under it.
    void Release();
    // True when the text nests lists deeper than kMaxDepth: such a text is not settings, and its
    // reading stopped there.
    bool Unusable() const { return tooDeep_; }
    // The sections in file order, through the last one (a circular list), or nullptr.
    const SettingsNode* LastSection() const { return lastSection_; }

    // Longest name or string kept, in bytes; longer ones are cut.
    static constexpr int kScratchCapacity = 80;
    // Deepest nesting of lists read; reading and releasing recurse once per level.
    static constexpr int kMaxDepth = 100;

  private:
    char ReadChar();
    char Skip(char c);
    void GiveBack(char c);
    void ReadSection();
    SettingsNode* ReadEntry();
    void ReadListElements(SettingsNode& list);
    void ReadString(SettingsNode& node, char quote);
    void ReadInteger(SettingsNode& node);
    void ScratchAppend(char c);

    const char* cursor_ = nullptr;
    char pushback_ = 0;
    char scratch_[kScratchCapacity] = {};
    int scratchLength_ = 0;
    SettingsNode* lastSection_ = nullptr;
    int depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace kestrane
