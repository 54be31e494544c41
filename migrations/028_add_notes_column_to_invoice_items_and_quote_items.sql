-- add notes column to invoice_items and quote_items
ALTER TABLE invoice_items ADD COLUMN notes TEXT;
ALTER TABLE quote_items ADD COLUMN notes TEXT;
