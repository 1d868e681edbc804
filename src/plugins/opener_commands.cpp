/*
 * Registers the opener's two commands, each in two steps: the handler reads the arguments and
 * returns a Work, which asks a scope for admission and only then calls the Opener. Both commands
 * share one Opener, and their captured pointers keep it and the scopes alive as long as the
 * commands.
 */
#include "plugins/opener_commands.hpp"

#include "framework/ipc_router.hpp"

namespace vexil::plugins {

std::string forbidden_url_text(std::string_view url) {
    return "Not allowed to open url " + std::string(url);
}

std::string forbidden_open_path_text(std::string_view path) {
    return "Not allowed to open path " + std::string(path);
}

void add_opener_commands(CommandTable& t, std::shared_ptr<const UrlScope> urls,
                         std::shared_ptr<const FsScope> paths, Opener opener) {
    auto shared = std::make_shared<const Opener>(std::move(opener));
    // Admitting a path resolves it on the disk, and opening starts a program: both on the
    // window's lane, after the arguments.
    t.add(plugin_command_name("opener", "open_url"), Runs::window_lane,
          [urls, shared](Invocation& inv) -> Next {
              const std::string url = inv.string("url");
              // Naming the program to open with would let a page start any program it names.
              if (inv.optional_string("with"))
                  return error("opening with a chosen program is not supported");
              // The Work runs after this handler has returned, so it captures the URL by value and
              // nothing of inv.
              return Work([urls, shared, url]() -> Reply {
                  auto normal = urls->admit(url);
                  if (!normal) return error(forbidden_url_text(url));
                  // What is opened is the form the scope admitted, not the page's own text.
                  return to_reply(shared->open_url(*normal));
              });
          });
    t.add(plugin_command_name("opener", "reveal_item_in_dir"), Runs::window_lane,
          [paths, shared](Invocation& inv) -> Next {
              return Work([paths, shared, items = inv.strings("paths")]() -> Reply {
                  // Every path is admitted before the first is shown: if the second of three is
                  // refused, nothing is revealed.
                  std::vector<fs::path> real;
                  for (const std::string& item : items) {
                      auto admitted = paths->admit(item, FinalLink::keep);
                      if (!admitted) return error(forbidden_open_path_text(item));
                      real.push_back(std::move(*admitted));
                  }
                  // A failure here ends the loop, but items already shown stay shown.
                  for (const fs::path& p : real) {
                      Status shown = shared->reveal(p.string());
                      if (!shown) return fail(shown);
                  }
                  return Json(nullptr);
              });
          });
}

} // namespace vexil::plugins
