/*
 * Collects the setup hook and, on build, moves it and the application context into the web-view
 * back end's build.
 */
#include "shell/app.h"

#include "shell/backend.h"

namespace morvex::shell {

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

BuildOutcome AppBuilder::build(ApplicationContext context) && {
  return build_backend({std::move(context), std::move(setup_)});
}

}  // namespace morvex::shell
