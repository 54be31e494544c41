-- add unit column to quote_items
ALTER TABLE quote_items ADD COLUMN unit TEXT NOT NULL DEFAULT 'piece';
