/*
 * Serves the probe commands ahead of any other handler and loads a probe script from the file
 * named by an environment variable. Reports are printed on standard output as lines that begin
 * with PROBE. Each is flushed at once, so a reader sees it as soon as it is made.
 */
#include "test_seams.h"

#include "shell/bridge_json.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace morvex::test_seams {

namespace {

void emit_each(const shell::EventEmitter& emit, const std::string& event, const nlohmann::json& payloads) {
  for (const auto& payload : payloads) emit(event, payload);
}

}  // namespace

shell::CommandHandler with_probe_commands(shell::CommandHandler handler, shell::EventEmitter emit) {
  return [handler = std::move(handler), emit = std::move(emit)](
             const std::string& name, const nlohmann::json& args) -> std::optional<shell::CommandResult> {
    if (name == "probe_echo") return shell::CommandResult{args};
    if (name == "probe_refuse") return shell::CommandResult{shell::Refusal{args.value("text", "")}};
    if (name == "probe_report") {
      std::printf("PROBE %s\n", shell::bridge_json_text(args).c_str());
      std::fflush(stdout);
      return shell::CommandResult{nullptr};
    }
    if (name == "probe_emit") {
      std::string event = args.value("event", "");
      emit_each(emit, event, args.value("main_before", nlohmann::json::array()));
      // The worker captures by reference; joining it before the next step keeps every captured
      // local alive.
      std::thread worker([&] { emit_each(emit, event, args.value("worker", nlohmann::json::array())); });
      worker.join();
      emit_each(emit, event, args.value("main_after", nlohmann::json::array()));
      return shell::CommandResult{nullptr};
    }
    // Unknown names go to the wrapped handler; an empty handler gives no answer.
    return handler ? handler(name, args) : std::nullopt;
  };
}

void add_probe_script(shell::ApplicationContext& context) {
  const char* path = std::getenv("MORVEX_PROBE_SCRIPT");
  if (!path) return;
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  // Checked after reading, so a missing or unreadable file prints the message and adds no script.
  // Without the variable, nothing is added and nothing is said.
  if (!in) {
    std::fprintf(stderr, "cannot read the probe script %s\n", path);
    return;
  }
  context.global_scripts.push_back(text.str());
}

}  // namespace morvex::test_seams
