-- The audit trail: one row per change made through the admin interface or the
-- client API, and per sign-in attempt and sign-out.
--
-- The actor columns hold no foreign keys on purpose: a row must outlive the
-- user or key that acted and must never stop either from being deleted, so it
-- keeps copies of the email and the key prefix beside the ids. A row has at
-- most one kind of actor; a failed sign-in has none. Targets are ids of several
-- tables (and of rows that were deleted), so they carry no foreign key either.
-- Rows are appended only: id order is insertion order, so the lists sort by id.
CREATE TABLE audit_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  actor_user_id INTEGER,
  actor_email TEXT NOT NULL DEFAULT '',
  actor_api_key_id INTEGER,
  actor_key_prefix TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id INTEGER,
  summary TEXT NOT NULL DEFAULT '{}',
  client_addr TEXT NOT NULL DEFAULT '',
  CHECK (actor_user_id IS NULL OR actor_api_key_id IS NULL)
);

-- Newest first needs no index (the rowid); each filter walks its own index
-- from the highest id down, so a page costs its rows whatever the filter.
CREATE INDEX audit_logs_actor_user_idx ON audit_logs (actor_user_id, id);
CREATE INDEX audit_logs_actor_api_key_idx ON audit_logs (actor_api_key_id, id);
CREATE INDEX audit_logs_action_idx ON audit_logs (action, id);
CREATE INDEX audit_logs_target_idx ON audit_logs (target_type, target_id, id);

CREATE TRIGGER audit_logs_no_update BEFORE UPDATE ON audit_logs
BEGIN
  SELECT RAISE(ABORT, 'audit log rows cannot be changed');
END;

CREATE TRIGGER audit_logs_no_delete BEFORE DELETE ON audit_logs
BEGIN
  SELECT RAISE(ABORT, 'audit log rows cannot be deleted');
END;
