-- add unit column to invoice_items
ALTER TABLE invoice_items ADD COLUMN unit TEXT NOT NULL DEFAULT 'piece';
