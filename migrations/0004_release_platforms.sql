-- Releases name a platform (empty: any), so that one version and build can
-- carry a file per platform, and keep a SHA-512 beside the SHA-256. Rows stored
-- before have an empty checksum_sha512 until uploaded again. The signature
-- columns are filled by the signing of uploads; they come here so that the
-- table is rebuilt once.
--
-- A unique constraint cannot change in place: the table is rebuilt with every
-- row, id and timestamp. The runner applies this in one transaction with
-- foreign keys on; no table references releases, so the drop deletes nothing
-- that another row needs, and the rename touches no other table.

CREATE TABLE releases_rebuilt (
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
  uploaded_by_api_key_id INTEGER REFERENCES api_keys (id),
  platform TEXT NOT NULL DEFAULT '',
  checksum_sha512 TEXT NOT NULL DEFAULT '',
  signature_minisign TEXT,
  signature_ed25519 TEXT,
  UNIQUE (project_id, version, build, platform)
);

INSERT INTO releases_rebuilt (
  id, project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, content_type, release_notes,
  created_at, updated_at, uploaded_by_user_id, is_active, uploaded_by_api_key_id)
SELECT
  id, project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, content_type, release_notes,
  created_at, updated_at, uploaded_by_user_id, is_active, uploaded_by_api_key_id
FROM releases;

-- The ids of deleted releases stay used: audit rows name them. Dropping a
-- table drops its counter, and renaming one carries its counter along.
DELETE FROM sqlite_sequence WHERE name = 'releases_rebuilt';
INSERT INTO sqlite_sequence (name, seq) SELECT 'releases_rebuilt', seq FROM sqlite_sequence WHERE name = 'releases';

DROP TABLE releases;
ALTER TABLE releases_rebuilt RENAME TO releases;

-- The latest active release of a project, and active release counts.
CREATE INDEX releases_latest_idx ON releases (project_id, is_active, created_at, id);
-- A project's releases, newest first.
CREATE INDEX releases_project_created_idx ON releases (project_id, created_at, id);
-- The latest active release of a project for one platform.
CREATE INDEX releases_platform_latest_idx ON releases (project_id, platform, is_active, created_at, id);

CREATE TRIGGER releases_updated_at AFTER UPDATE OF
  project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, content_type, release_notes,
  uploaded_by_user_id, is_active, uploaded_by_api_key_id, platform, checksum_sha512, signature_minisign,
  signature_ed25519 ON releases
BEGIN
  UPDATE releases SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = NEW.id;
END;
