/*
 * Turns a board's head into JSON text and reads it back in two separate stages. Parsing settles
 * only the shape, that is, which members exist and their JSON types; validation then checks the
 * values against the naming rules of the store. read_board_head runs probe, read, parse and
 * validation in that order, so a head it returns has passed both stages, while one taken straight
 * from parse_head has not.
 */
#include "boards/head.hpp"

#include "boards/layout.hpp"

namespace vexil::boards {

namespace {

Json generation_json(const Generation& g) {
    Json j = Json::object();
    j["generation"] = g.generation;
    j["directory"] = g.directory;
    j["hash"] = g.hash;
    j["assetHashes"] = g.asset_hashes;
    return j;
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return error(invalid_type_text(v, "a string"));
    return v.get<std::string>();
}

Result<Generation> read_generation(const Json& v) {
    // The order here fixes the indices f[0] to f[3] used below, so a field added or moved needs
    // both places changed.
    static const RecordField kFields[] = {{"generation"}, {"directory"}, {"hash"}, {"assetHashes"}};
    auto found = record_fields(v, kFields, "Generation");
    if (!found) return fail(found);
    const std::vector<const Json*>& f = *found;

    Generation g;
    auto generation = json_u64(*f[0]);
    if (!generation) return fail(generation);
    g.generation = *generation;
    auto dir = read_string(*f[1]);
    if (!dir) return fail(dir);
    g.directory = std::move(*dir);
    auto hash = read_string(*f[2]);
    if (!hash) return fail(hash);
    g.hash = std::move(*hash);
    if (!f[3]->is_array()) return error(invalid_type_text(*f[3], "a sequence"));
    for (const Json& item : *f[3]) {
        auto h = read_string(item);
        if (!h) return fail(h);
        g.asset_hashes.push_back(std::move(*h));
    }
    return g;
}

Result<std::optional<Generation>> read_optional_generation(const Json* v) {
    // A missing key and an explicit null both mean no previous generation. serialize_head writes
    // the null form for a board's first generation.
    if (v == nullptr || v->is_null()) return std::optional<Generation>();
    auto g = read_generation(*v);
    if (!g) return fail(g);
    return std::optional<Generation>(std::move(*g));
}

Status validate_generation(const Generation& g) {
    if (Status s = validate_object_hash(g.hash); !s) return s;
    for (const std::string& h : g.asset_hashes)
        if (Status s = validate_object_hash(h); !s) return s;
    // Zero is never a stored number: a board without a head counts as 0 and its first commit
    // writes 1.
    if (g.generation < 1 || g.generation > kMaxGeneration)
        return error("неверный номер поколения доски");
    // The folder name must repeat the generation number exactly. For 7 the prefix is "g-7-", so
    // "g-07-" and "g-8-" fail, and the closing dash keeps "g-70-" from matching. What follows must
    // be a canonical UUID, which holds no slash, so the name cannot lead out of the board folder.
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
    if (!parsed) return fail(parsed);
    static const RecordField kFields[] = {{"current"}, {"previous", false}};
    auto found = record_fields(*parsed, kFields, "Head");
    if (!found) return fail(found);
    const Json* current = (*found)[0];
    const Json* previous = (*found)[1];
    Head head;
    auto cur = read_generation(*current);
    if (!cur) return fail(cur);
    head.current = std::move(*cur);
    auto prev = read_optional_generation(previous);
    if (!prev) return fail(prev);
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
    if (!exists) return fail(exists);
    // An absent head is a normal answer, not a failure: the commit then expects no generation and
    // starts from 0.
    if (!*exists) return std::optional<Head>();
    std::vector<std::uint8_t> bytes;
    if (int e = read_whole_file(io, path, bytes)) return error(path_error_text(path, e));
    auto head =
        parse_head(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Only parse faults get this prefix; a value refused by validate_head keeps its own text.
    if (!head) return error("повреждён указатель поколений доски: " + head.error());
    if (Status s = validate_head(*head); !s) return fail(s);
    return std::optional<Head>(std::move(*head));
}

} // namespace vexil::boards
