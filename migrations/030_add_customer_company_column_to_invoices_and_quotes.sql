-- add customer_company column to invoices and quotes
ALTER TABLE invoices ADD COLUMN customer_company TEXT;
ALTER TABLE quotes ADD COLUMN customer_company TEXT;
