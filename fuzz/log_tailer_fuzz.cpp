// The log tailer over a file the input writes step by step: literal bytes, runs of one byte (short
// ones, and lines of exactly the 8 MiB limit give or take two bytes), CR LF, invalid UTF-8, polls,
// truncation, replacement and reopening. While the file only grows from offset 0, the lines
// delivered must be exactly the file's complete lines that are short enough and valid UTF-8.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "log/tailer.hpp"

namespace tailing = tavo_log::tailing;

namespace {

constexpr std::size_t k_max_file_bytes = 20 * 1024 * 1024;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    std::uint32_t number(int bytes) {
        std::uint32_t out = 0;
        for (int i = 0; i < bytes; ++i) out = out << 8 | byte();
        return out;
    }
    std::string_view take(std::size_t count) {
        count = std::min(count, m_size - std::min(m_at, m_size));
        const std::string_view out(reinterpret_cast<const char*>(m_data) + m_at, count);
        m_at += count;
        return out;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The lines the tailer must deliver for `content` read from offset 0 with nothing replaced.
std::vector<std::string> expected_lines(const std::string& content) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t lf = content.find('\n'); lf != std::string::npos;
         lf = content.find('\n', start)) {
        const std::string_view line(content.data() + start, lf + 1 - start);
        if (line.size() - 1 < tailing::k_line_limit_bytes && tavo_base::text::is_valid_utf8(line)) {
            out.emplace_back(line);
        }
        start = lf + 1;
    }
    return out;
}

// Every delivered line is one short LF-terminated line. Its UTF-8 is checked here only when the
// comparison with the file will not check it (a pass over 8 MiB is costly under the coverage
// instrumentation).
void check_batch(const tailing::TailBatch& batch, bool exact) {
    for (const std::string& line : batch.lines) {
        if (line.empty() || line.back() != '\n') std::abort();
        if (line.find('\n') != line.size() - 1) std::abort();
        if (line.size() - 1 >= tailing::k_line_limit_bytes) std::abort();
        if (!exact && !tavo_base::text::is_valid_utf8(line)) std::abort();
    }
}

class Run {
  public:
    explicit Run(std::filesystem::path path) : m_path(std::move(path)) {
        tavo_fuzz::write_file(m_path, "", false);
        m_tailer.emplace(TAVO_MUST(tailing::LogTailer::open(m_path, 0, tailing::SkipPartial::No)));
    }

    // Bytes since the last LF: the length of the line being written.
    std::size_t partial_line() const {
        const std::size_t lf = m_content.rfind('\n');
        return lf == std::string::npos ? m_content.size() : m_content.size() - lf - 1;
    }

    void append(std::string_view bytes) {
        if (m_content.size() + bytes.size() > k_max_file_bytes) return;
        tavo_fuzz::write_file(m_path, bytes, true);
        m_content.append(bytes);
    }

    void poll() {
        auto batch = m_tailer->poll();
        if (!batch) return;
        if (batch->reset) leave_exact();
        check_batch(*batch, m_exact);
        for (std::string& line : batch->lines) m_delivered.push_back(std::move(line));
        m_caught_up = batch->caught_up;
    }

    void truncate(std::size_t size) {
        size = std::min(size, m_content.size());
        if (::truncate(m_path.c_str(), static_cast<off_t>(size)) != 0) std::abort();
        m_content.resize(size);
        leave_exact();
    }

    void replace(std::string_view bytes) {
        const std::filesystem::path next = m_path.string() + ".new";
        tavo_fuzz::write_file(next, bytes, false);
        std::filesystem::rename(next, m_path);
        m_content.assign(bytes);
        leave_exact();
    }

    void reopen(std::uint64_t offset, bool skip_partial) {
        auto tailer = tailing::LogTailer::open(
            m_path, offset, skip_partial ? tailing::SkipPartial::Yes : tailing::SkipPartial::No);
        if (!tailer) return;
        m_tailer.emplace(std::move(*tailer));
        const bool exact = m_exact && offset == 0;
        leave_exact();  // the lines delivered so far are dropped unchecked otherwise
        m_exact = exact;
        m_delivered.clear();
    }

    // Polls until the tailer has caught up, then compares with the file when that is defined.
    void finish() {
        const std::size_t polls = m_content.size() / tailing::k_poll_budget_bytes + 3;
        m_caught_up = false;
        for (std::size_t i = 0; i < polls && !m_caught_up; ++i) poll();
        if (!m_caught_up) std::abort();
        if (m_exact && m_delivered != expected_lines(m_content)) std::abort();
    }

  private:
    // From here on the delivered lines are not compared with the file: the UTF-8 of those
    // delivered so far, which that comparison would have checked, is checked now.
    void leave_exact() {
        if (!m_exact) return;
        for (const std::string& line : m_delivered) {
            if (!tavo_base::text::is_valid_utf8(line)) std::abort();
        }
        m_exact = false;
    }

    std::filesystem::path m_path;
    std::optional<tailing::LogTailer> m_tailer;
    std::string m_content;
    std::vector<std::string> m_delivered;
    bool m_exact = true;
    bool m_caught_up = false;
};

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    Run run(tavo_fuzz::scratch_dir() / "Player.log");
    Input in(data, size);
    while (!in.empty()) {
        // Sixteen operations; the long runs are rare, since each costs the tailer 8 MiB of work.
        switch (in.byte() % 16) {
            case 0:
            case 1:
            case 2:
                run.append(in.take(in.byte()));
                break;
            case 3: {
                const char fill = static_cast<char>(in.byte());
                run.append(std::string(in.number(2), fill));
                break;
            }
            case 4: {
                // Completes the current line to the limit minus two up to the limit plus one bytes.
                const char fill = static_cast<char>(in.byte() | 0x40);  // never an LF
                const std::size_t length = tailing::k_line_limit_bytes - 2 + in.byte() % 4;
                const std::size_t partial = run.partial_line();
                run.append(std::string(length > partial ? length - partial : 0, fill));
                run.append("\n");
                break;
            }
            case 8:
                run.truncate(in.number(3));
                break;
            case 9:
                run.replace(in.take(in.byte()));
                break;
            case 10:
                run.append("\r\n");
                break;
            case 11: {
                static constexpr std::string_view k_invalid[] = {"\xff\xfe", "\xed\xa0\x80",
                                                                 "\xc0\x80", "\xe2\x82"};
                run.append(k_invalid[in.byte() % 4]);
                break;
            }
            case 12: {
                const bool skip = in.byte() % 2 == 1;
                run.reopen(in.number(3), skip);
                break;
            }
            case 13:
                run.append("\n");
                break;
            default:
                run.poll();
                break;
        }
    }
    run.finish();
    return 0;
}
