/*
 * Turns a parsed JSON value into its one canonical text. canonical_text starts from an empty
 * string and hands it to write_canonical, which walks the value recursively and appends to that
 * same buffer, sending strings and object keys through write_string and floating-point numbers
 * through canonical_double. The first error ends the walk and leaves what was already appended in
 * the caller's buffer; canonical_text then returns just the error.
 */
#include "draft/catalog/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace tavo_draft::catalog {

using tavo_base::fail;
using tavo_base::Result;

namespace {

void write_string(const std::string& s, std::string& out) {
    out.push_back('"');
    for (const char c : s) {
        // A plain char may be signed, and the bytes of a multi-byte UTF-8 character would then be
        // negative and pass the test for control characters below. As unsigned values they are
        // 0x80 or more and are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += fmt::format("\\u{:04x}", byte);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

// Needs a finite value, since the text of an infinity or NaN has no exponent to split off;
// write_canonical checks this first. The digits and the exponent are separated and the point is
// placed anew: 1234.5 is "1.2345e+03", so digits "12345" and exponent 3 give "1234.5".
std::string canonical_double(double value) {
    // Scientific form gives the shortest round-trip digits and the exponent, e.g. "-3.4e-05".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    // atoi takes the sign and the leading zero, so "+03" gives 3 and "-05" gives -5. It needs the
    // copy because a string_view has no terminating NUL.
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    std::string out;
    // The sign is written ahead of the digits, so negative zero keeps it and becomes "-0.0".
    if (mantissa.starts_with('-')) {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }

    // std::to_string writes neither a plus sign nor padding: 1.5e-07 becomes "1.5e-7".
    if (exponent < -5 || exponent > 15) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        return out + "e" + std::to_string(exponent);
    }
    // For 3.4e-05 the exponent -5 gives four zeros after the point, then "34": 0.000034.
    if (exponent < 0) {
        return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    // The number of digits before the point. For 1200.0 the digits are "12" and whole is 4, so two
    // zeros are added: "1200.0".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        return out + digits + std::string(whole - digits.size(), '0') + ".0";
    }
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

Result<void> write_canonical(const nlohmann::json& value, std::string& out) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: out += "null"; return {};
        case Type::boolean: out += value.get<bool>() ? "true" : "false"; return {};
        // Integers have no point, so 3 and 3.0 stay different texts.
        case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); return {};
        case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return {};
        case Type::number_float: {
            const double number = value.get<double>();
            if (!std::isfinite(number)) return fail("cannot write a non-finite number as JSON");
            out += canonical_double(number);
            return {};
        }
        case Type::string: write_string(value.get_ref<const std::string&>(), out); return {};
        case Type::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                TAVO_TRY(write_canonical(item, out));
            }
            out.push_back(']');
            return {};
        }
        case Type::object: {
            // nlohmann objects are std::map-ordered: ascending byte order of the keys.
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(key, out);
                out.push_back(':');
                TAVO_TRY(write_canonical(item, out));
            }
            out.push_back('}');
            return {};
        }
        case Type::binary:
        case Type::discarded: break;
    }
    return fail("cannot write a binary or discarded value as JSON");
}

Result<std::string> canonical_text(const nlohmann::json& value) {
    std::string out;
    TAVO_TRY(write_canonical(value, out));
    return out;
}

}  // namespace tavo_draft::catalog
