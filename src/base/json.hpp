// JSON conventions: ordered objects (keys stay in the order they were written, so records come
// out in their documented member order), compact output, and a parser that keeps what a lenient
// reader would lose: repeated keys stay in the object as repeated members, so record readers
// can refuse them, and nesting deeper than the cap is refused outright.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vexil {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

inline constexpr int kJsonMaxDepth = 128;

struct JsonParseOptions {
    // A repeated key anywhere in the text is a parse failure.
    bool refuse_duplicate_keys = false;
    int max_depth = kJsonMaxDepth;
};

// Parses one JSON value; white space (space, tab, LF, CR) may surround it, nothing else may
// follow, and a leading byte-order mark is refused.
// Without refuse_duplicate_keys a repeated key is kept as a second member of the object:
// Json::find sees the first, json_member sees the last, and count_members sees both.
Result<Json> parse_json(std::string_view text, JsonParseOptions options = {});

// Compact text; invalid UTF-8 in strings is written as U+FFFD.
std::string dump_json(const Json& value);

// Appends what dump_json gives to out, so that a caller that frames the text writes it once.
void append_json(std::string& out, const Json& value);

// The last member named key of an object (the lenient reading of a repeated key), or null.
const Json* json_member(const Json& object, std::string_view key);

// How many members of an object are named key.
std::size_t count_members(const Json& object, std::string_view key);

// The reader's description of a value's kind in mismatch texts: "string \"x\"", "integer `3`",
// "boolean `true`", "null", "map", "sequence", "floating point `1.5`".
std::string describe_json_value(const Json& value);

// "invalid type: <described value>, expected <what>".
std::string invalid_type_text(const Json& value, std::string_view expected);

// A JSON integer from 0 to max (a value built in code holds a non-negative integer as signed,
// parsed text as unsigned). A negative or larger integer fails with "invalid value: integer
// `-1`, expected <type>", any other value with the invalid-type text for type ("u16", "usize").
Result<std::uint64_t> json_unsigned(const Json& value, std::uint64_t max, std::string_view type);

// json_unsigned() over the whole range, named "u64".
inline Result<std::uint64_t> json_u64(const Json& value) {
    return json_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// The members of a record, read the way every record reader here reads one: from an object,
// where each field may appear once and unknown keys are skipped, or from an array of exactly
// one value per field in field order. One pointer per field, null for an absent one. Fails with
// "duplicate field `x`", "missing field `x`" (a required field absent), "invalid length N,
// expected struct R with K elements" or the invalid-type text for "struct R".
struct RecordField {
    const char* name;
    bool required = true;
};
Result<std::vector<const Json*>>
record_fields(const Json& value, std::span<const RecordField> fields, std::string_view record);

} // namespace vexil
