#include "start.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "application_context.h"
#include "bridge/bridge.h"
#include "shell/app.h"

#ifdef MORVEX_TEST_SEAMS
#include "test_seams.h"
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

shell::ApplicationContext context_thread(embedded::EmbeddedFiles files) {
  return build_application_context(files);
}

void start_host() {
  shell::AppBuilder builder;
  auto port = bridge::make_port();
  builder.manage(port);
  shell::CommandHandler handler = bridge::make_command_handler(port, builder.emitter());
#ifdef MORVEX_TEST_SEAMS
  handler = test_seams::with_probe_commands(std::move(handler), builder.emitter());
#endif
  builder.invoke_handler(std::move(handler));
  builder.setup([]() -> std::optional<std::string> { return std::nullopt; });
  // A page that is reloaded or replaced must not find the port still held by
  // the page before it.
  builder.on_page_load([port] { bridge::on_page_load(*port); });

  shell::ApplicationContext context = build_context_on_startup_thread(embedded::page_files());
#ifdef MORVEX_TEST_SEAMS
  test_seams::add_probe_script(context);
#endif

  shell::BuildOutcome outcome = std::move(builder).build(std::move(context));
  if (!outcome.app) fatal("error while building the application: " + outcome.error);
  std::move(*outcome.app).run([](shell::RunEvent&) {});
}

}  // namespace morvex
