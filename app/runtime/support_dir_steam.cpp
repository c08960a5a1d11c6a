#include "app/runtime/support_dir_steam.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace tavo_overlay_lib {

namespace {

enum class TokenKind { Text, Open, Close, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
};

class VdfTokens {
  public:
    explicit VdfTokens(std::string_view text) : m_text(text) {}

    // The next token; an open quote at the end of the text is an error.
    tavo_base::Result<Token> next() {
        skip_blanks_and_comments();
        if (m_at >= m_text.size()) return Token{};
        const char c = m_text[m_at];
        if (c == '{' || c == '}') {
            ++m_at;
            return Token{c == '{' ? TokenKind::Open : TokenKind::Close, {}};
        }
        if (c == '"') return quoted();
        return bare();
    }

  private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skip_blanks_and_comments() {
        while (m_at < m_text.size()) {
            if (blank(m_text[m_at])) {
                ++m_at;
            } else if (m_text.substr(m_at).starts_with("//")) {
                const std::size_t end = m_text.find('\n', m_at);
                m_at = end == std::string_view::npos ? m_text.size() : end + 1;
            } else {
                return;
            }
        }
    }

    tavo_base::Result<Token> quoted() {
        Token token{TokenKind::Text, {}};
        for (++m_at; m_at < m_text.size(); ++m_at) {
            char c = m_text[m_at];
            if (c == '"') {
                ++m_at;
                return token;
            }
            if (c == '\\' && m_at + 1 < m_text.size()) {
                c = m_text[++m_at];
                if (c == 'n') c = '\n';
                if (c == 't') c = '\t';
            }
            token.text.push_back(c);
        }
        return tavo_base::fail("library list: unterminated quoted text");
    }

    Token bare() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && !blank(m_text[m_at]) && m_text[m_at] != '{' &&
               m_text[m_at] != '}' && m_text[m_at] != '"') {
            ++m_at;
        }
        return Token{TokenKind::Text, std::string(m_text.substr(start, m_at - start))};
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

void add_library(std::vector<std::filesystem::path>& folders, const std::string& value) {
    std::filesystem::path folder(value);
    if (!folder.is_absolute() || folders.size() >= k_max_steam_libraries) return;
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
    folders.push_back(std::move(folder));
}

}  // namespace

tavo_base::Result<std::vector<std::filesystem::path>> steam_library_folders(std::string_view text) {
    VdfTokens tokens(text);
    std::vector<std::filesystem::path> folders;
    std::size_t depth = 0;
    std::optional<std::string> key;
    for (;;) {
        auto token = tokens.next();
        if (!token) return tavo_base::fail(token.error());
        switch (token->kind) {
            case TokenKind::End:
                if (depth != 0 || key) return tavo_base::fail("library list: unfinished block");
                return folders;
            case TokenKind::Open:
                if (!key || ++depth > k_max_library_list_depth) {
                    return tavo_base::fail("library list: misplaced or too deep block");
                }
                key.reset();
                break;
            case TokenKind::Close:
                if (key || depth == 0) return tavo_base::fail("library list: stray brace");
                --depth;
                break;
            case TokenKind::Text:
                if (!key) {
                    key = std::move(token->text);
                    break;
                }
                if (*key == "path") add_library(folders, token->text);
                key.reset();
                break;
        }
    }
}

}  // namespace tavo_overlay_lib
