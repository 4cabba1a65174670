-- The reporting service's database, SQLite engine. Applied by
-- `zelmor-service init-db`; every statement may run again on a database that
-- has it (--upgrade adds what is missing).
-- Values are kept as the agent sent them, as text. Each report table has a
-- UNIQUE key of what identifies the report, so that a report sent again (the
-- agent's journal resends what it is not sure arrived) is kept once.
-- Times are UTC, ISO-8601 text (YYYY-MM-DDTHH:MM:SSZ).

-- Agents allowed to report, by name (upper case), and their tokens: a random
-- salt and SHA-256 of salt and token, hex; never the token itself.
CREATE TABLE IF NOT EXISTS service_agents (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  name        TEXT NOT NULL UNIQUE,
  added_at    TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS service_tokens (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  agent_id    INTEGER NOT NULL REFERENCES service_agents (id),
  salt        TEXT NOT NULL,
  hash        TEXT NOT NULL,
  added_at    TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS service_tokens_agent ON service_tokens (agent_id);

-- Transaction uploads (save.php): one per agent, identifier and name.
CREATE TABLE IF NOT EXISTS service_transactions (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  agent       TEXT NOT NULL,
  identifier  TEXT NOT NULL,
  name        TEXT NOT NULL,
  response    TEXT NOT NULL,
  stop_time   TEXT NOT NULL,
  logdesc     TEXT NOT NULL,
  tx_type     TEXT NOT NULL,
  result      TEXT NOT NULL,
  threshold   TEXT NOT NULL,
  userprofile TEXT NOT NULL,
  video       TEXT NOT NULL,
  cpu         TEXT NOT NULL,
  mem         TEXT NOT NULL,
  process     TEXT NOT NULL,
  received_at TEXT NOT NULL,
  UNIQUE (agent, identifier, name)
);

-- Comments (saveComment.php): one per agent, identifier, name and digest
-- (SHA-256 of comment and result, hex), as a comment's text may be long.
CREATE TABLE IF NOT EXISTS service_comments (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  agent       TEXT NOT NULL,
  identifier  TEXT NOT NULL,
  name        TEXT NOT NULL,
  comment     TEXT NOT NULL,
  result      TEXT NOT NULL,
  digest      TEXT NOT NULL,
  received_at TEXT NOT NULL,
  UNIQUE (agent, identifier, name, digest)
);

-- Pieces of pictures not whole yet (saveMedia.php: kind 'picture', image '';
-- saveMediaHistory.php: kind 'history', image IMGNUM). A picture's pieces go
-- once the picture is put together.
CREATE TABLE IF NOT EXISTS service_picture_pieces (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  kind        TEXT NOT NULL,
  agent       TEXT NOT NULL,
  identifier  TEXT NOT NULL,
  image       TEXT NOT NULL,
  piece       INTEGER NOT NULL,
  taken_at    TEXT NOT NULL,
  media       TEXT NOT NULL,
  received_at TEXT NOT NULL,
  UNIQUE (kind, agent, identifier, image, piece)
);

-- Whole pictures: the PNG file as base64 (the database layer keeps text),
-- checked to decode; width and height as it decoded.
CREATE TABLE IF NOT EXISTS service_pictures (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  kind        TEXT NOT NULL,
  agent       TEXT NOT NULL,
  identifier  TEXT NOT NULL,
  image       TEXT NOT NULL,
  taken_at    TEXT NOT NULL,
  png_base64  TEXT NOT NULL,
  bytes       INTEGER NOT NULL,
  width       INTEGER NOT NULL,
  height      INTEGER NOT NULL,
  received_at TEXT NOT NULL,
  UNIQUE (kind, agent, identifier, image)
);

-- Test-log entries (<folder>/add_testlog.php): the agent sends no identifier,
-- so an entry is one per agent and digest (SHA-256 of folder and every field, hex).
CREATE TABLE IF NOT EXISTS service_test_log (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  folder       TEXT NOT NULL,
  agent        TEXT NOT NULL,
  package      TEXT NOT NULL,
  test_case    TEXT NOT NULL,
  release_name TEXT NOT NULL,
  environment  TEXT NOT NULL,
  result       TEXT NOT NULL,
  comment      TEXT NOT NULL,
  append_flag  TEXT NOT NULL,
  requirement  TEXT NOT NULL,
  build        TEXT NOT NULL,
  digest       TEXT NOT NULL,
  received_at  TEXT NOT NULL,
  UNIQUE (agent, digest)
);
