-- create sync_metadata table for change tracking
CREATE TABLE IF NOT EXISTS sync_metadata (
    entity_uuid TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    hlc_wall_time INTEGER NOT NULL,
    hlc_logical INTEGER NOT NULL,
    hlc_node_id TEXT NOT NULL,
    checksum TEXT NOT NULL,
    is_synced INTEGER NOT NULL DEFAULT 0,
    synced_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (entity_uuid, entity_type)
);
CREATE INDEX IF NOT EXISTS idx_sync_metadata_unsynced ON sync_metadata(is_synced, entity_type);
CREATE INDEX IF NOT EXISTS idx_sync_metadata_hlc ON sync_metadata(hlc_wall_time, hlc_logical);
