#include "log/plain_json.hpp"

#include <algorithm>
#include <memory>

#include "log/plain_bytes.hpp"

namespace tavo_log::plain_json {
namespace {

// Longer texts and deeper nesting are left to the general readers, so the nodes stay small.
constexpr std::size_t k_longest_text = std::size_t{64} << 10;
constexpr std::size_t k_most_depth = 64;
constexpr std::ptrdiff_t k_most_digits = 18;

using plain_bytes::is_digit;
using plain_bytes::is_space;

// Reads one value at a time into a fixed run of nodes; any text outside the plain subset, or
// more nodes than the run holds, stops the reading.
class Reader {
  public:
    Reader(std::string_view text, Node* nodes, std::size_t capacity)
        : m_at(text.data()), m_end(text.data() + text.size()), m_nodes(nodes),
          m_capacity(capacity) {}

    bool whole() {
        gap();
        if (!value(0)) return false;
        gap();
        return m_at == m_end;
    }

  private:
    void gap() {
        while (m_at < m_end && is_space(*m_at)) ++m_at;
    }
    // Past `c` after any white space; most tokens follow one another without it.
    bool past(char c) {
        if (m_at == m_end || *m_at != c) {
            gap();
            if (m_at == m_end || *m_at != c) return false;
        }
        ++m_at;
        return true;
    }
    Node* add(Type type) {
        if (m_count == m_capacity) return nullptr;
        Node* const node = &m_nodes[m_count++];
        node->type = type;
        node->size = 1;
        return node;
    }
    // Inlined into the container reading, which alone recurses, so a scalar costs no call.
    [[gnu::always_inline]] bool value(std::size_t depth) {
        if (m_at < m_end && static_cast<unsigned char>(*m_at) <= ' ') gap();
        if (m_at == m_end) return false;
        switch (*m_at) {
        case '{': return container(Type::Object, '}', depth);
        case '[': return container(Type::Array, ']', depth);
        case '"': ++m_at; return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }
    // A string after its opening quote.
    bool string() {
        const char* const first = m_at;
        m_at = plain_bytes::first_special(m_at, m_end);
        if (m_at == m_end || *m_at != '"') return false;
        Node* const node = add(Type::String);
        if (node == nullptr) return false;
        node->text = first;
        node->length = static_cast<std::size_t>(m_at - first);
        ++m_at;
        return true;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word) {
            return false;
        }
        Node* const node = add(Type::Literal);
        if (node == nullptr) return false;
        node->text = m_at;
        node->length = word.size();
        m_at += word.size();
        return true;
    }
    // "0" or up to 18 digits without a leading zero, after an optional minus; -0 is left to the
    // general readers, which differ on it.
    bool number() {
        const bool negative = *m_at == '-';
        if (negative) ++m_at;
        if (m_at == m_end || !is_digit(*m_at)) return false;
        std::int64_t value = 0;
        if (*m_at == '0') {
            if (negative) return false;
            ++m_at;
        } else {
            const char* const first = m_at;
            while (m_at < m_end && is_digit(*m_at)) {
                if (m_at - first == k_most_digits) return false;
                value = value * 10 + (*m_at - '0');
                ++m_at;
            }
        }
        if (m_at < m_end && (is_digit(*m_at) || *m_at == '.' || (*m_at | 0x20) == 'e')) {
            return false;
        }
        Node* const node = add(Type::Integer);
        if (node == nullptr) return false;
        node->text = nullptr;
        node->number = negative ? -value : value;
        return true;
    }
    // An object's members (a string key, ':' and a value) or an array's values, comma-separated.
    [[gnu::noinline]] bool container(Type type, char close, std::size_t depth) {
        if (depth == k_most_depth) return false;
        const std::size_t first = m_count;
        if (add(type) == nullptr) return false;
        ++m_at;
        if (past(close)) return true;
        while (true) {
            if (type == Type::Object && (!past('"') || !string() || !past(':'))) return false;
            if (!value(depth + 1)) return false;
            if (past(',')) continue;
            if (past(close)) break;
            return false;
        }
        m_nodes[first].size = static_cast<std::uint32_t>(m_count - first);
        return true;
    }

    const char* m_at;
    const char* const m_end;
    Node* const m_nodes;
    const std::size_t m_capacity;
    std::size_t m_count = 0;
};

// Room for half as many nodes as the text has bytes, and one: every value but the last takes two
// bytes or more with its comma, and a text that needs more is read the general way.
struct Nodes {
    std::unique_ptr<Node[]> nodes;
    std::size_t capacity = 0;
};

}  // namespace

const Node* read(std::string_view text) {
    if (text.size() > k_longest_text) return nullptr;
    thread_local Nodes t_nodes;
    const std::size_t needed = text.size() / 2 + 1;
    if (t_nodes.capacity < needed) {
        const std::size_t capacity = std::max<std::size_t>(needed, 256);
        t_nodes.nodes = std::make_unique_for_overwrite<Node[]>(capacity);
        t_nodes.capacity = capacity;
    }
    Reader reader(text, t_nodes.nodes.get(), t_nodes.capacity);
    return reader.whole() ? t_nodes.nodes.get() : nullptr;
}

}  // namespace tavo_log::plain_json
