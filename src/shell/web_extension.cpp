// The web process extension of the shell: the bridge's native half in the
// page's own process. The bridge script calls it through a native object
// that this extension puts on each new document's window before any script
// runs; commands are answered there and then, and events from other threads
// come in through this process's main loop, with no hop to the UI process.

#include <webkit2/webkit-web-extension.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/command_router.h"
#include "shell/event_hub.h"
#include "shell/extension_setup.h"
#include "shell/page_host.h"

namespace morvex::shell {

namespace {

constexpr int kPageView = 1;  // the one page's id in the event hub
// The name under which the bridge script finds the native object; it takes
// the object and removes the name before the page's own script runs.
constexpr const char* kNativeName = "__morvexNative";

// Runs a task later on this process's main loop, tasks in the order posted.
bool post_to_main_loop(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return true;
}

class PageBridge {
 public:
  explicit PageBridge(ExtensionData data)
      : window_label_(std::move(data.window_label)),
        host_(make_page_host(
            [this](const std::string& event, const nlohmann::json& payload) { hub_.emit(event, payload); })),
        router_(host_.handler, std::move(data.permissions), hub_) {
    hub_.connect(post_to_main_loop, [this](int, const std::string& record) { deliver(record); });
  }

  // A new document's window: the old document's subscriptions, deliveries
  // and port end, and the new one gets the native object.
  void document_started(JSCContext* context) {
    g_clear_object(&deliver_);
    held_.clear();
    hub_.page_replaced(kPageView);
    if (host_.page_load) host_.page_load();

    JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* send =
        jsc_value_new_function(context, "send", G_CALLBACK(on_send), this, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
    JSCValue* attach =
        jsc_value_new_function(context, "attach", G_CALLBACK(on_attach), this, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    jsc_value_object_set_property(native, "send", send);
    jsc_value_object_set_property(native, "attach", attach);
    jsc_context_set_value(context, kNativeName, native);
    g_object_unref(attach);
    g_object_unref(send);
    g_object_unref(native);
  }

 private:
  // send(message text): the reply as JSON text (shell/command_router.h),
  // which the bridge script parses.
  static JSCValue* on_send(const char* message, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    ++self->depth_;
    Answer answer = self->router_.route(message ? message : "", kPageView, self->window_label_);
    --self->depth_;
    JSCValue* reply = jsc_value_new_string(jsc_context_get_current(), reply_text(answer).c_str());
    if (self->depth_ == 0) self->release_held();
    return reply;
  }

  // attach(deliver): the bridge script's function that takes one delivery record.
  static void on_attach(JSCValue* deliver, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    if (!jsc_value_is_function(deliver)) return;
    g_set_object(&self->deliver_, deliver);
  }

  // Events emitted on the main thread while a command runs reach the page
  // once the command's handler has returned (and let go of its locks), before
  // the command's answer; all others at once.
  void deliver(const std::string& record) {
    if (depth_ > 0) {
      held_.push_back(record);
    } else {
      call_deliver(record);
    }
  }

  void release_held() {
    std::vector<std::string> held;
    held.swap(held_);
    for (const auto& record : held) call_deliver(record);
  }

  void call_deliver(const std::string& record) {
    if (!deliver_) return;
    JSCValue* deliver = g_object_ref(deliver_);
    g_object_unref(jsc_value_function_call(deliver, G_TYPE_STRING, record.c_str(), G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(deliver));
    g_object_unref(deliver);
  }

  std::string window_label_;
  EventHub hub_;
  PageHost host_;
  CommandRouter router_;
  JSCValue* deliver_ = nullptr;
  int depth_ = 0;  // commands running on the main thread, nested through event handlers
  std::vector<std::string> held_;
};

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  static_cast<PageBridge*>(data)->document_started(context);
  g_object_unref(context);
}

}  // namespace

}  // namespace morvex::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  using namespace morvex::shell;
  auto data = unpack_extension_data(const_cast<GVariant*>(user_data));
  if (!data) {
    g_warning("morvex: the web process extension got no start data; the page has no host bridge");
    return;
  }
  // Lives as long as the process.
  auto* bridge = new PageBridge(std::move(*data));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   bridge);
}
