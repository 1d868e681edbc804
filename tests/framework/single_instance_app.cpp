// A small application on the window layer with the single-instance plugin and no window, which
// the single-instance tests start as separate processes. Its environment says what it does:
//   VEXIL_TEST_APP_ID        the application identifier (and so the bus name);
//   VEXIL_TEST_LOG           a file that gets the line "setup" when this process runs its setup
//                            hook, that is when it is the running instance;
//   VEXIL_TEST_RECORD        where a second launch is written, as JSON: argv, cwd and whether the
//                            callback ran on the main thread; the application then exits with 0;
//   VEXIL_TEST_EXIT_AT_SETUP when set, the application exits with 0 right after its setup.
#include "base/atomic_file.hpp"
#include "framework/gtk/single_instance.hpp"
#include "support/gui_driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

int main() {
    using namespace vexil;
    const std::thread::id main_thread = std::this_thread::get_id();
    testing::GuiDriver driver(env("VEXIL_TEST_APP_ID"));
    GtkApp& app = driver.start([&](AppBuilder& builder) {
        builder.plugin(make_single_instance_plugin(
            [main_thread](AppHandle& app, const std::vector<std::string>& argv,
                          const std::string& cwd) {
                Json record = Json::object();
                record["argv"] = argv;
                record["cwd"] = cwd;
                record["main_thread"] = std::this_thread::get_id() == main_thread;
                const std::string text = dump_json(record);
                Status written = write_file_atomic(
                    env("VEXIL_TEST_RECORD"),
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
                if (!written) std::fprintf(stderr, "record: %s\n", written.error().c_str());
                app.exit(0);
            }));
        builder.setup([](AppHandle& app) {
            std::ofstream(env("VEXIL_TEST_LOG"), std::ios::app) << "setup\n";
            if (!env("VEXIL_TEST_EXIT_AT_SETUP").empty()) app.exit(0);
        });
    });
    return app.run({});
}
