#include "start.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "application_context.h"
#include "shell/app.h"

#ifdef MORVEX_TEST_HARNESS
#include "test_harness.h"
#endif

namespace morvex {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "create-app-ctx";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

// What passes in and out of the start-up thread.
struct ContextJob {
  embedded::EmbeddedFiles files;
  std::optional<shell::ApplicationContext> context;  // empty when the thread failed
};

void* run_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->context = context_thread(job->files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
  }
  return nullptr;
}

// Runs context_thread on its own thread with an 8 MiB stack and waits for it.
shell::ApplicationContext build_context_on_startup_thread(embedded::EmbeddedFiles files) {
  ContextJob job{files, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, run_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during its creation");
  return std::move(*job.context);
}

}  // namespace

shell::ApplicationContext context_thread(embedded::EmbeddedFiles files) { return build_application_context(files); }

void start_host() {
  // The commands and the port are served in the page's web process
  // (page_host.cpp); this process shows the window and serves the page.
  shell::AppBuilder builder;
  builder.setup([]() -> std::optional<std::string> { return std::nullopt; });

  shell::ApplicationContext context = build_context_on_startup_thread(embedded::page_files());
#ifdef MORVEX_TEST_HARNESS
  test_harness::add_harness_script(context);
#endif

  shell::BuildOutcome outcome = std::move(builder).build(std::move(context));
  if (!outcome.app) fatal("error while building the application: " + outcome.error);
  std::move(*outcome.app).run([](shell::RunEvent&) {});
}

}  // namespace morvex
