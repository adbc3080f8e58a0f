// The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1
// window does to show a page. One window of the program's size, one web view
// on a trivial page served from a custom scheme, nothing else. It takes the
// same harness script as the program's harness build, on the same test channel
// (descriptor 3: the script comes in first, the reports go out), so that the
// benchmark measures both the same way.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr char kPage[] =
    "<!doctype html><html lang=\"ko\"><head><meta charset=\"UTF-8\"><title>floor</title></head>"
    "<body><p>Morvex 설정 도구</p></body></html>";

// The harness script reports through the program's bridge object; here a
// script message stands in for it.
constexpr char kBridgeStandIn[] =
    "window.__MORVEX_HOST__ = { invoke(name, args) {"
    "  window.webkit.messageHandlers.harness.postMessage(JSON.stringify(args)); return Promise.resolve(null); } };";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

constexpr int kChannelFd = 3;

// The first line on the test channel: {"kind":"script","text"}.
std::optional<std::string> read_harness_script() {
  std::string line;
  char c;
  while (::read(kChannelFd, &c, 1) == 1 && c != '\n') line.push_back(c);
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object() || message.value("kind", "") != "script") return std::nullopt;
  return message.value("text", "");
}

void on_harness_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string line = std::string(R"({"kind":"report","value":)") + text + "}\n";
  g_free(text);
  if (::write(kChannelFd, line.data(), line.size()) < 0) g_warning("cannot write the report");
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (std::optional<std::string> script = read_harness_script()) {
    add_script(content, kBridgeStandIn);
    add_script(content, *script);
  }
  g_signal_connect(content, "script-message-received::harness", G_CALLBACK(on_harness_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "harness");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The program paints without compositing; so does the floor, which starts
  // quicker that way too on a machine without a GPU.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
