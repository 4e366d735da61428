#pragma once

// The App's database backups run on the stored settings "backup.settings" and record how each
// attempt went in "backup.status"; the members are declared in app.h.

namespace fin_app {
class App;
}

namespace fin_app::backup {

// Lets the connections page see the backup folder of the stored settings.
void install_connection_source(App& app);

}  // namespace fin_app::backup
