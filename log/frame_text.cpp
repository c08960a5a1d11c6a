#include "log/frame_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace tavo_log::replay {
namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// One pass over the text; every reading step answers false when the text leaves the written
// form or passes a limit, and the whole frame is then left to the tree reader.
class WrittenFrameReader {
  public:
    WrittenFrameReader(std::string_view text, const FrameTextLimits& limits)
        : m_at(text.data()), m_end(text.data() + text.size()), m_limits(limits) {}

    std::optional<ReplayFrame> frame() {
        ReplayFrame frame;
        if (!record(frame)) return std::nullopt;
        skip_space();
        if (m_at != m_end) return std::nullopt;
        return frame;
    }

  private:
    // A record's members, in the order its `visit_fields` names them (the order it is written
    // in). The fields are visited as constants; the record read into is this reader's own.
    template <class Record>
    bool record(Record& out) {
        if (!counted() || !take('{')) return false;
        bool ok = true;
        bool first = true;
        std::as_const(out).visit_fields([&](std::string_view name, const auto& field) {
            if (!ok) return;
            ok = (first || take(',')) && member_name(name) &&
                 value(const_cast<std::remove_const_t<std::remove_reference_t<decltype(field)>>&>(
                     field));
            first = false;
        });
        return ok && take('}');
    }

    template <class T>
    bool value(T& out) {
        if constexpr (std::is_same_v<T, std::string>) {
            return string(out);
        } else if constexpr (std::is_same_v<T, bool>) {
            return boolean(out);
        } else if constexpr (std::is_same_v<T, matchtrack::CardCounts>) {
            return counts(out);
        } else if constexpr (std::is_same_v<T, matchtrack::SharedDeckState>) {
            return record(out.edit());
        } else if constexpr (IsOptional<T>::value) {
            skip_space();
            if (literal("null")) {
                out.reset();
                return counted();
            }
            typename T::value_type held{};
            if (!value(held)) return false;
            out = std::move(held);
            return true;
        } else if constexpr (IsVector<T>::value) {
            return list(out);
        } else if constexpr (std::is_integral_v<T>) {
            return integer(out);
        } else {
            return record(out);
        }
    }

    template <class T>
    bool list(std::vector<T>& out) {
        if (!counted() || !take('[')) return false;
        out.clear();
        if (take(']')) return true;
        do {
            if (out.size() == m_limits.max_list) return false;
            out.emplace_back();
            if (!value(out.back())) return false;
        } while (take(','));
        if (!take(']')) return false;
        out.shrink_to_fit();
        return true;
    }

    // Card ids as member names, in ascending order (so none is given twice), each with its
    // copies.
    bool counts(matchtrack::CardCounts& out) {
        if (!counted() || !take('{')) return false;
        std::vector<matchtrack::CardCounts::value_type> entries;
        if (!take('}')) {
            do {
                std::string_view name;
                std::uint32_t id = 0;
                std::uint32_t copies = 0;
                if (!counted() || !quoted(name) || !decimal(name, id) || !take(':') ||
                    !integer(copies)) {
                    return false;
                }
                if (!entries.empty() && entries.back().first >= id) return false;
                entries.emplace_back(id, copies);
            } while (take(','));
            if (!take('}')) return false;
        }
        // Ascending already: each entry goes at the end of a list of exactly their number.
        out.clear();
        out.reserve(entries.size());
        for (const auto& [id, copies] : entries) out.emplace(id, copies);
        return true;
    }

    bool member_name(std::string_view name) {
        std::string_view text;
        return counted() && quoted(text) && text == name && take(':');
    }

    bool string(std::string& out) {
        std::string_view text;
        if (!counted() || !quoted(text)) return false;
        out.assign(text);
        return true;
    }

    // A string without escapes or control bytes; bytes past ASCII must be UTF-8.
    bool quoted(std::string_view& out) {
        if (!take('"')) return false;
        const char* const start = m_at;
        bool ascii = true;
        while (m_at != m_end && *m_at != '"') {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte < 0x20 || byte == '\\') return false;
            ascii = ascii && byte < 0x80;
            ++m_at;
        }
        if (m_at == m_end) return false;
        out = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        return ascii || tavo_base::text::is_valid_utf8(out);
    }

    // Digits without a leading zero (a sign only where the field is signed), within the type.
    template <class T>
    bool integer(T& out) {
        skip_space();
        if (!counted()) return false;
        const char* const start = m_at;
        if constexpr (std::is_signed_v<T>) {
            if (m_at != m_end && *m_at == '-') ++m_at;
        }
        const char* const digits = m_at;
        while (m_at != m_end && static_cast<unsigned char>(*m_at - '0') <= 9) ++m_at;
        if (m_at == digits || (*digits == '0' && m_at - digits > 1)) return false;
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E')) return false;
        // "-0" reads as a floating-point number.
        if (digits != start && *digits == '0') return false;
        const auto [end, error] = std::from_chars(start, m_at, out);
        return error == std::errc() && end == m_at;
    }

    // A member name that is a card id: digits alone, no leading zero.
    static bool decimal(std::string_view text, std::uint32_t& out) {
        if (text.empty() || (text.front() == '0' && text.size() > 1)) return false;
        for (const char c : text) {
            if (static_cast<unsigned char>(c - '0') > 9) return false;
        }
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    }

    bool boolean(bool& out) {
        skip_space();
        if (!counted()) return false;
        if (literal("true")) {
            out = true;
            return true;
        }
        out = false;
        return literal("false");
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    bool take(char c) {
        skip_space();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }

    void skip_space() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r')) {
            ++m_at;
        }
    }

    // Counts one more value or member name against the frame's limit.
    bool counted() { return ++m_values <= m_limits.max_values; }

    const char* m_at;
    const char* m_end;
    FrameTextLimits m_limits;
    std::size_t m_values = 0;
};

}  // namespace

std::optional<ReplayFrame> read_written_frame(std::string_view text, const FrameTextLimits& limits) {
    return WrittenFrameReader(text, limits).frame();
}

}  // namespace tavo_log::replay
