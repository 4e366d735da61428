// The command call to the native side. A command is posted as the JSON text of {cmd, args};
// the promise resolves with the parsed reply value, or rejects with the error message text.

function channel() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers ? handlers.vantry : undefined;
}

export async function invoke(cmd, args = {}) {
  const target = channel();
  if (!target) {
    throw "The native side of Vantry is not reachable from this page.";
  }
  let reply;
  try {
    reply = await target.postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  if (reply === undefined || reply === null || reply === "") {
    return null;
  }
  return JSON.parse(reply);
}
