#pragma once
// Host-to-page events: who listens to what in each web view, and how one
// emit reaches them. Independent of the web view itself: the back end gives
// the hub a way to post work to the main loop and a way to hand a delivery
// to a web view.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvex::shell {

// Letters and digits (any script), "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  // Runs a task later on the main loop, tasks in the order posted; false when
  // it can no longer do so.
  using Post = std::function<bool(std::function<void()> task)>;
  // Hands one delivery record (JSON text {ids, event, payload}) to a web view.
  using Deliver = std::function<void(int view, const std::string& record)>;

  explicit EventHub(std::thread::id main_thread = std::this_thread::get_id());

  void connect(Post post, Deliver deliver);

  // Any thread. Goes to the listeners subscribed to `name` at this moment:
  // at once on the main thread, else through the main loop. False when the
  // name is not valid or the delivery cannot be posted.
  bool emit(std::string_view name, const nlohmann::json& payload);

  // Main thread only.
  void listen(int view, const std::string& event, std::uint64_t id);
  void unlisten(int view, const std::string& event, std::uint64_t id);
  // A new document replaced the page of `view`: its subscriptions end, and
  // deliveries posted for the old document are dropped.
  void page_replaced(int view);

 private:
  struct View {
    std::uint64_t generation = 0;
    std::multimap<std::string, std::uint64_t, std::less<>> listeners;
  };
  struct Delivery {
    int view;
    std::uint64_t generation;
    std::string record;
  };

  std::vector<Delivery> deliveries(std::string_view name, const std::string& payload_text);
  void deliver_if_current(const Delivery& delivery);

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::map<int, View> views_;
  Post post_;
  Deliver deliver_;
};

}  // namespace morvex::shell
