#include "fin_db/migrations.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "fin_db/connection.h"
#include "fin_db/try.h"

namespace fin_db::migrations {

// The step texts are stored format: never edit a released step, add a new one instead.
const std::array<std::string_view, kLatestVersion> MIGRATIONS = {
    // 1
    R"sql(CREATE TABLE account (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('checking', 'savings', 'credit', 'investment', 'retirement',
                                     'loan', 'property', 'other')),
  institution TEXT,
  last4 TEXT,
  closed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE category (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  parent INTEGER REFERENCES category(id),
  kind TEXT NOT NULL CHECK (kind IN ('income', 'expense', 'transfer'))
);
CREATE TABLE txn (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  week_key TEXT NOT NULL,
  month_key TEXT NOT NULL,
  quarter_key TEXT NOT NULL,
  year_key TEXT NOT NULL,
  cents INTEGER NOT NULL,
  payee TEXT NOT NULL DEFAULT '',
  memo TEXT NOT NULL DEFAULT '',
  category_id INTEGER REFERENCES category(id),
  stream TEXT,
  dedupe_key TEXT UNIQUE
);
CREATE INDEX txn_day ON txn(day);
CREATE INDEX txn_week ON txn(week_key);
CREATE INDEX txn_month ON txn(month_key);
CREATE INDEX txn_quarter ON txn(quarter_key);
CREATE INDEX txn_year ON txn(year_key);
CREATE INDEX txn_account ON txn(account_id, day);
)sql",
    // 2
    R"sql(CREATE TABLE person (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  birth_date TEXT NOT NULL,
  dependent INTEGER NOT NULL DEFAULT 0
);
)sql",
    // 3
    R"sql(CREATE TABLE setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql",
    // 4
    R"sql(ALTER TABLE account ADD COLUMN opening_cents INTEGER NOT NULL DEFAULT 0;
)sql",
    // 5
    R"sql(CREATE TABLE document (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  year INTEGER,
  added TEXT NOT NULL,
  size INTEGER NOT NULL,
  fields TEXT NOT NULL DEFAULT '[]',
  body TEXT NOT NULL DEFAULT '',
  content BLOB NOT NULL
);
)sql",
    // 6
    R"sql(ALTER TABLE txn ADD COLUMN external_id TEXT;
ALTER TABLE txn ADD COLUMN pending INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX txn_external ON txn(external_id) WHERE external_id IS NOT NULL;
CREATE TABLE bank_account (
  bank_account_id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  account_id INTEGER NOT NULL REFERENCES account(id) ON DELETE CASCADE
);
)sql",
    // 7
    R"sql(ALTER TABLE txn ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE txn ADD COLUMN tags TEXT NOT NULL DEFAULT '';
)sql",
    // 8
    R"sql(CREATE TABLE split (
  id INTEGER PRIMARY KEY,
  txn_id INTEGER NOT NULL REFERENCES txn(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES category(id),
  cents INTEGER NOT NULL
);
CREATE INDEX split_txn ON split(txn_id);
)sql",
    // 9
    R"sql(CREATE TABLE receipt_link (
  document_id INTEGER PRIMARY KEY REFERENCES document(id) ON DELETE CASCADE,
  txn_id INTEGER NOT NULL REFERENCES txn(id) ON DELETE CASCADE
);
CREATE INDEX receipt_link_txn ON receipt_link(txn_id);
)sql",
    // 10
    R"sql(ALTER TABLE txn ADD COLUMN netted INTEGER NOT NULL DEFAULT 0;
)sql",
    // 11
    R"sql(CREATE TABLE bank_reconciled (
  external_id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id) ON DELETE CASCADE
);
)sql",
    // 12
    R"sql(CREATE TABLE import_span (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  first_day TEXT NOT NULL,
  last_day TEXT NOT NULL
);
CREATE INDEX import_span_account ON import_span(account_id);
INSERT INTO import_span(account_id, first_day, last_day)
  SELECT account_id, min(day), max(day) FROM txn
  WHERE external_id IS NULL
  GROUP BY account_id
  ORDER BY account_id;
)sql",
    // 13
    R"sql(ALTER TABLE account ADD COLUMN amounts_reversed INTEGER;
)sql",
    // 14
    R"sql(ALTER TABLE txn ADD COLUMN refund INTEGER NOT NULL DEFAULT 0;
)sql",
    // 15
    R"sql(ALTER TABLE account ADD COLUMN side TEXT NOT NULL DEFAULT 'personal'
  CHECK (side IN ('personal', 'business'));
ALTER TABLE txn ADD COLUMN side TEXT CHECK (side IN ('personal', 'business'));
ALTER TABLE split ADD COLUMN side TEXT CHECK (side IN ('personal', 'business'));
)sql",
    // 16
    R"sql(ALTER TABLE account ADD COLUMN owner TEXT;
ALTER TABLE txn ADD COLUMN owner TEXT;
ALTER TABLE split ADD COLUMN owner TEXT;
)sql",
    // 17
    R"sql(ALTER TABLE txn ADD COLUMN side_by TEXT CHECK (side_by IN ('rule', 'refund'));
)sql",
    // 18
    R"sql(ALTER TABLE txn ADD COLUMN absorbed_bank INTEGER NOT NULL DEFAULT 0;
)sql",
    // 19
    R"sql(ALTER TABLE txn ADD COLUMN merchant TEXT;
ALTER TABLE txn ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;
)sql",
    // 20
    R"sql(CREATE TABLE txn_trash (
  id INTEGER PRIMARY KEY,
  deleted_at TEXT NOT NULL,
  row_json TEXT NOT NULL,
  splits_json TEXT NOT NULL DEFAULT '[]',
  links_json TEXT NOT NULL DEFAULT '[]',
  dedupe_key TEXT,
  external_id TEXT
);
CREATE INDEX txn_trash_dedupe ON txn_trash(dedupe_key);
CREATE INDEX txn_trash_external ON txn_trash(external_id);
CREATE TRIGGER txn_trash_keeps_deleted BEFORE INSERT ON txn
WHEN (NEW.dedupe_key IS NOT NULL
      AND EXISTS (SELECT 1 FROM txn_trash WHERE dedupe_key = NEW.dedupe_key))
  OR (NEW.external_id IS NOT NULL
      AND EXISTS (SELECT 1 FROM txn_trash WHERE external_id = NEW.external_id))
BEGIN
  SELECT RAISE(IGNORE);
END;
)sql",
    // 21
    R"sql(CREATE TABLE history_actor (
  k INTEGER PRIMARY KEY CHECK (k = 1),
  who TEXT NOT NULL
);
CREATE TABLE txn_history (
  id INTEGER PRIMARY KEY,
  txn_id INTEGER NOT NULL,
  at TEXT NOT NULL,
  field TEXT NOT NULL,
  before TEXT,
  after TEXT,
  who TEXT NOT NULL
);
CREATE INDEX txn_history_txn ON txn_history(txn_id, id);
CREATE TRIGGER txn_history_added AFTER INSERT ON txn
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'added', NULL, NULL,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'import'));
END;
CREATE TRIGGER txn_history_category AFTER UPDATE OF category_id ON txn
WHEN OLD.category_id IS NOT NEW.category_id
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'category', OLD.category_id, NEW.category_id,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
CREATE TRIGGER txn_history_hidden AFTER UPDATE OF hidden ON txn
WHEN OLD.hidden IS NOT NEW.hidden
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'hidden', OLD.hidden, NEW.hidden,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
CREATE TRIGGER txn_history_note AFTER UPDATE OF note ON txn
WHEN OLD.note IS NOT NEW.note
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'note', OLD.note, NEW.note,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
CREATE TRIGGER txn_history_tags AFTER UPDATE OF tags ON txn
WHEN OLD.tags IS NOT NEW.tags
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'tags', OLD.tags, NEW.tags,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
CREATE TRIGGER txn_history_merchant AFTER UPDATE OF merchant ON txn
WHEN OLD.merchant IS NOT NEW.merchant
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'merchant', OLD.merchant, NEW.merchant,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
CREATE TRIGGER txn_history_side AFTER UPDATE OF side ON txn
WHEN OLD.side IS NOT NEW.side
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'side', OLD.side, NEW.side,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
CREATE TRIGGER txn_history_owner AFTER UPDATE OF owner ON txn
WHEN OLD.owner IS NOT NEW.owner
BEGIN
  INSERT INTO txn_history(txn_id, at, field, before, after, who)
  VALUES (NEW.id, datetime('now','localtime'), 'owner', OLD.owner, NEW.owner,
          coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'));
END;
)sql",
    // 22
    R"sql(ALTER TABLE account ADD COLUMN gid TEXT;
ALTER TABLE txn ADD COLUMN gid TEXT;
ALTER TABLE split ADD COLUMN gid TEXT;
ALTER TABLE document ADD COLUMN gid TEXT;
UPDATE account SET gid = 'a:' || lower(hex(randomblob(16)));
UPDATE txn SET gid = 'x:' || external_id WHERE external_id IS NOT NULL;
-- Lines whose keys differ only before the first '|' (a line moved to another account keeps its
-- old key) would get the same id; the first keeps the shared form, the others a random one.
UPDATE txn
  SET gid = 'd:' || (SELECT a.gid FROM account a WHERE a.id = txn.account_id)
            || substr(dedupe_key, instr(dedupe_key, '|'))
  WHERE gid IS NULL
    AND id IN (SELECT min(id) FROM txn
               WHERE external_id IS NULL AND instr(dedupe_key, '|') > 0
               GROUP BY account_id, substr(dedupe_key, instr(dedupe_key, '|')));
UPDATE txn SET gid = 't:' || lower(hex(randomblob(16))) WHERE gid IS NULL;
UPDATE split SET gid = 's:' || lower(hex(randomblob(16)));
UPDATE document SET gid = 'f:' || lower(hex(randomblob(16)));
CREATE UNIQUE INDEX account_gid ON account(gid);
CREATE UNIQUE INDEX txn_gid ON txn(gid);
CREATE UNIQUE INDEX split_gid ON split(gid);
CREATE UNIQUE INDEX document_gid ON document(gid);
CREATE TRIGGER account_gid_new AFTER INSERT ON account
WHEN NEW.gid IS NULL
BEGIN
  UPDATE account SET gid = 'a:' || lower(hex(randomblob(16))) WHERE id = NEW.id;
END;
CREATE TRIGGER txn_gid_new AFTER INSERT ON txn
WHEN NEW.gid IS NULL
BEGIN
  UPDATE txn SET gid = CASE
      WHEN NEW.external_id IS NOT NULL THEN 'x:' || NEW.external_id
      WHEN instr(NEW.dedupe_key, '|') > 0
        THEN 'd:' || (SELECT a.gid FROM account a WHERE a.id = NEW.account_id)
             || substr(NEW.dedupe_key, instr(NEW.dedupe_key, '|'))
      ELSE 't:' || lower(hex(randomblob(16)))
    END
    WHERE id = NEW.id;
END;
CREATE TRIGGER split_gid_new AFTER INSERT ON split
WHEN NEW.gid IS NULL
BEGIN
  UPDATE split SET gid = 's:' || lower(hex(randomblob(16))) WHERE id = NEW.id;
END;
CREATE TRIGGER document_gid_new AFTER INSERT ON document
WHEN NEW.gid IS NULL
BEGIN
  UPDATE document SET gid = 'f:' || lower(hex(randomblob(16))) WHERE id = NEW.id;
END;
)sql",
    // 23
    R"sql(ALTER TABLE account ADD COLUMN visibility TEXT NOT NULL DEFAULT 'shared'
  CHECK (visibility IN ('shared', 'balance', 'private'));
ALTER TABLE txn ADD COLUMN private INTEGER NOT NULL DEFAULT 0;
)sql",
    // 24
    R"sql(CREATE TABLE sync_state (
  k INTEGER PRIMARY KEY CHECK (k = 1),
  on_ INTEGER NOT NULL DEFAULT 0,
  applying INTEGER NOT NULL DEFAULT 0
);
INSERT INTO sync_state(k, on_, applying) VALUES (1, 0, 0);
CREATE TABLE sync_outbox (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  tbl TEXT NOT NULL,
  rid INTEGER,
  gid TEXT,
  field TEXT NOT NULL,
  del INTEGER NOT NULL DEFAULT 0,
  ms INTEGER NOT NULL
);
CREATE TRIGGER sync_account_ins AFTER INSERT ON account
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('account', NEW.id, NULL, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_account_upd AFTER UPDATE OF name, kind, institution, last4, closed, opening_cents, amounts_reversed, side, owner, visibility ON account
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'name', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.name IS NOT NEW.name;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'kind', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.kind IS NOT NEW.kind;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'institution', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.institution IS NOT NEW.institution;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'last4', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.last4 IS NOT NEW.last4;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'closed', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.closed IS NOT NEW.closed;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'opening_cents', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.opening_cents IS NOT NEW.opening_cents;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'amounts_reversed', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.amounts_reversed IS NOT NEW.amounts_reversed;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'side', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.side IS NOT NEW.side;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'owner', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.owner IS NOT NEW.owner;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'account', NEW.id, NEW.gid, 'visibility', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.visibility IS NOT NEW.visibility;
END;
CREATE TRIGGER sync_account_del AFTER DELETE ON account
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('account', OLD.id, OLD.gid, '', 1, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_txn_ins AFTER INSERT ON txn
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('txn', NEW.id, NULL, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_txn_upd AFTER UPDATE OF account_id, day, cents, payee, memo, category_id, stream, pending, note, tags, side, owner, side_by, merchant, hidden, private, external_id ON txn
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'account', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.account_id IS NOT NEW.account_id;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'day', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.day IS NOT NEW.day;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'cents', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.cents IS NOT NEW.cents;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'payee', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.payee IS NOT NEW.payee;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'memo', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.memo IS NOT NEW.memo;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'category', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.category_id IS NOT NEW.category_id;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'stream', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.stream IS NOT NEW.stream;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'pending', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.pending IS NOT NEW.pending;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'note', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.note IS NOT NEW.note;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'tags', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.tags IS NOT NEW.tags;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'side', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.side IS NOT NEW.side;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'owner', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.owner IS NOT NEW.owner;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'side_by', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.side_by IS NOT NEW.side_by;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'merchant', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.merchant IS NOT NEW.merchant;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'hidden', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.hidden IS NOT NEW.hidden;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'private', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.private IS NOT NEW.private;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'txn', NEW.id, NEW.gid, 'external_id', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.external_id IS NOT NEW.external_id;
END;
CREATE TRIGGER sync_txn_del AFTER DELETE ON txn
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('txn', OLD.id, OLD.gid, '', 1, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_document_ins AFTER INSERT ON document
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('document', NEW.id, NULL, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_document_upd AFTER UPDATE OF name, kind, year, added, fields ON document
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'document', NEW.id, NEW.gid, 'name', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.name IS NOT NEW.name;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'document', NEW.id, NEW.gid, 'kind', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.kind IS NOT NEW.kind;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'document', NEW.id, NEW.gid, 'year', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.year IS NOT NEW.year;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'document', NEW.id, NEW.gid, 'added', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.added IS NOT NEW.added;
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'document', NEW.id, NEW.gid, 'fields', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE OLD.fields IS NOT NEW.fields;
END;
CREATE TRIGGER sync_document_del AFTER DELETE ON document
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('document', OLD.id, OLD.gid, '', 1, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_split_insert AFTER INSERT ON split
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('txn', NEW.txn_id, NULL, 'splits', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_split_delete AFTER DELETE ON split
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('txn', OLD.txn_id, NULL, 'splits', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_split_update AFTER UPDATE ON split
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('txn', NEW.txn_id, NULL, 'splits', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_receipt_insert AFTER INSERT ON receipt_link
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('document', NEW.document_id, NULL, 'txn', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_receipt_delete AFTER DELETE ON receipt_link
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('document', OLD.document_id, NULL, 'txn', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_receipt_update AFTER UPDATE ON receipt_link
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('document', NEW.document_id, NULL, 'txn', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
)sql",
    // 25
    R"sql(CREATE TABLE sync_field (
  tbl TEXT NOT NULL,
  gid TEXT NOT NULL,
  field TEXT NOT NULL,
  at TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT 'null',
  PRIMARY KEY (tbl, gid, field)
);
CREATE TABLE sync_tomb (
  tbl TEXT NOT NULL,
  gid TEXT NOT NULL,
  at TEXT NOT NULL,
  PRIMARY KEY (tbl, gid)
);
CREATE TABLE sync_conflict (
  id INTEGER PRIMARY KEY,
  tbl TEXT NOT NULL,
  gid TEXT NOT NULL,
  field TEXT NOT NULL,
  kept TEXT NOT NULL,
  lost TEXT NOT NULL,
  lost_at TEXT NOT NULL,
  at TEXT NOT NULL,
  settled INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sync_cursor (
  device TEXT PRIMARY KEY,
  seq INTEGER NOT NULL
);
)sql",
    // 26
    R"sql(CREATE TABLE sync_setting_key (
  key TEXT PRIMARY KEY
);
CREATE TRIGGER sync_setting_ins AFTER INSERT ON setting
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
  AND EXISTS (SELECT 1 FROM sync_setting_key WHERE key = NEW.key)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('setting', NULL, NEW.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_setting_upd AFTER UPDATE OF value ON setting
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
  AND EXISTS (SELECT 1 FROM sync_setting_key WHERE key = NEW.key)
  AND OLD.value IS NOT NEW.value
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('setting', NULL, NEW.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
CREATE TRIGGER sync_setting_del AFTER DELETE ON setting
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
  AND EXISTS (SELECT 1 FROM sync_setting_key WHERE key = OLD.key)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  VALUES ('setting', NULL, OLD.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER));
END;
)sql",
    // 27
    R"sql(CREATE TABLE sync_origin (
  tbl TEXT NOT NULL,
  gid TEXT NOT NULL,
  PRIMARY KEY (tbl, gid)
);
)sql",
    // 28: each account's sum of its lines, kept by the triggers, so that a balance reads one row.
    // The sum is exact while it is an integer: SQLite turns an integer sum that overflows into a
    // real, and any line whose amount is not an integer makes it a real too; a real sum is never
    // read, the lines are summed instead. No affinity, so that a real stays a real. The first sum
    // adds the high and low halves of the amounts apart, so that no SUM can fail on overflow.
    R"sql(CREATE TABLE account_total (
  account_id INTEGER PRIMARY KEY,
  cents BLOB NOT NULL
);
INSERT INTO account_total(account_id, cents)
SELECT account_id,
       CASE WHEN count(*) = sum(typeof(cents) = 'integer')
            THEN sum(cents >> 32) * 4294967296 + sum(cents & 4294967295)
            ELSE 0.5 END
  FROM txn GROUP BY account_id;
CREATE TRIGGER account_total_ins AFTER INSERT ON txn
BEGIN
  INSERT INTO account_total(account_id, cents)
  VALUES (NEW.account_id, CASE WHEN typeof(NEW.cents) = 'integer' THEN NEW.cents ELSE 0.5 END)
  ON CONFLICT(account_id) DO UPDATE SET cents = cents + excluded.cents;
END;
CREATE TRIGGER account_total_del AFTER DELETE ON txn
BEGIN
  INSERT INTO account_total(account_id, cents) VALUES (OLD.account_id, 0.5)
  ON CONFLICT(account_id) DO UPDATE
  SET cents = CASE WHEN typeof(OLD.cents) = 'integer' THEN cents - OLD.cents ELSE 0.5 END;
END;
CREATE TRIGGER account_total_upd AFTER UPDATE OF account_id, cents ON txn
WHEN OLD.account_id IS NOT NEW.account_id OR OLD.cents IS NOT NEW.cents
  OR typeof(OLD.cents) IS NOT typeof(NEW.cents)
BEGIN
  INSERT INTO account_total(account_id, cents) VALUES (OLD.account_id, 0.5)
  ON CONFLICT(account_id) DO UPDATE
  SET cents = CASE WHEN typeof(OLD.cents) = 'integer' THEN cents - OLD.cents ELSE 0.5 END;
  INSERT INTO account_total(account_id, cents)
  VALUES (NEW.account_id, CASE WHEN typeof(NEW.cents) = 'integer' THEN NEW.cents ELSE 0.5 END)
  ON CONFLICT(account_id) DO UPDATE SET cents = cents + excluded.cents;
END;
)sql",
    // 29: each day's totals as the period totals count its lines (money in, money out as a
    // negative sum, the lines counted), with the number of its lines and the sum of their amounts
    // whatever their flags, kept by the triggers, so that the period totals and the net worth
    // read a row a day instead of every line. A line's share is one view row for the line and one
    // for each of its parts that counts. A change takes away the shares of the lines it touches
    // before it and adds them back after it, so no trigger needs to know what a change does to a
    // line; a line's delete takes its parts' shares too, as the parts it cascades to go after it,
    // when their line is gone. A figure is exact while it is an integer, as the account sums are:
    // a share that is no integer makes it a real (0.5), an integer sum that overflows turns into
    // a real, and a real is never read. A change to what the "Transfer" category is is rare: the
    // table is then built again as the upgrade builds it, with no SUM that can fail on overflow
    // (the high and low halves are summed apart). The keys keep every other category change from
    // touching what a line counts: a category in use can be neither deleted nor given another id.
    R"sql(CREATE TABLE day_total (
  day TEXT PRIMARY KEY,
  money_in BLOB NOT NULL,
  money_out BLOB NOT NULL,
  lines BLOB NOT NULL,
  all_lines BLOB NOT NULL,
  cents BLOB NOT NULL
);
CREATE VIEW day_total_share(id, day, money_in, money_out, lines, all_lines, cents) AS
SELECT t.id, t.day,
       CASE WHEN t.cents > 0 AND t.refund = 0 AND t.netted = 0 AND t.hidden = 0
              AND (t.category_id IS NULL
                   OR t.category_id IS NOT (SELECT id FROM category WHERE name = 'Transfer'))
              AND NOT EXISTS (SELECT 1 FROM split s WHERE s.txn_id = t.id)
            THEN t.cents ELSE 0 END,
       CASE WHEN (t.cents < 0 OR t.refund = 1) AND t.netted = 0 AND t.hidden = 0
              AND (t.category_id IS NULL
                   OR t.category_id IS NOT (SELECT id FROM category WHERE name = 'Transfer'))
              AND NOT EXISTS (SELECT 1 FROM split s WHERE s.txn_id = t.id)
            THEN t.cents ELSE 0 END,
       CASE WHEN NOT (t.netted = 0 AND t.hidden = 0) THEN 0
            WHEN EXISTS (SELECT 1 FROM split s WHERE s.txn_id = t.id)
              THEN EXISTS (SELECT 1 FROM split s JOIN category c ON c.id = s.category_id
                            WHERE s.txn_id = t.id AND c.name <> 'Transfer')
            ELSE t.category_id IS NULL
                 OR t.category_id IS NOT (SELECT id FROM category WHERE name = 'Transfer') END,
       1, t.cents
  FROM txn t
UNION ALL
SELECT s.txn_id, t.day,
       CASE WHEN s.cents > 0 AND t.refund = 0 THEN s.cents ELSE 0 END,
       CASE WHEN s.cents < 0 OR t.refund = 1 THEN s.cents ELSE 0 END,
       0, 0, 0
  FROM split s JOIN txn t ON t.id = s.txn_id JOIN category c ON c.id = s.category_id
 WHERE t.netted = 0 AND t.hidden = 0 AND c.name <> 'Transfer';
INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
SELECT day,
       CASE WHEN count(*) = sum(typeof(money_in) = 'integer')
            THEN sum(money_in >> 32) * 4294967296 + sum(money_in & 4294967295) ELSE 0.5 END,
       CASE WHEN count(*) = sum(typeof(money_out) = 'integer')
            THEN sum(money_out >> 32) * 4294967296 + sum(money_out & 4294967295) ELSE 0.5 END,
       sum(lines), sum(all_lines),
       CASE WHEN count(*) = sum(typeof(cents) = 'integer')
            THEN sum(cents >> 32) * 4294967296 + sum(cents & 4294967295) ELSE 0.5 END
  FROM day_total_share GROUP BY day;
CREATE TRIGGER day_total_txn_ins AFTER INSERT ON txn
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines, all_lines,
         CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END
    FROM day_total_share WHERE id = NEW.id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_txn_del BEFORE DELETE ON txn
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN -money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN -money_out ELSE 0.5 END, -lines,
         -all_lines, CASE WHEN typeof(cents) = 'integer' THEN -cents ELSE 0.5 END
    FROM day_total_share WHERE id = OLD.id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_txn_upd_before BEFORE UPDATE OF id, day, cents, refund, netted, hidden,
  category_id ON txn
WHEN OLD.id IS NOT NEW.id OR OLD.day IS NOT NEW.day OR OLD.cents IS NOT NEW.cents
  OR typeof(OLD.cents) IS NOT typeof(NEW.cents) OR OLD.refund IS NOT NEW.refund
  OR OLD.netted IS NOT NEW.netted OR OLD.hidden IS NOT NEW.hidden
  OR OLD.category_id IS NOT NEW.category_id
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN -money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN -money_out ELSE 0.5 END, -lines,
         -all_lines, CASE WHEN typeof(cents) = 'integer' THEN -cents ELSE 0.5 END
    FROM day_total_share WHERE id = OLD.id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_txn_upd_after AFTER UPDATE OF id, day, cents, refund, netted, hidden,
  category_id ON txn
WHEN OLD.id IS NOT NEW.id OR OLD.day IS NOT NEW.day OR OLD.cents IS NOT NEW.cents
  OR typeof(OLD.cents) IS NOT typeof(NEW.cents) OR OLD.refund IS NOT NEW.refund
  OR OLD.netted IS NOT NEW.netted OR OLD.hidden IS NOT NEW.hidden
  OR OLD.category_id IS NOT NEW.category_id
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines, all_lines,
         CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END
    FROM day_total_share WHERE id = NEW.id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_split_ins_before BEFORE INSERT ON split
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN -money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN -money_out ELSE 0.5 END, -lines,
         -all_lines, CASE WHEN typeof(cents) = 'integer' THEN -cents ELSE 0.5 END
    FROM day_total_share WHERE id = NEW.txn_id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_split_ins_after AFTER INSERT ON split
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines, all_lines,
         CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END
    FROM day_total_share WHERE id = NEW.txn_id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_split_del_before BEFORE DELETE ON split
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN -money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN -money_out ELSE 0.5 END, -lines,
         -all_lines, CASE WHEN typeof(cents) = 'integer' THEN -cents ELSE 0.5 END
    FROM day_total_share WHERE id = OLD.txn_id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_split_del_after AFTER DELETE ON split
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines, all_lines,
         CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END
    FROM day_total_share WHERE id = OLD.txn_id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_split_upd_before BEFORE UPDATE OF txn_id, category_id, cents ON split
WHEN OLD.txn_id IS NOT NEW.txn_id OR OLD.category_id IS NOT NEW.category_id
  OR OLD.cents IS NOT NEW.cents OR typeof(OLD.cents) IS NOT typeof(NEW.cents)
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN -money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN -money_out ELSE 0.5 END, -lines,
         -all_lines, CASE WHEN typeof(cents) = 'integer' THEN -cents ELSE 0.5 END
    FROM day_total_share WHERE id IN (OLD.txn_id, NEW.txn_id)
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_split_upd_after AFTER UPDATE OF txn_id, category_id, cents ON split
WHEN OLD.txn_id IS NOT NEW.txn_id OR OLD.category_id IS NOT NEW.category_id
  OR OLD.cents IS NOT NEW.cents OR typeof(OLD.cents) IS NOT typeof(NEW.cents)
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines, all_lines,
         CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END
    FROM day_total_share WHERE id IN (OLD.txn_id, NEW.txn_id)
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_category_ins AFTER INSERT ON category
WHEN NEW.name = 'Transfer'
BEGIN
  DELETE FROM day_total;
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day,
         CASE WHEN count(*) = sum(typeof(money_in) = 'integer')
              THEN sum(money_in >> 32) * 4294967296 + sum(money_in & 4294967295) ELSE 0.5 END,
         CASE WHEN count(*) = sum(typeof(money_out) = 'integer')
              THEN sum(money_out >> 32) * 4294967296 + sum(money_out & 4294967295) ELSE 0.5 END,
         sum(lines), sum(all_lines),
         CASE WHEN count(*) = sum(typeof(cents) = 'integer')
              THEN sum(cents >> 32) * 4294967296 + sum(cents & 4294967295) ELSE 0.5 END
    FROM day_total_share GROUP BY day;
END;
CREATE TRIGGER day_total_category_del AFTER DELETE ON category
WHEN OLD.name = 'Transfer'
BEGIN
  DELETE FROM day_total;
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day,
         CASE WHEN count(*) = sum(typeof(money_in) = 'integer')
              THEN sum(money_in >> 32) * 4294967296 + sum(money_in & 4294967295) ELSE 0.5 END,
         CASE WHEN count(*) = sum(typeof(money_out) = 'integer')
              THEN sum(money_out >> 32) * 4294967296 + sum(money_out & 4294967295) ELSE 0.5 END,
         sum(lines), sum(all_lines),
         CASE WHEN count(*) = sum(typeof(cents) = 'integer')
              THEN sum(cents >> 32) * 4294967296 + sum(cents & 4294967295) ELSE 0.5 END
    FROM day_total_share GROUP BY day;
END;
CREATE TRIGGER day_total_category_upd AFTER UPDATE OF id, name ON category
WHEN (OLD.name = 'Transfer' OR NEW.name = 'Transfer')
  AND (OLD.name IS NOT NEW.name OR OLD.id IS NOT NEW.id)
BEGIN
  DELETE FROM day_total;
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day,
         CASE WHEN count(*) = sum(typeof(money_in) = 'integer')
              THEN sum(money_in >> 32) * 4294967296 + sum(money_in & 4294967295) ELSE 0.5 END,
         CASE WHEN count(*) = sum(typeof(money_out) = 'integer')
              THEN sum(money_out >> 32) * 4294967296 + sum(money_out & 4294967295) ELSE 0.5 END,
         sum(lines), sum(all_lines),
         CASE WHEN count(*) = sum(typeof(cents) = 'integer')
              THEN sum(cents >> 32) * 4294967296 + sum(cents & 4294967295) ELSE 0.5 END
    FROM day_total_share GROUP BY day;
END;
)sql",
    // 30: what each step that follows a write (side rules 1, remembered splits 2, refunds 4) has
    // yet to go over, so that a step looking only at what a write changed also reaches every line
    // that changed since it last ran, whoever changed it: the triggers note the line (its id,
    // account and day, before and after a move) with the steps its change concerns, and a step
    // takes out its own bit once it has gone over them, also from the notes of its own writes.
    // An account's side concerns all its lines; a category's new name the lines filed under it.
    // What a step read besides the lines (the closed months, its rules) is kept as text per
    // step: a month open now that was closed then, or rules that differ, widen its next run. A
    // step with no such row goes over the whole ledger once.
    R"sql(CREATE TABLE follow_up_due (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  txn_id INTEGER,
  account_id INTEGER,
  first_day TEXT NOT NULL,
  last_day TEXT NOT NULL,
  steps INTEGER NOT NULL
);
CREATE INDEX follow_up_due_steps ON follow_up_due(steps);
CREATE TABLE follow_up_seen (
  step INTEGER PRIMARY KEY,
  closed_months TEXT NOT NULL,
  rules TEXT NOT NULL
);
CREATE TRIGGER follow_up_txn_ins AFTER INSERT ON txn
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NEW.id, NEW.account_id, NEW.day, NEW.day, 7);
END;
CREATE TRIGGER follow_up_txn_del AFTER DELETE ON txn
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (OLD.id, OLD.account_id, OLD.day, OLD.day, 4);
END;
CREATE TRIGGER follow_up_txn_upd AFTER UPDATE OF id, account_id, day, cents, payee, category_id,
  netted, refund, side, side_by ON txn
WHEN OLD.id IS NOT NEW.id OR OLD.account_id IS NOT NEW.account_id OR OLD.day IS NOT NEW.day
  OR OLD.cents IS NOT NEW.cents OR OLD.payee IS NOT NEW.payee
  OR OLD.category_id IS NOT NEW.category_id OR OLD.netted IS NOT NEW.netted
  OR OLD.refund IS NOT NEW.refund OR OLD.side IS NOT NEW.side OR OLD.side_by IS NOT NEW.side_by
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NEW.id, NEW.account_id, NEW.day, NEW.day,
          4 | CASE WHEN OLD.id IS NOT NEW.id OR OLD.account_id IS NOT NEW.account_id
                     OR OLD.day IS NOT NEW.day OR OLD.payee IS NOT NEW.payee
                     OR OLD.side IS NOT NEW.side OR OLD.side_by IS NOT NEW.side_by
                   THEN 1 ELSE 0 END
            | CASE WHEN OLD.id IS NOT NEW.id OR OLD.day IS NOT NEW.day
                     OR OLD.cents IS NOT NEW.cents OR OLD.payee IS NOT NEW.payee
                     OR OLD.category_id IS NOT NEW.category_id OR OLD.netted IS NOT NEW.netted
                   THEN 2 ELSE 0 END);
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  SELECT OLD.id, OLD.account_id, OLD.day, OLD.day, 4
   WHERE OLD.account_id IS NOT NEW.account_id OR OLD.day IS NOT NEW.day;
END;
CREATE TRIGGER follow_up_split_del AFTER DELETE ON split
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  SELECT id, account_id, day, day, 2 FROM txn WHERE id = OLD.txn_id;
END;
CREATE TRIGGER follow_up_split_move AFTER UPDATE OF txn_id ON split
WHEN OLD.txn_id IS NOT NEW.txn_id
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  SELECT id, account_id, day, day, 2 FROM txn WHERE id = OLD.txn_id;
END;
CREATE TRIGGER follow_up_account_side AFTER UPDATE OF side ON account
WHEN OLD.side IS NOT NEW.side
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NULL, NEW.id, '1900-01-01', '2999-12-31', 1);
END;
CREATE TRIGGER follow_up_category_name AFTER UPDATE OF name ON category
WHEN OLD.name IS NOT NEW.name
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  SELECT NULL, account_id, min(day), max(day), 6 FROM txn WHERE category_id = NEW.id
   GROUP BY account_id;
END;
)sql",
    // 31: what a partner's batch looks up for each of its lines, and for the rows waiting to be
    // made, without reading the household's whole history each time:
    // - the trash entries by their household id (an entry whose text is no JSON has none, so it
    //   neither stops the index nor fails the look-ups);
    // - the gids that have kept field states but may have no row: every batch tries again to make
    //   the rows of those that are still alive. The triggers note a gid whose field is written
    //   while it has no row (a batch being applied notes those it leaves waiting itself), and
    //   one whose row goes (deleted, or given another gid); a batch takes out those that have a
    //   row again, have no fields left, or were deleted for good.
    R"sql(CREATE INDEX txn_trash_gid ON txn_trash(
  CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.gid') END);
CREATE TABLE sync_rowless (
  tbl TEXT NOT NULL,
  gid TEXT NOT NULL,
  PRIMARY KEY (tbl, gid)
) WITHOUT ROWID;
INSERT INTO sync_rowless(tbl, gid)
SELECT DISTINCT f.tbl, f.gid FROM sync_field f
 WHERE (f.tbl = 'account' AND NOT EXISTS (SELECT 1 FROM account r WHERE r.gid = f.gid))
    OR (f.tbl = 'txn' AND NOT EXISTS (SELECT 1 FROM txn r WHERE r.gid = f.gid))
    OR (f.tbl = 'document' AND NOT EXISTS (SELECT 1 FROM document r WHERE r.gid = f.gid));
CREATE TRIGGER sync_rowless_field_ins AFTER INSERT ON sync_field
WHEN (SELECT applying = 0 FROM sync_state WHERE k = 1)
  AND ((NEW.tbl = 'account' AND NOT EXISTS (SELECT 1 FROM account WHERE gid = NEW.gid))
    OR (NEW.tbl = 'txn' AND NOT EXISTS (SELECT 1 FROM txn WHERE gid = NEW.gid))
    OR (NEW.tbl = 'document' AND NOT EXISTS (SELECT 1 FROM document WHERE gid = NEW.gid)))
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) VALUES (NEW.tbl, NEW.gid);
END;
CREATE TRIGGER sync_rowless_field_upd AFTER UPDATE ON sync_field
WHEN (SELECT applying = 0 FROM sync_state WHERE k = 1)
  AND ((NEW.tbl = 'account' AND NOT EXISTS (SELECT 1 FROM account WHERE gid = NEW.gid))
    OR (NEW.tbl = 'txn' AND NOT EXISTS (SELECT 1 FROM txn WHERE gid = NEW.gid))
    OR (NEW.tbl = 'document' AND NOT EXISTS (SELECT 1 FROM document WHERE gid = NEW.gid)))
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) VALUES (NEW.tbl, NEW.gid);
END;
CREATE TRIGGER sync_rowless_account_del AFTER DELETE ON account
WHEN OLD.gid IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'account', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'account' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_account_gid AFTER UPDATE OF gid ON account
WHEN OLD.gid IS NOT NULL AND OLD.gid IS NOT NEW.gid
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'account', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'account' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_txn_del AFTER DELETE ON txn
WHEN OLD.gid IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'txn', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'txn' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_txn_gid AFTER UPDATE OF gid ON txn
WHEN OLD.gid IS NOT NULL AND OLD.gid IS NOT NEW.gid
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'txn', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'txn' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_document_del AFTER DELETE ON document
WHEN OLD.gid IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'document', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'document' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_document_gid AFTER UPDATE OF gid ON document
WHEN OLD.gid IS NOT NULL AND OLD.gid IS NOT NEW.gid
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'document', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'document' AND gid = OLD.gid);
END;
)sql",
    // 32: the lines a partner marked private, whose mark is that partner's alone to clear. A
    // line private here that isn't listed carries this computer's own mark. Filled from what
    // was exchanged: a line private here whose kept mark another computer set.
    R"sql(CREATE TABLE sync_mark (
  gid TEXT PRIMARY KEY
) WITHOUT ROWID;
INSERT INTO sync_mark(gid)
SELECT gid FROM (
  SELECT t.gid AS gid, CASE WHEN json_valid(f.at) THEN json_extract(f.at, '$.dev') END AS dev
    FROM txn t JOIN sync_field f ON f.tbl = 'txn' AND f.gid = t.gid AND f.field = 'private'
   WHERE t.private = 1 AND f.value IN ('1', 'true'))
 WHERE dev IS NOT NULL AND dev IS NOT (SELECT value FROM setting WHERE key = 'sync.device');
)sql",
    // 33: the household id of a new line made from a statement key holds none of the key's
    // texts (the line's payee and memo): it is a digest of the account's id and the key's tail,
    // made by the store's own function line_gid_digest, so that every computer still makes the
    // same id of the same statement line. A hand-entered line's key holds the time it was
    // typed and a count, no text: its id keeps the earlier form. An id of the earlier form
    // made of a statement key that never left this computer takes the digest form (in the
    // lines, their trash entries and the changes not yet sent); one the partner may know
    // stays, as it names the row on both computers. Known means kept with a field, a delete
    // stamp, an origin or a conflict, or named by a receipt's line or a shared setting's entry.
    // A statement key's tail holds its day, and so a character other than digits and '|'.
    R"sql(DROP TRIGGER txn_gid_new;
CREATE TRIGGER txn_gid_new AFTER INSERT ON txn
WHEN NEW.gid IS NULL
BEGIN
  UPDATE txn SET gid = CASE
      WHEN NEW.external_id IS NOT NULL THEN 'x:' || NEW.external_id
      WHEN NEW.dedupe_key LIKE 'manual|%'
        THEN 'd:' || (SELECT a.gid FROM account a WHERE a.id = NEW.account_id)
             || substr(NEW.dedupe_key, instr(NEW.dedupe_key, '|'))
      WHEN instr(NEW.dedupe_key, '|') > 0
        THEN line_gid_digest((SELECT a.gid FROM account a WHERE a.id = NEW.account_id)
                             || substr(NEW.dedupe_key, instr(NEW.dedupe_key, '|')))
      ELSE 't:' || lower(hex(randomblob(16)))
    END
    WHERE id = NEW.id;
END;
CREATE TEMP TABLE known_line_gid (gid TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT OR IGNORE INTO temp.known_line_gid(gid)
SELECT g FROM (
  SELECT gid AS g FROM sync_field WHERE tbl = 'txn'
  UNION ALL SELECT gid FROM sync_tomb WHERE tbl = 'txn'
  UNION ALL SELECT gid FROM sync_origin WHERE tbl = 'txn'
  UNION ALL SELECT gid FROM sync_conflict WHERE tbl = 'txn'
  UNION ALL SELECT CASE WHEN json_valid(value) THEN json_extract(value, '$') END FROM sync_field
   WHERE tbl = 'document' AND field = 'txn'
  UNION ALL SELECT CASE WHEN json_valid(kept) THEN json_extract(kept, '$') END FROM sync_conflict
   WHERE tbl = 'document' AND field = 'txn'
  UNION ALL SELECT CASE WHEN json_valid(lost) THEN json_extract(lost, '$') END FROM sync_conflict
   WHERE tbl = 'document' AND field = 'txn'
  UNION ALL SELECT CASE WHEN json_valid(value) THEN json_extract(value, '$.txn') END
   FROM sync_field WHERE tbl = 'setting')
 WHERE typeof(g) = 'text' AND substr(g, 1, 2) = 'd:';
CREATE TEMP TABLE digest_line_gid (gid TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT OR IGNORE INTO temp.digest_line_gid(gid)
SELECT g FROM (
  SELECT gid AS g FROM txn
  UNION ALL SELECT CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.gid') END
   FROM txn_trash
  UNION ALL SELECT gid FROM sync_outbox WHERE tbl = 'txn')
 WHERE typeof(g) = 'text' AND substr(g, 1, 2) = 'd:'
   AND substr(g, instr(g, '|')) GLOB '*[^0-9|]*'
   AND g NOT IN (SELECT gid FROM temp.known_line_gid);
UPDATE txn SET gid = line_gid_digest(substr(gid, 3))
 WHERE gid IN (SELECT gid FROM temp.digest_line_gid);
UPDATE txn_trash
   SET row_json = json_set(row_json, '$.gid',
                           line_gid_digest(substr(json_extract(row_json, '$.gid'), 3)))
 WHERE id IN (
   SELECT id FROM (SELECT id, CASE WHEN json_valid(row_json)
                                   THEN json_extract(row_json, '$.gid') END AS g FROM txn_trash)
    WHERE g IN (SELECT gid FROM temp.digest_line_gid));
UPDATE sync_outbox SET gid = line_gid_digest(substr(gid, 3))
 WHERE tbl = 'txn' AND gid IN (SELECT gid FROM temp.digest_line_gid);
DROP TABLE temp.known_line_gid;
DROP TABLE temp.digest_line_gid;
)sql",
    // 34: transfer pairing (8) joins the steps that follow a write. Its pass over the whole
    // ledger leaves no two unfiled lines that would pair and no unfiled trade, so what a later
    // pass can file holds a line that became unfiled (no category, neither netted nor a refund)
    // or, unfiled, moved, changed its amount or payee since: the triggers note such a line with
    // its day after the change. Filing a line or taking it out of the pairing's reach makes no
    // new pair, so it is not noted. An account whose name or kind changed while it is open, or
    // that was opened again, may hold trades the pass has not filed: all its lines are noted,
    // with no line of their own. The lines marked as refunds, by account and day, tell the pass
    // which of the purchases it files a refund may have taken from (the refund check must go
    // over those again).
    R"sql(DROP TRIGGER follow_up_txn_ins;
CREATE TRIGGER follow_up_txn_ins AFTER INSERT ON txn
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NEW.id, NEW.account_id, NEW.day, NEW.day,
          7 | CASE WHEN NEW.netted <> 1 AND NEW.refund <> 1
                     AND (SELECT name FROM category WHERE id = NEW.category_id) IS NULL
                   THEN 8 ELSE 0 END);
END;
CREATE TRIGGER follow_up_txn_unfiled AFTER UPDATE OF id, account_id, day, cents, payee,
  category_id, netted, refund ON txn
WHEN (OLD.id IS NOT NEW.id OR OLD.account_id IS NOT NEW.account_id OR OLD.day IS NOT NEW.day
    OR OLD.cents IS NOT NEW.cents OR OLD.payee IS NOT NEW.payee
    OR OLD.category_id IS NOT NEW.category_id OR OLD.netted IS NOT NEW.netted
    OR OLD.refund IS NOT NEW.refund)
  AND NEW.netted <> 1 AND NEW.refund <> 1
  AND (SELECT name FROM category WHERE id = NEW.category_id) IS NULL
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NEW.id, NEW.account_id, NEW.day, NEW.day, 8);
END;
CREATE TRIGGER follow_up_account_trades AFTER UPDATE OF name, kind, closed ON account
WHEN (OLD.name IS NOT NEW.name OR OLD.kind IS NOT NEW.kind OR OLD.closed IS NOT NEW.closed)
  AND NEW.closed = 0
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NULL, NEW.id, '1900-01-01', '2999-12-31', 8);
END;
CREATE INDEX txn_refund_day ON txn(account_id, day) WHERE refund = 1;
)sql",
    // 35: the kept field states are one b-tree of their key, without a row number: a rowid table
    // with a text key kept each state twice, in the table and in the key's index, and every value
    // the sending pass records wrote both. The table is made anew under its own name, so the
    // triggers that name it (the ones on it go with it) are dropped first and made again as
    // step 31 made them: renaming a table rewrites what names it, and a table dropped under a
    // trigger's body would stop the rename.
    R"sql(DROP TRIGGER sync_rowless_field_ins;
DROP TRIGGER sync_rowless_field_upd;
DROP TRIGGER sync_rowless_account_del;
DROP TRIGGER sync_rowless_account_gid;
DROP TRIGGER sync_rowless_txn_del;
DROP TRIGGER sync_rowless_txn_gid;
DROP TRIGGER sync_rowless_document_del;
DROP TRIGGER sync_rowless_document_gid;
CREATE TABLE sync_field_keyed (
  tbl TEXT NOT NULL,
  gid TEXT NOT NULL,
  field TEXT NOT NULL,
  at TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT 'null',
  PRIMARY KEY (tbl, gid, field)
) WITHOUT ROWID;
INSERT INTO sync_field_keyed(tbl, gid, field, at, value)
SELECT tbl, gid, field, at, value FROM sync_field ORDER BY tbl, gid, field;
DROP TABLE sync_field;
ALTER TABLE sync_field_keyed RENAME TO sync_field;
CREATE TRIGGER sync_rowless_field_ins AFTER INSERT ON sync_field
WHEN (SELECT applying = 0 FROM sync_state WHERE k = 1)
  AND ((NEW.tbl = 'account' AND NOT EXISTS (SELECT 1 FROM account WHERE gid = NEW.gid))
    OR (NEW.tbl = 'txn' AND NOT EXISTS (SELECT 1 FROM txn WHERE gid = NEW.gid))
    OR (NEW.tbl = 'document' AND NOT EXISTS (SELECT 1 FROM document WHERE gid = NEW.gid)))
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) VALUES (NEW.tbl, NEW.gid);
END;
CREATE TRIGGER sync_rowless_field_upd AFTER UPDATE ON sync_field
WHEN (SELECT applying = 0 FROM sync_state WHERE k = 1)
  AND ((NEW.tbl = 'account' AND NOT EXISTS (SELECT 1 FROM account WHERE gid = NEW.gid))
    OR (NEW.tbl = 'txn' AND NOT EXISTS (SELECT 1 FROM txn WHERE gid = NEW.gid))
    OR (NEW.tbl = 'document' AND NOT EXISTS (SELECT 1 FROM document WHERE gid = NEW.gid)))
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) VALUES (NEW.tbl, NEW.gid);
END;
CREATE TRIGGER sync_rowless_account_del AFTER DELETE ON account
WHEN OLD.gid IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'account', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'account' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_account_gid AFTER UPDATE OF gid ON account
WHEN OLD.gid IS NOT NULL AND OLD.gid IS NOT NEW.gid
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'account', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'account' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_txn_del AFTER DELETE ON txn
WHEN OLD.gid IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'txn', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'txn' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_txn_gid AFTER UPDATE OF gid ON txn
WHEN OLD.gid IS NOT NULL AND OLD.gid IS NOT NEW.gid
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'txn', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'txn' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_document_del AFTER DELETE ON document
WHEN OLD.gid IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'document', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'document' AND gid = OLD.gid);
END;
CREATE TRIGGER sync_rowless_document_gid AFTER UPDATE OF gid ON document
WHEN OLD.gid IS NOT NULL AND OLD.gid IS NOT NEW.gid
BEGIN
  INSERT OR IGNORE INTO sync_rowless(tbl, gid) SELECT 'document', OLD.gid
   WHERE EXISTS (SELECT 1 FROM sync_field WHERE tbl = 'document' AND gid = OLD.gid);
END;
)sql",  // 36: transfer pairing and the refund check match a line that every computer of the
        // household
    // sees whole (not marked private, in an account shared in full) only with another such line.
    // A line that comes into or leaves that circle may then pair or net anew: the triggers note a
    // line whose private mark changes (for pairing too when it is unfiled), and all the lines of
    // an account whose sharing changes, for both steps.
    R"sql(CREATE TRIGGER follow_up_txn_private AFTER UPDATE OF private ON txn
WHEN OLD.private IS NOT NEW.private
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NEW.id, NEW.account_id, NEW.day, NEW.day,
          4 | CASE WHEN NEW.netted <> 1 AND NEW.refund <> 1
                     AND (SELECT name FROM category WHERE id = NEW.category_id) IS NULL
                   THEN 8 ELSE 0 END);
END;
CREATE TRIGGER follow_up_account_sharing AFTER UPDATE OF visibility ON account
WHEN OLD.visibility IS NOT NEW.visibility
BEGIN
  INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)
  VALUES (NULL, NEW.id, '1900-01-01', '2999-12-31', 12);
END;
)sql",
    // 37: the household id of a new statement line puts the day its key holds ahead of the
    // digest (the store's function line_gid makes it, as fin_db::line_gid does), so that the new
    // lines of a statement sit together in the unique index of ids and in the kept field states
    // keyed by them; a digest alone put each new line on a page of its own in a big book. The
    // ids already given stay as they are: a partner may know any of them.
    R"sql(DROP TRIGGER txn_gid_new;
CREATE TRIGGER txn_gid_new AFTER INSERT ON txn
WHEN NEW.gid IS NULL
BEGIN
  UPDATE txn SET gid = CASE
      WHEN NEW.external_id IS NOT NULL THEN 'x:' || NEW.external_id
      WHEN instr(NEW.dedupe_key, '|') > 0
        THEN line_gid((SELECT a.gid FROM account a WHERE a.id = NEW.account_id), NEW.dedupe_key)
      ELSE 't:' || lower(hex(randomblob(16)))
    END
    WHERE id = NEW.id;
END;
)sql",
    // 38: a change of a line's category alone (the pairing files thousands of lines at once) moves
    // the line's share of its day's totals directly, by whether it is filed under "Transfer"
    // before and after, rather than reading its whole share twice: the category counts in a
    // line's share only when the line has no parts, and then only as "Transfer" or not. A change
    // of anything else the shares count still takes the share away and adds it back. The figures
    // come out as step 29's triggers make them: a share that is no integer adds 0.5.
    R"sql(DROP TRIGGER day_total_txn_upd_before;
DROP TRIGGER day_total_txn_upd_after;
CREATE TRIGGER day_total_txn_upd_before BEFORE UPDATE OF id, day, cents, refund, netted, hidden,
  category_id ON txn
WHEN OLD.id IS NOT NEW.id OR OLD.day IS NOT NEW.day OR OLD.cents IS NOT NEW.cents
  OR typeof(OLD.cents) IS NOT typeof(NEW.cents) OR OLD.refund IS NOT NEW.refund
  OR OLD.netted IS NOT NEW.netted OR OLD.hidden IS NOT NEW.hidden
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN -money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN -money_out ELSE 0.5 END, -lines,
         -all_lines, CASE WHEN typeof(cents) = 'integer' THEN -cents ELSE 0.5 END
    FROM day_total_share WHERE id = OLD.id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_txn_upd_after AFTER UPDATE OF id, day, cents, refund, netted, hidden,
  category_id ON txn
WHEN OLD.id IS NOT NEW.id OR OLD.day IS NOT NEW.day OR OLD.cents IS NOT NEW.cents
  OR typeof(OLD.cents) IS NOT typeof(NEW.cents) OR OLD.refund IS NOT NEW.refund
  OR OLD.netted IS NOT NEW.netted OR OLD.hidden IS NOT NEW.hidden
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,
         CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines, all_lines,
         CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END
    FROM day_total_share WHERE id = NEW.id
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines,
    all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents;
END;
CREATE TRIGGER day_total_txn_category AFTER UPDATE OF category_id ON txn
WHEN OLD.category_id IS NOT NEW.category_id
  AND OLD.id IS NEW.id AND OLD.day IS NEW.day AND OLD.cents IS NEW.cents
  AND typeof(OLD.cents) IS typeof(NEW.cents) AND OLD.refund IS NEW.refund
  AND OLD.netted IS NEW.netted AND OLD.hidden IS NEW.hidden
BEGIN
  INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)
  SELECT NEW.day,
         CASE WHEN NEW.cents > 0 AND NEW.refund = 0 AND NEW.netted = 0 AND NEW.hidden = 0
              THEN CASE WHEN typeof(NEW.cents) = 'integer' THEN moved * NEW.cents ELSE 0.5 END
              ELSE 0 END,
         CASE WHEN (NEW.cents < 0 OR NEW.refund = 1) AND NEW.netted = 0 AND NEW.hidden = 0
              THEN CASE WHEN typeof(NEW.cents) = 'integer' THEN moved * NEW.cents ELSE 0.5 END
              ELSE 0 END,
         CASE WHEN NEW.netted = 0 AND NEW.hidden = 0 THEN moved ELSE 0 END, 0, 0
    FROM (SELECT (OLD.category_id IS NOT NULL AND OLD.category_id IS transfer)
                 - (NEW.category_id IS NOT NULL AND NEW.category_id IS transfer) AS moved
            FROM (SELECT (SELECT id FROM category WHERE name = 'Transfer') AS transfer))
   WHERE moved <> 0 AND NOT EXISTS (SELECT 1 FROM split s WHERE s.txn_id = NEW.id)
  ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,
    money_out = money_out + excluded.money_out, lines = lines + excluded.lines;
END;
)sql",
    // 39: the trash entries that are this computer's copies of a partner's lines, by the
    // partner's household id they were kept under: each new partner line looks them up (a copy
    // goes once the line itself is here), and a big trash read whole for each line costs a
    // batch far more than making its lines.
    R"sql(CREATE INDEX txn_trash_copy_of ON txn_trash(
  CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.copy_of') END);
)sql",
    // 40: what household sync does once, at the first pass after this step, for a store an
    // earlier version kept: a statement line both computers imported, one of them on a version
    // that gave it the id without its day, stands twice, once under each id, and is made one
    // line again; a partner's mark taken while that version kept the texts here under it masks
    // what came from the marking computer. A snapshot taken in later notes the twins due again.
    // And the categories a partner's change made here (a split part or a category naming one
    // not here yet), so that a line its owner withdraws takes back the one nothing here uses
    // any more; those made before this step are not known as such and stay.
    R"sql(CREATE TABLE sync_once_due (
  what TEXT PRIMARY KEY
) WITHOUT ROWID;
INSERT INTO sync_once_due(what) VALUES ('line twins'), ('partner marks');
CREATE TABLE sync_partner_category (
  id INTEGER PRIMARY KEY
);
CREATE TRIGGER sync_partner_category_made AFTER INSERT ON category
WHEN (SELECT who FROM history_actor WHERE k = 1) = 'partner'
BEGIN
  INSERT OR IGNORE INTO sync_partner_category(id) VALUES (NEW.id);
END;
CREATE TRIGGER sync_partner_category_gone AFTER DELETE ON category
BEGIN
  DELETE FROM sync_partner_category WHERE id = OLD.id;
END;
)sql",
    // 41: an edit of a shared setting notes the text it replaced (old_value, old_known = 1; a
    // setting made anew replaced none) and when it was made (the wall clock, as SQL alone gives
    // it, so that any SQLite shell can still write a setting; see add_edit_clock), so that
    // a pass can tell, replaying the texts, when each part of the setting last changed, and
    // stamps it then rather than when it is sent. A row queued otherwise (a household joined, a
    // row put in again) knows no text before it. A store in a household sends its settings once
    // more, now in parts.
    R"sql(ALTER TABLE sync_outbox ADD COLUMN old_value TEXT;
ALTER TABLE sync_outbox ADD COLUMN old_known INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER sync_setting_ins;
DROP TRIGGER sync_setting_upd;
DROP TRIGGER sync_setting_del;
CREATE TRIGGER sync_setting_ins AFTER INSERT ON setting
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
  AND EXISTS (SELECT 1 FROM sync_setting_key WHERE key = NEW.key)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms, old_value, old_known)
  VALUES ('setting', NULL, NEW.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), NULL, 1);
END;
CREATE TRIGGER sync_setting_upd AFTER UPDATE OF value ON setting
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
  AND EXISTS (SELECT 1 FROM sync_setting_key WHERE key = NEW.key)
  AND OLD.value IS NOT NEW.value
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms, old_value, old_known)
  VALUES ('setting', NULL, NEW.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), OLD.value, 1);
END;
CREATE TRIGGER sync_setting_del AFTER DELETE ON setting
WHEN (SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)
  AND EXISTS (SELECT 1 FROM sync_setting_key WHERE key = OLD.key)
BEGIN
  INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms, old_value, old_known)
  VALUES ('setting', NULL, OLD.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), OLD.value, 1);
END;
INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)
  SELECT 'setting', NULL, s.key, '*', 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) FROM setting s
   WHERE s.key IN (SELECT key FROM sync_setting_key)
     AND (SELECT on_ FROM sync_state WHERE k = 1) = 1
   ORDER BY s.key;
)sql",
};

namespace {

std::expected<std::int64_t, DbError> read_version(const DbConnection& conn) {
  return conn.query_row("PRAGMA user_version", {}, [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> refuse_newer(std::int64_t version) {
  if (version <= kLatestVersion) return {};
  return std::unexpected(DbError::invalid(fmt::format(
      "This data was saved by a newer version of Vantry (database version {}; this copy reads "
      "up to {}). Update Vantry to open it.",
      version, kLatestVersion)));
}

}  // namespace

std::expected<void, DbError> migrate(const DbConnection& conn) {
  FIN_ASSIGN_OR_RETURN(std::int64_t version, read_version(conn));
  FIN_TRY(refuse_newer(version));
  while (std::max<std::int64_t>(version, 0) < kLatestVersion) {
    // Another process opening the same file may be running these steps too. The version is read
    // again under the write lock, so a step that process has committed is skipped, never run a
    // second time; dropping tx on an early return rolls this one step back.
    FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(conn));
    FIN_ASSIGN_OR_RETURN(version, read_version(conn));
    FIN_TRY(refuse_newer(version));
    const std::int64_t n = std::max<std::int64_t>(version, 0) + 1;
    if (n > kLatestVersion) return tx.commit();
    FIN_TRY(conn.execute_batch(MIGRATIONS[static_cast<std::size_t>(n - 1)]));
    FIN_TRY(conn.execute_batch(fmt::format("PRAGMA user_version = {}", n)));
    FIN_TRY(tx.commit());
    version = n;
  }
  return {};
}

std::expected<void, DbError> add_edit_clock(const DbConnection& conn) {
  return conn.execute_batch(R"sql(CREATE TEMP TRIGGER IF NOT EXISTS setting_edit_clock
AFTER INSERT ON main.sync_outbox
WHEN NEW.tbl = 'setting' AND test_edit_ms() <> 0
BEGIN
  UPDATE sync_outbox SET ms = test_edit_ms() WHERE seq = NEW.seq;
END;)sql");
}

}  // namespace fin_db::migrations
