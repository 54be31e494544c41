-- add tax_rate and discount to quote_items
ALTER TABLE quote_items ADD COLUMN tax_rate REAL NOT NULL DEFAULT 0;
ALTER TABLE quote_items ADD COLUMN discount REAL NOT NULL DEFAULT 0;
