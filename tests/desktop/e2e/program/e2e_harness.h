#pragma once
// The harness of the end-to-end test build of the desktop program. It exists only
// in the executable that the end-to-end tests configure, never in the release
// program.
//
// The test drives the program through the test channel (test_channel.h):
//   program -> test  {"kind":"ready"}            a page has loaded its test script
//                    {"kind":"open","path","baud","even"}
//                                                a port was opened; the program waits
//                                                for {"kind":"ack"} before the page
//                                                learns of it, so the board knows the
//                                                line settings before the first byte
//                    {"kind":"close"}            the page closed its port
//                    {"kind":"dialog","text"}    the page shows a confirmation dialog
//                                                (its script is blocked until it is answered)
//                    {"kind":"result","id","ok","value"|"error"}
//   test -> program  {"kind":"ack"}
//                    {"kind":"eval","id","script"}   runs the script in the page

#include <string>

#include "bridge/port_list.h"
#include "shell/command.h"
#include "shell/context.h"

namespace morvex::e2e {

// The ports the test build lists: a USB serial adapter of another maker, then
// the board's CH340 adapter, whose name is the test build's configured port.
bridge::PortEnumeration test_ports(const std::string& board_port);

// Answers serial_list from test_ports, reports the page's opens and closes,
// and adds the commands of the test script (e2e_ready, e2e_result, e2e_dialog) in front of
// `handler`. Starts the reader of descriptor 3, which hands eval requests to
// the page as the event "e2e-eval".
shell::CommandHandler with_test_channel(shell::CommandHandler handler, shell::EventEmitter emit,
                                        std::string board_port);

// The page script that answers "e2e-eval"; it runs in every page after the
// global bridge object exists.
std::string page_script();

}  // namespace morvex::e2e
