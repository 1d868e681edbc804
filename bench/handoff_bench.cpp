// Counts the hand-offs between threads that one call takes through the window program's command
// bridge, from the page's call to its answer: a JSON command whose work is a file job
// (board_storage_list), a raw-body command with a body (board_storage_stage), a command that
// needs GTK (plugin:window|is_visible) and a file service that the page may fire in a row with
// others (stat). A hand-off is a piece of work that one thread posts to another: to a pool of the
// runtime, to a lane or to the main thread (base/handoffs.hpp counts them where they are posted;
// the release of a WebKit object on the main thread is not counted). Each count is printed
// beside the count of the same call before each command said where its body runs (measured with
// this bench on that code, the same calls from the same page).
// Needs a display and a session bus, like the window tests:
//     dbus-run-session -- xvfb-run -a <build>/bench/vexil-handoff-bench
// (as root, with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 in the environment).
#include <cstdio>
#include <string>

#include "base/handoffs.hpp"
#include "boards/commands.hpp"
#include "boards/storage_lock.hpp"
#include "files/file_commands.hpp"
#include "files/path_scope.hpp"
#include "paired_rounds.hpp"
#include "support/gui_driver.hpp"

using namespace vexil;

namespace {

constexpr int kCalls = 200;

struct Row {
    const char* what;
    const char* call; // page script of one call
    int before;       // hand-offs per call before
};

const Row kRows[] = {
    {"JSON command with a file job (board_storage_list)",
     "await __VEXIL__.invoke('board_storage_list', {});", 4},
    {"raw-body command (board_storage_stage, 64 KiB)",
     // Only the first staging of the ticket's envelope succeeds; the others are refused by the
     // same job after the same hand-offs.
     "try { await __VEXIL__.invoke('board_storage_stage', body, {headers: {'x-board-id': 'b1', "
     "'x-ticket': '0b9e5b0e-8f3a-4c1e-9d2a-1f2e3d4c5b6a', 'x-object': 'envelope'}}); } catch (e) "
     "{}",
     6},
    {"GTK command (plugin:window|is_visible)",
     "await __VEXIL__.invoke('plugin:window|is_visible', {});", 4},
    {"file service (stat)", "try { await __VEXIL__.invoke('stat', {path: '/'}); } catch (e) {}", 0},
};

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testing::GuiDriver driver;
    register_board_commands(driver.commands());
    files::register_file_commands(driver.commands());
    driver.start([](AppBuilder& builder) {
        builder.state().manage(std::make_shared<boards::BoardStorageLock>());
        builder.state().manage(std::make_shared<files::PathScope>());
    });
    driver.open("main");
    driver.eval("main", "window.body = new Uint8Array(65536); return null;");

    std::printf("hand-offs between threads per call, %d calls in a row from one page, %s\n", kCalls,
                bench::load_text().c_str());
    for (const Row& row : kRows) {
        const std::string loop =
            "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) { " + row.call + " }";
        driver.eval("main", row.call); // warm up the path
        const std::uint64_t start = handoffs_so_far();
        driver.eval("main", loop + " return null;");
        const double per_call =
            static_cast<double>(handoffs_so_far() - start) / static_cast<double>(kCalls);
        std::printf("%-52s %5.2f   before %d\n", row.what, per_call, row.before);
    }
    return 0;
}
