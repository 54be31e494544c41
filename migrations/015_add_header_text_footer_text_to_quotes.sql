-- add header_text, footer_text to quotes
ALTER TABLE quotes ADD COLUMN header_text TEXT;
ALTER TABLE quotes ADD COLUMN footer_text TEXT;
