#include "base/json.hpp"

#include <charconv>
#include <cstring>
#include <sstream>
#include <utility>

namespace vexil {

namespace {

// Builds an ordered_json from SAX events. Unlike nlohmann's own builder it appends a repeated
// key as a new member instead of overwriting, and it stops at the depth cap.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit StrictBuilder(JsonParseOptions options) : options_(options) {}

    Json root;
    std::string failure;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        Json::object_t& obj = stack_.back()->get_ref<Json::object_t&>();
        if (options_.refuse_duplicate_keys) {
            for (const auto& member : obj)
                if (member.first == k) return fail("duplicate key `" + k + "`");
        }
        // Appended directly to the member vector so that a repeated key is kept.
        obj.std::vector<std::pair<const std::string, Json>>::emplace_back(std::move(k), nullptr);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        return fail(e.what());
    }

private:
    Json* slot() {
        if (stack_.empty()) return &root;
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.get_ref<Json::array_t&>().emplace_back(nullptr);
            return &top.get_ref<Json::array_t&>().back();
        }
        return &top.get_ref<Json::object_t&>().back().second;
    }
    bool put(Json v) {
        *slot() = std::move(v);
        return true;
    }
    bool open(Json v) {
        if (static_cast<int>(stack_.size()) >= options_.max_depth)
            return fail("recursion limit exceeded");
        Json* s = slot();
        *s = std::move(v);
        stack_.push_back(s);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    bool fail(std::string text) {
        if (failure.empty()) failure = std::move(text);
        return false;
    }

    JsonParseOptions options_;
    std::vector<Json*> stack_;
};

} // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options) {
    // The library skips a leading UTF-8 byte-order mark; JSON text allows only space, tab, LF
    // and CR around its value.
    if (text.starts_with("\xEF\xBB\xBF")) return error("byte-order mark at line 1 column 1");
    StrictBuilder builder(options);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::detail::input_format_t::json, true);
    if (!ok) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    return std::move(builder.root);
}

namespace {

// The library's own compact text of one value, invalid UTF-8 replaced.
void append_library_dump(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether every byte of text is printable ASCII other than '"' and '\\', the text that JSON
// writes as it stands. Eight bytes a step: a byte below 0x20 sets its top bit when 0x20 is taken
// from it, one of 0x80 or more has it set already and 0x7F gets it when 1 is added, and '"' or
// '\\' leaves a zero byte after the xor; a carry or borrow between bytes can only raise a false
// alarm, which the byte loop settles.
bool writes_as_it_stands(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kTops = 0x8080808080808080u;
    const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kTops; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, sizeof x);
        if ((((x - kOnes * 0x20) | x | (x + kOnes)) & kTops) != 0 ||
            has_zero_byte(x ^ (kOnes * '"')) != 0 || has_zero_byte(x ^ (kOnes * '\\')) != 0)
            break;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

void append_string(std::string& out, const std::string& text) {
    if (!writes_as_it_stands(text)) return append_library_dump(out, Json(text));
    // Room for the closing quote and the closing brackets that usually follow, so that a long
    // text (a Base64 answer) is copied into its final place once.
    out.reserve(out.size() + text.size() + 64);
    out += '"';
    out += text;
    out += '"';
}

template <typename Integer> void append_integer(std::string& out, Integer v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

} // namespace

// The library's serializer reads every byte of a string through its UTF-8 checker into a small
// buffer; the common text with nothing to escape or replace is copied whole instead. Everything
// else (escapes, bad UTF-8, floating point numbers) is the library's own output, so the text is
// the same byte for byte.
void append_json(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            append_json(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
            if (!first) out += ',';
            first = false;
            append_json(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: return append_string(out, value.get_ref<const std::string&>());
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer:
        return append_integer(out, value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
        return append_integer(out, value.get<Json::number_unsigned_t>());
    default: return append_library_dump(out, value);
    }
}

std::string dump_json(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const Json* found = nullptr;
    for (const auto& member : object.get_ref<const Json::object_t&>())
        if (member.first == key) found = &member.second;
    return found;
}

std::size_t count_members(const Json& object, std::string_view key) {
    if (!object.is_object()) return 0;
    std::size_t n = 0;
    for (const auto& member : object.get_ref<const Json::object_t&>())
        if (member.first == key) ++n;
    return n;
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + dump_json(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(value) + ", expected ";
    text += expected;
    return text;
}

Result<std::uint64_t> json_unsigned(const Json& v, std::uint64_t max, std::string_view type) {
    const bool non_negative =
        v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    if (non_negative && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
    if (v.is_number_integer())
        return error("invalid value: integer `" + v.dump() + "`, expected " + std::string(type));
    return error(invalid_type_text(v, type));
}

Result<std::vector<const Json*>>
record_fields(const Json& value, std::span<const RecordField> fields, std::string_view record) {
    std::vector<const Json*> out(fields.size(), nullptr);
    if (value.is_array()) {
        if (value.size() != fields.size())
            return error("invalid length " + std::to_string(value.size()) + ", expected struct " +
                         std::string(record) + " with " + std::to_string(fields.size()) +
                         " elements");
        for (std::size_t i = 0; i < fields.size(); ++i)
            out[i] = &value[i];
        return out;
    }
    if (!value.is_object()) return error(invalid_type_text(value, "struct " + std::string(record)));
    for (const auto& member : value.get_ref<const Json::object_t&>()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (member.first != fields[i].name) continue;
            if (out[i] != nullptr)
                return error(std::string("duplicate field `") + fields[i].name + "`");
            out[i] = &member.second;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (out[i] == nullptr && fields[i].required)
            return error(std::string("missing field `") + fields[i].name + "`");
    return out;
}

} // namespace vexil
