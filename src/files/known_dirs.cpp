/*
 * Answers where the user's folders are, home from the resolver passed in and the others from
 * xdg_user_dir; a missing home is an error in home_dir but a null in known_dirs.
 */
#include "files/known_dirs.hpp"

#include "base/user_dirs.hpp"
#include "base/utf8.hpp"

namespace vexil::files {

namespace {

Json folder_json(const std::optional<fs::path>& folder) {
    return folder ? Json(lossy_utf8(folder->string())) : Json(nullptr);
}

} // namespace

Result<std::string> home_dir(const PathResolver& paths) {
    auto home = paths.home_dir();
    if (!home) return error("домашняя папка недоступна");
    return lossy_utf8(home->string());
}

Json known_dirs(const PathResolver& paths) {
    Json out = Json::object();
    auto home = paths.home_dir();
    out["home"] = folder_json(home ? std::optional<fs::path>(*home) : std::nullopt);
    out["desktop"] = folder_json(xdg_user_dir("DESKTOP"));
    out["documents"] = folder_json(xdg_user_dir("DOCUMENTS"));
    // The lookup name is singular here, though the answer's key is "downloads".
    out["downloads"] = folder_json(xdg_user_dir("DOWNLOAD"));
    return out;
}

} // namespace vexil::files
