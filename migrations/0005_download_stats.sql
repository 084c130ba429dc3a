-- Downloads of each release per UTC day ('YYYY-MM-DD'), written in batches by
-- the server's download counter. A deleted release takes its rows with it.
-- A later migration that rebuilds releases must keep these rows by hand: the
-- cascade would empty this table when the old releases table is dropped.

CREATE TABLE release_downloads (
  release_id INTEGER NOT NULL REFERENCES releases (id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  downloads INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (release_id, day)
) WITHOUT ROWID;

-- Windows over every project (the dashboard's top projects) read by day; a
-- project's own window goes through its releases and the primary key.
CREATE INDEX release_downloads_day_idx ON release_downloads (day, release_id);
