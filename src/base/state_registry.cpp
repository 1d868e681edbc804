/*
 * Builds the text returned when a command asks for state that was not registered, inserting both
 * names unchanged between backticks.
 */
#include "base/state_registry.hpp"

namespace vexil {

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    std::string text = "state not managed for field `";
    text += field;
    text += "` on command `";
    text += command;
    text += "`. You must register the state with `manage` before using this command";
    return text;
}

} // namespace vexil
