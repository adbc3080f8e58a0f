/*
 * Serves the harness commands ahead of any other handler and loads the harness script from the
 * test channel's first line. Commands not named here fall through to the wrapped handler, or get
 * no answer when that handler is empty.
 */
#include "test_harness.h"

#include <cstdio>
#include <thread>

#include "test_channel.h"

namespace morvex::test_harness {

namespace {

void emit_each(const shell::EventEmitter& emit, const std::string& event, const nlohmann::json& payloads) {
  for (const auto& payload : payloads) emit(event, payload);
}

}  // namespace

shell::CommandHandler with_harness_commands(shell::CommandHandler handler, shell::EventEmitter emit) {
  return [handler = std::move(handler), emit = std::move(emit)](
             const std::string& name, const nlohmann::json& args) -> std::optional<shell::CommandResult> {
    if (name == "harness_echo") return shell::CommandResult{args};
    if (name == "harness_refuse") return shell::CommandResult{shell::Refusal{args.value("text", "")}};
    if (name == "harness_report") {
      test_channel().send({{"kind", "report"}, {"value", args}});
      return shell::CommandResult{nullptr};
    }
    if (name == "harness_emit") {
      std::string event = args.value("event", "");
      emit_each(emit, event, args.value("main_before", nlohmann::json::array()));
      // Capturing by reference is sound only because the thread is joined before the captured
      // locals go out of scope.
      std::thread worker([&] { emit_each(emit, event, args.value("worker", nlohmann::json::array())); });
      worker.join();
      emit_each(emit, event, args.value("main_after", nlohmann::json::array()));
      return shell::CommandResult{nullptr};
    }
    return handler ? handler(name, args) : std::nullopt;
  };
}

void add_harness_script(shell::ApplicationContext& context) {
  // Consumes the start message itself, so this must run before anything starts reading the
  // channel's lines.
  std::optional<nlohmann::json> first = test_channel().read_first_line();
  if (!first) return;
  // A first message that is not a script with string text is reported, and no script is added.
  if (first->value("kind", "") != "script" || !first->contains("text") || !(*first)["text"].is_string()) {
    std::fprintf(stderr, "test channel: the first message is no script: %s\n", first->dump().c_str());
    return;
  }
  context.global_scripts.push_back((*first)["text"].get<std::string>());
}

}  // namespace morvex::test_harness
