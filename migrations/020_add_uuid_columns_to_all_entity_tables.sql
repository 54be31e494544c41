-- add uuid columns to all entity tables
-- Existing rows keep a NULL uuid; a unique index admits any number of NULLs.
ALTER TABLE users ADD COLUMN uuid TEXT;
ALTER TABLE customers ADD COLUMN uuid TEXT;
ALTER TABLE appointments ADD COLUMN uuid TEXT;
ALTER TABLE invoices ADD COLUMN uuid TEXT;
ALTER TABLE invoice_items ADD COLUMN uuid TEXT;
ALTER TABLE quotes ADD COLUMN uuid TEXT;
ALTER TABLE quote_items ADD COLUMN uuid TEXT;
ALTER TABLE products ADD COLUMN uuid TEXT;
ALTER TABLE company_info ADD COLUMN uuid TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_users_uuid ON users(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_uuid ON customers(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_appointments_uuid ON appointments(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_invoices_uuid ON invoices(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_invoice_items_uuid ON invoice_items(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quotes_uuid ON quotes(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quote_items_uuid ON quote_items(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_products_uuid ON products(uuid);
CREATE UNIQUE INDEX IF NOT EXISTS idx_company_info_uuid ON company_info(uuid);
