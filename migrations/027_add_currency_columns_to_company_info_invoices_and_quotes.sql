-- add currency columns to company_info, invoices, and quotes
ALTER TABLE company_info ADD COLUMN default_currency TEXT DEFAULT 'EUR';
ALTER TABLE invoices ADD COLUMN currency TEXT DEFAULT 'EUR';
ALTER TABLE quotes ADD COLUMN currency TEXT DEFAULT 'EUR';
