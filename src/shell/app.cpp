#include "shell/app.h"

#include "shell/backend.h"
#include "shell/event_hub.h"

namespace morvex::shell {

AppBuilder::AppBuilder() : hub_(std::make_shared<EventHub>()) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

EventEmitter AppBuilder::emitter() const {
  return [hub = hub_](const std::string& event, const nlohmann::json& payload) { hub->emit(event, payload); };
}

BuildOutcome AppBuilder::build(ApplicationContext context) && {
  return build_backend({std::move(context), std::move(handler_), std::move(setup_), std::move(page_load_), hub_,
                        std::move(states_)});
}

}  // namespace morvex::shell
