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

function start() {
  const root = document.getElementById("app");
  root.replaceChildren();
  const versionLabel = header(root);
  const main = element("main");
  root.append(main);
  aboutCard(main, versionLabel);
}

window.addEventListener("error", (event) => report("error", event.message));
window.addEventListener("unhandledrejection", (event) => report("unhandled", event.reason));
start();
