#include "app/engine/review_facts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/runtime/support_dir.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "draft/ratings/folder_stamp.hpp"
#include "draft/unicode_lower.hpp"
#include "log/record_fields.hpp"

namespace tavo_overlay_lib {
namespace {

namespace fields = tavo_log::record_fields;
using tavo_base::Result;
using tavo_base::json::Kind;
using tavo_base::json::Node;

constexpr std::size_t k_fact_values = 6;

bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = static_cast<UCharCategory>(u_charType(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

// Any JSON number, in single precision (past its range: an infinity, as the conversion gives).
Result<float> read_any_number(const Node& node) {
    const double value = TAVO_TRY(tavo_base::json::read<double>(node));
    constexpr double k_max = std::numeric_limits<float>::max();
    if (value > k_max) return std::numeric_limits<float>::infinity();
    if (value < -k_max) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// The snapshot entry's mana value: a finite number from 0 to the largest float (-0 is 0).
std::optional<float> entry_mana_value(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < 0 || number > std::numeric_limits<float>::max()) {
        return std::nullopt;
    }
    return number == 0 ? 0.0f : static_cast<float>(number);
}

std::optional<std::vector<std::string>> entry_keywords(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const nlohmann::json& item : value) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The fact of one snapshot metadata entry, when the entry carries all four members.
std::optional<CardReviewFact> snapshot_fact(const std::string& name, const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto oracle = entry.find("oracle_text");
    const auto mana_value = entry.find("mana_value");
    const auto mana_cost = entry.find("mana_cost");
    const auto keywords = entry.find("keywords");
    if (oracle == entry.end() || mana_value == entry.end() || mana_cost == entry.end() ||
        keywords == entry.end()) {
        return std::nullopt;
    }
    if (!oracle->is_string() || !mana_cost->is_string()) return std::nullopt;
    const std::string& text = oracle->get_ref<const std::string&>();
    if (tavo_base::text::trim(text).empty()) return std::nullopt;
    const std::optional<float> value = entry_mana_value(*mana_value);
    std::optional<std::vector<std::string>> words = entry_keywords(*keywords);
    if (!value || !words) return std::nullopt;
    return CardReviewFact{
        .name = name,
        .schema_version = 1,
        .mana_cost = mana_cost->get<std::string>(),
        .mana_value = *value,
        .oracle_text = text,
        .keywords = std::move(*words),
    };
}

}  // namespace

Result<CardReviewFact> CardReviewFact::read_json(const Node& node) {
    if (node.kind == Kind::Array && node.items.size() > k_fact_values) {
        return tavo_base::fail("invalid length " + std::to_string(node.items.size()) +
                               ", expected struct CardReviewFact with 6 elements" +
                               tavo_base::json::at(node.pos));
    }
    auto in = TAVO_TRY(tavo_base::json::ObjectReader::open(
        node, "CardReviewFact",
        {"name", "schema_version", "mana_cost", "mana_value", "oracle_text", "keywords"},
        tavo_base::json::Strictness::Lenient, tavo_base::json::AllowArrayForm::Yes));
    CardReviewFact out;
    out.name = TAVO_TRY(fields::required<std::string>(in, "name"));
    out.schema_version = TAVO_TRY(fields::or_default<std::uint8_t>(in, "schema_version"));
    out.mana_cost = TAVO_TRY(fields::or_default<std::string>(in, "mana_cost"));
    if (const Node* value = in.raw("mana_value")) out.mana_value = TAVO_TRY(read_any_number(*value));
    out.oracle_text = TAVO_TRY(fields::or_default<std::string>(in, "oracle_text"));
    out.keywords = TAVO_TRY(fields::or_default<std::vector<std::string>>(in, "keywords"));
    return out;
}

std::string review_fact_key(std::string_view name) {
    const std::string_view head = name.substr(0, name.find("//"));
    std::string kept;
    kept.reserve(head.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    const auto length = static_cast<std::int32_t>(head.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // Invalid bytes are no character, so nothing of them is kept.
        if (c >= 0 && is_alphanumeric(c)) kept.append(head.substr(start, i - start));
    }
    return tavo_draft::unicode_lower(kept);
}

Result<ReviewFacts> read_review_facts(std::string_view text) {
    const Node root = TAVO_TRY(tavo_base::json::parse_record_node(text));
    if (root.kind != Kind::Object) {
        return tavo_base::fail(tavo_base::json::invalid_type(root, "a map"));
    }
    ReviewFacts facts;
    for (const Node::Member& member : root.members) {
        facts.insert_or_assign(member.key, TAVO_TRY(CardReviewFact::read_json(member.value)));
    }
    return facts;
}

ReviewFacts load_card_review_facts(const std::filesystem::path& support_dir) {
    const std::filesystem::path path = support_dir / "card-review-facts.json";
    const auto read = [&path]() -> ReviewFacts {
        auto text = tavo_base::read_file(path, k_max_review_facts_bytes);
        if (!text) return {};
        auto facts = read_review_facts(*text);
        if (!facts) return {};
        return std::move(*facts);
    };
    // Read and checked again only when the file appeared, went, or was replaced or written since
    // the last read. Never destroyed: detached threads may rank a pack while the process exits.
    static auto& kept = *new tavo_draft::StampedMemo<std::string, ReviewFacts>(4);
    return kept.get(support_dir.native(), tavo_draft::file_stamp(path), read);
}

ReviewFacts load_card_review_facts() { return load_card_review_facts(support_dir()); }

namespace {

// The facts of a snapshot's metadata alone, for the snapshot they were read from: the metadata
// text and the ratings' (id, name) pairs in id order. Parsing the metadata is the costly part of
// a draft view, and the pinned snapshot rarely changes between packs.
struct SnapshotFactsCache {
    std::mutex mutex;
    std::string metadata_text;
    std::vector<std::pair<std::uint32_t, std::string>> names;
    std::shared_ptr<const ReviewFacts> facts = std::make_shared<const ReviewFacts>();
};

// Never destroyed: the watcher and network threads are detached and may still rank a pack while
// the process runs its exit handlers.
SnapshotFactsCache& snapshot_facts_cache() {
    static SnapshotFactsCache& cache = *new SnapshotFactsCache;
    return cache;
}

// Whether the ratings hold exactly the (id, name) pairs kept: as many rows, each kept id rated
// under its kept name (the ids of both are distinct).
bool same_names(const std::vector<std::pair<std::uint32_t, std::string>>& kept,
                const tavo_draft::RatingsMap& ratings) {
    if (kept.size() != ratings.size()) return false;
    return std::all_of(kept.begin(), kept.end(), [&](const auto& pair) {
        const auto row = ratings.find(pair.first);
        return row != ratings.end() && row->second.name == pair.second;
    });
}

ReviewFacts read_snapshot_facts(const tavo_draft::catalog::Snapshot& snapshot,
                                const std::vector<std::pair<std::uint32_t, std::string>>& names) {
    tavo_base::json::ParseOptions options;
    options.allow_duplicate_keys = true;  // a generic value: the last of a repeated key
    const auto metadata = tavo_base::json::parse(snapshot.metadata_text, options);
    if (!metadata || !metadata->is_object()) return {};
    const auto cards = metadata->find("cards");
    if (cards == metadata->end() || !cards->is_object()) return {};

    // Card id order, so that two rows of the same key always give the same fact.
    ReviewFacts facts;
    for (const auto& [id, name] : names) {
        std::string key = review_fact_key(name);
        if (facts.contains(key)) continue;
        const auto entry = cards->find(std::to_string(id));
        if (entry == cards->end()) continue;
        if (auto fact = snapshot_fact(name, *entry)) facts.emplace(std::move(key), std::move(*fact));
    }
    return facts;
}

}  // namespace

std::shared_ptr<const ReviewFacts> shared_snapshot_review_facts(
    const std::optional<tavo_draft::catalog::Snapshot>& snapshot, ReviewFacts facts) {
    if (!snapshot) return std::make_shared<const ReviewFacts>(std::move(facts));

    std::shared_ptr<const ReviewFacts> read;
    {
        SnapshotFactsCache& cache = snapshot_facts_cache();
        std::lock_guard lock(cache.mutex);
        if (cache.metadata_text != snapshot->metadata_text ||
            !same_names(cache.names, snapshot->ratings)) {
            std::vector<std::pair<std::uint32_t, std::string>> names;
            names.reserve(snapshot->ratings.size());
            for (const auto& [id, rating] : snapshot->ratings) names.emplace_back(id, rating.name);
            std::sort(names.begin(), names.end());
            cache.facts = std::make_shared<const ReviewFacts>(read_snapshot_facts(*snapshot, names));
            cache.metadata_text = snapshot->metadata_text;
            cache.names = std::move(names);
        }
        read = cache.facts;
    }
    if (facts.empty()) return read;
    // The given facts win; a snapshot fact fills only a key they lack.
    for (const auto& [key, fact] : *read) {
        if (!facts.contains(key)) facts.emplace(key, fact);
    }
    return std::make_shared<const ReviewFacts>(std::move(facts));
}

ReviewFacts with_snapshot_review_facts(const std::optional<tavo_draft::catalog::Snapshot>& snapshot,
                                       ReviewFacts facts) {
    return *shared_snapshot_review_facts(snapshot, std::move(facts));
}

}  // namespace tavo_overlay_lib
