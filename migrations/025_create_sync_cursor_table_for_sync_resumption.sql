-- create sync_cursor table for sync resumption
CREATE TABLE IF NOT EXISTS sync_cursor (
    stream_name TEXT PRIMARY KEY,
    sequence_number INTEGER NOT NULL,
    last_message_id TEXT,
    updated_at TEXT NOT NULL
);
