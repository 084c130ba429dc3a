-- The whole schema. Timestamps are UTC text "YYYY-MM-DDTHH:MM:SSZ" so that
-- text order is time order; flags are integers read as true only when 1.
-- updated_at triggers fire on every column but the usage stamps
-- (users.last_login_at, api_keys.last_used_at), so using a key or signing in
-- does not reorder the lists that sort by updated_at.

CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  last_login_at TEXT
);

CREATE INDEX users_email_idx ON users (email COLLATE NOCASE);

CREATE TRIGGER users_updated_at AFTER UPDATE OF email, password_hash, role, is_active ON users
BEGIN
  UPDATE users SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = NEW.id;
END;

CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users (id),
  token_hash TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  last_seen_at TEXT,
  invalidated_at TEXT,
  ip_address TEXT NOT NULL,
  user_agent TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE INDEX sessions_token_hash_idx ON sessions (token_hash);

CREATE TABLE projects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE TRIGGER projects_updated_at AFTER UPDATE OF name, slug, description, is_active ON projects
BEGIN
  UPDATE projects SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = NEW.id;
END;

CREATE TABLE tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE TRIGGER tags_updated_at AFTER UPDATE OF name, slug, description ON tags
BEGIN
  UPDATE tags SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = NEW.id;
END;

CREATE TABLE project_tags (
  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
  PRIMARY KEY (project_id, tag_id)
) WITHOUT ROWID;

-- Tag usage counts, projects of a tag, and the cascade when a tag is deleted.
CREATE INDEX project_tags_tag_idx ON project_tags (tag_id, project_id);

CREATE TABLE releases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL REFERENCES projects (id),
  version TEXT NOT NULL,
  build TEXT NOT NULL,
  filename TEXT NOT NULL,
  storage_path TEXT NOT NULL,
  checksum_sha256 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  content_type TEXT NOT NULL,
  release_notes TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  uploaded_by_user_id INTEGER REFERENCES users (id),
  is_active INTEGER NOT NULL,
  UNIQUE (project_id, version, build)
);

-- The latest active release of a project, and active release counts.
CREATE INDEX releases_latest_idx ON releases (project_id, is_active, created_at, id);
-- A project's releases, newest first.
CREATE INDEX releases_project_created_idx ON releases (project_id, created_at, id);

CREATE TRIGGER releases_updated_at AFTER UPDATE OF
  project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, content_type, release_notes,
  uploaded_by_user_id, is_active ON releases
BEGIN
  UPDATE releases SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = NEW.id;
END;

CREATE TABLE api_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  key_prefix TEXT NOT NULL,
  key_hash TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  scope_mode TEXT NOT NULL,
  can_download INTEGER NOT NULL,
  can_upload INTEGER NOT NULL,
  can_delete INTEGER NOT NULL,
  can_manage_projects INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  expires_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  last_used_at TEXT,
  created_by_user_id INTEGER REFERENCES users (id)
);

CREATE TRIGGER api_keys_updated_at AFTER UPDATE OF
  name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, can_delete, can_manage_projects,
  is_active, expires_at, created_by_user_id ON api_keys
BEGIN
  UPDATE api_keys SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = NEW.id;
END;

-- The key comes first in both rule tables: visibility tests look rules up by key.
CREATE TABLE api_key_project_access (
  api_key_id INTEGER NOT NULL REFERENCES api_keys (id) ON DELETE CASCADE,
  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  PRIMARY KEY (api_key_id, project_id)
) WITHOUT ROWID;

CREATE TABLE api_key_tag_access (
  api_key_id INTEGER NOT NULL REFERENCES api_keys (id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
  PRIMARY KEY (api_key_id, tag_id)
) WITHOUT ROWID;

-- The cascade when a tag is deleted.
CREATE INDEX api_key_tag_access_tag_idx ON api_key_tag_access (tag_id);
