-- A key created from the admin form keeps the SHA-256 of that form's one-time
-- token, so that the same form posted again (a reload of the answer, a double
-- click) finds the key it created instead of creating a second one. Keys made
-- otherwise have none; SQLite's unique index lets any number of NULLs through.
ALTER TABLE api_keys ADD COLUMN create_token_hash TEXT;
CREATE UNIQUE INDEX api_keys_create_token_hash ON api_keys (create_token_hash);
