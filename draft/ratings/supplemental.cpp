/*
 * Reads rating packs from JSON into plain structs. Both read_json methods go through open_record,
 * which admits a record as an object or as an array of fields by position, and then take the
 * fields out one at a time, stopping at the first error. read_supplemental_input sits on top and
 * accepts either one pack or a list of packs.
 */
#include "draft/ratings/supplemental.hpp"

#include "draft/read_fields.hpp"

namespace tavo_draft {
namespace json = tavo_base::json;
using detail::present;
using detail::required;
using tavo_base::fail;

namespace {

// Opens a record in either form; unknown keys of the named form are skipped.
Result<json::ObjectReader> open_record(const json::Node& node, std::string_view type_name,
                                       std::vector<std::string_view> fields,
                                       std::size_t required_count) {
    TAVO_TRY(detail::expect_record(node, type_name, true));
    // An array has no keys, so its length is checked against the required count and the number of
    // fields. This must come before `fields` is moved into the reader.
    if (node.kind == json::Kind::Array) {
        TAVO_TRY(detail::check_positional_length(node, type_name, required_count, fields.size()));
    }
    return json::ObjectReader::open(node, type_name, std::move(fields), json::Strictness::Lenient,
                                    json::AllowArrayForm::Yes);
}

}  // namespace

Result<SupplementalRating> SupplementalRating::read_json(const json::Node& node) {
    // The order of these names is the positional order of the array form, so reordering them
    // changes how such files are read.
    const auto in =
        TAVO_TRY(open_record(node, "SupplementalRating", {"name", "score", "grade", "note"}, 1));
    SupplementalRating r;
    auto name = TAVO_TRY(present<std::string>(in, "name"));
    r.score = TAVO_TRY(detail::optional_field<double>(in, "score"));
    r.grade = TAVO_TRY(detail::optional_field<std::string>(in, "grade"));
    r.note = TAVO_TRY(detail::optional_field<std::string>(in, "note"));
    // Checked last, so an error in score, grade or note is returned before one about the name.
    r.name = TAVO_TRY(required(in, "name", name));
    return r;
}

Result<SupplementalRatingPack> SupplementalRatingPack::read_json(const json::Node& node) {
    // Five reaches as far as "ratings", the last required field. In an array, source_id and format
    // therefore take up their places although they are optional.
    const auto in =
        TAVO_TRY(open_record(node, "SupplementalRatingPack",
                             {"source", "source_id", "set", "format", "ratings", "snapshot",
                              "content_sha256", "evaluation_date", "provider_payload"},
                             5));
    SupplementalRatingPack p;
    auto source = TAVO_TRY(present<std::string>(in, "source"));
    p.source_id = TAVO_TRY(detail::optional_field<std::string>(in, "source_id"));
    auto set = TAVO_TRY(present<std::string>(in, "set"));
    p.format = TAVO_TRY(detail::optional_field<std::string>(in, "format"));
    auto ratings = TAVO_TRY(present<std::vector<SupplementalRating>>(in, "ratings"));
    p.snapshot = TAVO_TRY(detail::optional_field<std::string>(in, "snapshot"));
    p.content_sha256 = TAVO_TRY(detail::optional_field<std::string>(in, "content_sha256"));
    p.evaluation_date = TAVO_TRY(detail::optional_field<std::string>(in, "evaluation_date"));
    p.provider_payload = TAVO_TRY(detail::optional_field<std::string>(in, "provider_payload"));
    p.source = TAVO_TRY(required(in, "source", source));
    p.set = TAVO_TRY(required(in, "set", set));
    p.ratings = TAVO_TRY(required(in, "ratings", ratings));
    return p;
}

Result<std::vector<SupplementalRatingPack>> read_supplemental_input(std::string_view text) {
    constexpr std::string_view k_no_variant =
        "data did not match any variant of untagged enum Input";
    const auto node = json::parse_node(text);
    if (!node) return fail(node.error());
    // Tried first because one pack may itself be an array, such as
    // ["s","s","LCI","PremierDraft",[]]. A list of packs fails here, as its first element is no
    // string.
    if (auto one = SupplementalRatingPack::read_json(*node)) {
        return std::vector<SupplementalRatingPack>{std::move(*one)};
    }
    // An empty array is too short for a pack and ends up here as a list of none.
    if (node->kind == json::Kind::Array) {
        if (auto many = json::read<std::vector<SupplementalRatingPack>>(*node)) return many;
    }
    // The errors of both attempts are dropped; only a JSON syntax error keeps its own text.
    return fail(std::string(k_no_variant));
}

}  // namespace tavo_draft
