#pragma once
// The serial bridge as start-up sees it: the managed port state, the handler of
// the four serial commands, and what happens when the page is (re)loaded.

#include <memory>

#include "shell/command.h"

namespace morvex::bridge {

struct Port;  // the managed state: a mutex around the optional open port

// Creates the managed state with no port open.
std::shared_ptr<Port> make_port();

// The handler of serial_list, serial_open, serial_write and serial_close;
// every other name is not handled. Events go out through `emit`.
shell::CommandHandler make_command_handler(std::shared_ptr<Port> port, shell::EventEmitter emit);

// Called by the shell whenever a page (re)loads in the window, so that a port
// left open by the previous page does not block the new one.
void on_page_load(Port& port);

}  // namespace morvex::bridge
