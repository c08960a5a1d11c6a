/*
 * Builds requests to the card API, sends them over HTTP and turns the answers into the records
 * used for updates. Requests by name go out as one batch through post_collection, while requests
 * by id go one by one through send, spread over a few threads. Choosing costs and images is left
 * to scryfall_card_update and scryfall_image_updates, which work on parsed cards and need no
 * network. A failed request ends as an empty list or a skipped card, so callers cannot tell it
 * from an answer without matches.
 */
#include "app/card_sources/scryfall_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <string_view>
#include <thread>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cards/image_rules.hpp"

namespace tavo_overlay_lib {

namespace http = tavo_base::http;
using tavo_cards::CardImageUpdate;
using tavo_cards::CardUpdate;
using tavo_cards::ImageMap;
using tavo_cards::MinCard;

namespace {

// How one kind of request introduces itself.
struct Profile {
    // Both views point at string literals, which is why a profile can be constexpr and owns
    // nothing; send copies them into the headers.
    std::string_view user_agent;
    std::string_view accept;
};

constexpr Profile k_name_profile{"tavo/0.1 (local card metadata backfill)",
                                 "application/json;q=0.9,*/*;q=0.8"};
constexpr Profile k_image_profile{"tavo (optional card image enrichment)", "application/json"};
constexpr Profile k_arena_id_profile{"tavo/0.1 (live deck card identity backfill)",
                                     "application/json;q=0.9,*/*;q=0.8"};

constexpr std::string_view k_collection_path = "/cards/collection";
constexpr std::string_view k_face_separator = " // ";

bool blank(std::string_view text) {
    return tavo_base::text::trim(text).empty();
}

// Only ASCII letters are folded, so accented letters must agree exactly. The size check comes
// first and spares the two lowered copies when the lengths differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           tavo_base::text::ascii_lower(a) == tavo_base::text::ascii_lower(b);
}

// The path must bring its own leading slash. Slashes at the end of the base are dropped first, so
// a base ending in "//" still joins to "/cards/collection" with a single slash.
std::string url_of(const CardApiSettings& settings, std::string_view path) {
    std::string_view base = settings.base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}{}", base, path);
}

// One request of a profile: a POST with a JSON body, or a GET when there is no body.
std::expected<http::Response, http::Error> send(const CardApiSettings& settings,
                                                const Profile& profile, std::string_view path,
                                                const std::optional<std::string>& body) {
    http::Request request;
    request.url = url_of(settings, path);
    request.headers = {{"User-Agent", std::string(profile.user_agent)},
                       {"Accept", std::string(profile.accept)}};
    // Presence decides, not content: an empty string would still go out as a POST.
    if (body) {
        request.method = "POST";
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *body;
    }
    request.timeout = settings.timeout;
    // Connecting may not take longer than the whole exchange, so a short settings.timeout also
    // lowers the connect limit; a long one leaves the request's default in place.
    request.connect_timeout = std::min(request.connect_timeout, settings.timeout);
    request.max_response_bytes = settings.max_response_bytes;
    return http::perform(request);
}

// POSTs {"identifiers":[...]} to the collection path; a body that cannot be written (text that
// is not UTF-8) fails like a request.
std::expected<http::Response, http::Error> post_collection(const CardApiSettings& settings,
                                                           const Profile& profile,
                                                           nlohmann::json identifiers) {
    nlohmann::json body = nlohmann::json::object();
    body["identifiers"] = std::move(identifiers);
    auto text = tavo_base::json::dump(body);
    if (!text) {
        return std::unexpected(http::Error{http::ErrorKind::InvalidRequest, 0,
                                           "cannot write the request body: " + text.error()});
    }
    return send(settings, profile, k_collection_path, *text);
}

// Joins without a separator, so "U" and "W" become "UW" and a card without colors gives an empty
// string.
std::string joined_colors(const std::vector<std::string>& colors) {
    std::string out;
    for (const std::string& color : colors) out += color;
    return out;
}

// A missing map and a missing key both come back as absent. The value is copied, so the result
// stays valid after the card is gone.
std::optional<std::string> entry(const std::optional<ImageMap>& map, const std::string& key) {
    if (!map) return std::nullopt;
    const auto found = map->find(key);
    if (found == map->end()) return std::nullopt;
    return found->second;
}

// The card's own "normal" image, else the first face's.
std::optional<std::string> min_card_image(const ScryfallCard& card) {
    // The fallback is per image: a card whose own map lacks "normal" still gets the first face's.
    // This differs from image_map_of, which settles on one map for all its entries.
    if (auto image = entry(card.image_uris, "normal")) return image;
    if (card.card_faces.empty()) return std::nullopt;
    return entry(card.card_faces.front().image_uris, "normal");
}

// The image map an image update is taken from: the card's own, else the first face's.
const std::optional<ImageMap>* image_map_of(const ScryfallCard& card) {
    // The pointer refers into the card, so the card must outlive it. When it is not null, the
    // optional behind it holds a map.
    if (card.image_uris) return &card.image_uris;
    if (!card.card_faces.empty() && card.card_faces.front().image_uris) {
        return &card.card_faces.front().image_uris;
    }
    return nullptr;
}

// Compares the front name only. For "A // B" the separator is found at 1 and the front is "A";
// without a separator find gives npos and substr keeps the whole name. A pair with a blank set
// matches no card, not even one whose own set is empty.
bool matches_a_pair(const ScryfallCard& card, std::span<const NameAndSet> pairs) {
    const std::string_view front =
        std::string_view(card.name).substr(0, card.name.find(k_face_separator));
    return std::any_of(pairs.begin(), pairs.end(), [&](const NameAndSet& pair) {
        return equals_ignoring_ascii_case(pair.first, front) && !blank(pair.second) &&
               equals_ignoring_ascii_case(pair.second, card.set);
    });
}

// The approved "normal" images of the faces after the first, except the card's own image;
// repeats among them are kept.
std::vector<std::string> later_face_images(const ScryfallCard& card,
                                           const std::optional<std::string>& image) {
    std::vector<std::string> faces;
    // Only layouts accepted by has_face_images give face images, and a single face has none after
    // the first.
    if (!tavo_cards::has_face_images(card.layout) || card.card_faces.size() < 2) return faces;
    for (std::size_t i = 1; i < card.card_faces.size(); ++i) {
        std::optional<std::string> face =
            tavo_cards::approved_image(entry(card.card_faces[i].image_uris, "normal"));
        // Without an image of the card's own, image is absent and differs from any approved face,
        // so nothing is left out on that account.
        if (face && face != image) faces.push_back(std::move(*face));
    }
    return faces;
}

}  // namespace

// The card's own cost wins; the faces are asked only when it is blank. Faces with "{1}{W}" and
// "{G}" give "{1}{W} // {G}", while "{3}{B}{B}" and a blank one give just "{3}{B}{B}".
std::optional<CardUpdate> scryfall_card_update(const ScryfallCard& card) {
    std::string mana_cost;
    if (!blank(card.mana_cost)) {
        mana_cost = card.mana_cost;
    } else {
        for (const ScryfallCardFace& face : card.card_faces) {
            if (blank(face.mana_cost)) continue;
            // The separator goes in only once a cost has been written, so skipped blank faces
            // leave no stray " // " at either end.
            if (!mana_cost.empty()) mana_cost += k_face_separator;
            mana_cost += face.mana_cost;
        }
    }
    if (mana_cost.empty()) return std::nullopt;
    return CardUpdate{.name = card.name,
                      .mana_cost = std::move(mana_cost),
                      .cmc = card.cmc,
                      .colors = joined_colors(card.colors),
                      .type_line = card.type_line,
                      .rarity = card.rarity,
                      .set_code = card.set};
}

std::vector<CardUpdate> scryfall_name_card_updates(const CardApiSettings& settings,
                                                   std::span<const std::string> names) {
    // Created as an array on purpose: a default json value is null, and with no names the body
    // would then carry null instead of an empty list.
    nlohmann::json identifiers = nlohmann::json::array();
    for (const std::string& name : names) identifiers.push_back({{"name", name}});
    const auto response = post_collection(settings, k_name_profile, std::move(identifiers));

    // Stays absent both when the request fails and when the body cannot be read. After a failed
    // request two lines are printed, the second with body_len=0, since there was no body to
    // measure.
    std::optional<ScryfallCollectionResponse> answer;
    std::size_t body_len = 0;
    if (!response) {
        fmt::print(stderr, "[scryfall-enrich] request failed: {}\n", response.error().message);
    } else {
        body_len = response->body.size();
        if (auto parsed = parse_scryfall_collection(response->body)) answer = std::move(*parsed);
    }
    if (!answer) {
        fmt::print(stderr, "[scryfall-enrich] no response parsed; body_len={}\n", body_len);
        return {};
    }
    std::vector<CardUpdate> updates;
    for (const ScryfallCard& card : answer->data) {
        if (auto update = scryfall_card_update(card)) updates.push_back(std::move(*update));
    }
    return updates;
}

std::vector<CardImageUpdate> scryfall_name_card_images(const CardApiSettings& settings,
                                                       std::span<const NameAndSet> pairs) {
    nlohmann::json identifiers = nlohmann::json::array();
    for (const auto& [name, set_code] : pairs) {
        if (blank(set_code)) continue;
        identifiers.push_back({{"name", name}, {"set", tavo_base::text::ascii_lower(set_code)}});
    }
    // When all the sets are blank there is nothing to ask for, and no request is made.
    if (identifiers.empty()) return {};
    const auto response = post_collection(settings, k_image_profile, std::move(identifiers));
    if (!response) return {};
    const auto answer = parse_scryfall_collection(response->body);
    if (!answer) return {};
    // The pairs are passed on in full, blank sets included, because matches_a_pair skips those
    // itself.
    return scryfall_image_updates(answer->data, pairs);
}

// Walks the cards, not the pairs, so a card that fits two pairs still gives one update. Updates
// come in the order of the cards.
std::vector<CardImageUpdate> scryfall_image_updates(std::span<const ScryfallCard> cards,
                                                    std::span<const NameAndSet> pairs) {
    std::vector<CardImageUpdate> updates;
    for (const ScryfallCard& card : cards) {
        if (!matches_a_pair(card, pairs)) continue;
        const std::optional<ImageMap>* map = image_map_of(card);
        if (map == nullptr) continue;
        // Both images come from the same map, so a card with a map of its own never mixes in the
        // first face's pictures here.
        std::optional<std::string> image = tavo_cards::approved_image(entry(*map, "normal"));
        std::optional<std::string> art_crop = tavo_cards::approved_image(entry(*map, "art_crop"));
        std::vector<std::string> faces = later_face_images(card, image);
        // An update needs at least one approved picture: a main image, an art crop or a later
        // face.
        if (!image && !art_crop && faces.empty()) continue;
        // Name and set are the card's own, so the update carries the full "A // B" even when the
        // pair asked for "a".
        updates.push_back(CardImageUpdate{.name = card.name,
                                          .set_code = card.set,
                                          .image = std::move(image),
                                          .art_crop = std::move(art_crop),
                                          .image_faces = std::move(faces)});
    }
    return updates;
}

namespace {

// Card-id requests of one call in flight at once.
constexpr std::size_t k_parallel_id_requests = 8;

std::optional<MinCard> scryfall_arena_id_card(const CardApiSettings& settings, std::uint32_t id) {
    const auto response =
        send(settings, k_arena_id_profile, fmt::format("/cards/arena/{}", id), std::nullopt);
    if (!response) return std::nullopt;
    auto card = parse_scryfall_card(response->body);
    if (!card) return std::nullopt;
    // Members are initialized in the order written. The moves empty only the name, type line and
    // rarity, so min_card_image can still read the maps and faces at the end; do not move those
    // out before it.
    return MinCard{.arena_id = id,
                   .name = std::move(card->name),
                   .colors = joined_colors(card->colors),
                   .type_line = std::move(card->type_line),
                   .rarity = std::move(card->rarity),
                   .image = min_card_image(*card)};
}

}  // namespace

std::vector<MinCard> scryfall_arena_id_cards(const CardApiSettings& settings,
                                             std::span<const std::uint32_t> ids) {
    // The requests of one call go out together, a few at a time, so that a pack of unknown
    // cards waits about one time-out, not one per card.
    std::vector<std::optional<MinCard>> found(ids.size());
    // At most eight lanes, and fewer for a short list: 3 ids give 3 lanes. No ids give 0 lanes, so
    // no thread starts and the step of the loop below is never 0.
    const std::size_t lanes = std::min(ids.size(), k_parallel_id_requests);
    {
        // The jthreads join when this block ends. That is what makes it sound to read found
        // afterwards and to let the workers refer to locals, so the block must close before the
        // results are collected.
        std::vector<std::jthread> workers;
        workers.reserve(lanes);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            // The lane number is copied because the loop goes on changing it while the thread
            // runs; the rest is shared by reference.
            workers.emplace_back([&, lane] {
                // Each lane takes every lanes-th id: with 20 ids and 8 lanes, lane 3 handles 3, 11
                // and 19. No two lanes write the same element and found is never resized, so no
                // lock is needed. The longest lane here has three requests, which bounds the wait
                // at about three time-outs.
                for (std::size_t i = lane; i < ids.size(); i += lanes) {
                    found[i] = scryfall_arena_id_card(settings, ids[i]);
                }
            });
        }
    }
    // Results sit at the index of their id, so this pass restores the order of the ids whichever
    // request finished first.
    std::vector<MinCard> cards;
    for (std::optional<MinCard>& card : found) {
        if (card) cards.push_back(std::move(*card));
    }
    return cards;
}

// This method and the two below only lend m_settings to the free functions and keep nothing
// between calls, so a repeated call asks the API again.
std::vector<MinCard> ScryfallCardApi::arena_id_cards(std::span<const std::uint32_t> ids) {
    return scryfall_arena_id_cards(m_settings, ids);
}

std::vector<CardUpdate> ScryfallCardApi::name_card_updates(std::span<const std::string> names) {
    return scryfall_name_card_updates(m_settings, names);
}

std::vector<CardImageUpdate> ScryfallCardApi::name_card_images(std::span<const NameAndSet> pairs) {
    return scryfall_name_card_images(m_settings, pairs);
}

}  // namespace tavo_overlay_lib
