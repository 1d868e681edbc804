#include "boards/head.hpp"

#include "boards/layout.hpp"

namespace vexil::boards {

namespace {

using Fields = std::vector<const char*>;

Json generation_json(const Generation& g) {
    Json j = Json::object();
    j["generation"] = g.generation;
    j["directory"] = g.directory;
    j["hash"] = g.hash;
    j["assetHashes"] = g.asset_hashes;
    return j;
}

std::string invalid_length_text(std::size_t n, const char* expected) {
    return "invalid length " + std::to_string(n) + ", expected " + expected;
}

// Looks up the known fields of a record in object form: each at most once, unknown keys
// skipped. The result holds one pointer per field, null when the key is absent.
Result<std::vector<const Json*>> object_fields(const Json& object, const Fields& fields) {
    std::vector<const Json*> out(fields.size(), nullptr);
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (it.key() != fields[i]) continue;
            if (out[i] != nullptr) return error(std::string("duplicate field `") + fields[i] + "`");
            out[i] = &it.value();
        }
    }
    return out;
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return error(invalid_type_text(v, "a string"));
    return v.get<std::string>();
}

Result<Generation> read_generation(const Json& v) {
    static const Fields kFields = {"generation", "directory", "hash", "assetHashes"};
    std::vector<const Json*> f;
    if (v.is_object()) {
        auto found = object_fields(v, kFields);
        if (!found) return std::move(found).take_error();
        f = std::move(*found);
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (f[i] == nullptr) return error(std::string("missing field `") + kFields[i] + "`");
    } else if (v.is_array()) {
        if (v.size() != 4)
            return error(invalid_length_text(v.size(), "struct Generation with 4 elements"));
        for (const Json& item : v)
            f.push_back(&item);
    } else {
        return error(invalid_type_text(v, "struct Generation"));
    }

    Generation g;
    const Json& n = *f[0];
    if (n.is_number_unsigned())
        g.generation = n.get<std::uint64_t>();
    else if (n.is_number_integer())
        return error("invalid value: integer `" + n.dump() + "`, expected u64");
    else
        return error(invalid_type_text(n, "u64"));
    auto dir = read_string(*f[1]);
    if (!dir) return std::move(dir).take_error();
    g.directory = std::move(*dir);
    auto hash = read_string(*f[2]);
    if (!hash) return std::move(hash).take_error();
    g.hash = std::move(*hash);
    if (!f[3]->is_array()) return error(invalid_type_text(*f[3], "a sequence"));
    for (const Json& item : *f[3]) {
        auto h = read_string(item);
        if (!h) return std::move(h).take_error();
        g.asset_hashes.push_back(std::move(*h));
    }
    return g;
}

Result<std::optional<Generation>> read_optional_generation(const Json* v) {
    if (v == nullptr || v->is_null()) return std::optional<Generation>();
    auto g = read_generation(*v);
    if (!g) return std::move(g).take_error();
    return std::optional<Generation>(std::move(*g));
}

Status validate_generation(const Generation& g) {
    if (Status s = validate_object_hash(g.hash); !s) return s;
    for (const std::string& h : g.asset_hashes)
        if (Status s = validate_object_hash(h); !s) return s;
    if (g.generation < 1 || g.generation > kMaxGeneration)
        return error("неверный номер поколения доски");
    const std::string prefix = "g-" + std::to_string(g.generation) + "-";
    if (!g.directory.starts_with(prefix)) return error("неверное имя каталога поколения");
    return validate_ticket(g.directory.substr(prefix.size()));
}

} // namespace

std::string serialize_head(const Head& head) {
    Json j = Json::object();
    j["current"] = generation_json(head.current);
    j["previous"] = head.previous ? generation_json(*head.previous) : Json(nullptr);
    return dump_json(j);
}

Result<Head> parse_head(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::move(parsed).take_error();
    const Json& v = *parsed;
    const Json* current = nullptr;
    const Json* previous = nullptr;
    if (v.is_object()) {
        auto found = object_fields(v, {"current", "previous"});
        if (!found) return std::move(found).take_error();
        current = (*found)[0];
        previous = (*found)[1];
        if (current == nullptr) return error("missing field `current`");
    } else if (v.is_array()) {
        if (v.size() != 2)
            return error(invalid_length_text(v.size(), "struct Head with 2 elements"));
        current = &v[0];
        previous = &v[1];
    } else {
        return error(invalid_type_text(v, "struct Head"));
    }
    Head head;
    auto cur = read_generation(*current);
    if (!cur) return std::move(cur).take_error();
    head.current = std::move(*cur);
    auto prev = read_optional_generation(previous);
    if (!prev) return std::move(prev).take_error();
    head.previous = std::move(*prev);
    return head;
}

Status validate_head(const Head& head) {
    if (Status s = validate_generation(head.current); !s) return s;
    if (head.previous) return validate_generation(*head.previous);
    return {};
}

Result<std::optional<Head>> read_board_head(const StoreIo& io, const std::string& board) {
    const std::string path = join_path(board, kHeadFileName);
    auto exists = check_board_file(io, path);
    if (!exists) return std::move(exists).take_error();
    if (!*exists) return std::optional<Head>();
    std::vector<std::uint8_t> bytes;
    if (int e = read_whole_file(io, path, bytes)) return error(path_error_text(path, e));
    auto head =
        parse_head(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!head) return error("повреждён указатель поколений доски: " + head.error());
    if (Status s = validate_head(*head); !s) return std::move(s).take_error();
    return std::optional<Head>(std::move(*head));
}

} // namespace vexil::boards
