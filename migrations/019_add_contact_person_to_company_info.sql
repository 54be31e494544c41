-- add contact_person to company_info
ALTER TABLE company_info ADD COLUMN contact_person TEXT;
