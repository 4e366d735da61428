// The MCP server as an outside assistant meets it: the headless runner registers the program in
// Claude Desktop's settings file, and the protocol's own client starts the command line written
// there (the built `vantry --mcp`) over standard input and output on a data folder prepared
// here, and checks the handshake, the tool list and tool calls. Run through run.sh, which sets
// VANTRY, VANTRY_CMD and the private keyring session.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const vantry = process.env.VANTRY;
const vantryCmd = process.env.VANTRY_CMD;
assert.ok(vantry && vantryCmd, "VANTRY and VANTRY_CMD must name the built programs");
assert.equal(process.env.VANTRY_PRIVATE_KEYRING, "1", "run me through scripts/with-keyring");

const scratch = mkdtempSync(join(tmpdir(), "vantry-mcp-client."));
// The keyring session's data home holds the books; nothing reaches the user's own folders.
const env = { ...process.env, HOME: join(scratch, "home"), XDG_CONFIG_HOME: join(scratch, "config") };
const folder = join(process.env.XDG_DATA_HOME, "com.cobaltwren.vantry");

const accessOff =
  'Assistant access is off in Vantry. To let this assistant read your Vantry data, open Vantry, go to Settings, Assistants, and turn on "Let AI assistants read my Vantry data".';

// Commands through the headless runner, on the folder the server reads.
function runCommands(lines) {
  const input = lines.map((line) => JSON.stringify(line)).join("\n") + "\n";
  return execFileSync(vantryCmd, ["--today", "2026-03-15", folder], { input, env }).toString();
}

// A setting no command writes, straight into the encrypted books with the keychain's key.
function storeSetting(key, value) {
  const dbKey = execFileSync("secret-tool", [
    "lookup", "service", "app.vantry.desktop", "account", "database-key",
  ]).toString().trim();
  assert.match(dbKey, /^[0-9a-f]{64}$/);
  const quote = (text) => `'${text.replaceAll("'", "''")}'`;
  const sql = `PRAGMA key = ${quote(dbKey)};\n` +
    `INSERT OR REPLACE INTO setting (key, value) VALUES (${quote(key)}, ${quote(value)});\n`;
  execFileSync("sqlcipher", [join(folder, "vantry.db")], { input: sql, env, stdio: ["pipe", "ignore", "inherit"] });
}

// The command line Claude Desktop would start, as the runner's add_to_claude_desktop wrote it.
function registeredEntry() {
  const added = runCommands([{ cmd: "add_to_claude_desktop", args: {} }]);
  assert.match(added, /"handled":true/, added);
  const settings = join(env.XDG_CONFIG_HOME, "Claude", "claude_desktop_config.json");
  const entry = JSON.parse(readFileSync(settings, "utf8")).mcpServers.vantry;
  // The window program serves MCP, whichever program wrote the entry.
  assert.deepEqual(entry, { args: ["--mcp"], command: realpathSync(vantry) });
  return entry;
}

async function connect(entry) {
  const client = new Client({ name: "vantry-test-client", version: "1.0.0" });
  const transport = new StdioClientTransport({
    command: entry.command, args: entry.args, env, stderr: "inherit",
  });
  await client.connect(transport);
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

let client;

before(async () => {
  const made = runCommands([
    { cmd: "add_manual_account", args: { name: "Everyday", kind: "checking", balanceCents: 12345 } },
  ]);
  assert.match(made, /"handled":true/);
  client = await connect(registeredEntry());
});

after(async () => {
  if (client) await client.close();
  rmSync(scratch, { recursive: true, force: true });
});

test("the handshake names the server and what it offers", () => {
  assert.deepEqual(client.getServerVersion(), { name: "vantry", title: "Vantry", version: "0.1.0" });
  const capabilities = client.getServerCapabilities();
  assert.deepEqual(capabilities.tools, { listChanged: false });
  assert.deepEqual(capabilities.prompts, { listChanged: false });
  assert.match(client.getInstructions(), /^Vantry is a personal finance and retirement planner/);
});

const readTools = [
  "accounts", "balance_sheet", "cash_flow", "categories", "budget_status", "forecast",
  "recurring", "debt_plan", "insights", "net_worth_history", "suggest_allocation",
  "retirement_plan", "safe_spend", "retire_when", "investment_checkup",
  "transactions", "ask", "what_if", "scenarios", "compare_scenarios", "goals", "tax_estimate",
  "schedule_c", "quarterly_estimate", "withholding_check", "documents", "household", "progress",
  "roth_conversions", "social_security_ages", "history_replay", "compare_mixes", "budgets",
  "plan_check", "closed_months", "month_close_check", "cancel_list", "watch_lists", "holdings",
  "estimated_payments", "gain_harvesting",
];

// An argument value of the kind a property's schema asks for.
function sample(schema) {
  if (schema.enum) return schema.enum[0];
  switch (schema.type) {
    case "string":
      if (schema.description === "YYYY-MM-DD") return "2026-03-01";
      if (schema.description === "YYYY-MM") return "2026-02";
      if (schema.minLength === 2) return "CA";
      return "groceries last month";
    case "integer": return schema.minimum ?? 1;
    case "number": return schema.minimum ?? 0;
    case "boolean": return true;
    case "array": return [sample(schema.items)];
    default: return null;
  }
}

const suggestionTools = [
  "propose_category", "propose_note", "propose_goal", "propose_budget", "propose_scenario",
  "propose_cancel_mark",
];

test("the tool list holds the read tools with their schemas, all read-only, then the suggestion tools", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [...readTools, ...suggestionTools, "suggestions"]);
  for (const tool of tools.filter((t) => suggestionTools.includes(t.name))) {
    assert.deepEqual(tool.annotations, {
      destructiveHint: false, idempotentHint: false, openWorldHint: false, readOnlyHint: false,
    }, tool.name);
  }
  for (const tool of tools.filter((t) => !suggestionTools.includes(t.name))) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.ok(Array.isArray(tool.inputSchema.required), tool.name);
    assert.deepEqual(tool.annotations, {
      destructiveHint: false, idempotentHint: true, openWorldHint: false, readOnlyHint: true,
    }, tool.name);
  }
  const forecast = tools.find((t) => t.name === "forecast");
  assert.deepEqual(forecast.inputSchema, {
    type: "object",
    properties: { months: { type: "integer", minimum: 1, maximum: 60 } },
    required: ["months"],
  });
  const checkup = tools.find((t) => t.name === "investment_checkup");
  assert.deepEqual(checkup.inputSchema.properties.risk.enum, ["conservative", "moderate", "aggressive"]);
});

test("with access off a call is a failed tool result, not a protocol error", async () => {
  const result = await client.callTool({ name: "accounts", arguments: {} });
  assert.equal(result.isError, true);
  assert.equal(textOf(result), accessOff);
});

test("with access on the tools read the books", async () => {
  // Read afresh on every call: the running server sees the switch at once.
  storeSetting("mcp_enabled", "on");
  const result = await client.callTool({ name: "accounts", arguments: {} });
  assert.equal(result.isError, false);
  const accounts = JSON.parse(textOf(result));
  assert.equal(accounts.length, 1);
  assert.equal(accounts[0].name, "Everyday");
  assert.equal(accounts[0].balanceCents, 12345);

  const refused = await client.callTool({ name: "forecast", arguments: { months: "12" } });
  assert.equal(refused.isError, true);
  assert.equal(textOf(refused), 'Missing number argument "months".');

  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(textOf(unknown), 'Unknown tool "no_such_tool".');
});

test("every read tool called with arguments from its own schema answers a text result", async () => {
  storeSetting("mcp_enabled", "on");
  const { tools } = await client.listTools();
  for (const tool of tools.filter((t) => readTools.includes(t.name))) {
    const args = {};
    for (const [key, schema] of Object.entries(tool.inputSchema.properties)) args[key] = sample(schema);
    const result = await client.callTool({ name: tool.name, arguments: args });
    assert.equal(typeof textOf(result), "string", tool.name);
    assert.notEqual(textOf(result), "", tool.name);
    assert.doesNotMatch(textOf(result), /^(Unknown tool|Vantry could not run)/, tool.name);
  }
});

test("a proposed note waits for the person only while suggestions are on", async () => {
  const added = runCommands([
    { cmd: "add_transaction", args: { accountId: 1, day: "2026-03-02", cents: -450, payee: "CORNER SHOP", category: null, note: "" } },
  ]);
  const txnId = JSON.parse(added).reply;
  assert.ok(Number.isInteger(txnId));
  const note = { txnId, note: "lunch with Sam", reason: "The receipt says so." };

  const off = await client.callTool({ name: "propose_note", arguments: note });
  assert.equal(off.isError, true);
  assert.equal(textOf(off),
    'Suggesting changes is off in Vantry. The person can turn on "Let assistants suggest changes" in Vantry\'s Settings, Assistants.');

  storeSetting("mcp_suggest", "on");
  const on = await client.callTool({ name: "propose_note", arguments: note });
  assert.equal(on.isError, false);
  const reply = JSON.parse(textOf(on));
  assert.equal(reply.status, "waiting for the person");
  assert.match(reply.suggestionId, /^\d{20}-\d{5}-\d{5}$/);
  assert.match(reply.summary, /^Note on CORNER SHOP .* "lunch with Sam"$/);

  const listed = await client.callTool({ name: "suggestions", arguments: {} });
  const proposals = JSON.parse(textOf(listed));
  assert.equal(proposals.length, 1);
  assert.equal(proposals[0].id, reply.suggestionId);
  assert.equal(proposals[0].status, "pending");
  assert.equal(proposals[0].result, null);
  assert.deepEqual(proposals[0].change, { kind: "note", note: "lunch with Sam", tags: "", txnId });
});
