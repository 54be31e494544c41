-- add tax_rate and discount to invoice_items
ALTER TABLE invoice_items ADD COLUMN tax_rate REAL NOT NULL DEFAULT 0;
ALTER TABLE invoice_items ADD COLUMN discount REAL NOT NULL DEFAULT 0;
