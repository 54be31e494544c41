-- add paid_at column to invoices
ALTER TABLE invoices ADD COLUMN paid_at TEXT;
