/*
 * Keeps, for each web-view id, a generation counter and a multimap from event name to page
 * listener ids, all behind one mutex. emit builds one JSON record for each view that has listeners
 * for the name. It delivers the record directly on the main thread, or through the connected Post
 * callback from other threads. Each record carries the view's generation at emit time, and
 * deliver_if_current drops it if page_replaced has since bumped that generation. Until connect has
 * supplied a Deliver, no record reaches any view.
 */
#include "shell/event_hub.h"

#include <glib.h>

#include "shell/bridge_json.h"

namespace morvex::shell {

namespace {

// The Nd, Nl and No categories all count, so digits of any script and letter numbers such as Roman
// numerals pass.
bool is_numeric(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Invalid UTF-8 in a text becomes U+FFFD rather than failing the emit.
std::string json_text(const nlohmann::json& value) { return bridge_json_text(value); }

}  // namespace

bool valid_event_name(std::string_view name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  // Steps by code point, not by byte; the validation above ensures each step lands on a character
  // start.
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (!(g_unichar_isalpha(c) || is_numeric(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

EventHub::EventHub(std::thread::id main_thread) : main_thread_(main_thread) {}

void EventHub::connect(Post post, Deliver deliver) {
  std::lock_guard lock(mutex_);
  post_ = std::move(post);
  deliver_ = std::move(deliver);
}

std::vector<EventHub::Delivery> EventHub::deliveries(std::string_view name, const std::string& payload_text) {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, view] : views_) {
    // The transparent comparator lets equal_range look up a string_view without building a string.
    auto [first, last] = view.listeners.equal_range(name);
    if (first == last) continue;
    std::vector<std::uint64_t> ids;
    for (auto it = first; it != last; ++it) ids.push_back(it->second);
    out.push_back(
        {id, view.generation,
         R"({"ids":)" + json_text(ids) + R"(,"event":)" + json_text(name) + R"(,"payload":)" + payload_text + "}"});
  }
  return out;
}

bool EventHub::emit(std::string_view name, const nlohmann::json& payload) {
  if (!valid_event_name(name)) return false;
  // The payload is serialized once, outside the lock, and its text is shared by every view's
  // record.
  auto pending = deliveries(name, json_text(payload));
  if (std::this_thread::get_id() == main_thread_) {
    for (const auto& delivery : pending) deliver_if_current(delivery);
    return true;
  }
  Post post;
  {
    std::lock_guard lock(mutex_);
    post = post_;
  }
  for (auto& delivery : pending) {
    // Stops at the first delivery that cannot be posted; deliveries posted before it stay queued.
    if (!post || !post([this, delivery = std::move(delivery)] { deliver_if_current(delivery); })) return false;
  }
  return true;
}

void EventHub::deliver_if_current(const Delivery& delivery) {
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(delivery.view);
    // A missing view or a newer generation means the document that subscribed is gone.
    if (view == views_.end() || view->second.generation != delivery.generation || !deliver_) return;
    deliver = deliver_;
  }
  // Called outside the lock, so the delivery may call back into the hub.
  deliver(delivery.view, delivery.record);
}

void EventHub::listen(int view, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  views_[view].listeners.emplace(event, id);
}

void EventHub::unlisten(int view, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto& listeners = views_[view].listeners;
  auto [first, last] = listeners.equal_range(event);
  // Only the first match of event and id is erased, so a duplicate registration needs a second
  // unlisten.
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      listeners.erase(it);
      return;
    }
  }
}

void EventHub::page_replaced(int view) {
  std::lock_guard lock(mutex_);
  auto& v = views_[view];
  // Bumping the generation makes deliver_if_current drop deliveries already posted for the old
  // document.
  ++v.generation;
  v.listeners.clear();
}

}  // namespace morvex::shell
