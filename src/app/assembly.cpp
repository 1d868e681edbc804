#include "app/assembly.hpp"

namespace vexil::app {

void register_state(StateRegistry&) {}

void register_commands(CommandTable&) {}

void setup_headless(AppHandle&) {}

} // namespace vexil::app
