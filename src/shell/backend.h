#pragma once
// What the application builder hands to the web-view back end.

#include <memory>

#include "shell/app.h"
#include "shell/event_hub.h"

namespace morvex::shell {

struct BuildParts {
  ApplicationContext context;
  CommandHandler handler;
  SetupHook setup;
  PageLoadHook page_load;
  std::shared_ptr<EventHub> hub;
  ManagedStates states;
};

BuildOutcome build_backend(BuildParts parts);

}  // namespace morvex::shell
