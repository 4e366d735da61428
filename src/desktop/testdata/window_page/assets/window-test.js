// Drives the bridge modules of the real page and reports what it saw through "report".
import { invoke } from "./core-BUhCcD2K.js";
import { emit, listen } from "./event-D6xIiUZv.js";
import { currentWindow } from "./window-XXi_NwTl.js";

const results = { modules: typeof currentWindow === "function" };
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));

results.inlineRan = window.__inlineRan === true;
try {
  results.evalRan = eval("1 + 1") === 2;
} catch (error) {
  results.evalRan = false;
}

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error };
  }
}

results.echo = await outcome(invoke("echo", { text: "say \"hi\"" }));
results.fail = await outcome(invoke("fail"));
results.nope = await outcome(invoke("nope"));
results.unknownPlugin = await outcome(invoke("plugin:nothing|here"));
// Through the gate to the program's own command entry, and the plug-in answers of the shell.
results.appInfo = await outcome(invoke("app_info"));
results.version = await outcome(invoke("plugin:app|version"));
results.caseVariant = await outcome(invoke("plugin:app|Version"));
results.startLink = await outcome(invoke("plugin:deep-link|get_current"));

const arrived = new Promise((resolve) => {
  listen("native-event", (event) => resolve(event.payload));
});
// listen() resolves once the shell knows of the listener; give it that moment.
await new Promise((resolve) => setTimeout(resolve, 50));
await invoke("emit_native");
results.native = await Promise.race([
  arrived,
  new Promise((resolve) => setTimeout(() => resolve("no event"), 5000)),
]);

await emit("page-event", { said: "it's \"quoted\"" });

// The view refuses to leave the application's origin.
try {
  window.location.href = "file:///etc/hostname";
} catch (error) {
  // a refusal may also be thrown
}
await new Promise((resolve) => setTimeout(resolve, 500));
results.stayed = window.location.href;
results.violations = violations;

// A call still in flight when the window closes: its late answer must find the page gone.
invoke("hold").catch(() => {});
await invoke("report", results);
