-- The local journal of requests to the reporting service (one SQLite file
-- per user). Entries are settled in place, so a request resent later keeps
-- one row: history counts each measured transaction once.
CREATE TABLE IF NOT EXISTS journal_entry (
  id INTEGER PRIMARY KEY,
  created_ms INTEGER NOT NULL,         -- Unix milliseconds, when the request was built
  kind TEXT NOT NULL,                  -- transaction, comment, media, history-media, test-log
  path TEXT NOT NULL,                  -- the service path, "?" included
  pairs TEXT NOT NULL,                 -- JSON [[key, value], ...]; the token pair as [key, null]
  token_source TEXT NOT NULL DEFAULT '',  -- the setting that holds the token, or "argument"
  transaction_name TEXT,
  agent TEXT,
  serial TEXT,
  response REAL,                       -- seconds, for transactions
  trace_file TEXT,
  trace_section TEXT,
  state TEXT NOT NULL,                 -- pending, accepted, refused, failed, local, sending, dropped
  answer TEXT,                         -- the service's answer to a refusal, at most 200 bytes
  attempts INTEGER NOT NULL DEFAULT 0,
  owner INTEGER,                       -- the process that wrote or claimed it, while unsettled
  owner_since_ms INTEGER,
  settled_ms INTEGER,
  -- 1 on a transaction whose serial a comment with the failing verdict was
  -- sent for: history keeps such runs apart (added in version 2)
  failed INTEGER NOT NULL DEFAULT 0
);
-- What resend looks for, oldest first.
CREATE INDEX IF NOT EXISTS journal_waiting ON journal_entry(id)
  WHERE state IN ('pending', 'refused', 'failed', 'sending');
-- History reads each transaction's responses in order without sorting and
-- without visiting the table: the index holds every column it needs
-- (failed last, so that one pass gives the figures with and without failed
-- runs).
CREATE INDEX IF NOT EXISTS journal_history
  ON journal_entry(transaction_name, agent, response, created_ms, state, failed)
  WHERE response IS NOT NULL;
-- The newest upload of a transaction, for what is held back behind it.
CREATE INDEX IF NOT EXISTS journal_last_upload
  ON journal_entry(transaction_name, agent, id) WHERE kind = 'transaction';
-- Pruning by age.
CREATE INDEX IF NOT EXISTS journal_created ON journal_entry(created_ms);
