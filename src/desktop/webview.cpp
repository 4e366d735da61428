/*
 * Shows the application's page from the embedded assets and carries messages between it and the
 * program. A page message enters through the script handler, is parsed and given to the command
 * handler together with a resolver. The resolver's answer crosses to the window thread and settles
 * the page's promise there. Events go the other way as calls of a page function. Late answers and
 * events test one shared alive flag, which is cleared on closing. The scheme must be registered on
 * the web context before a view loads a page from it.
 */
#include "desktop/webview.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "desktop/commands/dispatch.h"
#include "desktop/notify.h"
#include "fin_json/reader.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

constexpr std::string_view kTarget = "vantry_desktop_lib";
// The page posts to window.webkit.messageHandlers under this name. The signal detail in the
// constructor spells it out again, so the two must change together.
constexpr char kHandlerName[] = "vantry";
// The page's own function; the event and its payload travel only as arguments.
constexpr char kDeliverBody[] =
    "return typeof window.__vantryDeliverEvent === 'function' ? "
    "window.__vantryDeliverEvent(event, payload) : false;";

std::string origin() {
  return fmt::format("{}://localhost/", kAssetScheme);
}

// Runs for requests to the asset scheme; a missing path is looked up as "/". A path not in the
// table ends the request with a not-found error instead of a response.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const ShellContext*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto served =
      serve_asset(*context.assets, path ? std::string_view(path) : std::string_view("/"),
                  context.config.policy);
  if (!served) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are a copy, because WebKit may read the stream after this function has returned and
  // the looked-up asset is gone.
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // With headers of our own, the content type must be among them or scripts are refused.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  }
  // The response takes over the headers, so they are not released below; the response, the stream
  // and the bytes are still ours to unref.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One pending reply of the page, kept alive until the answer has gone back.
struct PendingReply {
  std::string name;
  // One reference to the reply and one to the context are held here; send_answer gives both back
  // on every path.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  Answer answer;
  std::shared_ptr<std::atomic<bool>> view_alive;
};

void send_answer(std::unique_ptr<PendingReply> p) {
  // A late answer (the page closed while its task ran) has nowhere to go: only its objects are
  // released.
  const bool page_there = p->view_alive->load();
  switch (page_there ? p->answer.kind : Answer::Kind::dropped) {
    case Answer::Kind::reply: {
      // The page receives the JSON as a string and has to parse it itself.
      JSCValue* value = jsc_value_new_string(p->js, p->answer.json.c_str());
      webkit_script_message_reply_return_value(p->reply, value);
      g_object_unref(value);
      break;
    }
    case Answer::Kind::error: {
      // The error is a JSON string; the page sees its text.
      auto parsed = fin_json::json_read_value(p->answer.json);
      // The JSON text "No such account." arrives without its quotes, while text that is no JSON
      // string, such as {"code":1}, is passed on unchanged.
      const std::string text = parsed && parsed->is_string() ? parsed->as_string() : p->answer.json;
      webkit_script_message_reply_return_error_message(p->reply, text.c_str());
      break;
    }
    case Answer::Kind::dropped:
      if (!page_there) break;
      // On a live page a dropped answer still rejects the promise, which would otherwise stay
      // pending.
      webkit_script_message_reply_return_error_message(p->reply,
                                                       command_not_found_text(p->name).c_str());
      break;
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  return uri.starts_with(origin());
}

void register_asset_scheme(WebKitWebContext* web_context, const ShellContext& context) {
  const std::string scheme(kAssetScheme);
  // WebKit keeps the bare pointer and has no destroy callback for it, so the context must outlive
  // the web context.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &serve,
                                         const_cast<ShellContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebView::WebView(const ShellContext& context, CommandHandler on_command)
    : context_(context), on_command_(std::move(on_command)) {
  content_ = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a listener.
  g_signal_connect(content_, "script-message-with-reply-received::vantry",
                   G_CALLBACK(&WebView::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
  // Turns the floating reference of a new widget into an owned one, which the destructor releases
  // whether or not a container holds the view too.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebView::on_decide_policy), this);
}

// Closing comes first so that answers still on their way find the flag cleared. The handlers carry
// a bare pointer to this object, and GTK or WebKit may keep the view and manager longer, so they
// are disconnected before the references go.
WebView::~WebView() {
  close();
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(content_);
}

void WebView::load(std::string_view page_path) {
  webkit_web_view_load_uri(view_, asset_url(page_path).c_str());
}

std::string WebView::uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? std::string(uri) : std::string();
}

void WebView::deliver(std::string_view event, std::string_view payload_json) {
  if (!alive_->load()) return;
  // The keys must match the names used in the function body. As the values are arguments and not
  // script text, quotes and backslashes in a payload need no escaping.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload",
                        g_variant_new_string(std::string(payload_json).c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Returning TRUE tells WebKit that the reply is dealt with here, even if the answer comes later.
// Malformed messages are rejected at once and never reach the command handler.
gboolean WebView::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "A command is the JSON text of {cmd, args}.");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  auto parsed = fin_json::json_read_value(raw);
  g_free(raw);
  const fin_json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "A command is the JSON text of {cmd, args}.");
    return TRUE;
  }
  const fin_json::Value* found_args = parsed->find("args");
  // Absent arguments become an empty object, so {"cmd":"echo"} is handled like
  // {"cmd":"echo","args":{}}.
  fin_json::Value args = found_args ? *found_args : fin_json::Value::object();
  std::string name = cmd->as_string();

  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // Captures the shared flag and not the view, since an answer may outlive it. The callback moves
  // the name out and leads to one release of the reply and the context, so it must run exactly
  // once per command.
  Resolver resolver([name, reply, js, alive = self->alive_](Answer answer) mutable {
    // The outer shared_ptr makes the lambda below copyable; the inner pointer is moved out once,
    // into send_answer.
    auto pending = std::make_shared<std::unique_ptr<PendingReply>>(std::make_unique<PendingReply>(
        PendingReply{std::move(name), reply, js, std::move(answer), alive}));
    // Answers may come from any thread; the page hears them on the window thread, and only
    // there (also when the loop has stopped and a worker could take the context).
    call_on_context(nullptr, [pending] { send_answer(std::move(*pending)); });
  });
  self->on_command_(cmd->as_string(), std::move(args), std::move(resolver));
  return TRUE;
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  // The command channel is open to whatever page the view shows, so the view never shows a
  // page of another origin: not a link, not a dropped file (file://), not a new window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_app_origin(uri)) {
      fin_log::warn(kTarget, fmt::format("refused to leave the application for {}",
                                         uri ? uri : "(no address)"));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling, as for the application's own addresses
  // and for response decisions.
  return FALSE;
}

std::string asset_url(std::string_view page_path) {
  while (page_path.starts_with('/')) page_path.remove_prefix(1);
  return origin() + std::string(page_path);
}

}  // namespace vantry_desktop_lib
