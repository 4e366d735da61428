// Events between the native side and the page. The native side delivers an event by calling
// the function below with the event's name and its payload as JSON text, which is parsed here.

import { invoke } from "./core-BUhCcD2K.js";

const handlers = new Map(); // event id -> { event, handler }

window.__vantryDeliverEvent = (event, payloadText) => {
  let payload = null;
  try {
    payload = JSON.parse(payloadText);
  } catch (error) {
    return false;
  }
  for (const [id, entry] of handlers) {
    if (entry.event === event) {
      entry.handler({ event, id, payload });
    }
  }
  return true;
};

export async function listen(event, handler) {
  const id = await invoke("plugin:event|listen", { event });
  handlers.set(id, { event, handler });
  return () => unlisten(event, id);
}

export async function unlisten(event, id) {
  handlers.delete(id);
  await invoke("plugin:event|unlisten", { event, eventId: id });
}

export async function emit(event, payload = null) {
  await invoke("plugin:event|emit", { event, payload });
}

export async function emit_to(target, event, payload = null) {
  await invoke("plugin:event|emit_to", { target, event, payload });
}
