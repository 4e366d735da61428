// The page's main module: draws the interface into #app. Every text shown comes from a reply of
// the native side and is set with textContent; failures are reported through client_log.

const core = () => import("./core-BUhCcD2K.js");

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

async function report(where, error) {
  try {
    const { invoke } = await core();
    await invoke("client_log", { level: "error", source: "page", message: `${where}: ${error}` });
  } catch (ignored) {
    // Nowhere left to report to.
  }
}

function header(root) {
  const top = element("header", "top");
  top.append(element("h1", "", "Vantry"));
  const version = element("span", "version");
  top.append(version);
  root.append(top);
  return version;
}

async function aboutCard(main, versionLabel) {
  const card = element("section", "card");
  card.append(element("h2", "", "About this copy"));
  const status = element("p", "empty", "Reading…");
  card.append(status);
  main.append(card);
  try {
    const { invoke } = await core();
    const info = await invoke("app_info");
    const facts = element("dl", "facts");
    for (const [label, key] of [["Name", "name"], ["Version", "version"], ["Build", "build"],
                                ["Commit", "commit"], ["Mode", "mode"]]) {
      facts.append(element("dt", "", label), element("dd", "", String(info[key] ?? "")));
    }
    status.replaceWith(facts);
    versionLabel.textContent = info.version ? `version ${info.version}` : "";
  } catch (error) {
    status.className = "error";
    status.textContent = `Vantry could not read its details: ${error}`;
    report("app_info", error);
  }
}

// The household card: the membership as household_status tells it, the code of a new invite
// (shown once, as the reply gives it), the safety words to compare, the computers waiting to be
// accepted and one sync pass on demand.
async function householdCard(main) {
  const card = element("section", "card");
  card.append(element("h2", "", "Household"));
  const body = element("div");
  const message = element("p", "empty");
  card.append(body, message);
  main.append(card);

  const say = (text, className = "empty") => {
    message.className = className;
    message.textContent = text;
  };
  const button = (label, action) => {
    const node = element("button", "", label);
    node.type = "button";
    node.addEventListener("click", async () => {
      node.disabled = true;
      try {
        await action();
      } catch (error) {
        say(String(error), "error");
      } finally {
        node.disabled = false;
      }
    });
    return node;
  };

  let invoke;
  const chooseFolder = () => invoke("choose_household_folder");
  const lastPass = (last) => {
    if (!last) return "No sync pass yet.";
    const at = new Date(last.atMs).toLocaleString();
    if (last.error) return `Last sync (${at}) failed: ${last.error}`;
    const unmerged = last.problems.length ? `, ${last.problems.length} file(s) not merged` : "";
    return `Last sync ${at}: ${last.sent} sent, ${last.received} received, ` +
      `${last.conflicts} conflict(s)${unmerged}.`;
  };

  async function refresh() {
    const status = await invoke("household_status");
    const rows = [];
    if (status.folder === null) {
      rows.push(element("p", "empty", "This computer isn't in a household."));
      rows.push(button("Start a household…", async () => {
        const folder = await chooseFolder();
        if (folder === null) return;
        const invite = await invoke("start_household", { folder });
        await refresh();
        say(`Give your partner this code: ${invite.code}. It is shown only now.`);
      }));
      const code = element("input");
      code.placeholder = "Code from your partner";
      code.autocomplete = "off";
      rows.push(code, button("Join…", async () => {
        const folder = await chooseFolder();
        if (folder === null) return;
        const joined = await invoke("join_household", { folder, code: code.value });
        code.value = "";
        await refresh();
        say(`Check with your partner that their computer shows: ${joined.phrase}`);
      }));
    } else {
      const facts = element("dl", "facts");
      facts.append(element("dt", "", "Folder"), element("dd", "", status.folder));
      facts.append(element("dt", "", "Partners"),
                   element("dd", "", status.partners.length ? status.partners.join(", ") : "none yet"));
      if (status.partnersGone.length) {
        facts.append(element("dt", "", "Left"), element("dd", "", status.partnersGone.join(", ")));
      }
      if (status.phrase) facts.append(element("dt", "", "Safety words"), element("dd", "", status.phrase));
      facts.append(element("dt", "", "Sync"), element("dd", "", lastPass(status.last)));
      rows.push(facts);
      for (const waiting of await invoke("household_pending")) {
        const row = element("p", "", `${waiting.device} waits with the words: ${waiting.phrase} `);
        row.append(button("Accept", async () => {
          await invoke("accept_household_partner", { device: waiting.device });
          await refresh();
          say("Accepted. Its changes arrive with the next sync.");
        }));
        rows.push(row);
      }
      rows.push(button("Sync now", async () => {
        const report = await invoke("household_sync_now");
        await refresh();
        if (report === null) return;
        say(`Sent ${report.sent} change(s), read ${report.files_read} file(s), took ` +
            `${report.merge.applied} change(s)` +
            (report.problems.length ? `. Not merged: ${report.problems.join(" ")}` : "."));
      }));
      rows.push(button("New code", async () => {
        const invite = await invoke("new_household_invite");
        say(`Give your partner this code: ${invite.code}. It is shown only now.`);
      }));
    }
    body.replaceChildren(...rows);
  }

  try {
    ({ invoke } = await core());
    await refresh();
  } catch (error) {
    say(`Vantry could not read the household: ${error}`, "error");
    report("household_status", error);
  }
}

function start() {
  const root = document.getElementById("app");
  root.replaceChildren();
  const versionLabel = header(root);
  const main = element("main");
  root.append(main);
  aboutCard(main, versionLabel);
  householdCard(main);
}

window.addEventListener("error", (event) => report("error", event.message));
window.addEventListener("unhandledrejection", (event) => report("unhandled", event.reason));
start();
