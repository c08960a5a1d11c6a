// The strict JSON record reader: positioned tree, value conversion, typed readers and the
// writer's round trip of whatever the reader accepted.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"

namespace json = tavo_base::json;

namespace {

// A record with one field of each kind the typed readers offer.
struct Probe {
    static tavo_base::Result<Probe> read_json(const json::Node& node) {
        const json::ObjectReader in =
            TAVO_TRY(json::ObjectReader::open(node, "Probe", {"a", "b", "c", "d", "e"},
                                              json::Strictness::Strict, json::AllowArrayForm::Yes));
        Probe out;
        out.a = TAVO_TRY(in.get_or<std::uint32_t>("a", 0));
        out.b = TAVO_TRY(in.get_optional<std::string>("b"));
        out.c = TAVO_TRY(in.get_or<std::vector<float>>("c", {}));
        out.d = TAVO_TRY(in.get_or<bool>("d", false));
        out.e = TAVO_TRY(in.get_or<std::int64_t>("e", 0));
        TAVO_TRY(in.finish());
        return out;
    }
    std::uint32_t a = 0;
    std::optional<std::string> b;
    std::vector<float> c;
    bool d = false;
    std::int64_t e = 0;
};

void probe_lenient(const json::Node& node) {
    auto in = json::ObjectReader::open(node, "Probe", {"a", "b"}, json::Strictness::Lenient,
                                       json::AllowArrayForm::Yes);
    if (!in) return;
    (void)in->get_or<double>("a", 0);
    (void)in->get_optional<std::vector<std::string>>("b");
    (void)in->finish();
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    for (const bool lenient : {false, true}) {
        json::ParseOptions options;
        options.allow_duplicate_keys = lenient;
        auto node = json::parse_node(text, options);
        if (!node) continue;
        (void)json::read<Probe>(*node);
        probe_lenient(*node);
        (void)json::describe_unexpected(*node);
        // What the reader accepted, the writer writes, and the reader accepts again unchanged.
        const nlohmann::json value = json::to_value(*node);
        auto written = json::dump(value);
        if (!written) std::abort();
        auto again = json::parse(*written, options);
        if (!again || *again != value) std::abort();
    }
    return 0;
}
