-- add default header/footer templates to company_info
ALTER TABLE company_info ADD COLUMN default_invoice_header TEXT;
ALTER TABLE company_info ADD COLUMN default_invoice_footer TEXT;
ALTER TABLE company_info ADD COLUMN default_quote_header TEXT;
ALTER TABLE company_info ADD COLUMN default_quote_footer TEXT;
