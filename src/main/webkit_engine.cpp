/*
 * Hosts the program's pages in one GTK window around one WebKit view, with the page's files served
 * from memory under their own scheme. A page's view.X(...) travels as JSON to OnPageCall, whose
 * handler's answer resolves the promise; file dialogs take a second channel, as their answer may
 * come later. The other way, CallPage writes a script that waits until the page has loaded and
 * then runs through Evaluate. No state is locked, so everything belongs on the UI thread, and Post
 * brings work there. Archive and handler must be set before LoadPage, and Run then blocks until
 * Quit.
 */
#include "main/webkit_engine.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "main/file_dialog.hpp"
#include "utils/convert.hpp"
#include "utils/log.hpp"

namespace zq {

namespace {

constexpr std::string_view kPrefix = "this://app/";
constexpr const char* kMainUrl = "this://app/main.html";

// Defines `view` in every page and dialog frame: view.X(...) sends the name and the arguments,
// read as texts, to the native side and resolves with its answer. The script is preceded by the
// definition of `documentsFolder`, the user's documents folder that file dialogs propose.
constexpr const char* kBridgeScript = R"JS(
(() => {
  const text = (value) =>
    typeof value === 'string' ? value : typeof value === 'function' ? '<functor>' : String(value);
  const send = (name, args) =>
    window.webkit.messageHandlers.view.postMessage(JSON.stringify({ name, args: args.map(text) }));
  // The engine's own file dialog: resolves with the chosen local path, or undefined.
  const selectFile = ({ mode = 'open', filter = '', ext = '', path = '', caption = '' } = {}) =>
    window.webkit.messageHandlers.viewFile.postMessage(
      JSON.stringify({ mode: text(mode), filter: text(filter), ext: text(ext), path: text(path),
                       caption: text(caption) }));
  const view = new Proxy({}, {
    get: (_, name) => (typeof name !== 'string' || name === 'then')
      ? undefined
      : name === 'selectFile' ? selectFile
      : name === 'documentsFolder' ? documentsFolder
      : (...args) => send(name, args),
  });
  Object.defineProperty(window, 'view', { value: view, writable: false });
})();
)JS";

// Chooses by the text from the last dot on: "images/ico.png" gives ".png" and so "image/png". The
// match is case-sensitive, and a path with no dot or an unlisted ending is served as plain bytes.
const char* ContentType(std::string_view path) {
  static const std::map<std::string_view, const char*> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".png", "image/png"},
      {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".json", "application/json"},
  };
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    if (auto found = kTypes.find(path.substr(dot)); found != kTypes.end()) return found->second;
  }
  return "application/octet-stream";
}

// A page string holding the whole text. Made from a C string it would end at the first NUL, and
// the engine makes the empty string of any text that is not UTF-8; so the bytes go with their
// length, made valid first the way the JSON texts the page receives are.
JSCValue* NewPageString(JSCContext* context, std::string_view text) {
  // The text lives on the heap because the GBytes points into it instead of copying. The free
  // function deletes it when the last reference goes, which may be after this function has
  // returned.
  auto* valid = new std::string(ToValidUtf8(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      valid->data(), valid->size(), +[](gpointer data) { delete static_cast<std::string*>(data); },
      valid);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Its own address is the user data of the signal and scheme callbacks, so an object must stay
// where it was made once Create has run.
class WebKitEngine : public Engine {
 public:
  explicit WebKitEngine(WebKitOptions options) : options_(options) {}

  // Destroying the window runs its "destroy" handler, which clears window_ and calls Quit; after a
  // finished Run that Quit does nothing. A window the user has closed is already null here.
  ~WebKitEngine() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Builds from the inside out: context with scheme, content manager with the bridge, view,
  // window. The view takes its context, content manager and automation flag at construction, so
  // these must be ready first. A failure at the view leaves window_ null, and the destructor then
  // has nothing to destroy.
  Status Create() {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, "this", &WebKitEngine::ServeItem, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "this");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "this");
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&WebKitEngine::OnAutomation),
                       this);
    }

    content_ = webkit_user_content_manager_new();
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // Dumping the folder as JSON yields a quoted and escaped JavaScript literal, so a quote or
    // backslash in its name cannot break the script. Bytes that are not UTF-8 are replaced, where
    // a plain dump would throw. With no documents folder configured, the home directory stands in.
    std::string bridge = "const documentsFolder = " +
                         nlohmann::json(documents != nullptr ? documents : g_get_home_dir())
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ";\n" + kBridgeScript;
    // Injected at document start, so that `view` exists before the page's own scripts run, and in
    // all frames, since dialogs are frames too.
    webkit_user_content_manager_add_script(
        content_, webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr));
    // Each signal is connected before its handler name is registered, so no message can arrive
    // without a listener. The "with reply" form is what makes postMessage return a promise in the
    // page.
    g_signal_connect(content_, "script-message-with-reply-received::view",
                     G_CALLBACK(&WebKitEngine::OnPageCall), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "view",
                                                                            nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::viewFile",
                     G_CALLBACK(&WebKitEngine::OnFileDialog), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "viewFile",
                                                                            nullptr);
    if (options_.automation) {
      // Native dialogs cannot be clicked by WebDriver: a test queues what the next ones answer.
      g_signal_connect(content_, "script-message-with-reply-received::zqAutomation",
                       G_CALLBACK(&WebKitEngine::OnAutomationCall), this);
      webkit_user_content_manager_register_script_message_handler_with_reply(
          content_, "zqAutomation", nullptr);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content_,
                                         "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    if (view_ == nullptr) return Fail("the web view cannot be created");
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitEngine::OnDecidePolicy), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&WebKitEngine::OnTitle), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitEngine::OnLoadChanged), this);
    // A page that closes itself only ends the main loop; the window stays until the engine is
    // destroyed.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<WebKitEngine*>(self)->Quit();
                     }),
                     this);

    // The container takes over the view, so the view goes with the window and is not released
    // separately.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1300, 700);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* engine = static_cast<WebKitEngine*>(self);
                       // Cleared first, so that neither the destructor nor OnTitle touches a
                       // widget that is gone.
                       engine->window_ = nullptr;
                       engine->Quit();
                     }),
                     this);
    return {};
  }

  // Stores spans, not copies, so the items' bytes must outlive the engine. When a path occurs
  // twice the first item stays, as emplace does not overwrite. Needs the window from Create,
  // because the icon is set on it.
  void SetArchive(std::span<const ArchiveItem> items) override {
    for (const auto& item : items) archive_.emplace(item.path, item.bytes);
    if (auto icon = archive_.find("images/ico.png"); icon != archive_.end()) SetIcon(icon->second);
  }

  // Until a handler is set, OnPageCall rejects each call as not being a native function, so this
  // comes before LoadPage.
  void SetPageCallHandler(PageCallHandler handler) override { handler_ = std::move(handler); }

  // Returns once the load has been started, not when it is done. Clearing ready_ here already
  // holds back calls made before WebKit reports the start of the load.
  bool LoadPage(std::string_view url) override {
    ready_ = false;
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    gtk_widget_show_all(window_);
    return true;
  }

  // Writes the call as source text: name "warning" with the arguments "hi" and 3 becomes
  // warning("hi",3);undefined. The name goes in as it stands and so must be an expression the page
  // can call. Call on the UI thread.
  void CallPage(std::string_view name, std::vector<Value> args,
                std::function<void(bool ok)> done) override {
    std::string script(name);
    script += '(';
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) script += ',';
      script += std::visit(
          [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Undefined>) {
              return "undefined";
            } else {
              // JSON text is also a JavaScript literal, which quotes and escapes strings. Invalid
              // UTF-8 is replaced so that dump does not throw.
              return nlohmann::json(v).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace);
            }
          },
          args[i]);
    }
    // The trailing undefined keeps a result that cannot be serialised from counting as a failure.
    script += ");undefined";
    // Before the load has finished the page's functions may not exist yet. The call waits in held_
    // together with its `done`, which is not called until the script has run.
    if (!ready_) {
      held_.push_back({std::move(script), std::move(done)});
      return;
    }
    Evaluate(std::move(script), std::move(done));
  }

  // Always queued, even from the UI thread: a page call made inside a native function then
  // reaches the page after the function has answered, never in the middle of it.
  void Post(std::function<void()> work) override {
    auto* boxed = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    // An idle source starts at priority 200, behind ordinary events at 0, and could be starved
    // while the loop is busy. The default priority puts posted work level with them.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The callback takes only a plain pointer, hence the boxed function. The destroy notifier
    // deletes it when the source is removed, even if the work never ran.
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaching to a context is allowed from any thread and wakes its loop. The context holds its
    // own reference, so ours is dropped right after.
    g_source_attach(source, main_context_);
    g_source_unref(source);
  }

  // Blocks until Quit ends the loop. The result is always 0, which main uses as the exit code.
  int Run() override {
    gtk_main();
    return 0;
  }

  // Reached from the page closing itself, from the window's "destroy" and from the destructor
  // through it. The flag lets gtk_main_quit run once, as it must not be called when no main loop
  // is running.
  void Quit() override {
    if (!quitting_) {
      quitting_ = true;
      gtk_main_quit();
    }
  }

 private:
  // A finished script with its completion callback, kept until the page can take it.
  struct HeldCall {
    std::string script;
    std::function<void(bool)> done;
  };

  // Runs a script without waiting for it and reports through `done` later, from the main loop.
  // `done` is called without a check, so it must hold a function. True means the script ran
  // without throwing; a promise returned by the called function is not awaited.
  void Evaluate(std::string script, std::function<void(bool)> done) {
    auto* boxed = new std::function<void(bool)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back ownership of the boxed callback, which is then freed on every way out of
          // this function.
          std::unique_ptr<std::function<void(bool)>> done(
              static_cast<std::function<void(bool)>*>(data));
          // Exactly one of value and error comes back set. The error is freed before `done` runs,
          // but the pointer is still compared with null afterwards, so it must not be reset here.
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          (*done)(error == nullptr);
        },
        boxed);
  }

  // Decodes the PNG bytes into the window's icon. Closing the loader completes the image, so the
  // pixbuf is fetched only after that. The loader owns the pixbuf and the window takes its own
  // reference, which lets the loader go at the end.
  void SetIcon(std::span<const unsigned char> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // Parses without exceptions: bad JSON gives a discarded value, which is no object and so ends as
  // nothing. A field that is missing or not a string reads as empty, so {"mode":"save"} is a valid
  // request with four empty fields.
  static std::optional<FileRequest> ReadFileRequest(JSCValue* message) {
    if (!jsc_value_is_string(message)) return std::nullopt;
    char* raw = jsc_value_to_string(message);
    auto call = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
    if (!call.is_object()) return std::nullopt;
    auto field = [&](const char* name) {
      auto found = call.find(name);
      return found != call.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // Positional initialisation: the order must match the declaration of FileRequest, and since
    // all fields are strings the compiler would not notice a swap.
    return FileRequest{field("mode"), field("filter"), field("ext"), field("path"),
                       field("caption")};
  }

  // Resolves the page's promise with the text, or with undefined when there is none, as after a
  // cancelled dialog. OnAutomationCall sends its answers through here too.
  static void ReplyPath(WebKitScriptMessageReply* reply, JSCContext* context,
                        const std::optional<std::string>& path) {
    JSCValue* value = path ? NewPageString(context, *path) : jsc_value_new_undefined(context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  static gboolean OnFileDialog(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebKitEngine*>(self_ptr);
    JSCContext* context = jsc_value_get_context(message);
    auto request = ReadFileRequest(message);
    if (!request) {
      webkit_script_message_reply_return_error_message(reply, "selectFile: malformed call");
      return TRUE;
    }
    // The user may answer long after this handler has returned, so the callback holds its own
    // references to the reply and the context. It releases them itself and must therefore run
    // exactly once: a second run would release them twice, and without any the page's promise
    // would stay open. Under automation it runs before Open returns.
    self->file_dialog_.Open(
        GTK_WINDOW(self->window_), *request,
        [reply = webkit_script_message_reply_ref(reply),
         context = JSC_CONTEXT(g_object_ref(context))](std::optional<std::string> path) {
          ReplyPath(reply, context, path);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
    // TRUE tells WebKit that the message is handled, although the reply may still be to come.
    return TRUE;
  }

  // Test hook, registered only under --automation: {"op":"answerFiles","answers":[path|null...]}
  // queues the next file dialogs' answers; {"op":"fileRequests"} tells what the dialogs were
  // asked (mode, filter, ext, path, caption), oldest first; other operations, with their
  // "argument", go to the program's own hook.
  static gboolean OnAutomationCall(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebKitEngine*>(self_ptr);
    JSCContext* context = jsc_value_get_context(message);
    // Stays null when the message is not a string. The operation name is then empty and matches
    // neither built-in case.
    nlohmann::json call;
    if (jsc_value_is_string(message)) {
      char* raw = jsc_value_to_string(message);
      call = nlohmann::json::parse(raw, nullptr, false);
      g_free(raw);
    }
    std::string op = call.is_object() && call.value("op", nlohmann::json()).is_string()
                         ? call["op"].get<std::string>()
                         : std::string();
    std::string answer;
    // Looking up a missing "answers" adds a null, which is no array, so such a call falls through
    // to the later branches.
    if (op == "answerFiles" && call["answers"].is_array()) {
      for (const auto& item : call["answers"]) {
        // A string is a chosen path; null, or anything else, queues a cancelled dialog.
        self->file_dialog_.QueueAnswer(item.is_string() ? std::optional(item.get<std::string>())
                                                        : std::nullopt);
      }
      answer = "ok";
    } else if (op == "fileRequests") {
      auto list = nlohmann::json::array();
      for (const auto& r : self->file_dialog_.Requests()) {
        list.push_back({{"mode", r.mode}, {"filter", r.filter}, {"ext", r.ext},
                        {"path", r.path}, {"caption", r.caption}});
      }
      answer = list.dump();
    } else if (auto hooked = self->options_.automation_hook
                                 ? self->options_.automation_hook(
                                       op, call.is_object() && call.contains("argument")
                                               ? call["argument"].dump()
                                               : std::string("null"))
                                 : std::nullopt) {
      // The hook received the argument as JSON text, or "null" when the call had none. For
      // "viewCalls" with a valid name and count it answers "started"; returning nothing means it
      // does not know the operation, and the page's promise is rejected below.
      answer = std::move(*hooked);
    } else {
      webkit_script_message_reply_return_error_message(reply, "zqAutomation: unknown operation");
      return TRUE;
    }
    ReplyPath(reply, context, answer);
    return TRUE;
  }

  static void ServeItem(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebKitEngine*>(self_ptr);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string path;
    if (uri.starts_with(kPrefix)) {
      path = uri.substr(kPrefix.size());
      path = path.substr(0, path.find_first_of("?#"));
    }
    auto found = self->archive_.find(path);
    GInputStream* stream;
    gint64 length = 0;
    if (found == self->archive_.end()) {
      stream = g_memory_input_stream_new();
    } else {
      length = static_cast<gint64>(found->second.size());
      // The bytes live in the executable for the whole run; nothing is copied.
      stream = g_memory_input_stream_new_from_data(found->second.data(), length, nullptr);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    if (found == self->archive_.end()) {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
    } else {
      webkit_uri_scheme_response_set_content_type(response, ContentType(path));
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // Scripts come only from the archive: no inline script, no eval.
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  "script-src 'self'; object-src 'none'");
      // The response takes ownership of the headers, so they are not released here.
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Answers one view.X(...) call while the page waits on its promise. The handler runs right here
  // on the UI thread, so a slow one freezes the window.
  static gboolean OnPageCall(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebKitEngine*>(self_ptr);
    JSCContext* context = jsc_value_get_context(message);
    auto fail = [&](const std::string& text) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      return TRUE;
    };
    if (!jsc_value_is_string(message)) return fail("view: malformed call");
    char* raw = jsc_value_to_string(message);
    auto call = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
    // The object check must come first, because looking up a key in an array or a number would
    // throw. In an object a missing key reads as null and fails its type check.
    if (!call.is_object() || !call["name"].is_string() || !call["args"].is_array()) {
      return fail("view: malformed call");
    }
    std::string name = call["name"];
    std::vector<std::string> args;
    // The bridge has already turned the arguments into texts. Anything else becomes an empty one,
    // which keeps the later arguments in their positions.
    for (const auto& arg : call["args"]) args.push_back(arg.is_string() ? arg.get<std::string>() : "");
    std::optional<Value> result = self->handler_ ? self->handler_(name, args) : std::nullopt;
    // The bridge forwards whatever name the page uses, so a misspelt function shows up here, as a
    // rejected promise.
    if (!result) return fail("view." + name + " is not a native function");
    JSCValue* value = std::visit(
        [&](const auto& v) -> JSCValue* {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Undefined>) {
            return jsc_value_new_undefined(context);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return NewPageString(context, v);
          } else {
            // JavaScript numbers are doubles: an integer beyond 2^53 (9007199254740992) may lose
            // its last digits, so exact large values have to travel as strings.
            return jsc_value_new_number(context, static_cast<double>(v));
          }
        },
        *result);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
  }

  // Keeps the view on the program's own pages: a link leading elsewhere is ignored, and so is each
  // request for a new window, even for one of our pages. Other decisions, such as those on
  // responses, return FALSE and get WebKit's default treatment. Only the two types let through
  // here may be cast to a navigation decision.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool inside = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                  (uri.starts_with(kPrefix) || uri == "about:blank");
    if (inside) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // Mirrors the page's title in the window's caption; a page without one gives an empty caption.
  static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
    auto* self = static_cast<WebKitEngine*>(self_ptr);
    const char* title = webkit_web_view_get_title(view);
    if (self->window_ != nullptr) gtk_window_set_title(GTK_WINDOW(self->window_), title ? title : "");
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebKitEngine*>(self_ptr);
    // A page that reloads or navigates loses its functions, so calls are held again from the start
    // of each load.
    if (event == WEBKIT_LOAD_STARTED) self->ready_ = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->ready_ = true;
    // Calls made before the page was ready reach it now, in their order.
    auto held = std::move(self->held_);
    // A moved-from deque has no guaranteed content. Clearing it makes sure no call is run a second
    // time after the next load.
    self->held_.clear();
    for (auto& call : held) self->Evaluate(std::move(call.script), std::move(call.done));
  }

  // Runs when a WebDriver session starts. The session is given the existing view instead of a new
  // one, so tests drive the same window and page that a user would see.
  static void OnAutomation(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer self_ptr) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zelquarin");
    webkit_application_info_set_version(info, 1, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return static_cast<WebKitEngine*>(self)->view_;
                     }),
                     self_ptr);
  }

  WebKitOptions options_;
  GMainContext* main_context_ = g_main_context_default();  // the one gtk_main runs
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Null before Create and again once the window has been destroyed.
  GtkWidget* window_ = nullptr;
  // The transparent comparison allows lookups by string_view or literal without building a string.
  // The spans do not own their bytes.
  std::map<std::string, std::span<const unsigned char>, std::less<>> archive_;
  PageCallHandler handler_;
  // True from the end of one load to the start of the next; it decides whether CallPage runs a
  // script or holds it.
  bool ready_ = false;
  bool quitting_ = false;
  std::deque<HeldCall> held_;
  // Reads options_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  FileDialog file_dialog_{options_.automation};
};

}  // namespace

Result<std::unique_ptr<Engine>> CreateWebKitEngine(int* argc, char*** argv,
                                                   WebKitOptions options) {
  // The checking form returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(argc, argv)) return Fail("no display");
  auto engine = std::make_unique<WebKitEngine>(options);
  if (auto created = engine->Create(); !created) {
    // A display exists: say it in a dialog too, as the console may not be seen.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", kEngineMissing);
    // Runs a loop of its own until the dialog is answered, so the failure is returned only after
    // that.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return Fail(created.error());
  }
  return std::unique_ptr<Engine>(std::move(engine));
}

}  // namespace zq
