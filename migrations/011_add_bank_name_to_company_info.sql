-- add bank_name to company_info
ALTER TABLE company_info ADD COLUMN bank_name TEXT;
