#pragma once
// Names the system gave that code page 932 cannot hold (a player's folder named with é) reach the
// programs marked with kUnheldCharacter, which names nothing. A program that must act on such a
// folder (the launcher: the player's installation) keeps the system's own characters here, so that
// a marked text it hands back (the folder, or a name composed from it) reaches the system with
// them again. The programs' buffers and limits still hold the code page 932 form.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cp932.h"

namespace kestrane {

// Native: the system's text (UTF-16 on Windows, UTF-8 on POSIX).
template <typename Native>
class NativeNames {
  public:
    // One character of a converted text: its code page 932 form (kUnheldCharacter where it has
    // none) and the system's.
    struct Character {
        std::string cp932;
        Native native;
    };

    // A text that held a character code page 932 cannot hold, character by character. The last
    // few are kept: a launcher meets a handful of such names and settings texts.
    void Remember(std::vector<Character> text) {
        if (texts_.size() == kKept) texts_.erase(texts_.begin());
        texts_.push_back(std::move(text));
    }

    // The system's form of a marked text: wherever it holds a remembered text (the latest that
    // fits) far enough to cover an unheld character, that text's own characters; the rest as
    // `convert` gives it (bool(std::string_view, Native&)). False when an unheld character is
    // covered by no remembered text, or the rest does not convert.
    template <typename Convert>
    bool Restore(std::string_view text, Convert convert, Native& native) const {
        Native restored, plain;
        std::size_t plainStart = 0;
        const auto flushPlain = [&](std::size_t end) {
            if (end == plainStart) return true;
            if (!convert(text.substr(plainStart, end - plainStart), plain)) return false;
            restored += plain;
            return true;
        };
        for (std::size_t i = 0; i < text.size();) {
            std::size_t matched = 0;
            Native own;
            if (RememberedAt(text.substr(i), matched, own)) {
                if (!flushPlain(i)) return false;
                restored += own;
                i += matched;
                plainStart = i;
                continue;
            }
            if (IsUnheldAt(text, i)) return false;
            i += CharacterLength(text, i);
        }
        if (!flushPlain(text.size())) return false;
        native = restored;
        return true;
    }

  private:
    static constexpr std::size_t kKept = 64;

    static std::size_t CharacterLength(std::string_view text, std::size_t i) {
        const bool lead = IsCp932LeadByte(static_cast<unsigned char>(text[i])) &&
                          i + 1 < text.size() && text[i + 1] != '\0';
        return lead ? 2 : 1;
    }
    static bool IsUnheldAt(std::string_view text, std::size_t i) {
        return text.substr(i, 2) == std::string_view(kUnheldCharacter, 2);
    }
    // A remembered text that `text` starts with, as far as its last unheld character within the
    // match (what follows is converted as any text): its length and its own characters.
    bool RememberedAt(std::string_view text, std::size_t& matched, Native& own) const {
        for (auto latest = texts_.rbegin(); latest != texts_.rend(); ++latest) {
            std::size_t length = 0, covered = 0;
            Native characters;
            for (const Character& c : *latest) {
                if (text.substr(length, c.cp932.size()) != c.cp932) break;
                length += c.cp932.size();
                characters += c.native;
                if (c.cp932 == kUnheldCharacter) {
                    covered = length;
                    own = characters;
                }
            }
            if (covered == 0) continue;
            matched = covered;
            return true;
        }
        return false;
    }
    std::vector<std::vector<Character>> texts_;  // the latest last
};

}  // namespace kestrane
