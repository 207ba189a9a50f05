/*
 * Parses settings text in one forward pass over a NUL-terminated buffer, with one character of
 * pushback. Parse skips everything until a '[' opens a section. ReadSection names the section and
 * reads entries until ']'. ReadEntry reads a named or unnamed string, integer or brace list,
 * recursing through ReadListElements for nested lists. Names and strings are gathered in a fixed
 * scratch buffer and copied to the heap; each node owns its name and text, and ReleaseList frees a
 * whole tree. A '%' between sections ends the text early.
 */
#include "patcher/settings_parser.h"

#include <cstring>

#include "common/ascii_case.h"

namespace kestrane {
namespace {

// Bytes are judged as signed values: 0x80 and above are never letters, digits or punctuation.
bool IsSeparator(char c) {
    // The comma counts as a separator, so list elements may be written with or without commas.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '-' || c == '_';
}
bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

char* CopyText(const char* text) {
    std::size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Inserts after the current last node and makes the new node last, so last->next stays the first;
// appending A, B and C gives the ring C->A->B->C with last C.
void Append(SettingsNode*& last, SettingsNode* node) {
    if (last == nullptr) {
        node->next = node;
    } else {
        node->next = last->next;
        last->next = node;
    }
    last = node;
}

// Walks from the first node; next and wasLast are taken before the node is deleted, and children
// are freed by recursion, one level per list depth.
void ReleaseList(SettingsNode* last) {
    if (last == nullptr) return;
    SettingsNode* node = last->next;
    for (;;) {
        SettingsNode* next = node->next;
        bool wasLast = node == last;
        delete[] node->text;
        delete[] node->name;
        ReleaseList(node->lastChild);
        delete node;
        if (wasLast) break;
        node = next;
    }
}

}  // namespace

SettingsNode* SettingsNode::FindKey(const char* wanted) const {
    if (lastChild == nullptr) return nullptr;
    // One walk of the circular list, in file order.
    for (SettingsNode* child = lastChild->next;; child = child->next) {
        if (child->name != nullptr && NamesEqualIgnoringAsciiCase(child->name, wanted)) {
            return child;
        }
        if (child == lastChild) return nullptr;
    }
}

int SettingsNode::ItemCount() const {
    if (lastChild == nullptr) return 0;
    int count = 1;
    for (const SettingsNode* node = lastChild->next; node != lastChild; node = node->next) ++count;
    return count;
}

SettingsNode* SettingsNode::ItemAt(int n) const {
    if (lastChild == nullptr || n < 0) return nullptr;
    SettingsNode* node = lastChild->next;
    // Steps at most n times, stopping at the last node; with three children, ItemAt(2) gives the
    // last child and ItemAt(3) gives nullptr.
    for (int i = 0; i < n; ++i) {
        if (node == lastChild) return nullptr;
        node = node->next;
    }
    return node;
}

int SettingsParser::Parse(const char* text) {
    // Frees the tree of any earlier Parse and resets the reading state, so one parser can read
    // several texts.
    Release();
    cursor_ = text;
    pushback_ = 0;
    depth_ = 0;
    tooDeep_ = false;
    for (;;) {
        char c = Skip(ReadChar());
        if (c == '%' || c == '\0') break;
        // Any other character between sections is dropped, one at a time.
        if (c == '[') ReadSection();
    }
    return 1;
}

SettingsNode* SettingsParser::FindSection(const char* wanted) const {
    if (lastSection_ == nullptr) return nullptr;
    SettingsNode* section = lastSection_->next;
    for (;;) {
        // The first match in file order wins, so a repeated section name hides the later sections
        // of that name.
        if (NamesEqualIgnoringAsciiCase(section->text, wanted)) return section;
        if (section == lastSection_) return nullptr;
        section = section->next;
    }
}

void SettingsParser::Release() {
    ReleaseList(lastSection_);
    lastSection_ = nullptr;
}

// The cursor never moves past the terminating NUL, so the end of the text reads as NUL forever.
char SettingsParser::ReadChar() {
    // A NUL in pushback_ means nothing was given back, so the given-back character, when there is
    // one, is returned before the text.
    if (pushback_ != 0) {
        char c = pushback_;
        pushback_ = 0;
        return c;
    }
    char c = *cursor_;
    if (c != '\0') ++cursor_;
    return c;
}

void SettingsParser::GiveBack(char c) {
    pushback_ = c;  // NUL needs no giving back: the cursor still stands on it
}

char SettingsParser::Skip(char c) {
    for (;;) {
        if (IsSeparator(c)) {
            c = ReadChar();
        } else if (c == ';') {
            // A ';' comment runs to the line feed, which is then skipped as a separator, or to the
            // end of the text.
            do {
                c = ReadChar();
            } while (c != '\n' && c != '\0');
        } else {
            return c;
        }
    }
}

void SettingsParser::ScratchAppend(char c) {
    // Keeps at most kScratchCapacity - 1 = 79 bytes and always ends them with a NUL; further
    // characters are dropped.
    if (scratchLength_ < kScratchCapacity - 1) scratch_[scratchLength_++] = c;
    scratch_[scratchLength_] = '\0';
}

void SettingsParser::ReadSection() {
    scratchLength_ = 0;
    scratch_[0] = '\0';
    char c = Skip(ReadChar());
    // The name is everything up to the first separator; for example, [SETUP CAPTION='x' ] names
    // the section SETUP.
    while (c != '\0' && !IsSeparator(c)) {
        ScratchAppend(c);
        c = ReadChar();
    }
    c = Skip(c);
    auto* section = new SettingsNode;
    section->kind = SettingsNode::kSection;
    section->text = CopyText(scratch_);
    Append(lastSection_, section);
    // A section left open at the end of the text keeps the entries read so far.
    while (c != ']' && c != '\0') {
        // The peeked character is given back so that ReadEntry sees the entry from its first
        // character.
        GiveBack(c);
        if (SettingsNode* entry = ReadEntry()) Append(section->lastChild, entry);
        c = Skip(ReadChar());
    }
}

SettingsNode* SettingsParser::ReadEntry() {
    auto* node = new SettingsNode;
    char c = Skip(ReadChar());
    if (IsQuote(c)) {
        // An unnamed string is passed over by FindKey but still counts as a list element.
        ReadString(*node, c);
        return node;
    }
    if (IsDigit(c) || c == '-') {
        GiveBack(c);
        ReadInteger(*node);
        return node;
    }
    if (IsLetter(c)) {
        scratchLength_ = 0;
        while (IsNameChar(c)) {
            ScratchAppend(c);
            c = ReadChar();
        }
        node->name = CopyText(scratch_);
        c = Skip(c);
        // The '=' is optional, so NAME 'x' and NAME = 'x' read alike.
        if (c == '=') c = Skip(ReadChar());
    }
    if (c == '{') {
        node->kind = SettingsNode::kList;
        ReadListElements(*node);
    } else if (IsQuote(c)) {
        ReadString(*node, c);
    } else if (IsDigit(c) || c == '-') {
        GiveBack(c);
        ReadInteger(*node);
    } else {
        // A name without a usable value is dropped with its node; the character that stopped it is
        // already consumed, so the caller moves on.
        delete[] node->name;
        delete node;
        return nullptr;
    }
    return node;
}

void SettingsParser::ReadListElements(SettingsNode& list) {
    // At kMaxDepth the recursion stops. The cursor jumps to the NUL so that the loop of every
    // caller ends at once, and Unusable then reports the text.
    if (depth_ == kMaxDepth) {
        // Too deep to be settings: stop reading here, at the end of the text.
        tooDeep_ = true;
        pushback_ = 0;
        while (*cursor_ != '\0') ++cursor_;
        return;
    }
    ++depth_;
    char c = Skip(ReadChar());
    while (c != '}' && c != '\0') {
        GiveBack(c);
        if (SettingsNode* element = ReadEntry()) Append(list.lastChild, element);
        c = Skip(ReadChar());
    }
    --depth_;
}

void SettingsParser::ReadString(SettingsNode& node, char quote) {
    scratchLength_ = 0;
    scratch_[0] = '\0';
    // A missing closing quote ends the string at the end of the text.
    for (char c = ReadChar(); c != quote && c != '\0'; c = ReadChar()) ScratchAppend(c);
    node.text = CopyText(scratch_);
    node.kind |= SettingsNode::kString;
}

void SettingsParser::ReadInteger(SettingsNode& node) {
    char c = Skip(ReadChar());
    // A lone '-' reads no digits and gives 0.
    bool negative = c == '-';
    if (negative) c = ReadChar();
    std::uint32_t value = 0;  // wraps like the 32-bit arithmetic it stands for
    while (IsDigit(c)) {
        // Digits are accumulated modulo 2^32; for example, -5 reads 5 and becomes 0 - 5 =
        // 0xFFFFFFFB, which converts to -5.
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
        c = ReadChar();
    }
    // The character that ended the number is given back so that the caller's Skip sees it.
    if (c != '\0') GiveBack(c);
    if (negative) value = 0u - value;
    node.integer = static_cast<std::int32_t>(value);
    node.kind |= SettingsNode::kInteger;
}

}  // namespace kestrane
