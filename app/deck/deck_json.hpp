#pragma once
// Shared pieces of the deck records' two JSON forms (an ordered in-memory value and compact
// text), which both come from one field list per record through the compact writer.

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "log/compact_writer.hpp"

namespace tavo_overlay_lib::deck_json {

// A single-precision number: widened through its shortest text for the value form, so both
// forms read back the same. A non-finite value is written as null (JSON has no such number).
struct F32 {
    float value = 0;

    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
};

struct F64 {
    double value = 0;

    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
};

// An in-memory value of a fixed JSON shape, streamed in its own member order.
struct Value {
    nlohmann::ordered_json value;

    nlohmann::ordered_json to_ordered_json() const { return value; }
    void write_compact(tavo_log::compact::Writer& out) const;
};

// Compact text of a record that lists its fields with `visit_fields`.
template <class Record>
tavo_base::Result<std::string> compact_text(const Record& record) {
    std::string out;
    tavo_log::compact::AppendSink sink(out);
    tavo_log::compact::Writer writer(sink);
    tavo_log::compact::write_field_value(writer, record);
    if (writer.too_deep()) return tavo_base::fail(tavo_log::compact::k_too_deep);
    return out;
}

}  // namespace tavo_overlay_lib::deck_json
