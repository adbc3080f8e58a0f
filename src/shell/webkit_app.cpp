// The shell's back end on GTK 3 and WebKitGTK: one window with one web view on
// the embedded page, served from the file table on the shell's own scheme,
// and the bridge's native half loaded into the page's web process.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/backend.h"
#include "shell/extension_setup.h"
#include "shell/page_address.h"

namespace morvex::shell {

struct App::Impl {
  Impl(ApplicationContext context, SetupHook setup) : context(std::move(context)), setup(std::move(setup)) {}

  ApplicationContext context;
  SetupHook setup;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  RunEventHandler run_handler;
};

namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

[[noreturn]] void setup_failed(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  end_process(101);
}

// ---- the page's files ------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, GBytes* body, guint status, const char* reason,
                 std::string_view type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The same type as a header, so that the page sees it in fetch answers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  auto key = file_key(webkit_uri_scheme_request_get_path(request));
  auto plain = key ? app->context.files.get_file(*key) : std::nullopt;
  if (!plain) {
    static constexpr char kMissing[] = "not found";
    finish_with(request, g_bytes_new_static(kMissing, sizeof kMissing - 1), 404, "Not Found", "text/plain");
    return;
  }
  auto* owned = new std::vector<std::uint8_t>(std::move(*plain));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  finish_with(request, body, 200, "OK", content_type(*key));
}

// ---- navigation, downloads -------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The window shows the embedded page only: a link, a dropped file or a
      // script never replaces it with another address.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_address(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new("저장", GTK_WINDOW(app->window), GTK_FILE_CHOOSER_ACTION_SAVE, "취소",
                                                  GTK_RESPONSE_CANCEL, "저장", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, folder ? folder : g_get_home_dir());
  if (suggested && *suggested) gtk_file_chooser_set_current_name(chooser, suggested);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(chooser);
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked
    webkit_download_set_destination(download, path);
    g_free(path);
  } else {
    webkit_download_cancel(download);
  }
  gtk_widget_destroy(dialog);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  auto* app = static_cast<App::Impl*>(data);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(app->window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "파일을 저장하지 못했습니다: %s", error->message);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
}

// ---- the window ------------------------------------------------------------

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  app->window = nullptr;
  app->view = nullptr;  // destroyed with the window: events have nowhere to go
  RunEvent event(RunEvent::Kind::ExitRequested);
  if (app->run_handler) app->run_handler(event);
  if (!event.exit_prevented()) gtk_main_quit();
}

void set_icon(GtkWindow* window, const Icon& icon) {
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* picture =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, picture);
  g_object_unref(picture);
  g_bytes_unref(pixels);
}

void create_window(App::Impl* app) {
  const WindowOptions& options = app->context.config.windows.front();
  std::string key = "/" + options.url;
  if (!app->context.files.contains(key)) {
    setup_failed("the page " + options.url + " is not among the embedded files");
  }

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  app->window = GTK_WIDGET(window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(options.width), static_cast<int>(options.height));
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_position(window, options.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_width.value_or(0));
    hints.min_height = static_cast<int>(options.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (app->context.default_window_icon) set_icon(window, *app->context.default_window_icon);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), app);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : app->context.global_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  app->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // Composited frames are drawn back through OpenGL: without a GPU each one
  // stalls this main loop, which carries the port's events, for 20-50 ms.
  // The page is flat text and one canvas, which paint well without it.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(app->view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app->view));

  webkit_web_view_load_uri(app->view, page_address(options.url).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
}

// The running program's file: the web process extension lies next to it.
std::string program_path() {
  char* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string text = path ? path : "";
  g_free(path);
  return text;
}

// The bridge's native half runs in the page's web process, loaded from our
// extension's folder: commands, events and the port's bytes then cross no
// process boundary. The web processes run without WebKit's sandbox: it gives
// them a /dev of their own, where no serial device is found.
void load_bridge_extension(WebKitWebContext* context, App::Impl* app, const std::string& folder) {
  webkit_web_context_set_sandbox_enabled(context, FALSE);
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  ExtensionData data{app->context.config.windows.front().label, app->context.permissions};
  webkit_web_context_set_web_extensions_initialization_user_data(context, pack_extension_data(data));
}

WebKitWebContext* make_web_context(App::Impl* app, const std::optional<std::string>& extension_folder) {
  // The page's storage (its remembered folder among it) lives in a folder of
  // this application and outlasts the process.
  const std::string& id = app->context.config.identifier;
  char* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_file, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), app);
  if (extension_folder) load_bridge_extension(context, app, *extension_folder);
  return context;
}

}  // namespace

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App::~App() = default;

void App::run(RunEventHandler handler) && {
  Impl* app = impl_.release();  // lives until the process ends
  app->run_handler = std::move(handler);
  create_window(app);
  if (app->setup) {
    if (auto error = app->setup()) setup_failed(*error);
  }
  gtk_main();
  end_process(0);
}

BuildOutcome build_backend(BuildParts parts) {
  if (parts.context.config.windows.size() != 1) {
    return {std::nullopt, "the application must have exactly one window"};
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    if (!display) display = g_getenv("DISPLAY");
    return {std::nullopt, std::string("cannot open display ") + (display && *display ? display : "(none set)")};
  }
  std::optional<std::string> extension_folder;
  if (parts.context.config.global_bridge) {
    extension_folder = find_web_extension_folder(program_path());
    if (!extension_folder) return {std::nullopt, "the web process extension of the host bridge is missing"};
  }
  auto impl = std::make_unique<App::Impl>(std::move(parts.context), std::move(parts.setup));
  App::Impl* app = impl.get();
  app->web_context = make_web_context(app, extension_folder);
  return {App(std::move(impl)), {}};
}

}  // namespace morvex::shell
