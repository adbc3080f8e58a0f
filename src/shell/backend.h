#pragma once
// What the application builder hands to the web-view back end.

#include <memory>

#include "shell/app.h"

namespace morvex::shell {

struct BuildParts {
  ApplicationContext context;
  SetupHook setup;
};

BuildOutcome build_backend(BuildParts parts);

}  // namespace morvex::shell
