// The window commands of the page's own window.

import { invoke } from "./core-BUhCcD2K.js";

export function currentWindow() {
  return {
    label: "main",
    close: () => invoke("plugin:window|close", { label: "main" }),
  };
}
