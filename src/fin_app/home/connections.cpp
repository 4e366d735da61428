/*
 * Builds the list of places the app may talk to, each with what it sends, whether it is in use now
 * and when it runs. App::connections first gathers every setting and subsystem answer, stopping at
 * the first failure, then adds the rows in display order and last derives the private flag from
 * them. Hosts and sources live in a setup object made on first change; until then an empty one is
 * read. The row names and the local host are shared constants because the private flag is decided
 * by comparing those texts.
 */
#include "fin_app/home/connections.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/home/recap.h"
#include "fin_app/home/updates.h"
#include "plover_backup/cloud.h"

namespace fin_app {

namespace {

constexpr std::string_view kThisComputer = "this computer";
constexpr std::string_view kUpdateCheck = "Update check";
constexpr std::string_view kUsageStatistics = "Anonymous usage statistics";
constexpr std::string_view kNotSetInThisBuild = "Not set in this build";

// A service of the maker's by the host this build names, with what follows it; a build that
// names none says so rather than showing a made-up host.
std::string service_host(std::string_view host, std::string_view then = {}) {
  // The text in then is dropped as well, so a build without a host does not show ", on Amazon Web
  // Services in the US" after nothing.
  if (host.empty()) return std::string(kNotSetInThisBuild);
  return fmt::format("{}{}", host, then);
}

// An empty read stands for a subsystem this program does not have yet.
template <class T>
std::expected<T, std::string> read_or(const ConnectionSources::Read<T>& read, const App& app,
                                      T absent) {
  // Calling an empty std::function would throw, so this check must come first. The caller chooses
  // what absence means, for example no bank statuses or assistant access off.
  if (!read) return absent;
  return read(app);
}

// Spaces or line ends alone count as no address, so a model address of "  " does not mark the
// local model as in use.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

const ConnectionSetup& empty_setup() {
  // One shared, never changed object, so that reading the connections of an app that was never set
  // up creates nothing.
  static const ConnectionSetup setup;
  return setup;
}

}  // namespace

std::string_view default_cloud_folder_host() {
  return "A folder a cloud service syncs";
}

bool any_outside_connection_in_use(const std::vector<ConnectionInfo>& items) {
  // The two named rows are left out because they run in Private mode too. Usage statistics is
  // listed as in use every time, so without its exception no list could ever count as private.
  // Renaming a row without its constant would break this.
  return std::ranges::any_of(items, [](const ConnectionInfo& item) {
    return item.in_use && item.host != kThisComputer && item.name != kUpdateCheck &&
           item.name != kUsageStatistics;
  });
}

void App::set_connection_hosts(ConnectionHosts hosts) {
  connection_setup().hosts = std::move(hosts);
}

ConnectionSources& App::connection_sources() {
  return connection_setup().sources;
}

ConnectionSetup& App::connection_setup() {
  // Made on first use by the setters. The reference returned points into this object, so changes
  // made through connection_sources() are seen by the next connections() call.
  if (!connections_) connections_ = std::make_shared<ConnectionSetup>();
  return *connections_;
}

std::expected<Connections, std::string> App::connections() const {
  // A const method cannot call connection_setup(), which may create the object, so it falls back
  // to the shared empty one.
  const ConnectionSetup& setup = connections_ ? *connections_ : empty_setup();
  const ConnectionHosts& hosts = setup.hosts;
  const ConnectionSources& sources = setup.sources;

  // The reads, in this order; the first failure is the answer.
  APP_ASSIGN_OR_RETURN(const std::string model_endpoint, read_setting("model_endpoint"));
  // The model's name is read as well, so its failure ends the call, but the page names none.
  APP_TRY(read_setting("model_name"));
  APP_ASSIGN_OR_RETURN(const std::vector<std::string> bank_statuses,
                       read_or(sources.bank_item_statuses, *this, std::vector<std::string>{}));
  APP_ASSIGN_OR_RETURN(const AiUse ai, read_or(sources.ai_settings, *this, AiUse{}));
  APP_ASSIGN_OR_RETURN(const std::string auto_check, read_setting(kAutoCheckKey));
  APP_ASSIGN_OR_RETURN(const std::optional<std::string> backup_folder,
                       read_or(sources.backup_folder, *this, std::optional<std::string>{}));
  std::optional<std::string> backup_service;
  // A backup folder alone is not enough: the row counts as in use when the folder is recognised as
  // belonging to a cloud service. For a plain local folder this stays empty and the row shows the
  // general host text.
  if (backup_folder) backup_service = plover_backup::cloud::cloud_service_of(*backup_folder);
  APP_ASSIGN_OR_RETURN(const bool assistant_access,
                       read_or(sources.assistant_access_on, *this, false));
  APP_ASSIGN_OR_RETURN(const RecapNotice notice, recap_notice());
  APP_ASSIGN_OR_RETURN(const std::optional<std::string> household_folder,
                       read_or(sources.household_folder, *this, std::optional<std::string>{}));
  APP_ASSIGN_OR_RETURN(const bool logos_on, company_logos_on());

  Connections out;
  // Rows appear in the order of these calls. The name and texts are copied into the row, while the
  // host is moved, since it is built for each call.
  auto add = [&out](std::string_view name, std::string host, std::string_view sends, bool in_use,
                    std::string_view when) {
    out.items.push_back(ConnectionInfo{std::string(name), std::move(host), std::string(sends),
                                       in_use, std::string(when)});
  };

  // Having a household folder is what marks sync as in use, and the folder itself is then shown in
  // place of the general text.
  add("Household sync",
      household_folder ? *household_folder : std::string(default_cloud_folder_host()),
      "What you share with your partner's Vantry: shared accounts and their transactions, "
      "Balance only accounts' balances, shared settings, budgets and plans. Sealed with a key "
      "only your two computers hold, so the cloud service can't read them. Private accounts "
      "never go.",
      household_folder.has_value(),
      "Off until you start or join a household in Settings, Household. Then every few minutes "
      "while Vantry is open");
  add("Backups in cloud storage",
      backup_service ? *backup_service : std::string(default_cloud_folder_host()),
      "Scheduled backups of your database, encrypted with the key in this computer's keychain, "
      "so the service stores them but can't read them. Backups go to a folder on this computer "
      "unless you choose one that a cloud service syncs.",
      backup_service.has_value(),
      "Only if you choose a synced folder in Settings, Backups. Then on your backup schedule");
  // Marked not in use whatever the settings are, as with feedback below: it runs on a button
  // press, so it must not end the private state by itself.
  add("Built-in model download", hosts.model_hub,
      "A request for the model file, which shows your internet address. None of your financial "
      "data.",
      false, "Only when you press Download");
  // This can be in use and still leave the app private, because its host is the local constant
  // that the private check skips.
  add("Model on this computer", std::string(kThisComputer),
      "Questions and scrubbed text to a model you run yourself. It never leaves this computer.",
      !is_blank(model_endpoint), "Only if you set a local model address");
  // Both conditions are needed: with the mode set to "cloud" but no consent given, the row is not
  // in use and the app can still count as private.
  add("Plover AI cloud", service_host(hosts.cloud_assistant, ", on Amazon Web Services in the US"),
      "Only what an AI feature you set to Cloud needs: your question, merchant names, amounts "
      "and dates, or category totals. Names, email addresses and phone numbers are replaced "
      "first unless you turn that off. Never account or routing numbers, bank sign-ins or "
      "files. Nothing is kept after the reply.",
      ai.mode == "cloud" && ai.consented,
      "Off until you choose Plover AI cloud in Settings, AI. Then only when you use a feature "
      "set to Cloud");
  add("AI assistants (MCP)",
      "An assistant app you set up, such as Claude Desktop, and that app's AI service",
      "Whatever an assistant you connected asks Vantry for: balances, transactions, budgets, "
      "plan results and tax estimates. Vantry answers only on this computer, but a cloud "
      "assistant sends what it reads to its own service. Vantry can't see or limit what happens "
      "after that. Every request is listed in Settings, Assistants.",
      assistant_access,
      "Off until you turn it on in Settings, Assistants. Then whenever a connected assistant "
      "asks");
  add("Company logos", "Each company's own website, such as amazon.com or target.com",
      "A request for the company's home page and icon, only for companies in your accounts, "
      "bills and transactions. It shows your internet address to that company's site. None of "
      "your financial data. The pictures are kept on this computer.",
      logos_on,
      "Off until you turn on Company logos here. Then once for each company that shows up, and "
      "again after 30 days if its site had none");
  add(kUsageStatistics, service_host(hosts.feedback),
      "Which features you used, opened or left unfinished, with Vantry's version, your "
      "operating system and the week you installed it. No name, email or identifier, and none "
      "of your financial data: no amounts, names, files or text. It's part of the terms and "
      "can't be turned off.",
      true, "Once a day, in every mode including Private mode, after you accept the terms");
  // Anything except the exact text "off" counts as on, so an empty setting shows the check as in
  // use.
  add(kUpdateCheck, service_host(hosts.update),
      "A request for the list of the newest Vantry version, which shows your internet address, "
      "Vantry's version and your operating system. None of your financial data. Updates are "
      "checked against Vantry's signature before anything is installed.",
      auto_check != "off",
      "When Vantry opens and every 6 hours while it is open, in every mode including Private "
      "mode. Turn it off in About; you can still check by hand");
  add("Send feedback", service_host(hosts.feedback),
      "Only what you write in the feedback form: your star rating, your words, and your email "
      "if you add it, with Vantry's version and your operating system. None of your financial "
      "data.",
      false, "Only when you press Send");
  add("Monday recap email", service_host(hosts.feedback, ", then Amazon's email service"),
      "Your email address, and once a week a request to email you that your recap is ready. The "
      "email has no figures; your recap stays on this computer.",
      notice.on, "Off until you turn on Email me on Mondays in the recap. Then once a week");
  // One active bank is enough: with three banks of which one is "active", the row is in use. With
  // no bank source the list is empty, and find returns its end.
  add("Bank connections (Plaid)", "Vantry's bank sync service, then plaid.com",
      "A bank sign-in token goes to Vantry's bank sync service, which asks Plaid for your "
      "transactions and passes them back to this computer. Once per bank, the service also asks "
      "Plaid for the bank's name, logo and colour, for the account list. Plaid sees your bank "
      "sign-in; Vantry never does.",
      std::ranges::find(bank_statuses, "active") != bank_statuses.end(),
      "Off until you connect a bank. Then about once a day, or when you press Sync");

  // Must follow the last row, since a row added later would not be counted. Company logos alone,
  // once turned on, make this false.
  out.is_private = !any_outside_connection_in_use(out.items);
  return out;
}

}  // namespace fin_app
