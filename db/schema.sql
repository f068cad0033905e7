-- Tunemill song library. Every statement ends at a semicolon, and a semicolon appears
-- nowhere else in this file: the loader splits the text at each one.
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS songs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    artist TEXT NOT NULL DEFAULT '',
    song_id TEXT,
    media_type TEXT NOT NULL CHECK (media_type IN ('video', 'cdg')),
    category TEXT NOT NULL DEFAULT 'karaoke' CHECK (category IN ('karaoke', 'break_music')),
    duration_ms INTEGER NOT NULL DEFAULT 0,
    file_path TEXT NOT NULL,
    cdg_path TEXT,
    archive_path TEXT,
    source TEXT NOT NULL DEFAULT 'local_import' CHECK (source IN ('download', 'local_import')),
    source_url TEXT,
    file_hash TEXT,
    date_added INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    play_count INTEGER NOT NULL DEFAULT 0,
    is_bad INTEGER NOT NULL DEFAULT 0,
    is_best_version INTEGER NOT NULL DEFAULT 0,
    needs_zip_extraction INTEGER NOT NULL DEFAULT 0,
    break_music_position INTEGER
);
CREATE INDEX IF NOT EXISTS idx_songs_artist_title ON songs (artist, title);
CREATE INDEX IF NOT EXISTS idx_songs_file_hash ON songs (file_hash);
CREATE INDEX IF NOT EXISTS idx_songs_song_id ON songs (song_id);
CREATE INDEX IF NOT EXISTS idx_songs_file_path ON songs (file_path);
CREATE INDEX IF NOT EXISTS idx_songs_archive_path ON songs (archive_path);

CREATE TABLE IF NOT EXISTS song_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    pattern_id INTEGER NOT NULL REFERENCES import_patterns(id),
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    continuous_monitoring INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS import_patterns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    delimiter TEXT NOT NULL DEFAULT '-',
    field_order TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE TABLE IF NOT EXISTS singers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    is_regular INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE TABLE IF NOT EXISTS rotation (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    singer_id INTEGER NOT NULL REFERENCES singers(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_rotation_singer ON rotation (singer_id);

CREATE TABLE IF NOT EXISTS singer_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    singer_id INTEGER NOT NULL REFERENCES singers(id) ON DELETE CASCADE,
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    played INTEGER NOT NULL DEFAULT 0,
    played_at INTEGER,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_singer_queue_singer ON singer_queue (singer_id);

CREATE TABLE IF NOT EXISTS singer_accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    display_name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    password_salt TEXT NOT NULL,
    muted INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    last_login_at INTEGER
);

CREATE TABLE IF NOT EXISTS favorites (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES singer_accounts(id) ON DELETE CASCADE,
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE (account_id, song_id)
);

CREATE TABLE IF NOT EXISTS chat_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES singer_accounts(id) ON DELETE CASCADE,
    from_kj INTEGER NOT NULL DEFAULT 0,
    message_text TEXT NOT NULL,
    hidden INTEGER NOT NULL DEFAULT 0,
    sent_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_account ON chat_messages (account_id);

CREATE TABLE IF NOT EXISTS requests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    requested_singer_name TEXT NOT NULL,
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    key_change INTEGER NOT NULL DEFAULT 0,
    requested_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE TABLE IF NOT EXISTS background_music_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
