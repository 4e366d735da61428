#pragma once

// The web view of a window: the page served from the embedded assets over the shell's own
// scheme, the command channel from the page, events to the page, and the rule that the view
// never leaves the application's origin. Included only by the shell's sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/commands/resolver.h"
#include "desktop/shell.h"
#include "fin_json/value.h"

namespace vantry_desktop_lib {

// Registers the asset scheme on the web context once (secure, CORS-enabled), serving the
// context's table with the configured policy on HTML pages.
void register_asset_scheme(WebKitWebContext* web_context, const ShellContext& context);

// True for addresses of the application's own origin.
[[nodiscard]] bool is_app_origin(std::string_view uri);

class WebView {
 public:
  // One command posted by the page: its name, its arguments and the resolver whose answer goes
  // back to the page's promise on the window thread.
  using CommandHandler =
      std::function<void(std::string name, fin_json::Value args, Resolver resolver)>;

  WebView(const ShellContext& context, CommandHandler on_command);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;
  ~WebView();

  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load(std::string_view page_path);
  // The address the view shows or is loading; empty when none.
  [[nodiscard]] std::string uri() const;
  // Calls the page's event function with the name and the payload's JSON text as arguments.
  // Nothing once the view is closed.
  void deliver(std::string_view event, std::string_view payload_json);
  // The page is gone (its window was destroyed): answers that arrive later are dropped, their
  // reply objects released, and events go nowhere. Also done by the destructor.
  void close() { alive_->store(false); }

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  const ShellContext& context_;
  CommandHandler on_command_;
  // Shared with every answer still on its way to the page.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vantry_desktop_lib
