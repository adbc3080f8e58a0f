/*
 * Adds two benchmark commands in front of a command handler. bench_ping_pong starts a detached
 * worker that emits "bench-ping" for each turn and waits on a condition variable until bench_pong
 * reports that turn, then emits every turn's time in microseconds. The handler lambda and the
 * worker share one Rally through a shared_ptr; its running flag refuses a second run until the
 * worker has finished. Other commands go to the wrapped handler.
 */
#include "ping_pong_harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morvex::e2e {

namespace {

// A page that stops answering ends the run instead of holding the worker.
constexpr auto kPongWait = std::chrono::seconds(5);

struct Rally {
  std::mutex mutex;
  std::condition_variable ponged;
  // -1 stands for no pong yet in this run; every start resets it.
  std::int64_t last_pong = -1;
  bool running = false;
};

void play(const std::shared_ptr<Rally>& rally, const shell::EventEmitter& emit, std::int64_t turns) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(turns));
  for (std::int64_t turn = 0; turn < turns; ++turn) {
    auto sent = std::chrono::steady_clock::now();
    // The ping leaves before the lock is taken; a quick pong just sets last_pong, and the wait's
    // predicate sees it.
    emit("bench-ping", turn);
    std::unique_lock lock(rally->mutex);
    // A pong for this turn or a later one ends the wait; after 5 s without one the run stops early
    // and reports only finished turns, e.g. 3 turns whose second pong never comes report 1 time.
    if (!rally->ponged.wait_for(lock, kPongWait, [&] { return rally->last_pong >= turn; })) break;
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  {
    std::lock_guard lock(rally->mutex);
    // Cleared before the results are emitted, so the page may start the next run as soon as they
    // arrive.
    rally->running = false;
  }
  emit("bench-ping-pong", micros);
}

}  // namespace

shell::CommandHandler with_ping_pong(shell::CommandHandler handler, shell::EventEmitter emit) {
  auto rally = std::make_shared<Rally>();
  return [handler = std::move(handler), emit = std::move(emit), rally](
             const std::string& name, const nlohmann::json& args) -> std::optional<shell::CommandResult> {
    if (name == "bench_pong") {
      std::lock_guard lock(rally->mutex);
      // A pong without a turn stores -1, which ends no wait since turns start at 0.
      rally->last_pong = args.value("turn", std::int64_t{-1});
      rally->ponged.notify_all();
      return shell::CommandResult{nullptr};
    }
    if (name == "bench_ping_pong") {
      std::lock_guard lock(rally->mutex);
      if (rally->running) return shell::CommandResult{shell::Refusal{"a ping-pong is running"}};
      rally->running = true;
      rally->last_pong = -1;
      // Without a turns argument the worker plays 0 turns and emits an empty list at once.
      std::thread(play, rally, emit, args.value("turns", std::int64_t{0})).detach();
      return shell::CommandResult{nullptr};
    }
    return handler ? handler(name, args) : std::nullopt;
  };
}

}  // namespace morvex::e2e
