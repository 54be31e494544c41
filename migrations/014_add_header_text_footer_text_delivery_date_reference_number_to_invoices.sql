-- add header_text, footer_text, delivery_date, reference_number to invoices
ALTER TABLE invoices ADD COLUMN header_text TEXT;
ALTER TABLE invoices ADD COLUMN footer_text TEXT;
ALTER TABLE invoices ADD COLUMN delivery_date TEXT;
ALTER TABLE invoices ADD COLUMN reference_number TEXT;
