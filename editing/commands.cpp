/*
 * The command table (see commands.h).
 */
#include "editing/commands.h"

#include <unordered_map>

namespace {

// Command name -> flags; only non-zero flags are kept. Never freed.
std::unordered_map<t_symbol *, long> &commandFlags() {
    static auto *table = new std::unordered_map<t_symbol *, long>;
    return *table;
}

} // namespace

extern "C" {

void editing_command_setflags(t_symbol *command, long flags) {
    if (command && flags) commandFlags()[command] = flags;
}

long editing_command_flags(t_symbol *command) {
    auto it = command ? commandFlags().find(command) : commandFlags().end();
    return it == commandFlags().end() ? 0 : it->second;
}

} // extern "C"
